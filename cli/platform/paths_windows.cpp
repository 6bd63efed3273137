// How a path goes to the system on Windows; what it is for is in paths.hpp.
#include "paths.hpp"

#include <string>

#include <windows.h>

// CreateDirectoryW takes 12 characters fewer than MAX_PATH, room for a
// short 8.3 name below the folder.
constexpr std::size_t longest_plain = MAX_PATH - 12 - 1;

std::filesystem::path long_form(const std::filesystem::path &path)
{
    const std::wstring &text = path.native();
    if (text.empty() || text.compare(0, 4, L"\\\\?\\") == 0 || text.compare(0, 4, L"\\\\.\\") == 0)
        return path;
    // GetFullPathNameW works on the text alone, at any length: it makes it
    // absolute, turns "/" into "\" and resolves "." and "..", as the system
    // does before it takes a plain path.
    DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(text.c_str(), size, &full[0], nullptr);
    full.resize(size);
    if (size == 0 || full.size() <= longest_plain)
        return path;
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// What identifies the file at path: false if it cannot be opened.  The
// handle asks for no access, so that a file open elsewhere is examined too.
static bool file_identity(const std::filesystem::path &path, BY_HANDLE_FILE_INFORMATION &info)
{
    const HANDLE file = CreateFileW(long_form(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

bool same_existing_file(const std::filesystem::path &a, const std::filesystem::path &b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return file_identity(a, first) && file_identity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}
