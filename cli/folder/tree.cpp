// How kestrove-folder walks and compares folders; what it does is in
// tree.hpp.
#include "tree.hpp"

#include "../platform/folder.hpp"
#include "../platform/listing.hpp"
#include "../platform/names.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

bool midi_name(const fs::path &name)
{
    static const char *const extensions[] = {".mid", ".midi", ".kar", ".smf"};
    const fs::path::string_type &text = name.native();
    for (const char *extension : extensions) {
        const std::size_t length = std::char_traits<char>::length(extension);
        if (text.size() < length)
            continue;
        std::size_t i = 0;
        for (; i < length; ++i) {
            native_char c = text[text.size() - length + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<native_char>(c - 'A' + 'a');
            if (c != static_cast<native_char>(extension[i]))
                break;
        }
        if (i == length)
            return true;
    }
    return false;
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
    file.folds_onto = -1;
    listing.files.push_back(std::move(file));
}

// One entry of a listed folder: a subfolder goes onto pending, a MIDI file
// (or a link to one) into listing, anything else is counted as skipped.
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
    if (!midi_name(entry.name)) {
        ++listing.skipped;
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

// Where a file system folds letter case, two results whose names differ
// only in case would take one name: the first in path order is kept.
static void mark_folded_names(folder_listing &listing)
{
    std::unordered_map<fs::path::string_type, long> first;
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        const auto taken = first.emplace(folded_name(listing.files[i].relative), static_cast<long>(i));
        if (!taken.second)
            listing.files[i].folds_onto = taken.first->second;
    }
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
    mark_folded_names(listing);
    return static_cast<long>(listing.files.size());
}

fs::path resolve_folder(const fs::path &folder)
{
    std::error_code error;
    const fs::path resolved = fs::canonical(folder, error);
    if (error || !fs::is_directory(resolved, error))
        return fs::path();
    return resolved;
}

fs::path sibling_dest(const fs::path &resolved_source)
{
    const fs::path name = resolved_source.filename();
    if (name.empty() || resolved_source.parent_path() == resolved_source)
        return fs::path();
    fs::path sibling = name;
    sibling += ".min";
    return resolved_source.parent_path() / sibling;
}

// True if folder, or one of the folders that hold it, is top.
static bool at_or_below(fs::path folder, const fs::path &top)
{
    for (;;) {
        std::error_code error;
        if (folder == top || (fs::equivalent(folder, top, error) && !error))
            return true;
        const fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder)
            return false;
        folder = parent;
    }
}

bool folders_overlap(const fs::path &resolved_source, const fs::path &dest)
{
    std::error_code error;
    fs::path resolved_dest = fs::weakly_canonical(fs::absolute(dest, error), error);
    if (error)
        resolved_dest = fs::absolute(dest, error).lexically_normal();
    return at_or_below(resolved_dest, resolved_source) ||
           at_or_below(resolved_source, resolved_dest);
}
