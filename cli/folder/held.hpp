// kestrove-folder: the folders a run writes in, held open below a held
// root (DEST_DIR, or SOURCE_DIR in place), for both modes.
//
// Each folder is reached from the held folder above it, one name at a
// time, never through a link, made if missing where the tree makes
// folders (with its SOURCE folder's permission bits and its owner's, less
// the umask), and held from its first file to its last in path order, so
// that no name above it is looked up again and a big tree does not run out
// of descriptors.  One that is a link, not a folder, one the tree is never
// to write in (SOURCE's, for DEST), on another mount than the one above it,
// or append-only or immutable, is not written in: its why says so, for
// every file bound there.  As each folder that was there before is
// reached, the tree's clean removes a killed run's leftovers from it.
#pragma once

#include "tree.hpp"
#include "write.hpp"

#include "../platform/folder.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct tree_folder {
    held_folder held;      // while its files are in hand
    bool made = false;     // by this run
    bool reached = false;  // tried once; why tells how it went
    std::string why;       // not empty: nothing is written here ("is a link: ...")
    std::filesystem::path why_at; // the folder, this one or one above, that why is of
    std::map<file_id, std::string> placed;        // results placed: identity, file
    std::map<std::filesystem::path::string_type, std::string> placed_as; // folded name, file
};

struct held_tree {
    std::unique_ptr<std::mutex> lock{new std::mutex}; // over folders, for the workers
    std::unique_ptr<std::atomic<int>> held{new std::atomic<int>(0)}; // folders held below the root
    std::map<std::filesystem::path, tree_folder> folders; // "" is the root, held by the mode
    bool make_missing = false;        // folders made as their first file needs them
    std::filesystem::path source;     // what they are made for: their modes are its folders'
    std::vector<folder_key> not_into; // sorted: folders never written in
    bool clean = false;               // each folder that was there, as it is reached (write.hpp)
    bool in_place = false;
    bool flush_each = true;           // each result flushed by its worker: no syncfs to trust
    std::vector<kept_leftover> kept;  // leftovers the clean kept
};

// The folder relative (its parents first), reached if it was not.
// Thread-safe.
tree_folder &ready_folder(held_tree &tree, const std::filesystem::path &relative);

// Once the file is reported, in path order: releases the folders whose
// last file it is, removing those this run made that stayed empty.
// Thread-safe.
void pass_file(held_tree &tree, const folder_file &file);

// Releases every folder, the root too.
void release_tree(held_tree &tree);

// The name of the marker of a DEST_DIR at its root.
extern const char dest_marker_name[];

// Why nothing is written in a folder whose flags forbid renames.
extern const char append_only_why[];

// The first of path and the folders above it that another run holds, or
// empty.
std::filesystem::path held_by_another_run(const std::filesystem::path &path);

// The folder of the walk (listing's folders) that another run holds below
// root, or empty: each existing one reached from root one level at a time,
// never through a link, in path order so that only the folders on the way
// to the one in hand are held.
std::filesystem::path held_below(const held_folder &root, const folder_listing &listing);
