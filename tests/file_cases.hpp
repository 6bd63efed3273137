// The table of whole files: SOURCE bytes in, and what the tool gives for
// each (the lines, the code, the bytes of DEST).  The tool's end-to-end
// test runs it through the built program; the library's test through its
// buffer and stream calls, which must give the same.
#pragma once

#include "bytes.hpp"
#include "tool_runner.hpp"

#include <ostream>
#include <string>
#include <vector>

// Rows are brace lists, so the order of the fields here is the order of the values in each row;
// moving a field means moving that value in the whole table. Lines, code and dest are expected
// together, since a failed run leaves a partial DEST behind as well as its error lines.
struct file_case {
    // The names hold only letters, digits and underscores and no two are alike, which GoogleTest
    // requires wherever such a name becomes part of a parameterized test's name.
    const char *name;
    // A std::string and not a C string, because MIDI data is full of zero bytes: the header's
    // length field alone begins with three of them, and a C string would end there.
    std::string source;             // bytes of SOURCE
    // Innermost failure first, then one line for each caller that passes it on. Empty when the run
    // succeeds, as nothing is printed then.
    std::vector<std::string> lines; // expected standard output
    // 0 or the negative code itself, not the exit status a shell would see; a test that runs the
    // built program has to convert it with shell_status before it compares.
    int code;                       // expected result code
    // After a failure this is what had been copied up to that point. Tracks already finished carry
    // their new length, while the one that failed still shows the length from SOURCE: in
    // failure_in_third_track the second track is down from 6 bytes to 5, but the third keeps its
    // 6.
    std::string dest;               // expected bytes of DEST
};

// Announces one track, so reading stops after it: trailing_bytes_ignored appends more bytes, among
// them a second track id, and none of them reach DEST. It has to stay above the table, whose rows
// use it while they are being initialized.
inline const std::string header_0_1 = mthd(0, 1);
// Three events of 4 bytes each, delta time included, 12 in all. The second 90 repeats the status
// in force, so it is the one byte that can go.
inline const std::string worked_track = "00 903C40 60 903C00 00 FF2F00";
// 11 bytes, one fewer than the input. The delta time 60 stays in front of 3C 00, and FF 2F 00
// stays whole because a meta status is never dropped.
inline const std::string worked_output = "00 903C40 60 3C00 00 FF2F00";

// Track-level chains end with the track's own line.
inline std::vector<std::string> chain(std::vector<std::string> inner, int track)
{
    // Tracks count from 0, so a failure in the third track passes 2. The vector came in by value,
    // and adding to it leaves the caller's list alone.
    inner.push_back("failed to output track " + std::to_string(track));
    // The track's line is already in the list here, so it gets the same prefix as the rest:
    // chain({"invalid track size"}, 0) gives "error: invalid track size", then "error: failed to
    // output track 0".
    return error_lines(inner);
}

// For failures before the first track is reached, which is why it takes no track number.
inline std::vector<std::string> header_chain(std::vector<std::string> inner)
{
    // Goes last because the outermost caller reports last; the tests compare the lines in order.
    inner.push_back("failed to output header");
    // For the RIFF row this gives "error: unsupported file" followed by "error: failed to output
    // header".
    return error_lines(inner);
}

