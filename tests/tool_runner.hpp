// Runs the built kestrove binary in a scratch directory and collects what a
// user sees: the lines on standard output and the exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

struct tool_run {
    std::vector<std::string> lines; // stdout, split at line feeds (CR dropped)
    int status;                     // exit status as a shell sees it, 0-255
};

// A fresh empty directory under the system's temporary directory.
std::string make_scratch_dir();

// Runs binary with args (without the program name) in directory dir.
// KESTROVE_WRAPPER, if set, is a program that is run with the binary as its
// first argument (an emulator, for instance).
tool_run run_tool(const std::string &binary, const std::vector<std::string> &args,
                  const std::string &dir);

// Runs the tool with args in directory dir.  The binary is KESTROVE_TOOL
// from the environment if set, else the one this test was built against.
tool_run run_tool(const std::vector<std::string> &args, const std::string &dir);

// Runs command (the program first) in directory dir as it is, with no
// wrapper.
tool_run run_command(const std::vector<std::string> &command, const std::string &dir);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// Every file below dir (relative name, with "/" separators) with its bytes,
// every folder with the mark "<folder>", every link with "<link to TARGET>".
std::map<std::string, std::string> snapshot(const std::string &dir);

// The lines the tool prints for a chain of failing steps, innermost first:
// each step's words after "error: ".
inline std::vector<std::string> error_lines(std::vector<std::string> steps)
{
    for (std::string &line : steps)
        line = "error: " + line;
    return steps;
}

// The exit status a POSIX shell sees for a result code.
inline int shell_status(int code)
{
    return code & 255;
}
