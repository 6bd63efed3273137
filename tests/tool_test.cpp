// End to end: the built tool on SOURCE files, judged by what a user sees:
// standard output, exit status, the bytes of DEST, and SOURCE unchanged.
#include "bytes.hpp"
#include "file_cases.hpp"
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

// Holds no state, since the test body makes a scratch directory for each row.
class file_cases_test : public testing::TestWithParam<file_case> {};

// One body serves both kinds of row: a successful one expects no output lines and code 0, a
// failing one expects its error chain and a negative code.
TEST_P(file_cases_test, converts_or_reports)
{
    const file_case &c = GetParam();
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", c.source);

    // Plain file names are enough because the tool is started inside dir.
    const tool_run run = run_tool({"in.mid", "out.mid"}, dir);

    EXPECT_EQ(run.lines, c.lines);
    // Code -20 is expected as 236, its low eight bits. A tool killed by a signal yields 1000 or
    // more from run_command, so a crash cannot pass for a reported error.
    EXPECT_EQ(run.status, shell_status(c.code));
    // read_file throws if it cannot open the file, so failing rows also demand that DEST was
    // created: empty_file expects it to exist with no bytes in it.
    EXPECT_EQ(hex_bytes{read_file(dir + "/out.mid")}, hex_bytes{c.dest});
    EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{c.source});
}

// Makes one test per row. GoogleTest needs the generated names to be unique and built from
// letters, digits and underscores, so keep that in mind when adding a row.
INSTANTIATE_TEST_SUITE_P(files, file_cases_test, testing::ValuesIn(file_cases),
                         row_name());

// The command line: arguments, and which files are opened.

const std::vector<std::string> usage = {"kestrove version 1.3.0", "usage: kestrove SOURCE DEST"};
// A good input for the tests below, in which the names on the command line vary and not the music.
const std::string valid_source = header_0_1 + mtrk(worked_track);
// Differs from valid_source by the dropped status byte and the track length, so a converted file
// can be told from a mere copy.
const std::string valid_dest = header_0_1 + mtrk(worked_output);

// The names in dir, so that a test can see that no file was created.
std::vector<std::string> dir_entries(const std::string &dir)
{
    std::vector<std::string> names;
    // Looks at the top level only, and the order of the names is unspecified. That is harmless
    // while the expected list has one name; a longer list would need sorting first.
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Exactly two arguments are accepted, so none, one and three must all end in the usage text. It is
// looked for on standard output, the one stream that run_command captures.
TEST(command_line, wrong_argument_count_prints_usage_and_touches_nothing)
{
    const std::vector<std::vector<std::string>> calls = {
        {}, {"in.mid"}, {"in.mid", "out.mid", "more.mid"}};
    for (const auto &args : calls) {
        // A new directory per call keeps a file created by one call from being blamed on the next.
        const std::string dir = make_scratch_dir();
        write_file(dir + "/in.mid", valid_source);
        const tool_run run = run_tool(args, dir);
        EXPECT_EQ(run.lines, usage) << args.size() << " arguments";
        // -1 is seen as 255.
        EXPECT_EQ(run.status, shell_status(-1));
        // Comparing the whole listing catches a stray file of any name, not just out.mid or
        // more.mid.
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
    // The link's target is relative to the link's own directory, so soft.mid leads to in.mid in
    // dir wherever the test itself runs.
    ASSERT_EQ(symlink("in.mid", (dir + "/soft.mid").c_str()), 0);
    // A hard link is a second name for the same inode with nothing to resolve, so comparing
    // resolved paths would not reveal that the two are one file.
    ASSERT_EQ(link((dir + "/in.mid").c_str(), (dir + "/hard.mid").c_str()), 0);
    // The pairs vary the spelling first, with ./ and an absolute path, and then go through the
    // links. In the last pair neither name is in.mid itself.
    const std::vector<std::vector<std::string>> calls = {
        {"in.mid", "in.mid"},   {"./in.mid", "in.mid"}, {dir + "/in.mid", "in.mid"},
        {"in.mid", "soft.mid"}, {"in.mid", "hard.mid"}, {"soft.mid", "./hard.mid"}};
    for (const auto &args : calls) {
        const tool_run run = run_tool(args, dir);
        EXPECT_EQ(run.lines, std::vector<std::string>{"error: illegal output file"})
            << args[0] << " " << args[1];
        EXPECT_EQ(run.status, shell_status(-2));
        // The calls share one directory, so this check also shows that the next call starts from
        // an intact file.
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{valid_source});
    }
}

TEST(command_line, existing_different_dest_is_replaced)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", valid_source);
    // Longer than the result, which takes 33 bytes (14 of header, 8 of chunk name and length, 11
    // of events), so any x's left behind the new content would show in the comparison.
    write_file(dir + "/out.mid", std::string(100, 'x'));
    const tool_run run = run_tool({"in.mid", "out.mid"}, dir);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(dir + "/out.mid")}, hex_bytes{valid_dest});
}

