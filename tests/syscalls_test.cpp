// kestrove-folder under strace (Linux, Debian's strace).
//
// The audit: one traced run of each mode.  Every call that creates, opens
// for writing, renames, removes or changes an entry names it by one name
// relative to a folder the run holds (an *at call with a descriptor and a
// name without "/"), and no file that exists is opened for writing: files
// are made new (O_CREAT|O_EXCL, or O_TMPFILE) and renamed into place.
//
// The kill test: a small run of each mode killed at each of its system
// calls in turn (strace -e inject=NAME:signal=KILL:when=N, for every call
// name the run makes, N from 1 until the run gets through).  After each
// kill every file is as it was or whole new, and the next run finishes and
// leaves no temporary.  It runs as root (as in CI) and says why it skips
// elsewhere.
//
// The binary is KESTROVE_FOLDER_TOOL if set, else the one this test was
// built against.
#include "rows.hpp"
#include "songs.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string folder_tool()
{
    const char *tool = std::getenv("KESTROVE_FOLDER_TOOL");
    return tool && *tool ? tool : KESTROVE_FOLDER_BINARY;
}

// strace -f with options, then the folder program: the start of a traced
// command.  A build with the sanitizers runs its leak check at exit, which
// cannot work under ptrace and would fail the run, so the traced program
// runs without it.
std::vector<std::string> traced(std::vector<std::string> options)
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> command = {"strace", "-f", "-qq", "-E",
                                        "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(folder_tool());
    return command;
}

// True if strace is there and may trace a child here (a container may
// forbid ptrace).
bool have_strace()
{
    static const bool can = run_command({"strace", "-qq", "-o", "/dev/null", "true"}, ".").status == 0;
    return can;
}

std::string converted(const std::string &bytes)
{
    return ::converted(KESTROVE_BINARY, bytes);
}

// songs: a.mid, sub/b.mid, sub/deeper/c.mid.
void put_songs(const std::string &scratch)
{
    put(scratch, "songs/a.mid", song);
    put(scratch, "songs/sub/b.mid", chords);
    put(scratch, "songs/sub/deeper/c.mid", longer);
}

// One system call as strace prints it: its name, its arguments as printed
// (strings with their quotes), and the text after "=".
struct call {
    std::string name;
    std::vector<std::string> args;
    std::string result;
    std::string line;
};

// Splits the text between the parentheses at the commas outside strings,
// brackets and braces.
std::vector<std::string> split_arguments(const std::string &text, std::size_t &at)
{
    std::vector<std::string> args(1);
    int depth = 0;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            args.back() += c;
            if (c == '\\' && at + 1 < text.size())
                args.back() += text[++at];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == ')' && depth == 0)
            break;
        if (c == '"')
            quoted = true;
        else if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            --depth;
        if (c == ',' && depth == 0) {
            args.emplace_back();
            ++at; // the space after the comma
            continue;
        }
        args.back() += c;
    }
    if (args.size() == 1 && args[0].empty())
        args.clear();
    return args;
}

