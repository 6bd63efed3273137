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
