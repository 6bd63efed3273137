// The folder program's platform calls on Windows; what they are for is in
// folder.hpp.
#include "folder.hpp"

#include <cstdio>
#include <cwchar>

#include <io.h>
#include <windows.h>

bool error_output_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool console_is_own()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

bool asks_for_help(const native_char *argument)
{
    return std::wcscmp(argument, L"/?") == 0;
}

// Only a console's input handle has a console mode.
bool person_at_console()
{
    DWORD mode;
    return console_is_own() && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string utf8_name(const std::filesystem::path &name)
{
    const std::wstring wide = name.generic_wstring();
    if (wide.empty())
        return std::string();
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

// A console shows UTF-16 as it is; bytes written to it would be read in
// its code page, which cannot spell most names.
void write_output(const std::string &text)
{
    std::fflush(stdout);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (text.empty() || !GetConsoleMode(output, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    DWORD written;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(size), &written, nullptr);
}

bool names_folder_link(const std::filesystem::path &entry)
{
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