// The calls of a log written by strace -f, an interrupted call joined with
// its resumption.
std::vector<call> read_calls(const std::string &log)
{
    std::vector<call> calls;
    std::map<std::string, std::string> pending; // by process id
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = line.substr(0, space);
        std::string text = line.substr(space + 1);
        while (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        const std::string unfinished = " <unfinished ...>";
        if (text.size() > unfinished.size() &&
            text.compare(text.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            pending[pid] = text.substr(0, text.size() - unfinished.size());
            continue;
        }
        if (text.rfind("<... ", 0) == 0) {
            const std::size_t resumed = text.find(" resumed>");
            if (resumed == std::string::npos || !pending.count(pid))
                continue;
            text = pending[pid] + text.substr(resumed + 9);
            pending.erase(pid);
        }
        const std::size_t open = text.find('(');
        if (open == std::string::npos || text.rfind("---", 0) == 0 || text.rfind("+++", 0) == 0)
            continue;
        call c;
        c.name = text.substr(0, open);
        std::size_t at = open + 1;
        c.args = split_arguments(text, at);
        const std::size_t equals = text.find(" = ", at);
        c.result = equals == std::string::npos ? "" : text.substr(equals + 3);
        c.line = text;
        calls.push_back(c);
    }
    return calls;
}

bool has_flag(const std::string &flags, const char *flag)
{
    const std::string wanted = flag;
    std::size_t at = 0;
    while ((at = flags.find(wanted, at)) != std::string::npos) {
        const std::size_t end = at + wanted.size();
        if ((at == 0 || flags[at - 1] == '|') && (end == flags.size() || flags[end] == '|'))
            return true;
        at = end;
    }
    return false;
}

// An argument pair (folder, name) that names one entry in a held folder: a
// descriptor, not AT_FDCWD, and one name, without "/", that is not "." or
// "..".
bool one_name_in_a_held_folder(const call &c, std::size_t folder, std::size_t name,
                               bool dot_allowed = false)
{
    if (c.args.size() <= name)
        return false;
    const std::string &fd = c.args[folder], &quoted = c.args[name];
    if (fd.empty() || fd.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return false;
    const std::string text = quoted.substr(1, quoted.size() - 2);
    if (text.find('/') != std::string::npos || text == "..")
        return false;
    return dot_allowed || (text != "." && !text.empty());
}

// What is wrong with one call, or "" where nothing is.
std::string fault_of(const call &c)
{
    static const std::set<std::string> by_path = {
        "creat",  "mkdir",   "rmdir",    "unlink",    "rename",       "link",    "symlink", "chmod",
        "chown",  "lchown",  "truncate", "utime",     "utimes",       "mknod",   "setxattr",
        "lsetxattr", "removexattr", "lremovexattr", "openat2", "futimesat"};
    // Each *at call that changes an entry, with the places of its
    // (folder, name) pairs.
    static const std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> at_calls = {
        {"mkdirat", {{0, 1}}},  {"mknodat", {{0, 1}}},   {"unlinkat", {{0, 1}}},
        {"fchmodat", {{0, 1}}}, {"fchmodat2", {{0, 1}}}, {"fchownat", {{0, 1}}},
        {"symlinkat", {{1, 2}}}, {"renameat", {{0, 1}, {2, 3}}}, {"renameat2", {{0, 1}, {2, 3}}},
        {"linkat", {{0, 1}, {2, 3}}}};
    if (c.name == "open" || c.name == "openat") {
        const std::size_t flags = c.name == "open" ? 1 : 2;
        if (c.args.size() <= flags)
            return "";
        const std::string &f = c.args[flags];
        const bool writes = has_flag(f, "O_WRONLY") || has_flag(f, "O_RDWR") || has_flag(f, "O_CREAT") ||
                            has_flag(f, "O_TRUNC") || has_flag(f, "O_TMPFILE") || has_flag(f, "__O_TMPFILE");
        if (!writes)
            return "";
        const bool temporary = has_flag(f, "O_TMPFILE") || has_flag(f, "__O_TMPFILE");
        if (c.name == "open" || !one_name_in_a_held_folder(c, 0, 1, temporary))
            return "opens for writing by a path, not one name in a held folder";
        if (!temporary && !(has_flag(f, "O_CREAT") && has_flag(f, "O_EXCL")))
            return "opens a file that may exist for writing";
        return "";
    }
    if (by_path.count(c.name))
        return "changes an entry by a path";
    if (c.name == "utimensat")
        return c.args.size() > 1 && c.args[1] != "NULL" && !one_name_in_a_held_folder(c, 0, 1)
                   ? "changes an entry by a path, not one name in a held folder"
                   : "";
    const auto pairs = at_calls.find(c.name);
    if (pairs == at_calls.end())
        return "";
    // linkat(fd, "", folder, name, AT_EMPTY_PATH) names an unnamed file
    // (O_TMPFILE) by its descriptor alone.
    const bool by_descriptor = c.name == "linkat" && c.args.size() > 4 && has_flag(c.args[4], "AT_EMPTY_PATH");
    for (const auto &pair : pairs->second)
        if (!(by_descriptor && pair.first == 0 && c.args[1] == "\"\"") &&
            !one_name_in_a_held_folder(c, pair.first, pair.second))
            return "names an entry by a path, not one name in a held folder";
    return "";
}

// One traced run: how the scratch folder is laid out before it, and the
// arguments.
struct audit_case {
    const char *name;
    std::function<void(const std::string &scratch)> prepare;
    std::vector<std::string> args;
    int status;
};

void first_run_into_out(const std::string &scratch)
{
    put_songs(scratch);
    if (run_command({folder_tool(), "-o", "out", "songs"}, scratch).status != 0)
        throw std::runtime_error("the first run failed");
    write_file(scratch + "/songs/a.mid", longer);
    write_file(scratch + "/out/sub/.kestrove-0123456789abcdef.tmp", "left by a killed run");
}

const audit_case audit_cases[] = {
    {"dest_dir_and_its_missing_parents", put_songs, {"-j", "2", "-o", "new/x/out", "songs"}, 0},
    {"rerun_replaces_results_and_removes_a_leftover", first_run_into_out, {"-j", "2", "-o", "out", "songs"}, 0},
    {"sibling_dest_dir", put_songs, {"songs"}, 0},
    {"refused_run_takes_back_the_folder_it_made",
     [](const std::string &scratch) {
         put_songs(scratch);
         put(scratch, "more/d.mid", song);
         fs::create_symlink("nowhere", scratch + "/more.min");
     },
     {"songs", "more"}, 2},
    {"in_place", put_songs, {"--in-place", "-j", "2", "songs"}, 0},
    {"in_place_once_more", [](const std::string &scratch) {
         put_songs(scratch);
         run_command({folder_tool(), "--in-place", "songs"}, scratch);
         write_file(scratch + "/songs/a.mid", song);
     },
     {"--in-place", "-j", "1", "songs"}, 0},
};

void PrintTo(const audit_case &c, std::ostream *os)
{
    *os << c.name;
}

class audit_test : public testing::TestWithParam<audit_case> {};

TEST_P(audit_test, every_change_names_one_entry_in_a_held_folder)
{
    if (!have_strace())
        GTEST_SKIP() << "no strace (Debian: strace), or it may not trace here";
    const audit_case &c = GetParam();
    const std::string scratch = make_scratch_dir();
    c.prepare(scratch);
    std::vector<std::string> command = traced({"-s", "65536", "-o", scratch + "/trace.log"});
    command.insert(command.end(), c.args.begin(), c.args.end());
    const tool_run run = run_command(command, scratch);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run.lines);
    const std::vector<call> calls = read_calls(read_file(scratch + "/trace.log"));
    ASSERT_GT(calls.size(), 50u) << "strace logged too little to judge";
    int faults = 0;
    for (const call &one : calls) {
        const std::string fault = fault_of(one);
        if (!fault.empty() && ++faults <= 20)
            ADD_FAILURE() << fault << ": " << one.line;
    }
    EXPECT_EQ(faults, 0);
}

INSTANTIATE_TEST_SUITE_P(syscalls, audit_test, testing::ValuesIn(audit_cases), row_name());

// The auditor itself, on lines as strace prints them: it must tell a
// fault from a sound call, or the audit above proves nothing.
struct judged_line {
    const char *name;
    const char *line;
    bool fault;
};

const judged_line judged_lines[] = {
    {"mkdir_by_path", "1 mkdir(\"/tmp/s/new\", 0777) = 0", true},
    {"mkdirat_in_a_held_folder", "1 mkdirat(3, \"new\", 0700) = 0", false},
    {"mkdirat_with_a_path", "1 mkdirat(3, \"new/x\", 0700) = 0", true},
    {"mkdirat_from_the_working_folder", "1 mkdirat(AT_FDCWD, \"new\", 0700) = 0", true},
    {"existing_marker_opened_for_writing",
     "1 openat(3, \".kestrove-folder\", O_RDWR|O_NOFOLLOW|O_CLOEXEC) = 4", true},
    {"new_file_made_exclusively",
     "1 openat(3, \".a.mid.kestrove-0123456789abcdef.tmp\", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW, 0600) = 4",
     false},
    {"folder_opened_for_reading", "1 openat(AT_FDCWD, \"/tmp/s/songs\", O_RDONLY|O_DIRECTORY) = 3", false},
    {"rename_between_held_folders", "1 renameat2(4, \".t.tmp\", 4, \"a.mid\", RENAME_EXCHANGE) = 0", false},
    {"rename_out_of_the_folder", "1 renameat(4, \".t.tmp\", 4, \"../a.mid\") = 0", true},
    {"removal_by_path", "1 unlinkat(AT_FDCWD, \"/tmp/s/out/sub\", AT_REMOVEDIR) = 0", true},
    {"unnamed_file_linked_into_a_held_folder", "1 linkat(5, \"\", 3, \"a.mid\", AT_EMPTY_PATH) = 0", false},
    {"unnamed_file_linked_by_a_path", "1 linkat(5, \"\", AT_FDCWD, \"/tmp/s/a.mid\", AT_EMPTY_PATH) = 0", true},
    {"times_through_a_descriptor", "1 utimensat(5, NULL, [{tv_sec=1, tv_nsec=0}, UTIME_OMIT], 0) = 0", false},
    {"interrupted_call_joined_with_its_resumption",
     "7 mkdir(\"/x/y\", 0777 <unfinished ...>\n8 getpid() = 8\n7 <... mkdir resumed>) = 0", true},
};

class judge_test : public testing::TestWithParam<judged_line> {};

TEST_P(judge_test, tells_a_fault_from_a_sound_call)
{
    const judged_line &j = GetParam();
    bool fault = false;
    for (const call &c : read_calls(j.line))
        fault |= !fault_of(c).empty();
    EXPECT_EQ(fault, j.fault);
}

INSTANTIATE_TEST_SUITE_P(syscalls, judge_test, testing::ValuesIn(judged_lines), row_name());

// The kill test.  A mode: how its scratch folder is laid out once, which
// folder holds the files it changes, what each of those holds before and
// after a whole run, and its arguments.
struct kill_case {
    const char *name;
    bool in_place;
    bool earlier_results; // DEST_DIR holds an earlier run's results
    std::vector<std::string> args;
};

const kill_case kill_cases[] = {
    {"into_a_new_dest_dir", false, false, {"-j", "1", "-o", "out/new", "songs"}},
    {"rerun_into_dest_dir", false, true, {"-j", "1", "-o", "out", "songs"}},
    {"in_place", true, false, {"--in-place", "-j", "1", "songs"}},
};

void PrintTo(const kill_case &c, std::ostream *os)
{
    *os << c.name;
}

class kill_test : public testing::TestWithParam<kill_case> {};

// The files and links below dir with their bytes; folders and the marker
// of a DEST_DIR are left out (each run may make it anew).  None where dir
// is not there.
std::map<std::string, std::string> files_of(const std::string &dir)
{
    std::map<std::string, std::string> files;
    if (!fs::is_directory(dir))
        return files;
    for (const auto &entry : snapshot(dir))
        if (entry.second != "<folder>" && entry.first != ".kestrove-folder")
            files.insert(entry);
    return files;
}

// The names of every system call a plain traced run makes.
std::set<std::string> call_names(const std::string &scratch, const std::vector<std::string> &args)
{
    std::vector<std::string> command = traced({"-o", scratch + "/names.log"});
    command.insert(command.end(), args.begin(), args.end());
    run_command(command, scratch + "/work");
    std::set<std::string> names;
    for (const call &c : read_calls(read_file(scratch + "/names.log")))
        names.insert(c.name);
    return names;
}

// One mode's run, laid out anew in a folder of its own for each kill.
struct killed_run {
    std::vector<std::string> args;
    std::string start;   // the state before the run, copied for each kill
    std::string changed; // the folder whose files the run changes, relative
    std::map<std::string, std::string> source, old_files, new_files;
    bool in_place;

    // Kills the run at the n-th call of name in work, and checks what it
    // left and what the next run makes of it.  False if the run got
    // through without being killed.
    bool kill_at(const std::string &name, int n, const std::string &work) const
    {
        fs::remove_all(work);
        fs::copy(start, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::vector<std::string> command =
            traced({"-o", "/dev/null", "-e", "trace=" + name, "-e",
                    "inject=" + name + ":signal=KILL:when=" + std::to_string(n)});
        command.insert(command.end(), args.begin(), args.end());
        const tool_run killed = run_command(command, work);
        if (killed.status != 1000 + SIGKILL && killed.status != 128 + SIGKILL)
            return false;
        const std::string at = name + " #" + std::to_string(n);
        if (!in_place) {
            EXPECT_EQ(files_of(work + "/songs"), source) << "SOURCE changed, killed at " << at;
        }
        for (const auto &file : files_of(work + changed)) {
            const auto old_file = old_files.find(file.first), new_file = new_files.find(file.first);
            if (old_file == old_files.end() && new_file == new_files.end())
                continue; // a temporary, which the next run must remove
            const bool whole = (old_file != old_files.end() && file.second == old_file->second) ||
                               (new_file != new_files.end() && file.second == new_file->second);
            EXPECT_TRUE(whole) << file.first << " is neither old nor whole new, killed at " << at;
        }
        for (const auto &file : old_files) {
            EXPECT_TRUE(file_exists(work + changed + "/" + file.first)) << file.first << " is gone, killed at " << at;
        }
        const tool_run next = run_tool(folder_tool(), args, work);
        EXPECT_EQ(next.status, 0) << "after a kill at " << at << ": " << testing::PrintToString(next.lines);
        EXPECT_EQ(files_of(work + changed), new_files) << "after a kill at " << at << " and the next run";
        if (!in_place) {
            EXPECT_TRUE(file_exists(work + changed + "/.kestrove-folder")) << "after a kill at " << at;
        }
        return true;
    }
};

TEST_P(kill_test, each_file_old_or_whole_new_and_the_next_run_finishes)
{
    const kill_case &c = GetParam();
    if (!have_strace())
        GTEST_SKIP() << "no strace (Debian: strace), or it may not trace here";
    if (geteuid() != 0)
        GTEST_SKIP() << "the kill test takes a minute or more: it runs as root, as in CI";
    const std::string scratch = make_scratch_dir();
    killed_run run;
    run.args = c.args;
    run.in_place = c.in_place;
    run.start = scratch + "/start";
    // The state before the run: SOURCE, and in DEST_DIR mode the results of
    // an earlier run of other SOURCE files.
    put(run.start, "songs/a.mid", song);
    put(run.start, "songs/sub/b.mid", chords);
    if (c.in_place) {
        run.old_files = {{"a.mid", song}, {"sub/b.mid", chords}};
        run.new_files = {{"a.mid", converted(song)}, {"sub/b.mid", converted(chords)}};
    } else if (c.earlier_results) {
        ASSERT_EQ(run_command({folder_tool(), "-o", "out", "songs"}, run.start).status, 0);
        write_file(run.start + "/songs/a.mid", longer);
        run.old_files = files_of(run.start + "/out");
        run.new_files = {{"a.mid", converted(longer)}, {"sub/b.mid", converted(chords)}};
    } else {
        fs::create_directories(run.start + "/out");
        run.new_files = {{"a.mid", converted(song)}, {"sub/b.mid", converted(chords)}};
    }
    run.source = files_of(run.start + "/songs");
    run.changed = c.in_place ? "/songs" : c.earlier_results ? "/out" : "/out/new";
    fs::copy(run.start, scratch + "/work", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::set<std::string> names = call_names(scratch, c.args);
    ASSERT_GT(names.size(), 10u);

    // The points of one call name are tried by a few threads at once, each
    // in a folder of its own, until a run gets through.
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::atomic<int> points{0};
    for (const std::string &name : names) {
        std::atomic<int> next{1}, through{std::numeric_limits<int>::max()};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const std::string work = scratch + "/work" + std::to_string(t);
                for (int n = next++; n < through && !testing::Test::HasFailure(); n = next++) {
                    if (run.kill_at(name, n, work))
                        ++points;
                    else
                        for (int seen = through; n < seen && !through.compare_exchange_weak(seen, n);)
                            ;
                }
            });
        for (std::thread &worker : workers)
            worker.join();
        if (testing::Test::HasFailure())
            return;
    }
    std::printf("killed at %d points of %zu call names\n", points.load(), names.size());
    EXPECT_GT(points.load(), 100);
}

INSTANTIATE_TEST_SUITE_P(syscalls, kill_test, testing::ValuesIn(kill_cases), row_name());

} // namespace
