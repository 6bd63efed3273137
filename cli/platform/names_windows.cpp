// Two names of one file, and letter case, on Windows; what for is in
// names.hpp.
#include "names.hpp"

#include "handles_windows.hpp"

static bool one_file(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && file_index(a) == file_index(b);
}

// True if dest, its links resolved, is not listed by its own folder under
// its own name: the file system found it by folding.
static bool found_by_folding(const std::filesystem::path &dest)
{
    const HANDLE file = open_shared(dest, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    const std::wstring resolved = final_path(file, FILE_NAME_OPENED);
    CloseHandle(file);
    const std::size_t name = resolved.rfind(L'\\');
    WIN32_FIND_DATAW found;
    const HANDLE listing = name == std::wstring::npos ? INVALID_HANDLE_VALUE
                                                      : FindFirstFileW(resolved.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return true;
    FindClose(listing);
    return resolved.compare(name + 1, std::wstring::npos, found.cFileName) != 0;
}

bool names_one_file(const std::filesystem::path &source, const std::filesystem::path &dest)
{
    BY_HANDLE_FILE_INFORMATION from, to;
    if (!information_at(source, from) || !information_at(dest, to))
        return false;
    if (one_file(from, to))
        return true;
    const bool alike = from.dwVolumeSerialNumber == to.dwVolumeSerialNumber &&
                       from.nFileSizeHigh == to.nFileSizeHigh && from.nFileSizeLow == to.nFileSizeLow &&
                       CompareFileTime(&from.ftLastWriteTime, &to.ftLastWriteTime) == 0;
    return alike && found_by_folding(dest);
}

bool standard_output_is(const std::filesystem::path &source)
{
    BY_HANDLE_FILE_INFORMATION output, from;
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, &output) && information_at(source, from) &&
           one_file(output, from);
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
