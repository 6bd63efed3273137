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

#include <cstdio>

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

// Prints the line "error: STEP" and returns code, so that a failing step
// reads `return report(code, "step");`.
inline int report(int code, const char *step)
{
    std::printf("error: %s\n", step);
    return code;
}
