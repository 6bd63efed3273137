// How kestrove-folder checks, holds and locks its folder of results and
// the folders below it; what it does is in dest.hpp.
#include "dest.hpp"

#include "hooks.hpp"
#include "report.hpp"
#include "write.hpp"

#include "../platform/keep.hpp"
#include "../platform/names.hpp"
#include "../platform/paths.hpp"

#include "../../smf/results.hpp"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

static bool is_source_folder(const dest_folder &dest, const file_id &id)
{
    return std::binary_search(dest.source_ids.begin(), dest.source_ids.end(), id);
}

std::string check_dest(const fs::path &resolved_source, const fs::path &given,
                       const std::vector<file_id> &walk_ids, dest_folder &dest)
{
    dest.given = given;
    dest.source = resolved_source;
    dest.path = absolute_resolved(given);
    dest.source_ids = walk_ids;
    if (!unreachable_refusal(given).empty())
        return "DEST_DIR " + shown_path(given) + unreachable_refusal(given);
    if (folders_meet(resolved_source, given) || at_or_below_one_of(dest.path, dest.source_ids))
        return "DEST_DIR " + shown_path(given) + " is SOURCE_DIR " + shown_path(resolved_source) +
               ", lies inside it or holds it: refused, nothing written";
    std::error_code error;
    if (fs::exists(long_form(dest.path), error) && !fs::is_directory(long_form(dest.path), error))
        return "DEST_DIR " + shown_path(given) + " is not a folder";
    return std::string();
}

// Makes path and the missing folders that hold it, recording each it made.
static bool make_folders(dest_folder &dest, const fs::path &path)
{
    std::error_code error;
    if (fs::is_directory(long_form(path), error))
        return true;
    if (parent_folder(path).empty() || !make_folders(dest, parent_folder(path)))
        return false;
    if (fs::create_directory(long_form(path), error))
        dest.made.push_back(path);
    return !error;
}

// True if the held folder holds an entry other than the marker and
// Explorer's own files; marked tells whether it holds the marker.
static bool holds_foreign_files(const held_folder &folder, bool &marked)
{
    std::vector<fs::path> names;
    const bool whole = list_names(folder, names);
    marked = std::find(names.begin(), names.end(), fs::path(dest_marker_name)) != names.end();
    const auto foreign = [](const fs::path &name) {
        const fs::path::string_type folded = folded_name(name);
        return name != dest_marker_name && folded != folded_name("desktop.ini") &&
               folded != folded_name("Thumbs.db");
    };
    return !whole || std::any_of(names.begin(), names.end(), foreign);
}

// The text of a marker that was opened, which is then closed: the token it
// holds, if any.
static std::string marker_text(platform_file marker, bool keep_open = false)
{
    char text[64];
    const std::string got(text, marker == no_file ? 0 : read_start(marker, text, sizeof text));
    if (!keep_open)
        close_file(marker);
    return got;
}

// The refusal for a folder that holds DEST_DIR and that another run holds.
static std::string nested_refusal(const dest_folder &dest)
{
    const fs::path holder = held_by_another_run(dest.path.parent_path());
    if (holder.empty())
        return std::string();
    return "DEST_DIR " + shown_path(dest.given) + " lies inside " + shown_path(holder) +
           ", which another kestrove-folder run holds: refused, nothing written";
}

// The folder of SOURCE's walk that another run holds below DEST_DIR, or
// empty: each existing one reached from DEST_DIR one level at a time,
// never through a link, in path order so that only the folders on the way
// to the one in hand are held.
static fs::path held_below(const held_folder &root, const folder_listing &listing)
{
    std::vector<fs::path> relatives = listing.folders;
    std::sort(relatives.begin(), relatives.end());
    std::vector<std::pair<fs::path, held_folder>> chain;
    fs::path found;
    for (const fs::path &relative : relatives) {
        while (!chain.empty() && chain.back().first != relative.parent_path()) {
            release_folder(chain.back().second);
            chain.pop_back();
        }
        if (chain.empty() && !relative.parent_path().empty())
            continue;
        held_folder folder;
        if (hold_child(chain.empty() ? root : chain.back().second, relative.filename(), folder) != reached)
            continue;
        chain.emplace_back(relative, folder);
        if (another_run_holds(folder)) {
            found = relative;
            break;
        }
    }
    for (auto &held : chain)
        release_folder(held.second);
    return found;
}

