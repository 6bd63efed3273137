// How a path goes to the system on Windows; what it is for is in paths.hpp,
// and what the other Windows files take from here in handles_windows.hpp.
#include "paths.hpp"

#include "handles_windows.hpp"

namespace fs = std::filesystem;
using text = std::wstring;

// CreateDirectoryW takes 12 characters fewer than MAX_PATH, room for a
// short 8.3 name below the folder.
constexpr std::size_t longest_plain = MAX_PATH - 12 - 1;

static bool separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

static bool long_prefix(const text &path)
{
    return path.size() >= 4 && separator(path[0]) && separator(path[1]) &&
           (path[2] == L'?' || path[2] == L'.') && separator(path[3]);
}

static bool long_share(const text &path)
{
    return long_prefix(path) && path.size() >= 8 && _wcsnicmp(path.c_str() + 4, L"UNC", 3) == 0 &&
           separator(path[7]);
}

// Where parts names end from i, the separators between them skipped.
static std::size_t after_parts(const text &path, std::size_t i, int parts)
{
    for (int part = 0; part < parts; ++part) {
        if (part > 0 && i < path.size())
            ++i;
        while (i < path.size() && !separator(path[i]))
            ++i;
    }
    return i;
}

// The length of the root at the start of path, with one separator after
// it: \\?\UNC\server\share\, \\?\C:\ (or \\?\Volume{...}\), \\server\share\,
// C:\, C: or \; 0 for a relative path.
static std::size_t root_length(const text &path)
{
    std::size_t end = 0;
    if (long_share(path))
        end = after_parts(path, 8, 2);
    else if (long_prefix(path))
        end = after_parts(path, 4, 1);
    else if (path.size() >= 2 && separator(path[0]) && separator(path[1]))
        end = after_parts(path, 2, 2);
    else if (path.size() >= 2 && path[1] == L':')
        end = 2;
    if (end < path.size() && separator(path[end]))
        ++end;
    return end;
}

// The path without separators at its end, but for its root's.
static text trimmed(text path)
{
    const std::size_t root = root_length(path);
    while (path.size() > root && separator(path.back()))
        path.pop_back();
    return path;
}

// The \\?\ form taken off a drive's or a share's path: \\?\C:\x is C:\x
// and \\?\UNC\server\share\x is \\server\share\x.
static text plain(const text &path)
{
    if (long_share(path))
        return L"\\\\" + path.substr(8);
    if (long_prefix(path) && path[2] == L'?' && path.size() >= 6 && path[5] == L':')
        return path.substr(4);
    return path;
}

// GetFullPathNameW works on the text alone, at any length: it makes it
// absolute, turns "/" into "\" and resolves "." and "..", as the system
// does before it takes a plain path; a \\?\ path it leaves as it is.
static text full_path(const text &path)
{
    DWORD size = path.empty() ? 0 : GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return text();
    text full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    full.resize(size);
    return full;
}

text prefixed(const text &full)
{
    if (long_prefix(full))
        return full;
    return full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

fs::path long_form(const fs::path &path)
{
    const text &given = path.native();
    if (given.empty() || long_prefix(given))
        return path;
    const text full = full_path(given);
    return full.size() <= longest_plain ? path : fs::path(prefixed(full));
}

HANDLE open_shared(const fs::path &path, DWORD access, DWORD flags)
{
    const DWORD everyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return CreateFileW(long_form(path).c_str(), access, everyone, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool information_at(const fs::path &path, BY_HANDLE_FILE_INFORMATION &info)
{
    const HANDLE file = open_shared(path, FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

text final_path(HANDLE file, DWORD flags)
{
    text path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, &path[0], 32768, flags | VOLUME_NAME_DOS);
    path.resize(length < 32768 ? length : 0);
    return path;
}

fs::path path_root(const fs::path &path)
{
    return path.native().substr(0, root_length(path.native()));
}

fs::path parent_folder(const fs::path &path)
{
    const text &given = path.native();
    const std::size_t root = root_length(given);
    std::size_t end = trimmed(given).size();
    if (end <= root)
        return fs::path();
    while (end > root && !separator(given[end - 1]))
        --end;
    while (end > root && separator(given[end - 1]))
        --end;
    return given.substr(0, end);
}

fs::path normal_form(const fs::path &path)
{
    const text &given = path.native();
    const std::size_t root = root_length(given);
    text rest = fs::path(given.substr(root)).lexically_normal().native();
    if (rest == L".")
        rest.clear();
    return given.substr(0, root) + rest;
}

// The folder opened as it is given: in the \\?\ form, a name that the
// plain form would change (a trailing dot or space) stays.
fs::path resolved_folder_path(const fs::path &path)
{
    const HANDLE folder = open_shared(path, 0);
    if (folder == INVALID_HANDLE_VALUE)
        return fs::path();
    BY_HANDLE_FILE_INFORMATION info;
    const bool is_folder = GetFileInformationByHandle(folder, &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const text resolved = is_folder ? plain(final_path(folder, FILE_NAME_NORMALIZED)) : text();
    CloseHandle(folder);
    if (!is_folder)
        return fs::path();
    // Wine gives no final path beyond 260 characters: the full path as
    // given then, its links followed where they are held.
    return resolved.empty() ? trimmed(plain(full_path(long_form(path).native()))) : resolved;
}

fs::path absolute_path(const fs::path &given)
{
    const text whole = trimmed(plain(full_path(given.native())));
    // The longest part that exists, by its final path, then the rest.
    for (text head = whole; !head.empty(); head = parent_folder(head).native()) {
        const HANDLE file = open_shared(head, 0);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        const text resolved = plain(final_path(file, FILE_NAME_NORMALIZED));
        CloseHandle(file);
        std::size_t rest = head.size();
        while (rest < whole.size() && separator(whole[rest]))
            ++rest;
        if (resolved.empty() || rest == whole.size())
            return resolved.empty() ? whole : resolved;
        return resolved + (separator(resolved.back()) ? L"" : L"\\") + whole.substr(rest);
    }
    return whole.empty() ? given : fs::path(whole);
}

bool on_share(const fs::path &path)
{
    const text &given = path.native();
    return long_share(given) ||
           (!long_prefix(given) && given.size() > 2 && separator(given[0]) && separator(given[1]));
}

fs::path unreachable_share(const fs::path &path)
{
    const text full = full_path(path.native());
    if (!on_share(full))
        return fs::path();
    text root = full.substr(0, root_length(full));
    if (!separator(root.back()))
        root += L'\\';
    BY_HANDLE_FILE_INFORMATION info;
    return information_at(root, info) ? fs::path() : fs::path(root.substr(0, root.size() - 1));
}
