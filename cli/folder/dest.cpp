// How kestrove-folder checks, holds and locks its DEST_DIR.
#include "dest.hpp"

#include "hooks.hpp"
#include "report.hpp"
#include "write.hpp"

#include "../platform/keep.hpp"
#include "../platform/listing.hpp"
#include "../platform/names.hpp"
#include "../platform/paths.hpp"

#include "../../smf/results.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

std::string check_dest(const fs::path &resolved_source, const fs::path &given,
                       const std::vector<folder_key> &walk_keys, dest_folder &dest)
{
    dest.given = given;
    dest.source = resolved_source;
    dest.path = dest.sibling ? sibling_dest(resolved_source) : absolute_path(given);
    dest.source_keys = walk_keys;
    std::error_code error;
    const std::string who = "DEST_DIR " + shown_path(given);
    if (!unreachable_share(given).empty())
        return refusal(refused_unreachable, who, shown_path(unreachable_share(given)));
    if (dest.sibling && fs::is_symlink(long_form(dest.path), error))
        return refusal(refused_chosen_link, who);
    if (folders_meet(resolved_source, given) || at_or_below_one_of(dest.path, dest.source_keys))
        return refusal(refused_is_source, who, shown_path(resolved_source));
    if (fs::exists(long_form(dest.path), error) && !fs::is_directory(long_form(dest.path), error))
        return refusal(refused_not_folder, who);
    return std::string();
}

// Holds DEST_DIR as root: the deepest part that exists as the user named
// it (for the sibling, the folder that holds it), then one level at a time,
// never through a link, made where missing with SOURCE_DIR's permission
// bits (and the owner's) less the umask, each made noted for undo_dest.
static std::string hold_dest(dest_folder &dest, held_folder &root, const std::string &who)
{
    fs::path existing = dest.sibling ? parent_folder(dest.path) : dest.path;
    std::error_code error;
    while (!fs::is_directory(long_form(existing), error) && !parent_folder(existing).empty())
        existing = parent_folder(existing);
    held_folder parent;
    if (hold_folder(existing, parent) != reached)
        return refusal(refused_unopened, who, last_error_text());
    const unsigned modes = permissions_of(dest.source) | 0700;
    // The missing part by text (the mingw C++ library reads \\server\share
    // as a folder of the current drive); no empty last part for a DEST_DIR
    // typed with a separator at its end.
    const fs::path below = fs::path(dest.path.native().substr(existing.native().size())).relative_path();
    fs::path at = existing; // in dest.path's spelling, which check_open compares
    for (const fs::path &name : below) {
        if (name.empty())
            continue;
        at /= name;
        held_folder child;
        reach_result reach = hold_child(parent, name, child);
        if (reach == reach_missing && make_child(parent, name, modes)) {
            test_hook("made", utf8_name(parent.path / name));
            reach = hold_child(parent, name, child);
            if (reach == reached)
                dest.made.push_back({at, child.id, parent});
        }
        if (dest.made.empty() || !(dest.made.back().id == child.id))
            release_folder(parent);
        if (reach != reached)
            return refusal(reach == reach_link ? refused_link : reach == reach_not_folder ? refused_not_folder
                                                                                           : refused_unmade,
                           who, last_error_text());
        parent = child;
    }
    root = parent;
    return std::string();
}

// True if the held folder holds an entry other than the marker, Explorer's
// own files and a killed run's lock entry and temporaries; marked tells
// whether it holds the marker.
static bool holds_foreign_files(const held_folder &folder, bool &marked)
{
    std::vector<fs::path> names;
    const bool whole = list_names(folder, names);
    marked = std::find(names.begin(), names.end(), fs::path(dest_marker_name)) != names.end();
    const auto foreign = [](const fs::path &name) {
        const fs::path::string_type folded = folded_name(name);
        fs::path stem;
        return name != dest_marker_name && name != lock_entry_name && !temporary_name(name, stem) &&
               folded != folded_name("desktop.ini") && folded != folded_name("Thumbs.db");
    };
    return !whole || std::any_of(names.begin(), names.end(), foreign);
}

