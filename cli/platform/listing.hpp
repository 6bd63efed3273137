// How kestrove-folder lists one folder of SOURCE_DIR, on each platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// What an entry is itself, a link not followed: a regular file, a folder,
// a link (on Windows any reparse point: a symbolic link, a junction), or
// something else (a FIFO, a socket, a device); unknown if it cannot be
// examined.
enum listed_type { listed_file, listed_folder, listed_link, listed_other, listed_unknown };

struct listed_entry {
    std::filesystem::path name; // the entry's own name, without its folder
    listed_type type;
    std::uintmax_t size; // bytes of a listed_file, else 0
};

// Lists the entries of folder, that folder and no other, at any length of
// its path, without "." and "..", in no particular order, into entries
// (emptied first).  False if the folder cannot be listed or the listing
// breaks off; entries then holds those read before.
bool list_entries(const std::filesystem::path &folder, std::vector<listed_entry> &entries);

// POSIX: opens path with open(2)'s flags at any length: where the kernel
// finds it too long (beyond PATH_MAX), it is walked one folder at a time,
// each opened relative to the one above, so that files deeper than
// PATH_MAX are read as any other.  (Windows spells a long path in its
// \\?\ form instead: paths.hpp.)  -1 on failure.
int open_at_any_length(const std::filesystem::path &path, int flags);

// What the link path leads to, followed: listed_file with its size in
// bytes, listed_folder, listed_other, or listed_unknown if it leads nowhere
// (a dangling link) or cannot be examined.
listed_type target_type(const std::filesystem::path &path, std::uintmax_t &size);
