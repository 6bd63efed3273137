// End to end: the built tool on SOURCE files, judged by what a user sees:
// standard output, exit status, the bytes of DEST, and SOURCE unchanged.
#include "bytes.hpp"
#include "file_cases.hpp"
#include "rows.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace
