// How kestrove-folder checks, makes and locks its folder of results; what
// it does is in dest.hpp.
#include "dest.hpp"

#include "report.hpp"
#include "write.hpp"

#include "../platform/listing.hpp"
#include "../platform/names.hpp"

#include "../../smf/results.hpp"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

const char dest_marker_name[] = ".kestrove-folder";

// True if folder's own name is among the names its parent lists.  A
// folder found by a file system that folds letter case under another
// spelling is not.  A parent that cannot be listed tells nothing: true.
static bool listed_in_parent(const fs::path &folder)
{
    const fs::path name = folder.filename();
    if (name.empty() || folder.parent_path() == folder)
        return true;
    std::vector<listed_entry> entries;
    if (!list_entries(folder.parent_path(), entries))
        return true;
    for (const listed_entry &entry : entries)
        if (entry.name == name)
            return true;
    return false;
}

// True if path, or one of the existing folders that hold it, was found by
// folding letter case.
static bool found_by_folding(fs::path path)
{
    for (;;) {
        std::error_code error;
        if (fs::exists(path, error) && !listed_in_parent(path))
            return true;
        const fs::path parent = path.parent_path();
        if (parent.empty() || parent == path)
            return false;
        path = parent;
    }
}

// True if one of the absolute paths is the other or lies inside it, part
// for part equal ignoring letter case.
static bool overlap_ignoring_case(const fs::path &a, const fs::path &b)
{
    auto x = a.begin(), y = b.begin();
    for (; x != a.end() && y != b.end(); ++x, ++y)
        if (!x->empty() && !y->empty() && !equal_ignoring_case(*x, *y))
            return false;
    return true;
}

static bool is_source_folder(const dest_folder &dest, const fs::path &path)
{
    folder_id id;
    return folder_identity(path, id) &&
           std::binary_search(dest.source_folders.begin(), dest.source_folders.end(), id);
}

// True if path (absolute), or an existing folder that holds it, is a
// folder of SOURCE_DIR's walk by identity (a bind mount, a link).
static bool reaches_into_source(const dest_folder &dest, fs::path path)
{
    for (;; path = path.parent_path()) {
        if (is_source_folder(dest, path))
            return true;
        if (path.parent_path().empty() || path.parent_path() == path)
            return false;
    }
}

// True if the existing folder holds an entry other than the marker and
// Explorer's own files; marked tells whether it holds the marker.
static bool holds_foreign_files(const fs::path &folder, bool &marked)
{
    marked = false;
    bool foreign = false;
    std::vector<listed_entry> entries;
    const bool whole = list_entries(folder, entries);
    for (const listed_entry &entry : entries) {
        const fs::path &name = entry.name;
        if (name == dest_marker_name)
            marked = true;
        else if (!equal_ignoring_case(name, "desktop.ini") && !equal_ignoring_case(name, "Thumbs.db"))
            foreign = true;
    }
    return foreign || !whole;
}

// The folder as given, absolute, with links in its existing part resolved.
static fs::path absolute_resolved(const fs::path &given)
{
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(given, error), error);
    if (error)
        path = fs::absolute(given, error).lexically_normal();
    return path;
}

// Whether the folder, given and absolute, meets dest's SOURCE_DIR: is it,
// lies inside it or holds it.
enum source_meeting { meets_nothing, meets_by_identity, meets_by_folding };

static source_meeting meeting_of(const dest_folder &dest, const fs::path &given, const fs::path &path)
{
    if (folders_overlap(dest.source, given) || reaches_into_source(dest, path))
        return meets_by_identity;
    if ((found_by_folding(path) || found_by_folding(dest.source)) &&
        overlap_ignoring_case(path, dest.source))
        return meets_by_folding;
    return meets_nothing;
}

bool meets_source(const dest_folder &dest, const fs::path &folder)
{
    return meeting_of(dest, folder, absolute_resolved(folder)) != meets_nothing;
}

std::string check_dest(const fs::path &resolved_source, const folder_listing &listing,
                       const fs::path &given, bool will_write, dest_folder &dest)
{
    dest.given = given;
    dest.source = resolved_source;
    dest.path = absolute_resolved(given);
    dest.source_folders.clear();
    for (const fs::path &folder : listing.folders) {
        folder_id id;
        if (folder_identity(resolved_source / folder, id))
            dest.source_folders.push_back(id);
    }
    folder_id id;
    if (folder_identity(resolved_source, id))
        dest.source_folders.push_back(id);
    std::sort(dest.source_folders.begin(), dest.source_folders.end());
    dest.result_folders.clear();
    for (const folder_file &file : listing.files)
        dest.result_folders.push_back(file.relative.parent_path());
    std::sort(dest.result_folders.begin(), dest.result_folders.end());
    dest.result_folders.erase(std::unique(dest.result_folders.begin(), dest.result_folders.end()),
                              dest.result_folders.end());

    const std::string overlap = "DEST_DIR " + shown_path(given) + " is SOURCE_DIR " +
                                shown_path(resolved_source) +
                                ", lies inside it or holds it: refused, nothing written";
    const source_meeting meeting = meeting_of(dest, given, dest.path);
    if (meeting == meets_by_identity)
        return overlap;
    if (meeting == meets_by_folding)
        return overlap + " (names that differ only in letter case name one folder here)";
    const entry_type type = entry_type_of(dest.path);
    dest.existed = type != entry_missing;
    if (dest.existed && type != entry_folder)
        return "DEST_DIR " + shown_path(given) + " is not a folder";
    if (dest.existed && holds_foreign_files(dest.path, dest.marked) && !dest.marked && will_write)
        return "DEST_DIR " + shown_path(given) +
               " holds files that kestrove-folder did not make: give a new or empty folder";
    return std::string();
}

