// End to end: the built tool on SOURCE files, judged by what a user sees:
// standard output, exit status, the bytes of DEST, and SOURCE unchanged.
#include "bytes.hpp"
#include "rows.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct file_case {
    const char *name;
    std::string source;             // bytes of SOURCE
    std::vector<std::string> lines; // expected standard output
    int code;                       // expected result code
    std::string dest;               // expected bytes of DEST
};

const std::string header_0_1 = mthd(0, 1);
const std::string worked_track = "00 903C40 60 903C00 00 FF2F00";
const std::string worked_output = "00 903C40 60 3C00 00 FF2F00";

// Track-level chains end with the track's own line.
std::vector<std::string> chain(std::vector<std::string> inner, int track)
{
    inner.push_back("failed to output track " + std::to_string(track));
    return error_lines(inner);
}

std::vector<std::string> header_chain(std::vector<std::string> inner)
{
    inner.push_back("failed to output header");
    return error_lines(inner);
}

const file_case file_cases[] = {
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

void PrintTo(const file_case &c, std::ostream *os)
{
    *os << c.name;
}

class file_cases_test : public testing::TestWithParam<file_case> {};

TEST_P(file_cases_test, converts_or_reports)
{
    const file_case &c = GetParam();
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", c.source);

    const tool_run run = run_tool({"in.mid", "out.mid"}, dir);

    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.status, shell_status(c.code));
    EXPECT_EQ(hex_bytes{read_file(dir + "/out.mid")}, hex_bytes{c.dest});
    EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{c.source});
}

INSTANTIATE_TEST_SUITE_P(files, file_cases_test, testing::ValuesIn(file_cases),
                         row_name());

// The command line: arguments, and which files are opened.

const std::vector<std::string> usage = {"kestrove version 1.2.0", "usage: kestrove SOURCE DEST"};
const std::string valid_source = header_0_1 + mtrk(worked_track);
const std::string valid_dest = header_0_1 + mtrk(worked_output);

// The names in dir, so that a test can see that no file was created.
std::vector<std::string> dir_entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(command_line, wrong_argument_count_prints_usage_and_touches_nothing)
{
    const std::vector<std::vector<std::string>> calls = {
        {}, {"in.mid"}, {"in.mid", "out.mid", "more.mid"}};
    for (const auto &args : calls) {
        const std::string dir = make_scratch_dir();
        write_file(dir + "/in.mid", valid_source);
        const tool_run run = run_tool(args, dir);
        EXPECT_EQ(run.lines, usage) << args.size() << " arguments";
        EXPECT_EQ(run.status, shell_status(-1));
        EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"in.mid"});
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{valid_source});
    }
}

// Every way of naming SOURCE twice is refused before DEST is opened, since
// opening DEST would empty SOURCE.
TEST(command_line, same_file_under_any_name_refused_and_untouched)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", valid_source);
    ASSERT_EQ(symlink("in.mid", (dir + "/soft.mid").c_str()), 0);
    ASSERT_EQ(link((dir + "/in.mid").c_str(), (dir + "/hard.mid").c_str()), 0);
    const std::vector<std::vector<std::string>> calls = {
        {"in.mid", "in.mid"},   {"./in.mid", "in.mid"}, {dir + "/in.mid", "in.mid"},
        {"in.mid", "soft.mid"}, {"in.mid", "hard.mid"}, {"soft.mid", "./hard.mid"}};
    for (const auto &args : calls) {
        const tool_run run = run_tool(args, dir);
        EXPECT_EQ(run.lines, std::vector<std::string>{"error: illegal output file"})
            << args[0] << " " << args[1];
        EXPECT_EQ(run.status, shell_status(-2));
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{valid_source});
    }
}

TEST(command_line, existing_different_dest_is_replaced)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", valid_source);
    write_file(dir + "/out.mid", std::string(100, 'x'));
    const tool_run run = run_tool({"in.mid", "out.mid"}, dir);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(dir + "/out.mid")}, hex_bytes{valid_dest});
}

TEST(command_line, unreadable_source_leaves_dest_alone)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/old.mid", "keep me");
    mkdir((dir + "/folder").c_str(), 0755);
    const std::vector<std::string> sources = {"missing.mid", "folder", "."};
    for (const std::string &source : sources) {
        for (const char *dest : {"new.mid", "old.mid"}) {
            const tool_run run = run_tool({source, dest}, dir);
            EXPECT_EQ(run.lines, std::vector<std::string>{"error: failed to open input file"})
                << source << " " << dest;
            EXPECT_EQ(run.status, shell_status(-3));
        }
        EXPECT_FALSE(file_exists(dir + "/new.mid")) << source;
        EXPECT_EQ(hex_bytes{read_file(dir + "/old.mid")}, hex_bytes{"keep me"}) << source;
    }
}

TEST(command_line, dest_that_cannot_be_opened)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", valid_source);
    mkdir((dir + "/folder").c_str(), 0755);
    for (const char *dest : {"no/such/dir/out.mid", "folder"}) {
        const tool_run run = run_tool({"in.mid", dest}, dir);
        EXPECT_EQ(run.lines, std::vector<std::string>{"error: failed to open output file"}) << dest;
        EXPECT_EQ(run.status, shell_status(-4));
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{valid_source});
    }
}