TEST(command_line, unreadable_source_leaves_dest_alone)
{
    const std::string dir = make_scratch_dir();
    // Stands for a user's earlier file, which must survive when SOURCE turns out to be unusable.
    write_file(dir + "/old.mid", "keep me");
    mkdir((dir + "/folder").c_str(), 0755);
    // Folders need cases of their own: on Linux fopen opens one for reading without complaint and
    // only the first read fails, yet the tool is expected to report a failed open. The last entry
    // is the working directory itself.
    const std::vector<std::string> sources = {"missing.mid", "folder", "."};
    for (const std::string &source : sources) {
        // new.mid shows whether a DEST gets created, old.mid whether an existing one gets emptied.
        // Either would happen if DEST were opened before SOURCE had been checked.
        for (const char *dest : {"new.mid", "old.mid"}) {
            const tool_run run = run_tool({source, dest}, dir);
            EXPECT_EQ(run.lines, std::vector<std::string>{"error: failed to open input file"})
                << source << " " << dest;
            EXPECT_EQ(run.status, shell_status(-3));
        }
        // Looked at once both DEST names have been tried with this source.
        EXPECT_FALSE(file_exists(dir + "/new.mid")) << source;
        EXPECT_EQ(hex_bytes{read_file(dir + "/old.mid")}, hex_bytes{"keep me"}) << source;
    }
}

TEST(command_line, dest_that_cannot_be_opened)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", valid_source);
    mkdir((dir + "/folder").c_str(), 0755);
    // The first path fails because its parent folders do not exist, the second because a folder
    // cannot be opened for writing. SOURCE is good both times, so the error has to come from DEST.
    for (const char *dest : {"no/such/dir/out.mid", "folder"}) {
        const tool_run run = run_tool({"in.mid", dest}, dir);
        EXPECT_EQ(run.lines, std::vector<std::string>{"error: failed to open output file"}) << dest;
        // -4 is seen as 252 and the input error -3 as 253, so a script can tell from the status
        // alone which file was at fault.
        EXPECT_EQ(run.status, shell_status(-4));
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{valid_source});
    }
}

// A lone minus sign is a file name like any other, not standard input or
// standard output.
TEST(command_line, minus_sign_names_a_file)
{
    const std::string dir = make_scratch_dir();
    // The file is really called "-". If the tool took that argument for standard input, it would
    // not see these bytes and out.mid would not match.
    write_file(dir + "/-", valid_source);
    tool_run run = run_tool({"-", "out.mid"}, dir);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(dir + "/out.mid")}, hex_bytes{valid_dest});

    write_file(dir + "/in.mid", valid_source);
    // The file "-" from the first half is now DEST and still holds valid_source, so the last check
    // passes only if it was overwritten with the converted bytes.
    run = run_tool({"in.mid", "-"}, dir);
    // Music sent to standard output by mistake would turn up in run.lines here.
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(dir + "/-")}, hex_bytes{valid_dest});
}

// A write that fails once the stream's buffer is handed to the file: a
// sysex far larger than any buffer, to a device that is always full.
TEST(command_line, write_failure_is_reported)
{
    // /dev/full is a Linux device on which writes fail for lack of space; systems without it skip
    // the test.
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string dir = make_scratch_dir();
    // The letter A is 41 hex, with bit 7 clear, so the body is made of legal data bytes.
    const std::string body(2 * 1024 * 1024, 'A');
    // Delta 0, status F0, length, body. 2 MiB is 2097152, one more than three groups of seven bits
    // can hold, so the length takes four bytes: 81 80 80 00.
    const std::string events = hex("00 F0") + varlen(body.size()) + body;
    // The declared size is exact, 2 + 4 + 2097152 = 2097158 or 00 20 00 06, so the failed write is
    // the only thing for the tool to report.
    const std::string source = header_0_1 + hex("4D54726B") + big_endian(events.size(), 4) + events;
    write_file(dir + "/in.mid", source);
    // The absolute path makes the device DEST even though the tool runs inside dir.
    const tool_run run = run_tool({"in.mid", "/dev/full"}, dir);
    // The conversion's chain, then the close, which still runs and fails to
    // flush what is left in the buffer; its code does not replace the first.
    std::vector<std::string> lines = chain(
        {"fputc failure", "failed to output variable length data",
         "failed to output sysex or meta message", "failed to output MIDI message",
         "failed to output event"},
        0);
    // Added after chain() has put "error: " before its own lines, so this one has to carry the
    // prefix itself.
    lines.push_back("error: failed to close output file");
    EXPECT_EQ(run.lines, lines);
    // -9, seen as 247, belongs to the failed write.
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