// Successful rows come first, then refused headers, inputs that end early, and malformed tracks.
// Bytes are copied before they are judged, so a refused value is itself in DEST: format 2 leaves
// 10 bytes, ending in 0002. An invalid data byte is the exception and is not written. Where mtrk
// gets a number, that is the declared length, whatever the events add up to: the overrun row
// declares 3 for an event of 4 bytes, which is still written whole before -12. In the long row
// 8100 means 1 * 128 + 0, matched by 256 hex digits, or 128 bytes.
inline const file_case file_cases[] = {
    {"worked_example_drops_one_status", header_0_1 + mtrk(12, worked_track), {}, 0,
     header_0_1 + mtrk(11, worked_output)},
    {"header_only_no_tracks", hex("4D546864 00000006 0001 0000 01E0"), {}, 0,
     hex("4D546864 00000006 0001 0000 01E0")},
    {"format_0_with_several_tracks", mthd(0, 2) + mtrk("00 903C40 00 903C00") + mtrk("00 C005 00 C007"),
     {}, 0, mthd(0, 2) + mtrk("00 903C40 00 3C00") + mtrk("00 C005 00 07")},
    {"empty_track_keeps_length_0", mthd(1, 1) + mtrk(""), {}, 0, mthd(1, 1) + mtrk("")},
    {"running_status_input_kept", header_0_1 + mtrk("00 903C40 10 3C00 10 3E40"), {}, 0,
     header_0_1 + mtrk("00 903C40 10 3C00 10 3E40")},
    {"new_channel_status_written", header_0_1 + mtrk("00 903C40 10 803C00 10 903C40"), {}, 0,
     header_0_1 + mtrk("00 903C40 10 803C00 10 903C40")},
    {"one_data_byte_messages", header_0_1 + mtrk("00 C005 00 C007 00 D040 00 D041"), {}, 0,
     header_0_1 + mtrk("00 C005 00 07 00 D040 00 41")},
    {"meta_cancels_running_status",
     header_0_1 + mtrk("00 903C40 00 FF0100 00 903C00 00 FF2F00 00 FF2F00"), {}, 0,
     header_0_1 + mtrk("00 903C40 00 FF0100 00 903C00 00 FF2F00 00 FF2F00")},
    {"sysex_cancels_running_status", header_0_1 + mtrk("00 B00740 00 F00343 12F7 00 B00740 00 F7 01 F8"),
     {}, 0, header_0_1 + mtrk("00 B00740 00 F00343 12F7 00 B00740 00 F7 01 F8")},
    {"bodies_copied_unchanged",
     header_0_1 + mtrk("00 FF5103 07A120 00 F000 8100 E00040 8100 E00140 00 F0 02 90 FF"), {}, 0,
     header_0_1 + mtrk("00 FF5103 07A120 00 F000 8100 E00040 8100 0140 00 F0 02 90 FF")},
    {"long_delta_and_lengths",
     header_0_1 + mtrk("FFFFFF7F 903C40 8080807F 903C00 00 FF01 8100" + std::string(256, '4')),
     {}, 0,
     header_0_1 + mtrk("FFFFFF7F 903C40 8080807F 3C00 00 FF01 8100" + std::string(256, '4'))},
    {"status_starts_afresh_each_track", mthd(1, 2) + mtrk("00 903C40") + mtrk("00 903C00"), {}, 0,
     mthd(1, 2) + mtrk("00 903C40") + mtrk("00 903C00")},
    {"events_after_end_of_track_copied", header_0_1 + mtrk("00 FF2F00 00 903C40 00 903C00"), {}, 0,
     header_0_1 + mtrk("00 FF2F00 00 903C40 00 3C00")},
    // Data bytes with bit 7 set are not valid MIDI, and copied all the same.
    // A status stays before one that comes first in its message, and the
    // first repeat after a message holding one stays, for the readers that
    // take such a byte for a status; later repeats go again.
    {"status_kept_before_high_data_byte",
     header_0_1 + mtrk("00 903C40 00 90BA40 00 903C00 00 90 90 00 00 903E00 00 903F00"), {}, 0,
     header_0_1 + mtrk("00 903C40 00 90BA40 00 903C00 00 90 90 00 00 903E00 00 3F00")},
    {"repeat_kept_after_high_velocity",
     header_0_1 + mtrk("00 903CFF 60 903E40 60 803C40 00 803E40 00 FF2F00"), {}, 0,
     header_0_1 + mtrk("00 903CFF 60 903E40 60 803C40 00 3E40 00 FF2F00")},
    {"repeat_kept_after_high_program", header_0_1 + mtrk("00 C085 00 C005 00 C006"), {}, 0,
     header_0_1 + mtrk("00 C085 00 C005 00 06")},
    {"repeat_kept_after_high_pressure", header_0_1 + mtrk("00 D0FF 00 D040 00 D041"), {}, 0,
     header_0_1 + mtrk("00 D0FF 00 D040 00 41")},
    {"repeat_kept_after_high_controller_value",
     header_0_1 + mtrk("00 B007FF 00 B00740 00 B00741"), {}, 0,
     header_0_1 + mtrk("00 B007FF 00 B00740 00 0741")},
    {"repeat_kept_after_running_status_events",
     header_0_1 + mtrk("00 903CFF 10 3E40 10 904040 10 904140"), {}, 0,
     header_0_1 + mtrk("00 903CFF 10 3E40 10 904040 10 4140")},
    {"high_byte_then_meta", header_0_1 + mtrk("00 903CFF 00 FF0100 00 903C00 00 903E00"), {}, 0,
     header_0_1 + mtrk("00 903CFF 00 FF0100 00 903C00 00 3E00")},
    {"high_byte_then_sysex", header_0_1 + mtrk("00 903CFF 00 F001F7 00 903C00 00 903E00"), {}, 0,
     header_0_1 + mtrk("00 903CFF 00 F001F7 00 903C00 00 3E00")},
    {"trailing_bytes_ignored", header_0_1 + mtrk(worked_track) + hex("DEADBEEF 4D54726B"), {}, 0,
     header_0_1 + mtrk(worked_output)},

    {"riff_container_refused", hex("52494646 24000000 57415645"),
     header_chain({"unsupported file"}), -5, hex("52494646")},
    {"header_length_10_refused", hex("4D546864 0000000A 0000 0001 0060 0000 0000"),
     header_chain({"unsupported header size"}), -6, hex("4D546864 0000000A")},
    {"format_2_refused", mthd(2, 1) + mtrk(worked_track), header_chain({"unsupported format"}), -7,
     hex("4D546864 00000006 0002")},

    {"empty_file", "", header_chain({"failed to fgetc", "failed to output MThd"}), -8, ""},
    {"header_cut_in_length", hex("4D546864 0000"),
     header_chain({"failed to fgetc", "failed to output header size"}), -8, hex("4D546864 0000")},
    {"header_cut_in_format", hex("4D546864 00000006 00"),
     header_chain({"failed to fgetc", "failed to output SMF format"}), -8, hex("4D546864 00000006 00")},
    {"header_cut_in_track_count", hex("4D546864 00000006 0000"),
     header_chain({"failed to fgetc", "failed to output track count"}), -8,
     hex("4D546864 00000006 0000")},
    {"header_cut_in_division", hex("4D546864 00000006 0000 0001 01"),
     header_chain({"failed to fgetc", "failed to output TPQN"}), -8,
     hex("4D546864 00000006 0000 0001 01")},
    {"fewer_tracks_than_announced", mthd(1, 2) + mtrk(worked_track),
     chain({"failed to fgetc", "failed to output MTrk"}, 1), -8, mthd(1, 2) + mtrk(worked_output)},
    {"track_cut_in_length_field", header_0_1 + hex("4D54726B 0000"),
     chain({"failed to fgetc", "failed to get track size"}, 0), -8, header_0_1 + hex("4D54726B 0000")},
    {"declared_length_beyond_file", header_0_1 + mtrk(8, "00 903C40"),
     chain({"fgetc failure", "failed to output time"}, 0), -8, header_0_1 + mtrk(8, "00 903C40")},
    {"file_ends_inside_channel_message", header_0_1 + mtrk(4, "00 903C"),
     chain({"fgetc failure", "failed to output MIDI message", "failed to output channel message",
            "failed to output MIDI message", "failed to output event"},
           0),
     -8, header_0_1 + mtrk(4, "00 903C")},
    {"file_ends_before_status", header_0_1 + mtrk(4, "00"),
     chain({"fgetc failure", "failed to output MIDI event", "failed to output event"}, 0), -8,
     header_0_1 + mtrk(4, "00")},
    {"file_ends_inside_sysex", header_0_1 + mtrk(9, "00 F005 0102"),
     chain({"fgetc failure", "failed to output variable length data",
            "failed to output sysex or meta message", "failed to output MIDI message",
            "failed to output event"},
           0),
     -8, header_0_1 + mtrk(9, "00 F005 0102")},
    {"file_ends_before_meta_type", header_0_1 + mtrk(4, "00 FF"),
     chain({"fgetc failure", "failed to output meta message type",
            "failed to output sysex or meta message", "failed to output MIDI message",
            "failed to output event"},
           0),
     -8, header_0_1 + mtrk(4, "00 FF")},

    {"other_chunk_where_track_expected", header_0_1 + hex("4D54726C 00000000"),
     chain({"unsupported track format"}, 0), -10, header_0_1 + hex("4D54726C")},
    {"events_overrun_declared_length", header_0_1 + mtrk(3, "00 903C40"),
     chain({"invalid track size"}, 0), -12, header_0_1 + mtrk(3, "00 903C40")},
    {"delta_time_of_five_bytes", header_0_1 + mtrk("80808080 00 903C40"),
     chain({"illegal length format", "failed to output time"}, 0), -17,
     header_0_1 + mtrk(8, "80808080")},
    {"sysex_length_of_five_bytes", header_0_1 + mtrk("00 F0 80808080 00"),
     chain({"illegal length format", "failed to output message length",
            "failed to output sysex or meta message", "failed to output MIDI message",
            "failed to output event"},
           0),
     -17, header_0_1 + mtrk(7, "00 F0 80808080")},
    {"data_byte_first_in_track", header_0_1 + mtrk("00 3C40"),
     chain({"invalid running status", "failed to output MIDI event", "failed to output event"}, 0),
     -19, header_0_1 + mtrk(3, "00")},
    {"data_byte_after_meta", header_0_1 + mtrk("00 903C40 00 FF0100 00 3C00"),
     chain({"invalid running status", "failed to output MIDI event", "failed to output event"}, 0),
     -19, header_0_1 + mtrk(11, "00 903C40 00 FF0100 00")},
    {"song_position_refused", header_0_1 + mtrk("00 F2 0000"),
     chain({"unsupported MIDI event", "failed to output sysex or meta message",
            "failed to output MIDI message", "failed to output event"},
           0),
     -20, header_0_1 + mtrk(4, "00 F2")},
    {"failure_in_third_track",
     mthd(1, 3) + mtrk(worked_track) + mtrk("00 C005 00 C006") + mtrk("00 903C40 00 F8"),
     chain({"unsupported MIDI event", "failed to output sysex or meta message",
            "failed to output MIDI message", "failed to output event"},
           2),
     -20, mthd(1, 3) + mtrk(worked_output) + mtrk("00 C005 00 06") + mtrk(6, "00 903C40 00 F8")},
};

// A row prints as its name where a test fails.
inline void PrintTo(const file_case &c, std::ostream *os)
{
    *os << c.name;
}
