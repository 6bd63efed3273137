// One run of the conversion on two named files, inside the library
// (kestrove_run, include/kestrove.h): SOURCE opened, converted into DEST,
// both closed.  kestrove makes one such run through the library;
// kestrove-folder converts each file through run(in, out), over files it
// opened itself, each with buffers of its own.
//
// SOURCE is opened for binary reading and DEST for binary writing, which
// creates it or empties it; DEST is opened only once SOURCE is known to be
// a different, readable file, so that a refused run never touches it.
// Nothing is removed after a failure: DEST keeps what was written.
//
// Failure: each step prints one "error: " line and returns a negative
// result code (smf/results.hpp).  The lines go where the calling thread's
// go (log_errors_to).
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>

// Bytes of buffer per stream.  Both streams are read and written one byte
// at a time through these; larger buffers mean fewer system calls.  At
// 128 KiB each, a large file costs about as much system time as a plain
// copy, and peak memory hardly grows beyond a file of a megabyte: the
// buffers are the only memory whose use depends on the input, and such a
// file already fills them.
constexpr int stream_buffer_size = 128 * 1024;

// Opens source as in and dest as out, through the platform's own calls for
// the names the paths hold (the wide ones on Windows).  Returns 0;
// result_same_file if both name one file; result_open_input if SOURCE is
// missing, unreadable or a directory; result_open_output if DEST cannot be
// opened (in stays open).
int open_files(const std::filesystem::path &source, const std::filesystem::path &dest,
               std::filebuf &in, std::filebuf &out);

// Closes in, then out; a failed close of out is where late write errors
// surface.  Returns 0, result_close_input (out left open) or
// result_close_output.
int close_files(std::filebuf &in, std::filebuf &out);

// Opens, converts and closes, each stream through size bytes of buffer (in
// and out, which must outlive the run: a stream left open by an early
// return is flushed and closed as the run ends).  Returns 0, or the code of
// the first failure: any code of open_files, of convert_file
// (smf/chunks.hpp) or of close_files.
int run(const std::filesystem::path &source, const std::filesystem::path &dest,
        char *in_buffer, char *out_buffer, std::size_t size);

// Converts and closes two files that the caller opened (in for reading,
// out for writing, both in binary mode).  Returns 0, or the code of the
// first failure: any code of the conversion or of close_files.  read, where
// given, takes how many bytes of in the conversion took (0 after a
// failure): fewer than the file holds where bytes follow its last
// announced track, which are not copied.
int run(std::filebuf &in, std::filebuf &out, std::streamoff *read = nullptr);
