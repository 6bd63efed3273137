// How kestrove-folder walks and compares folders; what it does is in
// tree.hpp.
#include "tree.hpp"

#include "../midi_names.hpp"
#include "../platform/keep.hpp"
#include "../platform/listing.hpp"
#include "../platform/names.hpp"
#include "../platform/paths.hpp"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

bool midi_name(const fs::path &name)
{
    return midi_file_name(name.native().data(), name.native().size());
}

// Adds an entry that the conversion is to open.
static void take(folder_listing &listing, const fs::path &relative, std::uintmax_t size,
                 bool examined)
{
    folder_file file;
    file.relative = relative;
    file.name = utf8_name(relative);
    file.size = size;
    file.examined = examined;
    file.code = 0;
    file.converted_size = 0;
    file.state = file_pending;
    file.by_folder = false;
    listing.files.push_back(std::move(file));
}

// One entry of a listed folder: a subfolder goes onto pending, a MIDI file
// (or a link to one) into listing, anything else but a lock entry is
// counted as skipped.
static void look_at(const listed_entry &entry, const fs::path &path, const fs::path &relative,
                    folder_listing &listing, std::vector<fs::path> &pending)
{
    if (entry.type == listed_unknown) {
        take(listing, relative, 0, false);
        return;
    }
    if (entry.type == listed_folder) {
        pending.push_back(relative);
        listing.folders.push_back(relative);
        return;
    }
    // A run's lock entry (a killed run's, say) is the program's own.
    if (!midi_name(entry.name)) {
        listing.skipped += entry.name != lock_entry_name;
        return;
    }
    // A link is taken for what it points to; a link to a folder is not
    // followed.
    std::uintmax_t size = entry.size;
    const listed_type target = entry.type == listed_link ? target_type(path, size) : entry.type;
    if (target == listed_unknown)
        take(listing, relative, 0, false);
    else if (target == listed_file)
        take(listing, relative, size, true);
    else
        ++listing.skipped;
}

long list_folder(const fs::path &source_dir, folder_listing &listing)
{
    listing.files.clear();
    listing.folders.clear();
    listing.skipped = 0;
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path relative = pending.back();
        pending.pop_back();
        const fs::path folder = source_dir / relative;
        std::vector<listed_entry> entries;
        const bool whole = list_entries(folder, entries);
        for (const listed_entry &entry : entries)
            look_at(entry, folder / entry.name, relative / entry.name, listing, pending);
        // A folder that cannot be listed, or whose listing breaks off, is
        // listed itself: opening it as a file fails as a missing file does.
        if (!whole && relative.empty())
            return -1;
        if (!whole)
            take(listing, relative, 0, false);
    }
    std::sort(listing.files.begin(), listing.files.end(),
              [](const folder_file &a, const folder_file &b) { return a.name < b.name; });
    for (std::size_t i = 0; i < listing.files.size(); ++i)
        listing.files[i].number = i;
    return static_cast<long>(listing.files.size());
}

fs::path resolve_folder(const fs::path &folder)
{
    return resolved_folder_path(folder);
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

fs::path absolute_resolved(const fs::path &given)
{
    return absolute_path(given);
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
    const fs::path path = absolute_resolved(folder);
    if (at_or_below_by_identity(path, resolved) || at_or_below_by_identity(resolved, path))
        return true;
    const auto folded = [](const fs::path &a, const fs::path &b) {
        return folded_name(a) == folded_name(b);
    };
    return (found_by_folding(path) || found_by_folding(resolved)) &&
           (at_or_below(path, resolved, folded) || at_or_below(resolved, path, folded));
}
