// How kestrove-folder walks and compares folders; what it does is in
// tree.hpp.
#include "tree.hpp"

#include "../midi_names.hpp"
#include "../platform/keep.hpp"
#include "../platform/listing.hpp"
#include "../platform/names.hpp"
#include "../platform/paths.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

bool midi_name(const fs::path &name)
{
    return midi_file_name(name.native().data(), name.native().size());
}

// Lists the folder relative into level, its entries sorted by key: each
// subfolder twice, at its name and at "name/"; a MIDI name (or an entry that
// cannot be examined) once; anything else but a lock entry (a killed run's,
// say, which is the program's own) is counted as skipped.  False if the
// listing breaks off; level then holds the entries read before.
static bool list_level(folder_walk &walk, const fs::path &relative, walk_level &level)
{
    std::vector<listed_entry> entries;
    const bool whole = list_entries(walk.source / relative, entries);
    level.relative = relative;
    for (listed_entry &entry : entries) {
        const std::string key = utf8_name(entry.name);
        if (entry.type == listed_folder)
            level.entries.push_back({key + "/", entry.name, listed_folder, 0});
        if (entry.type == listed_folder || entry.type == listed_unknown || midi_name(entry.name))
            level.entries.push_back({key, std::move(entry.name), entry.type, entry.size});
        else
            walk.found.skipped += entry.name != lock_entry_name;
    }
    std::sort(level.entries.begin(), level.entries.end(),
              [](const walk_entry &a, const walk_entry &b) { return a.key < b.key; });
    return whole;
}

// The walk's next file in path order into file; false at the end.
static bool step(folder_walk &walk, folder_file &file)
{
    while (!walk.levels.empty()) {
        walk_level &level = walk.levels.back();
        if (level.at == level.entries.size()) {
            walk.levels.pop_back();
            continue;
        }
        const walk_entry &entry = level.entries[level.at++];
        file = folder_file();
        file.relative = level.relative / entry.name;
        std::uintmax_t size = entry.size;
        listed_type type = entry.type;
        if (type == listed_folder && entry.key.back() == '/') {
            const auto early = std::find_if(walk.early.begin(), walk.early.end(), [&](const auto &each) {
                return each.relative == file.relative;
            });
            walk.levels.push_back(std::move(*early));
            walk.early.erase(early);
            continue;
        }
        if (type == listed_folder) {
            if (walk.note_folders)
                walk.found.folders.push_back(file.relative);
            walk.early.emplace_back();
            // A folder that cannot be listed, or whose listing breaks off,
            // is taken itself: opening it as a file fails as a missing
            // file does.
            if (list_level(walk, file.relative, walk.early.back()))
                continue;
            type = listed_unknown;
        }
        // A link is taken for what it points to; a link to a folder is not
        // followed.
        if (type == listed_link)
            type = target_type(walk.source / file.relative, size);
        if (type != listed_file && type != listed_unknown) {
            ++walk.found.skipped;
            continue;
        }
        file.name = utf8_name(file.relative);
        file.number = walk.found.files++;
        file.examined = type == listed_file;
        file.size = file.examined ? size : 0;
        walk.found.bytes += file.size;
        return true;
    }
    return false;
}

bool open_walk(folder_walk &walk, const fs::path &source_dir)
{
    walk.source = source_dir;
    walk.levels.assign(1, walk_level());
    const bool whole = list_level(walk, fs::path(), walk.levels.back());
    walk.more = step(walk, walk.next);
    return whole;
}

bool next_file(folder_walk &walk, folder_file &file)
{
    if (!walk.more)
        return false;
    file = std::move(walk.next);
    walk.more = step(walk, walk.next);
    // Its folders that hold no later file end with it: those below the
    // ones it shares with the next.
    const fs::path here = file.relative.parent_path();
    const fs::path after = walk.more ? walk.next.relative.parent_path() : fs::path();
    std::size_t shared = 0;
    for (auto a = here.begin(), b = after.begin(); a != here.end() && b != after.end() && *a == *b; ++a, ++b)
        ++shared;
    file.ends = static_cast<std::size_t>(std::distance(here.begin(), here.end())) - shared;
    return true;
}

long list_folder(const fs::path &source_dir, folder_listing &listing)
{
    folder_walk walk;
    walk.note_folders = true;
    const bool whole = open_walk(walk, source_dir);
    for (folder_file file; whole && next_file(walk, file);) {
    }
    listing = std::move(walk.found);
    return whole ? static_cast<long>(listing.files) : -1;
}

fs::path sibling_dest(const fs::path &resolved_source)
{
    const fs::path name = resolved_source.filename();
    if (name.empty() || parent_folder(resolved_source).empty())
        return fs::path();
    fs::path sibling = name;
    sibling += ".min";
    return parent_folder(resolved_source) / sibling;
}

// True if inner is outer or lies inside it, part for part, each pair of
// parts compared by same.
template <typename compare>
static bool at_or_below(const fs::path &inner, const fs::path &outer, compare same)
{
    auto x = inner.begin();
    for (auto y = outer.begin(); y != outer.end(); ++x, ++y)
        if (x == inner.end() || (!y->empty() && !same(*x, *y)))
            return false;
    return true;
}

std::vector<fs::path> folders_above(fs::path path)
{
    std::vector<fs::path> folders{path};
    for (; !parent_folder(path).empty(); path = parent_folder(path))
        folders.push_back(parent_folder(path));
    return folders;
}

std::vector<folder_key> walk_keys(const fs::path &resolved, const folder_listing &listing)
{
    std::vector<folder_key> keys;
    folder_key key;
    if (folder_key_at(resolved, key))
        keys.push_back(key);
    for (const fs::path &folder : listing.folders)
        if (folder_key_at(resolved / folder, key))
            keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool one_of(const std::vector<folder_key> &keys, const folder_key &key)
{
    const auto found = std::equal_range(keys.begin(), keys.end(), key);
    return std::any_of(found.first, found.second,
                       [&](const folder_key &each) { return same_folder(each, key); });
}

bool at_or_below_one_of(const fs::path &folder, const std::vector<folder_key> &keys)
{
    folder_key key;
    for (const fs::path &each : folders_above(folder))
        if (folder_key_at(each, key) && one_of(keys, key))
            return true;
    return false;
}

// True if the folder or one that holds it is the folder top.
static bool at_or_below_by_identity(const fs::path &folder, const fs::path &top)
{
    folder_key key;
    return folder_key_at(top, key) && at_or_below_one_of(folder, {key});
}

// True if a part of the path that exists was found by folding letter case:
// its parent does not list it under its own spelling.
static bool found_by_folding(const fs::path &path)
{
    const std::vector<fs::path> folders = folders_above(path);
    for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
        const fs::path &folder = folders[i], &parent = folders[i + 1];
        std::vector<listed_entry> entries;
        std::error_code error;
        if (fs::exists(long_form(folder), error) && list_entries(parent, entries) &&
            std::none_of(entries.begin(), entries.end(),
                         [&](const listed_entry &entry) { return entry.name == folder.filename(); }))
            return true;
    }
    return false;
}

bool folders_meet(const fs::path &resolved, const fs::path &folder)
{
    const fs::path path = absolute_path(folder);

    if (at_or_below_by_identity(path, resolved) || at_or_below_by_identity(resolved, path))
        return true;
    const auto folded = [](const fs::path &a, const fs::path &b) {
        return folded_name(a) == folded_name(b);
    };
    return (found_by_folding(path) || found_by_folding(resolved)) &&
           (at_or_below(path, resolved, folded) || at_or_below(resolved, path, folded));
}
