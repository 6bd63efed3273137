// kestrove-folder's folder arguments on Windows; what they are is in
// arguments.hpp.
#include "arguments.hpp"

#include <string>

static bool blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

std::vector<std::filesystem::path> folder_arguments(const native_char *argument)
{
    std::vector<std::filesystem::path> folders;
    std::wstring folder;
    for (const wchar_t *c = argument; *c; ++c) {
        if (*c != L'"') {
            folder += *c;
            continue;
        }
        folder += L'\\';
        if (!blank(c[1]))
            continue;
        while (blank(c[1]))
            ++c;
        folders.emplace_back(folder);
        folder.clear();
    }
    if (!folder.empty() || folders.empty())
        folders.emplace_back(folder);
    return folders;
}