// The text of the marker in the held folder, or of the file at path where
// the folder is null: at most its first 64 bytes, "" if there is none.
static std::string marker_text(const held_folder *folder, const fs::path &path = fs::path())
{
    const platform_file marker = folder ? open_in(*folder, dest_marker_name) : open_listed_file(path);
    char text[64];
    const std::string got(text, marker == no_file ? 0 : read_start(marker, text, sizeof text));
    close_file(marker);
    return got;
}

// Puts text under the marker's name as a new file renamed over what was
// there: a marker of several names (cp -al) is replaced, not written through.
static bool put_marker(const held_folder &root, const std::string &text)
{
    fs::path temporary;
    file_id id;
    const platform_file file = create_temporary(root, dest_marker_name, temporary, id);
    if (file == no_file)
        return false;
    const bool written = write_whole(file, text) && flush_file(file);
    close_file(file);
    test_hook("marking", "");
    if (written && rename_in(root, temporary, dest_marker_name, true) == renamed)
        return true;
    remove_in(root, temporary);
    return false;
}

static std::string refuse_open(dest_folder &dest, refusal_kind kind,
                               const std::string &detail = std::string())
{
    undo_dest(dest);
    return refusal(kind, "DEST_DIR " + shown_path(dest.given), detail);
}

std::string open_dest(dest_folder &dest, const folder_listing &listing)
{
    const std::string who = "DEST_DIR " + shown_path(dest.given);
    const fs::path holder = held_by_another_run(dest.path.parent_path());
    if (!holder.empty())
        return refusal(refused_inside_held, who, shown_path(holder));
    tree_folder &root = dest.tree.folders[fs::path()];
    root.reached = true;
    test_hook("holding", shown_path(dest.given));
    const std::string unheld = hold_dest(dest, root.held, who);
    if (!unheld.empty()) {
        undo_dest(dest);
        return unheld;
    }
    if (one_of(dest.source_keys, key_of(root.held)))
        return refuse_open(dest, refused_source_folder, shown_path(dest.source));
    bool marked;
    if (holds_foreign_files(root.held, marked) && !marked)
        return refuse_open(dest, refused_foreign);
    const folder_lock_result locked = lock_folder(root.held, dest.lock);
    if (locked == folder_lock_held)
        return refuse_open(dest, refused_in_use);
    file_state marker;
    const entry_type type = entry_in(root.held, dest_marker_name, marker);
    if (type != entry_missing && type != entry_file)
        return refuse_open(dest, refused_marker_not_file);
    if (!takes_renames(root.held))
        return refuse_open(dest, refused_append_only);
    // Every DEST_DIR's token is the run's own and its number: the run's own
    // there means another DEST_DIR of this run, under another name.
    dest.made_marker = type == entry_missing;
    dest.marker_was = marker_text(&root.held);
    const std::size_t run_token = dest.token.find(' ') + 1;
    if (dest.marker_was.compare(0, run_token, dest.token, 0, run_token) == 0)
        return refuse_open(dest, refused_another_dest);
    const fs::path held = marked ? held_below(root.held, listing) : fs::path();
    if (!held.empty())
        return refuse_open(dest, refused_holds_held, shown_path(held));
    dest.token_written = true;
    if (!put_marker(root.held, dest.token))
        return refuse_open(dest, refused_marker_unmade, last_error_text());
    dest.locked = locked == folder_locked;
    if (!dest.locked)
        say_no_lock(who);
    test_hook("held", "");
    return std::string();
}

// True if the SOURCE folder, with made below it, is DEST_DIR under another
// name: its marker there holds token; or the listing (a cached "absent",
// as bindfs's negative_timeout gives, hides a name from a lookup only)
// shows an unreadable marker, or the first folder this run made (made_new),
// which the walk did not find.
static bool token_at(const fs::path &folder, const fs::path &made, const std::string &token, bool made_new)
{
    const std::string text = marker_text(nullptr, folder / made / dest_marker_name);
    if (text == token)
        return true;
    const fs::path first = made.empty() ? fs::path(dest_marker_name) : *made.begin();
    std::vector<listed_entry> entries;
    list_entries(folder, entries);
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [&](const listed_entry &entry) { return entry.name == first; });
    return listed && (made.empty() ? text.empty() : made_new);
}

