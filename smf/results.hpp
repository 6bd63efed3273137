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

enum result_code : int {
    result_ok = 0,
    result_arguments = -1,         // argument count is not 3
    result_same_file = -2,         // SOURCE and DEST name the same file
    result_open_input = -3,        // SOURCE cannot be opened
    result_open_output = -4,       // DEST cannot be opened
    result_not_midi = -5,          // no "MThd" chunk id at the start
    result_header_size = -6,       // header chunk length is not 6
    result_format = -7,            // format is neither 0 nor 1
    result_read = -8,              // end of input or read error
    result_write = -9,             // a byte cannot be written
    result_not_track = -10,        // a track chunk id is not "MTrk"
    result_tell_length = -11,      // position of a length field not taken
    result_track_size = -12,       // events end beyond the declared length
    result_track_data = -13,       // output of a track longer than its input
    result_tell_end = -14,         // position after a track not taken
    result_seek_length = -15,      // cannot move back to a length field
    result_seek_end = -16,         // cannot move forward to a track's end
    result_varlen = -17,           // variable-length quantity over 4 bytes
    result_unget = -18,            // push-back onto the input failed
    result_running_status = -19,   // data byte with no channel status in force
    result_unsupported_event = -20, // system status other than F0, F7, FF
    result_close_input = -21,      // closing SOURCE failed
    result_close_output = -22,     // closing DEST failed
};

// Where the error lines of a thread go.  Unless the thread names a log,
// each line is printed on standard output as it is reported, which is what
// kestrove does.  A program that converts several files at once, one per
// thread, gives each thread a log, so that the lines of one file stay
// together and can be printed after it, whole and in order.
struct error_log {
    char text[2048]; // the lines, each ending in a line feed; no terminator
    int length;      // bytes of text in use
};

// Sends the calling thread's error lines to log from now on (emptied first),
// or back to standard output when log is null.
void log_errors_to(error_log *log);

// Writes one line: "error: ", the text formatted as by printf, a line feed.
// A line that would not fit in the thread's log is cut short, still ending
// in a line feed; the longest chain a file can cause takes a fifth of it.
[[gnu::format(printf, 1, 2)]] void error_line(const char *format, ...);

// Writes the line "error: STEP" and returns code, so that a failing step
// reads `return report(code, "step");`.
inline int report(int code, const char *step)
{
    error_line("%s", step);
    return code;
}
