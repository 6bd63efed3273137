// kestrove result codes.
//
// Every operation of the tool returns an int: 0 (or, for an operation that
// yields a count or a value, that non-negative number) on success, or one of
// the negative codes below.  A failing step prints exactly one line naming
// itself; each caller that sees a negative result prints one line naming its
// own step and passes the same code up unchanged.  The chain on standard
// output therefore reads innermost step first, and main hands the innermost
// code to the process exit status.
#pragma once

#include <cstddef>

// The result codes, each with its name and its meaning in the words the
// user's documentation gives it: this list is the one place they are
// written, and the tests hold the README, the manual page and the Windows
// README.txt to it.  Adding a code is one line here.
#define KESTROVE_RESULTS(X) \
    X(result_ok, 0, "success") \
    X(result_arguments, -1, "not exactly two arguments (version and usage printed)") \
    X(result_same_file, -2, "SOURCE and DEST name the same file") \
    X(result_open_input, -3, "SOURCE cannot be opened (missing, unreadable, a directory)") \
    X(result_open_output, -4, "DEST cannot be opened") \
    X(result_not_midi, -5, "the file does not start with an MThd chunk") \
    X(result_header_size, -6, "the header chunk's length is not 6") \
    X(result_format, -7, "the format is neither 0 nor 1") \
    X(result_read, -8, "a byte cannot be read (the file ends early, or a read error)") \
    X(result_write, -9, "a byte cannot be written") \
    X(result_not_track, -10, "a chunk where a track is expected is not MTrk") \
    X(result_tell_length, -11, "the output position of a track's length field cannot be taken (DEST is a pipe, say)") \
    X(result_track_size, -12, "a track's events end beyond its declared length") \
    X(result_track_data, -13, "a track's output would be longer than its input (never, by construction)") \
    X(result_tell_end, -14, "the output position after a track cannot be taken") \
    X(result_seek_length, -15, "the output cannot be moved back to a track's length field") \
    X(result_seek_end, -16, "the output cannot be moved forward to the end of a track") \
    X(result_varlen, -17, "a variable-length quantity is longer than four bytes") \
    X(result_unget, -18, "a byte cannot be pushed back onto the input") \
    X(result_running_status, -19, "a data byte where no channel running status is in force") \
    X(result_unsupported_event, -20, "a system status byte other than F0, F7 and FF (F1–F6, F8–FE)") \
    X(result_close_input, -21, "closing SOURCE failed") \
    X(result_close_output, -22, "closing DEST failed (late write errors surface here)")

enum result_code : int {
#define KESTROVE_RESULT_ENUM(name, value, meaning) name = value,
    KESTROVE_RESULTS(KESTROVE_RESULT_ENUM)
#undef KESTROVE_RESULT_ENUM
};

// The meaning of code as the list above words it, or null for a number that
// is no result code.
const char *result_meaning(int code);

// Where the error lines of a thread go: to a sink, called with each whole
// line ("error: ...", a line feed, its length counting it), or, where the
// thread names none, to standard output as each line is reported, which is
// what the tools did before they printed through the library.  A caller of
// the conversion names its sink for the length of its call and restores
// the one before, so that calls on several threads, and a call made from
// inside a sink, never share one.
struct error_sink {
    void (*line)(void *context, const char *line, std::size_t length);
    void *context;
};

// Sends the calling thread's error lines to sink from now on (standard
// output where sink is null).  Returns the sink in force before.
const error_sink *send_errors_to(const error_sink *sink);

// A fixed log of lines, for a program that converts several files at once,
// one per thread: the lines of one file stay together and can be printed
// after it, whole and in order.
struct error_log {
    char text[2048]; // the lines, each ending in a line feed; no terminator
    int length;      // bytes of text in use
};

// Sends the calling thread's error lines to log from now on (emptied first),
// or back to standard output when log is null.
void log_errors_to(error_log *log);

// Writes one line: "error: ", the text formatted as by printf, a line feed.
// A step's text is cut at 127 bytes.  A line that would not fit in the
// thread's log is cut short, still ending in a line feed; the longest chain
// a file can cause takes a fifth of it.
[[gnu::format(printf, 1, 2)]] void error_line(const char *format, ...);

// Writes the line "error: STEP" and returns code, so that a failing step
// reads `return report(code, "step");`.
inline int report(int code, const char *step)
{
    error_line("%s", step);
    return code;
}
