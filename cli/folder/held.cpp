// How kestrove-folder reaches and holds the folders it writes in; what it
// does is in held.hpp.
#include "held.hpp"

#include "hooks.hpp"

#include "../platform/keep.hpp"

#include <algorithm>

namespace fs = std::filesystem;

// Reaches the folder name inside parent, which is reached.
static void reach(held_tree &tree, const fs::path &relative, const tree_folder &parent,
                  tree_folder &folder)
{
    // Set before the attempt, so a folder that fails is not tried again: reached_held sees reached
    // and hands back the same why for each later file.
    folder.reached = true;
    folder.why = parent.why;
    // A refusal passes down with the place it began: if "a" is a link, "a/b/c" gets the why of "a"
    // and "a" as its why_at, and nothing below "a" is looked up.
    folder.why_at = parent.why.empty() ? relative : parent.why_at;
    if (!folder.why.empty())
        return;
    const fs::path name = relative.filename();
    reach_result result = hold_child(parent.held, name, folder.held);
    // The owner's bits are added so that this run can enter and fill the folder even where the
    // source is read-only: 0555 | 0700 asks for 0755.
    if (result == reach_missing && tree.make_missing &&
        make_child(parent.held, name, permissions_of(tree.source / relative) | 0700)) {
        test_hook("made", utf8_name(relative));
        folder.made = true;
        // Making the folder does not hold it. What the name leads to by now goes through the same
        // checks below as a folder that was already there.
        result = hold_child(parent.held, name, folder.held);
    }
    // Compared by the identity of the folder held, not by its path, so another path to the same
    // folder is refused too.
    if (result == reached && one_of(tree.not_into, key_of(folder.held))) {
        folder.why = "is a folder of SOURCE_DIR: nothing is written there";
    } else if (result == reach_link) {
        folder.why = "is a link: nothing is written through it";
    } else if (result == reach_not_folder) {
        folder.why = "is not a folder";
    } else if (result == reached && !one_mount(parent.held, folder.held)) {
        folder.why = "is another mount: nothing is written through it";
    } else if (result == reached && !takes_renames(folder.held)) {
        folder.why = append_only_why;
    } else if (result != reached) {
        // It says "made" only if the folder was missing, the tree makes folders and make_child
        // failed. One made but then not opened says "opened".
        folder.why = std::string("cannot be ") +
                     (folder.made || result != reach_missing || !tree.make_missing ? "opened: " : "made: ") +
                     last_error_text();
    } else if (tree.clean && !folder.made) {
        clean_folder(folder.held, tree.in_place, tree.kept);
    }
    if (!folder.why.empty())
        release_folder(folder.held);
    if (folder.held.handle != -1)
        ++*tree.held;
}

// Recurses up to the first ancestor already reached, then reaches downwards: "a/b" needs "a",
// which needs the root's entry "". The caller holds the lock, which is not recursive, so this must
// not go through ready_folder. References into the map stay valid while the recursion adds
// entries.
static tree_folder &reached_held(held_tree &tree, const fs::path &relative)
{
    tree_folder &folder = tree.folders[relative];
    if (!folder.reached && !relative.empty()) {
        reach(tree, relative, reached_held(tree, relative.parent_path()), folder);
        test_hook("held", utf8_name(relative));
    }
    return folder;
}

tree_folder &ready_folder(held_tree &tree, const fs::path &relative)
{
    // The lock ends with the call, but the reference returned lasts until pass_file or
    // release_tree erases the entry.
    const std::lock_guard<std::mutex> hold(*tree.lock);
    return reached_held(tree, relative);
}

void pass_file(held_tree &tree, const folder_file &file)
{
    const std::lock_guard<std::mutex> hold(*tree.lock);
    // Innermost first: a folder is removed through the one that holds it.
    fs::path relative = file.relative.parent_path();
    // With ends 2, the file "a/b/f" closes "a/b" and then "a"; with ends 1, only "a/b".
    for (std::size_t level = 0; level < file.ends; ++level, relative = relative.parent_path()) {
        const auto folder = tree.folders.find(relative);
        if (folder == tree.folders.end())
            continue;
        if (folder->second.held.handle != -1)
            --*tree.held;
        // Copied before the release, to be compared with what the name leads to afterwards.
        const file_id made = folder->second.held.id;
        release_folder(folder->second.held);
        // Only while the name still leads to the folder made: another one
        // put in its place is not this run's to remove.
        const auto parent = tree.folders.find(relative.parent_path());
        file_state there;
        if (folder->second.made && parent != tree.folders.end() &&
            entry_in(parent->second.held, relative.filename(), there) == entry_folder && there.id == made)
            remove_empty_child(parent->second.held, relative.filename());
        tree.folders.erase(folder);
    }
}

void release_tree(held_tree &tree)
{
    for (auto &folder : tree.folders)
        release_folder(folder.second.held);
    tree.folders.clear();
}

// The extern declaration in held.hpp gives this const external linkage, which it would otherwise
// lack.
const char dest_marker_name[] = ".kestrove-folder";

const char append_only_why[] = "is append-only or immutable: nothing in it can be renamed";

fs::path held_by_another_run(const fs::path &path)
{
    for (const fs::path &folder : folders_above(path)) {
        held_folder held;
        // A folder that cannot be held counts as not taken, and the search goes on upwards.
        const bool taken = hold_folder(folder, held) == reached && folder_locked_by_another(held);
        release_folder(held);
        if (taken)
            return folder;
    }
    return fs::path();
}

fs::path held_below(const held_folder &root, const folder_listing &listing)
{
    // Sorted part by part, each folder comes before the folders inside it,
    // which come next to each other.
    std::vector<fs::path> relatives = listing.folders;
    std::sort(relatives.begin(), relatives.end());
    std::vector<std::pair<fs::path, held_folder>> chain;
    fs::path found;
    for (const fs::path &relative : relatives) {
        // Drops the folders that do not lead to this one: after "a" and "a/b", reaching "c"
        // releases both, and "c" is then looked up from root.
        while (!chain.empty() && chain.back().first != relative.parent_path()) {
            release_folder(chain.back().second);
            chain.pop_back();
        }
        if (chain.empty() && !relative.parent_path().empty())
            continue;
        held_folder folder;
        if (hold_child(chain.empty() ? root : chain.back().second, relative.filename(), folder) != reached)
            continue;
        // Put on the chain before the lock is tested, so the loop at the end releases it even when
        // the search stops here.
        chain.emplace_back(relative, folder);
        if (folder_locked_by_another(folder)) {
            found = relative;
            break;
        }
    }
    for (auto &held : chain)
        release_folder(held.second);
    return found;
}