// A lone minus sign is a file name like any other, not standard input or
// standard output.
TEST(command_line, minus_sign_names_a_file)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/-", valid_source);
    tool_run run = run_tool({"-", "out.mid"}, dir);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(dir + "/out.mid")}, hex_bytes{valid_dest});

    write_file(dir + "/in.mid", valid_source);
    run = run_tool({"in.mid", "-"}, dir);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(dir + "/-")}, hex_bytes{valid_dest});
}

// A write that fails once the stream's buffer is handed to the file: a
// sysex far larger than any buffer, to a device that is always full.
TEST(command_line, write_failure_is_reported)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string dir = make_scratch_dir();
    const std::string body(2 * 1024 * 1024, 'A');
    const std::string events = hex("00 F0") + varlen(body.size()) + body;
    const std::string source = header_0_1 + hex("4D54726B") + big_endian(events.size(), 4) + events;
    write_file(dir + "/in.mid", source);
    const tool_run run = run_tool({"in.mid", "/dev/full"}, dir);
    // The conversion's chain, then the close, which still runs and fails to
    // flush what is left in the buffer; its code does not replace the first.
    std::vector<std::string> lines = chain(
        {"fputc failure", "failed to output variable length data",
         "failed to output sysex or meta message", "failed to output MIDI message",
         "failed to output event"},
        0);
    lines.push_back("error: failed to close output file");
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(run.status, shell_status(-9));
    EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{source});
}

// Standard output opened on a file by the shell without emptying it
// (`1<>FILE`; under Wine, cmd's `>>FILE`, since Wine's own standard handles
// of a Unix file tell nothing of the file): where that file is SOURCE under
// any name, no line is written into it and the exit status still tells;
// elsewhere the lines are there.
struct stdout_case {
    const char *name;
    const char *output; // the file standard output is opened on
    std::vector<std::string> args;
    int code;
    bool lines_kept; // the output file receives the lines
    bool posix_only; // names /dev/stdout
};

const std::string cut_source = header_0_1 + hex("4D54726B 0000000C 00 903C");

const stdout_case stdout_cases[] = {
    {"dest_is_standard_output_which_is_source", "in.mid", {"in.mid", "/dev/stdout"}, -2, false, true},
    {"failing_source_is_standard_output", "cut.mid", {"cut.mid", "out.mid"}, -8, false, false},
    {"standard_output_a_hard_link_of_source", "hard.mid", {"cut.mid", "out.mid"}, -8, false, false},
    {"standard_output_another_file_keeps_the_lines", "log.txt", {"cut.mid", "out.mid"}, -8, true, false},
};

void PrintTo(const stdout_case &c, std::ostream *os)
{
    *os << c.name;
}

class stdout_test : public testing::TestWithParam<stdout_case> {};

TEST_P(stdout_test, no_line_is_written_into_source)
{
    const stdout_case &c = GetParam();
    const char *tool = std::getenv("KESTROVE_TOOL");
    const char *wrapper = std::getenv("KESTROVE_WRAPPER");
    const bool wine = wrapper && *wrapper;
    if (wine && c.posix_only)
        GTEST_SKIP() << "/dev/stdout is a POSIX name";
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", valid_source);
    write_file(dir + "/cut.mid", cut_source);
    write_file(dir + "/log.txt", "");
    ASSERT_EQ(link((dir + "/cut.mid").c_str(), (dir + "/hard.mid").c_str()), 0);
    const std::string before = read_file(dir + "/" + c.output);

    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" 1<>\"$0\"", c.output,
                                        tool && *tool ? tool : KESTROVE_BINARY};
    command.insert(command.end(), c.args.begin(), c.args.end());
    if (wine) {
        std::string line = "Z:" + std::string(tool ? tool : "");
        std::replace(line.begin(), line.end(), '/', '\\');
        for (const std::string &arg : c.args)
            line += " " + arg;
        command = {wrapper, "cmd", "/c", line + " >>" + c.output};
    }
    const tool_run run = run_command(command, dir);

    EXPECT_EQ(run.status, shell_status(c.code));
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    if (c.lines_kept) {
        std::string lines = read_file(dir + "/" + c.output);
        lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
        EXPECT_EQ(lines, "error: fgetc failure\n"
                  "error: failed to output MIDI message\nerror: failed to output channel message\n"
                  "error: failed to output MIDI message\nerror: failed to output event\n"
                  "error: failed to output track 0\n");
    } else {
        EXPECT_EQ(hex_bytes{read_file(dir + "/" + c.output)}, hex_bytes{before});
    }
    EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{valid_source});
    EXPECT_EQ(hex_bytes{read_file(dir + "/cut.mid")}, hex_bytes{cut_source});
}

INSTANTIATE_TEST_SUITE_P(standard_output, stdout_test, testing::ValuesIn(stdout_cases), row_name());

} // namespace
