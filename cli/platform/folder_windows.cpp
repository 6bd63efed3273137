// The folder program's platform calls on Windows; what they are for is in
// folder.hpp.
#include "folder.hpp"

#include "paths.hpp"

#include "../run.hpp"

#include <cstdio>
#include <cwchar>

#include <fcntl.h>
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

// The attributes of path itself; INVALID_FILE_ATTRIBUTES if it has none.
static DWORD attributes_of(const std::filesystem::path &path)
{
    return GetFileAttributesW(long_form(path).c_str());
}

bool folder_identity(const std::filesystem::path &path, folder_id &id)
{
    const HANDLE folder = CreateFileW(long_form(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(folder, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(folder);
    if (!known)
        return false;
    id = folder_id{info.dwVolumeSerialNumber,
                   (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

entry_type entry_type_of(const std::filesystem::path &path)
{
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? entry_missing
                                                                             : entry_unknown;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return entry_link;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? entry_folder : entry_file;
}

bool make_folder(const std::filesystem::path &path)
{
    return CreateDirectoryW(long_form(path).c_str(), nullptr) != 0;
}

void remove_empty_folder(const std::filesystem::path &path)
{
    RemoveDirectoryW(long_form(path).c_str());
}

// RtlGenRandom, exported by advapi32 as SystemFunction036.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

void random_bytes(unsigned char *bytes, std::size_t count)
{
    SystemFunction036(bytes, static_cast<ULONG>(count));
}

// A descriptor of the C runtime over handle, or no_file (the handle then
// closed).
static platform_file descriptor(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE)
        return no_file;
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (file < 0)
        CloseHandle(handle);
    return file;
}

create_result create_new_file(const std::filesystem::path &path, bool hidden, platform_file &file)
{
    // CREATE_NEW fails on any entry of that name, a reparse point too, and
    // FILE_FLAG_OPEN_REPARSE_POINT keeps it from being followed.
    const HANDLE handle = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW,
                                      (hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL) |
                                          FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        file = no_file;
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? name_taken
                                                                           : create_failed;
    }
    file = descriptor(handle, _O_WRONLY);
    return file == no_file ? create_failed : created;
}

platform_file open_listed_file(const std::filesystem::path &path)
{
    const HANDLE handle = CreateFileW(long_form(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return no_file;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return no_file;
    }
    return descriptor(handle, _O_RDONLY);
}

void close_file(platform_file file)
{
    if (file != no_file)
        _close(file);
}

lock_result lock_marker(const std::filesystem::path &path, platform_file &file, bool &made)
{
    file = no_file;
    made = false;
    HANDLE handle = CreateFileW(long_form(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        made = true;
    else if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
        handle = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        return lock_failed;
    }
    OVERLAPPED at = {};
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                   1, 0, &at) != 0;
    const DWORD error = GetLastError();
    file = descriptor(handle, _O_RDONLY);
    if (file == no_file)
        return lock_failed;
    if (locked)
        return lock_taken;
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? lock_held : lock_unsupported;
}
