// How kestrove-folder lists one folder of SOURCE_DIR.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// What an entry is, a link not followed (on Windows any reparse point is a
// link); listed_other is a FIFO, a socket or a device.
enum listed_type { listed_file, listed_folder, listed_link, listed_other, listed_unknown };

struct listed_entry {
    std::filesystem::path name; // without its folder
    listed_type type;
    std::uintmax_t size; // bytes of a listed_file, else 0
};

// Lists folder, that folder and no other, at any length of its path, "."
// and ".." aside, in no order, into entries (emptied first).  False if it
// cannot be listed whole; entries then holds those read.
bool list_entries(const std::filesystem::path &folder, std::vector<listed_entry> &entries);

// POSIX: open(2) of path at any length: beyond PATH_MAX it is walked one
// folder at a time, each opened relative to the one above (Windows spells
// long paths in the \\?\ form: paths.hpp).  -1 on failure.
int open_at_any_length(const std::filesystem::path &path, int flags);

// What the link path leads to: listed_file with its size, listed_folder,
// listed_other, or listed_unknown if nothing (dangling) or unknown.
listed_type target_type(const std::filesystem::path &path, std::uintmax_t &size);