static std::string refuse_open(dest_folder &dest, const std::string &why)
{
    undo_dest(dest);
    return "DEST_DIR " + shown_path(dest.given) + why;
}

std::string open_dest(dest_folder &dest, const folder_listing &listing)
{
    const std::string nested = nested_refusal(dest);
    if (!nested.empty())
        return nested;
    if (!make_folders(dest, dest.path))
        return refuse_open(dest, " cannot be made: " + last_error_text());
    tree_folder &root = dest.tree.folders[fs::path()];
    if (hold_folder(dest.path, root.held) != reached)
        return refuse_open(dest, " cannot be opened: " + last_error_text());
    root.reached = true;
    if (folder_locked_by_another(root.held))
        return refuse_open(dest, " is in use by another kestrove-folder run: refused, nothing written");
    if (is_source_folder(dest, root.held.id))
        return refuse_open(dest, " is a folder of SOURCE_DIR " + shown_path(dest.source) +
                                     ": refused, nothing written");
    if (holds_foreign_files(root.held, dest.marked) && !dest.marked)
        return refuse_open(dest, " holds files that kestrove-folder did not make: give a new or empty folder");
    const lock_result locked = lock_marker(root.held, dest_marker_name, dest.marker, dest.made_marker);
    if (locked == lock_held)
        return refuse_open(dest, " is in use by another kestrove-folder run: refused, nothing written");
    if (locked == lock_not_file)
        return refuse_open(dest, ": its " + std::string(dest_marker_name) +
                                     " is not a plain file: refused, nothing written");
    if (locked == lock_failed)
        return refuse_open(dest, ": its " + std::string(dest_marker_name) + " cannot be made: " +
                                     last_error_text() + ": refused, nothing written");
    // Every DEST_DIR's token begins with the run's own, and ends with its
    // number: the run's own before the number means another DEST_DIR of
    // this run, under another name.
    dest.marker_was = marker_text(dest.marker, true);
    const std::size_t run_token = dest.token.find(' ') + 1;
    if (dest.marker_was.compare(0, run_token, dest.token, 0, run_token) == 0)
        return refuse_open(dest, " is another name of a DEST_DIR of this run: refused, nothing written");
    const fs::path held = dest.marked ? held_below(root.held, listing) : fs::path();
    if (!held.empty())
        return refuse_open(dest, " holds " + shown_path(held) +
                                     ", which another kestrove-folder run holds: refused, nothing written");
    dest.token_written = true;
    if (!write_whole(dest.marker, dest.token))
        return refuse_open(dest, ": its " + std::string(dest_marker_name) + " cannot be written: " +
                                     last_error_text() + ": refused, nothing written");
    dest.locked = locked == lock_taken;
    if (!dest.locked)
        write_output("kestrove-folder: DEST_DIR " + shown_path(dest.given) +
                     " takes no lock: another run into it at the same time is not stopped,"
                     " and temporary files are left\n");
    test_hook("held", "");
    return std::string();
}

// The text of the marker in the folder at path, if any.
static std::string marker_at(const fs::path &folder)
{
    return marker_text(open_listed_file(folder / dest_marker_name));
}

// The folder of SOURCE_DIR's walk (SOURCE_DIR too) that, with made below
// it, holds the marker with token; or, where made is empty, a folder that
// holds SOURCE_DIR and the marker: empty if none.
static fs::path token_in_source(const fs::path &source, const folder_listing &listing,
                                const fs::path &made, const std::string &token)
{
    if (marker_at(source / made) == token)
        return source / made;
    for (const fs::path &folder : listing.folders)
        if (marker_at(source / folder / made) == token)
            return source / folder / made;
    for (const fs::path &folder : folders_above(source.parent_path()))
        if (made.empty() && marker_at(folder) == token)
            return folder;
    return fs::path();
}

std::string check_open(std::vector<dest_folder *> &dests,
                       const std::vector<const folder_listing *> &listings)
{
    for (const dest_folder *dest : dests) {
        // Where this run made DEST_DIR (or folders that hold it), the
        // walk, made before, knows the folder it is another name of only
        // by the one above what was made.
        const fs::path made = dest->made.empty()
                                  ? fs::path()
                                  : dest->path.lexically_relative(dest->made.front().parent_path());
        for (std::size_t i = 0; i < dests.size(); ++i) {
            const fs::path found = token_in_source(dests[i]->source, *listings[i], made, dest->token);
            if (!found.empty())
                return "DEST_DIR " + shown_path(dest->given) + " is another name of " +
                       shown_path(found.lexically_normal()) + ", SOURCE_DIR " + shown_path(dests[i]->source) +
                       " or a folder that holds it or lies inside it: refused, nothing written";
        }
    }
    return std::string();
}

