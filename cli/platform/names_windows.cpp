// Two names of one file, and letter case, on Windows; what for is in
// names.hpp.
#include "names.hpp"
#include "paths.hpp"


#include <cwchar>

#include <windows.h>

// Opens the file at path for its attributes alone, links followed.
static HANDLE open_for_attributes(const wchar_t *path)
{
    return CreateFileW(path, FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

static bool file_information(const wchar_t *path, BY_HANDLE_FILE_INFORMATION &info)
{
    const HANDLE file = open_for_attributes(path);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

// True if dest, its links resolved, is not listed by its own folder under
// its own name: the file system found it by folding.
static bool found_by_folding(const wchar_t *dest)
{
    static wchar_t resolved[32768];
    const HANDLE file = open_for_attributes(dest);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    const DWORD length = GetFinalPathNameByHandleW(file, resolved, 32768, FILE_NAME_OPENED);
    CloseHandle(file);
    if (length == 0 || length >= 32768)
        return true;
    const wchar_t *name = std::wcsrchr(resolved, L'\\');
    WIN32_FIND_DATAW found;
    const HANDLE listing = FindFirstFileW(resolved, &found);
    if (!name || listing == INVALID_HANDLE_VALUE)
        return true;
    FindClose(listing);
    return std::wcscmp(found.cFileName, name + 1) != 0;
}

bool names_one_file(const std::filesystem::path &source, const std::filesystem::path &dest)
{
    BY_HANDLE_FILE_INFORMATION from, to;
    if (!file_information(long_form(source).c_str(), from) ||
        !file_information(long_form(dest).c_str(), to))
        return false;
    if (from.dwVolumeSerialNumber == to.dwVolumeSerialNumber &&
        from.nFileIndexHigh == to.nFileIndexHigh && from.nFileIndexLow == to.nFileIndexLow)
        return true;
    const bool alike = from.dwVolumeSerialNumber == to.dwVolumeSerialNumber &&
                       from.nFileSizeHigh == to.nFileSizeHigh && from.nFileSizeLow == to.nFileSizeLow &&
                       CompareFileTime(&from.ftLastWriteTime, &to.ftLastWriteTime) == 0;
    return alike && found_by_folding(long_form(dest).c_str());
}

bool standard_output_is(const std::filesystem::path &source)
{
    BY_HANDLE_FILE_INFORMATION output, from;
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &output) ||
        !file_information(long_form(source).c_str(), from))
        return false;
    return output.dwVolumeSerialNumber == from.dwVolumeSerialNumber &&
           output.nFileIndexHigh == from.nFileIndexHigh && output.nFileIndexLow == from.nFileIndexLow;
}

// The comparison NTFS itself makes: each UTF-16 unit upper-cased by the
// system's invariant table.
std::wstring folded_name(const std::filesystem::path &name)
{
    std::wstring folded = name.native();
    const int length = static_cast<int>(folded.size());
    if (length > 0)
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.c_str(), length, &folded[0], length);
    return folded;
}
