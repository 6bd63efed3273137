// kestrove-folder: DEST_DIR, held and locked while the run works.  What
// may be in it, how it is marked and which folders a run refuses are in
// man/kestrove-folder.1; held.hpp reaches the folders below it.
//
// At every instant DEST never reaches SOURCE: check_dest compares the
// names before anything is made, open_dest the folder it holds, and
// check_open looks for this run's token in SOURCE's folders, by name and
// by listing them (a mirror that renumbers inodes passes the first two; a
// cached "absent" hides a name from a lookup, never from a listing).  The
// marker, and DEST_DIR where the run made it, are all that a run may put,
// for that instant, where SOURCE could be; a refused run takes them back,
// removing only the folders it made through their held parents, while
// each name still leads to the folder made (no call removes a folder only
// if it is a given one: meanwhile, a process that may write the parent can
// swap in an empty folder of its own, which would then go).
//
// A refusal comes back as one line without "kestrove-folder: " and its
// end; the caller prints it and exits with status 2.
#pragma once

#include "held.hpp"
#include "tree.hpp"

#include "../platform/keep.hpp"

#include <filesystem>
#include <string>
#include <vector>

// A folder that open_dest made: DEST_DIR or one that holds it.
struct made_folder {
    std::filesystem::path path; // spelled as DEST_DIR's path (not the held one's \\?\ form)
    file_id id;
    held_folder parent; // held until the run is under way
};

struct dest_folder {
    std::filesystem::path given;    // as the user gave it (or the sibling)
    std::filesystem::path path;     // absolute, links in its existing part resolved
    std::filesystem::path source;   // the resolved SOURCE_DIR
    std::vector<folder_key> source_keys; // SOURCE_DIR and the folders of its walk, sorted
    std::vector<made_folder> made;  // outermost first
    bool sibling = false;           // the .min folder beside SOURCE_DIR, a name the user never typed
    std::string token;              // this run's token, then DEST_DIR's number
    std::string marker_was;         // the marker's text before this run
    bool made_marker = false, token_written = false, locked = false;
    folder_lock lock;
    held_tree tree;                 // DEST_DIR ("") and the folders below it
};

// Fills dest and checks DEST_DIR (given) against SOURCE_DIR and the keys of
// its walk.  Writes nothing.
std::string check_dest(const std::filesystem::path &resolved_source,
                       const std::filesystem::path &given, const std::vector<folder_key> &walk_keys,
                       dest_folder &dest);

// Makes DEST_DIR if missing, holds and locks it, and puts dest.token in
// its marker; a refusal takes all that back.
std::string open_dest(dest_folder &dest, const folder_listing &listing);

// Once every DEST_DIR of the run is open: the refusal if one is another
// name of a SOURCE folder of the run (its token is found there).
std::string check_open(std::vector<dest_folder *> &dests,
                       const std::vector<const folder_listing *> &listings);

// Takes back what open_dest made and wrote.
void undo_dest(dest_folder &dest);

// Once the run is under way: releases the parents of the folders made.
void release_made(dest_folder &dest);

// Releases every folder and the lock; the marker stays for the next run.
void close_dest(dest_folder &dest);

// Removes a killed run's leftovers at DEST_DIR's root, where it holds the
// lock, and readies the tree.
void plan_folders(dest_folder &dest, const folder_listing &listing);

// The held folder for the file's result, made if missing; null after its
// error lines.  Thread-safe.
const held_folder *result_folder(dest_folder &dest, const folder_file &file);

// Renames the file's temporary (of identity id) into place; in path order.
// Returns 0, or result_open_output after its error lines (a name folded
// onto a result placed before, a failed rename), the temporary removed.
int place_result(dest_folder &dest, const folder_file &file,
                 const std::filesystem::path &temporary, const file_id &id);
