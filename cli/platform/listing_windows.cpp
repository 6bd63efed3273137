// How a folder is listed on Windows; what it gives is in listing.hpp.
#include "listing.hpp"

#include "handles_windows.hpp"
#include "paths.hpp"

#include <cwchar>

static std::uintmax_t size_of(DWORD high, DWORD low)
{
    return (static_cast<std::uintmax_t>(high) << 32) | low;
}

static listed_type type_of(const WIN32_FIND_DATAW &found)
{
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return listed_link;
    return found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? listed_folder : listed_file;
}

static bool dot_or_dot_dot(const wchar_t *name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// The folder's own path with "\*" after it, in the long form, so that the
// system lists that folder at any length (the C runtime's listing copies
// the path into 260 characters, and lists whatever that leaves).
bool list_entries(const std::filesystem::path &folder, std::vector<listed_entry> &entries)
{
    entries.clear();
    WIN32_FIND_DATAW found;
    const HANDLE listing = FindFirstFileExW(long_form(folder / L"*").c_str(), FindExInfoBasic,
                                            &found, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        // A drive's root folder holds no "." and "..": empty, it lists
        // nothing at all.
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (dot_or_dot_dot(found.cFileName))
            continue;
        const listed_type type = type_of(found);
        entries.push_back(listed_entry{
            found.cFileName, type,
            type == listed_file ? size_of(found.nFileSizeHigh, found.nFileSizeLow) : 0});
    } while (FindNextFileW(listing, &found));
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(listing);
    return whole;
}

// The link is opened, which follows it, and what it leads to asked.
listed_type target_type(const std::filesystem::path &path, std::uintmax_t &size)
{
    size = 0;
    const HANDLE target = open_shared(path, 0);
    if (target == INVALID_HANDLE_VALUE)
        return listed_unknown;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(target, &info) != 0;
    const DWORD kind = GetFileType(target);
    CloseHandle(target);
    if (!known)
        return listed_unknown;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return listed_folder;
    if (kind != FILE_TYPE_DISK)
        return listed_other;
    size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
    return listed_file;
}
