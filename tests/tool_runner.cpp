/*
 * Runs a command as a child process for the tests and gathers its standard output and exit status,
 * beside helpers that make scratch directories and read, write and list files. Both run_tool forms
 * only put together a command line; run_command does the fork and exec. Directories from
 * make_scratch_dir go into a list shared with a GoogleTest listener, which empties it after each
 * test.
 */
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The scratch directories the running test has made.
static std::vector<std::string> &scratch_dirs()
{
    // Built on first call, so it is ready however early a caller runs during static
    // initialization.
    static std::vector<std::string> dirs;
    return dirs;
}

namespace {

// At the end of each test: a passed (or skipped) test's scratch directories
// are removed with all they hold; a failed test's stay for a look, each
// named on standard output beside the failure.
class scratch_dir_cleaner : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &test) override
    {
        const bool failed = test.result()->Failed();
        for (const std::string &dir : scratch_dirs()) {
            // remove_all reports through this instead of throwing; the comma below runs the
            // removal first, then tests the error.
            std::error_code error;
            if (failed)
                std::printf("kept scratch directory of failed test %s.%s: %s\n",
                            test.test_suite_name(), test.name(), dir.c_str());
            else if (std::filesystem::remove_all(dir, error), error)
                std::printf("cannot remove scratch directory %s: %s\n", dir.c_str(),
                            error.message().c_str());
        }
        std::fflush(stdout);
        // Without this the next test would report or remove these directories again.
        scratch_dirs().clear();
    }
};

// The initializer runs before main, so the listener is in place before tests start. Append hands
// its ownership to GoogleTest.
const bool cleaner_installed =
    (testing::UnitTest::GetInstance()->listeners().Append(new scratch_dir_cleaner), true);

} // namespace

std::string make_scratch_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern then holds
    // the real name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrove-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    scratch_dirs().push_back(pattern);
    return pattern;
}

// "a\r\nb" gives "a" and "b<no line feed>", so a missing final line feed shows up in a comparison;
// empty text gives no lines.
static std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line + "<no line feed>");
    return lines;
}

tool_run run_tool(const std::string &binary, const std::vector<std::string> &args,
                  const std::string &dir)
{
    const char *wrapper = std::getenv("KESTROVE_WRAPPER");
    std::vector<std::string> command;
    if (wrapper && *wrapper)
        command.push_back(wrapper);
    command.push_back(binary);
    command.insert(command.end(), args.begin(), args.end());
    return run_command(command, dir);
}

tool_run run_tool(const std::vector<std::string> &args, const std::string &dir)
{
    const char *tool = std::getenv("KESTROVE_TOOL");
    return run_tool(tool && *tool ? tool : KESTROVE_BINARY, args, dir);
}

tool_run run_command(const std::vector<std::string> &words, const std::string &dir)
{
    // execvp wants writable char pointers, so argv points into this copy, which must stay
    // unchanged until then.
    std::vector<std::string> command = words;
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The pipe's ends are closed on exec, so that a command run by another
    // thread at the same time holds none of them open.
    int out[2];
    if (pipe(out) != 0 || fcntl(out[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(out[1], F_SETFD, FD_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The duplicate does not inherit close-on-exec, so standard output survives execvp.
        // Standard error is not captured.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // A relative program path containing a slash is therefore looked up from dir, not from the
        // caller's directory.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this end open, the read loop would never see end of file.
    close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    while ((got = read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    tool_run run;
    run.lines = split_lines(text);
    // Death by signal 11 gives 1011, which no normal exit status can equal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return run;
}

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).generic_string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as "<folder>".
        entries[name] = entry.is_symlink()  ? "<link to " + std::filesystem::read_symlink(entry).string() + ">"
                        : entry.is_directory() ? "<folder>"
                                               : read_file(entry.path().string());
    }
    return entries;
}
