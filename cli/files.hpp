// kestrove command line: the argument check, and opening and closing of
// SOURCE and DEST.
//
// SOURCE is opened for binary reading and DEST for binary writing, which
// creates it or empties it; DEST is opened only once SOURCE is known to be
// a different, readable file, so that a refused run never touches it.
// Nothing is removed after a failure: DEST keeps what was written.
//
// Failure: each function prints one "error: " line (or the version and
// usage lines) on standard output and returns a negative result code
// (smf/results.hpp).
#pragma once

#include <filesystem>
#include <fstream>

// Bytes of buffer per stream.  Both streams are read and written one byte
// at a time through these; larger buffers mean fewer system calls.  At
// 128 KiB each, a large file costs about as much system time as a plain
// copy, and peak memory hardly grows beyond a file of a megabyte: the
// buffers are the only memory whose use depends on the input, and such a
// file already fills them.
constexpr int stream_buffer_size = 128 * 1024;

// Prints the line "PROGRAM version MAJOR.MINOR.PATCH" on standard output.
void print_version(const char *program);

// Accepts exactly two arguments after the program name.
// Returns 0, or result_arguments after printing the version and usage lines.
int check_arguments(int argc);

// Opens source as in and dest as out, through the platform's own calls for
// the names the paths hold (the wide ones on Windows).  Returns 0;
// result_same_file if both name the same file; result_open_input if SOURCE
// is missing, unreadable or a directory; result_open_output if DEST cannot
// be opened (in stays open).
int open_files(const std::filesystem::path &source, const std::filesystem::path &dest,
               std::filebuf &in, std::filebuf &out);

// Closes in, then out; a failed close of out is where late write errors
// surface.  Returns 0, result_close_input (out left open) or
// result_close_output.
int close_files(std::filebuf &in, std::filebuf &out);