void undo_dest(dest_folder &dest)
{
    if (dest.token_written && !dest.made_marker)
        write_whole(dest.marker, dest.marker_was);
    dest.token_written = false;
    // Windows removes no file that is open without sharing its deletion.
    close_file(dest.marker);
    dest.marker = no_file;
    const auto root = dest.tree.folders.find(fs::path());
    if (dest.made_marker && root != dest.tree.folders.end())
        remove_in(root->second.held, dest_marker_name);
    dest.made_marker = false;
    close_dest(dest);
    for (auto made = dest.made.rbegin(); made != dest.made.rend(); ++made) {
        std::error_code error;
        if (fs::is_empty(long_form(*made), error))
            fs::remove(long_form(*made), error);
    }
    dest.made.clear();
}

void close_dest(dest_folder &dest)
{
    release_tree(dest.tree);
    close_file(dest.marker);
    dest.marker = no_file;
}

void plan_folders(dest_folder &dest, const folder_listing &listing)
{
    // Leftovers are removed only under the lock (without one, they might
    // be another run's files in the making), and only once DEST_DIR is
    // known not to be SOURCE's.
    dest.tree.make_missing = true;
    dest.tree.not_into = dest.source_ids;
    if (dest.locked) {
        dest.tree.clean = remove_temporary_files;
        remove_temporary_files(dest.tree.folders[fs::path()].held);
    }
    plan_tree(dest.tree, listing);
}

const held_folder *result_folder(dest_folder &dest, const folder_listing &listing, std::size_t index)
{
    const fs::path relative = listing.files[index].relative.parent_path();
    const tree_folder &folder = ready_folder(dest.tree, relative);
    if (folder.why.empty())
        return &folder.held;
    error_text("DEST folder " + shown_path(folder.why_at) + " " + folder.why);
    error_text("failed to open output file");
    return nullptr;
}

// The file of this run whose result name folds onto, or "": the entry the
// file system finds under name is that result (one identity), or, where
// the file system gives each spelling an identity of its own, name is not
// listed as spelled and folds by folded_name onto a result placed here.
static std::string folded_onto(const tree_folder &folder, const fs::path &name)
{
    file_state there;
    if (entry_in(folder.held, name, there) == entry_missing)
        return std::string();
    const auto same = folder.placed.find(there.id);
    if (same != folder.placed.end())
        return same->second;
    const auto alike = folder.placed_as.find(folded_name(name));
    if (alike == folder.placed_as.end())
        return std::string();
    std::vector<fs::path> names;
    list_names(folder.held, names);
    return std::find(names.begin(), names.end(), name) == names.end() ? alike->second
                                                                        : std::string();
}

int place_result(dest_folder &dest, const folder_listing &listing, std::size_t index,
                 const fs::path &temporary, const file_id &id)
{
    const folder_file &file = listing.files[index];
    const fs::path name = file.relative.filename();
    tree_folder *folder;
    {
        const std::lock_guard<std::mutex> hold(*dest.tree.lock);
        folder = &dest.tree.folders[file.relative.parent_path()];
    }
    test_hook("placing", file.name);
    // A name that exists is replaced only where it is not one this run
    // placed, under another letter case, in whatever mapping the file
    // system has: the rename that refuses to replace asks it.
    const rename_result first = rename_in(folder->held, temporary, name, false);
    const std::string earlier = first == renamed ? std::string() : folded_onto(*folder, name);
    int result = result_ok;
    if (!earlier.empty()) {
        error_text("DEST_DIR ignores letter case: this name is taken by the result of " +
                   shown_name(earlier));
        result = result_open_output;
    } else if (first != renamed && rename_in(folder->held, temporary, name, true) != renamed) {
        error_text("failed to rename output file: " + last_error_text());
        result = result_open_output;
    }
    if (result != result_ok) {
        remove_in(folder->held, temporary);
        error_text("failed to open output file");
        return result;
    }
    folder->placed[id] = file.name;
    folder->placed_as[folded_name(name)] = file.name;
    return result_ok;
}