// The folder of SOURCE_DIR's walk (SOURCE_DIR too) that, with made below
// it, is DEST_DIR under another name (token_at); or, where made is empty,
// a folder that holds SOURCE_DIR and the marker: empty if none.
static fs::path token_in_source(const fs::path &source, const folder_listing &listing,
                                const fs::path &made, const std::string &token)
{
    const std::set<fs::path> walked(listing.folders.begin(), listing.folders.end());
    const fs::path first = made.empty() ? fs::path() : *made.begin();
    if (token_at(source, made, token, !walked.count(first)))
        return source / made;
    for (const fs::path &folder : listing.folders)
        if (token_at(source / folder, made, token, !walked.count(folder / first)))
            return source / folder / made;
    for (const fs::path &folder : folders_above(source.parent_path()))
        if (made.empty() && token_at(folder, made, token, false))
            return folder;
    return fs::path();
}

std::string check_open(std::vector<dest_folder *> &dests,
                       const std::vector<const folder_listing *> &listings)
{
    for (const dest_folder *dest : dests) {
        // The walk, made before, knows a folder this run made only by the
        // one above it.
        const fs::path made = dest->made.empty()
                                  ? fs::path()
                                  : dest->path.lexically_relative(dest->made.front().path.parent_path());
        for (std::size_t i = 0; i < dests.size(); ++i) {
            const fs::path found = token_in_source(dests[i]->source, *listings[i], made, dest->token);
            if (!found.empty())
                return refusal(refused_another_name, "DEST_DIR " + shown_path(dest->given),
                               shown_path(found.lexically_normal()) + ", SOURCE_DIR " +
                                   shown_path(dests[i]->source) +
                                   " or a folder that holds it or lies inside it");
        }
    }
    return std::string();
}

void undo_dest(dest_folder &dest)
{
    test_hook("undoing", shown_path(dest.given));
    const auto root = dest.tree.folders.find(fs::path());
    if (dest.token_written && root != dest.tree.folders.end()) {
        if (dest.made_marker)
            remove_in(root->second.held, dest_marker_name);
        else
            put_marker(root->second.held, dest.marker_was);
    }
    dest.token_written = dest.made_marker = false;
    close_dest(dest);
    // Innermost first, through held parents, while the name is still the
    // folder made (dest.hpp says what remains possible).
    for (auto made = dest.made.rbegin(); made != dest.made.rend(); ++made) {
        file_state there;
        if (entry_in(made->parent, made->path.filename(), there) == entry_folder && there.id == made->id)
            remove_empty_child(made->parent, made->path.filename());
        // Windows removes no folder that a handle holds: this one's own
        // is the parent of the one inside it.
        release_folder(made->parent);
    }
    dest.made.clear();
}

void release_made(dest_folder &dest)
{
    for (made_folder &made : dest.made)
        release_folder(made.parent);
    dest.made.clear();
}

void close_dest(dest_folder &dest)
{
    release_tree(dest.tree);
    release_lock(dest.lock);
}

void plan_folders(dest_folder &dest, const folder_listing &)
{
    // Only under the lock: else the leftovers may be another run's files
    // in the making.
    dest.tree.make_missing = true;
    dest.tree.source = dest.source;
    dest.tree.not_into = dest.source_keys;
    if (dest.locked) {
        dest.tree.clean = true;
        clean_folder(dest.tree.folders[fs::path()].held, false, dest.tree.kept);
    }
}

const held_folder *result_folder(dest_folder &dest, const folder_file &file)
{
    const tree_folder &folder = ready_folder(dest.tree, file.relative.parent_path());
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

int place_result(dest_folder &dest, const folder_file &file, const fs::path &temporary,
                 const file_id &id)
{
    const fs::path name = file.relative.filename();
    tree_folder *folder;
    {
        const std::lock_guard<std::mutex> hold(*dest.tree.lock);
        folder = &dest.tree.folders[file.relative.parent_path()];
    }
    test_hook("placing", file.name);
    // A name that exists is replaced only where it is not a result this
    // run placed under another letter case: the rename that refuses asks.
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
