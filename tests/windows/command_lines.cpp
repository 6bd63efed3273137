// command_lines: the table of command_line_cases.hpp under Windows (Wine).
//
// Starts itself once for each row, with that row's command line as
// CreateProcessW passes it, and reads back what the platform layer of
// kestrove-folder.exe (cli/platform/arguments_windows.cpp, over
// GetCommandLineW) split it into, each argument in hexadecimal UTF-16 on a
// line of its own.  Prints a line for each row that fails and "N passed,
// N failed"; exits 1 if any failed.  .ci/windows.sh builds it with
// mingw-w64 and runs it under Wine.
#include "../command_line_cases.hpp"

#include "../../cli/platform/arguments.hpp"

#include <cstdio>
#include <cwchar>

#include <windows.h>

static const wchar_t child_variable[] = L"KESTROVE_COMMAND_LINES_CHILD";

static std::string hex_lines(const std::vector<std::wstring> &arguments)
{
    std::string text;
    for (const std::wstring &argument : arguments) {
        for (const wchar_t c : argument) {
            char digits[5];
            std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(c));
            text += digits;
        }
        text += '\n';
    }
    return text;
}

// The child: its own arguments, as kestrove-folder.exe reads them.
static int echo_arguments(int argc, wchar_t *argv[])
{
    program_arguments arguments;
    read_arguments(argc, argv, arguments);
    const std::string text = hex_lines({arguments.texts.begin(), arguments.texts.end()});
    DWORD written;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                     &written, nullptr) && written == text.size() ? 0 : 1;
}

// What a child started with line wrote, or "(not started)".
static std::string run_child(const wchar_t *self, std::wstring line)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE reading, writing;
    if (!CreatePipe(&reading, &writing, &inherited, 0))
        return "(no pipe)";
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = writing;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    const bool started = CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &start, &process);
    CloseHandle(writing);
    std::string text;
    char bytes[4096];
    DWORD got;
    while (started && ReadFile(reading, bytes, sizeof bytes, &got, nullptr) && got > 0)
        text.append(bytes, got);
    CloseHandle(reading);
    if (!started)
        return "(not started)";
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return text;
}

int wmain(int argc, wchar_t *argv[])
{
    if (GetEnvironmentVariableW(child_variable, nullptr, 0) != 0)
        return echo_arguments(argc, argv);
    SetEnvironmentVariableW(child_variable, L"1");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    int passed = 0, failed = 0;
    for (const command_line_case &row : command_line_cases) {
        const std::string got = run_child(self, row.line), expected = hex_lines(row.arguments);
        if (got == expected) {
            ++passed;
            continue;
        }
        ++failed;
        std::printf("FAILED %s: got\n%sexpected\n%s", row.name, got.c_str(), expected.c_str());
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