// Makes path and the missing folders that hold it, recording each it made.
static bool make_folders(dest_folder &dest, const fs::path &path)
{
    const entry_type type = entry_type_of(path);
    if (type == entry_folder)
        return true;
    if (type != entry_missing || path.parent_path() == path ||
        !make_folders(dest, path.parent_path()))
        return false;
    if (make_folder(path))
        dest.made_folders.push_back(path);
    return entry_type_of(path) == entry_folder;
}

// True if every part of relative below DEST_DIR is a folder, none a link.
static bool plain_folders(const dest_folder &dest, const fs::path &relative)
{
    fs::path path = dest.path;
    for (const fs::path &part : relative)
        if (entry_type_of(path /= part) != entry_folder)
            return false;
    return true;
}

// Removes what a killed run left at DEST_DIR's root and, where an earlier
// version wrote its temporary files, in the existing folders that are to
// hold results.
static void remove_leftovers(const dest_folder &dest)
{
    remove_temporary_files(dest.path);
    for (const fs::path &relative : dest.result_folders)
        if (!relative.empty() && plain_folders(dest, relative))
            remove_temporary_files(dest.path / relative);
}

std::string open_dest(dest_folder &dest)
{
    if (!make_folders(dest, dest.path)) {
        undo_dest(dest);
        return "cannot make the folder " + shown_path(dest.given);
    }
    const lock_result locked = lock_marker(dest.path / dest_marker_name, dest.lock, dest.made_marker);
    if (locked == lock_held || locked == lock_failed) {
        undo_dest(dest);
        return "DEST_DIR " + shown_path(dest.given) +
               (locked == lock_held ? " is in use by another kestrove-folder run"
                                    : ": its " + std::string(dest_marker_name) + " is not a plain file") +
               ": refused, nothing written";
    }
    // Leftovers are removed only under the lock: without one, they might
    // be another run's files in the making.
    if (locked == lock_unsupported)
        write_output("kestrove-folder: DEST_DIR " + shown_path(dest.given) +
                     " takes no lock: another run into it at the same time is not stopped,"
                     " and temporary files are left\n");
    else
        remove_leftovers(dest);
    dest.folders[fs::path()] = result_folder{result_ok, std::string()};
    return std::string();
}

void undo_dest(dest_folder &dest)
{
    close_file(dest.lock);
    dest.lock = no_file;
    std::error_code error;
    if (dest.made_marker)
        fs::remove(dest.path / dest_marker_name, error);
    dest.made_marker = false;
    for (auto made = dest.made_folders.rbegin(); made != dest.made_folders.rend(); ++made)
        remove_empty_folder(*made);
    dest.made_folders.clear();
}

void close_dest(dest_folder &dest)
{
    close_file(dest.lock);
    dest.lock = no_file;
}

// The text of what keeps the folder below DEST_DIR from holding results,
// or "": made if missing, not a link, not a folder of SOURCE.
static std::string make_ready(dest_folder &dest, const fs::path &relative)
{
    const fs::path path = dest.path / relative;
    entry_type type = entry_type_of(path);
    const bool existed = type != entry_missing;
    if (!existed) {
        make_folder(path);
        type = entry_type_of(path);
    }
    const std::string shown = "DEST folder " + shown_path(relative);
    if (type == entry_link)
        return shown + " is a link: nothing is written through it";
    if (type == entry_missing)
        return shown + " cannot be made";
    if (type != entry_folder)
        return shown + " is not a folder";
    if (is_source_folder(dest, path))
        return shown + " is a folder of SOURCE_DIR: nothing is written there";
    return std::string();
}

// ready_result_folder with the folders' lock held.
static const result_folder &ready_held(dest_folder &dest, const fs::path &relative)
{
    const auto known = dest.folders.find(relative);
    if (known != dest.folders.end())
        return known->second;
    result_folder ready = ready_held(dest, relative.parent_path());
    if (ready.code == result_ok) {
        ready.error = make_ready(dest, relative);
        ready.code = ready.error.empty() ? result_ok : result_open_output;
    }
    return dest.folders[relative] = ready;
}

int ready_result_folder(dest_folder &dest, const fs::path &relative)
{
    const std::lock_guard<std::mutex> hold(*dest.folders_lock);
    const result_folder &ready = ready_held(dest, relative);
    if (ready.code == result_ok)
        return result_ok;
    error_line("%s", ready.error.c_str());
    return report(ready.code, "failed to open output file");
}

bool dest_folds_case(dest_folder &dest)
{
    const std::lock_guard<std::mutex> hold(*dest.folders_lock);
    if (dest.folds_case < 0) {
        fs::path probe;
        const platform_file file = create_temporary(dest.path, probe);
        close_file(file);
        fs::path::string_type upper = probe.filename().native();
        for (auto &c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<fs::path::value_type>(c - 'a' + 'A');
        dest.folds_case = file == no_file || entry_type_of(dest.path / upper) != entry_missing;
        std::error_code error;
        if (file != no_file)
            fs::remove(probe, error);
    }
    return dest.folds_case != 0;
}
