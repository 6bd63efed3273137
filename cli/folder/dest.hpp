// kestrove-folder: the folder of results (DEST_DIR) of one SOURCE_DIR,
// held open while the run works.
//
// DEST_DIR must be new, empty (Explorer's desktop.ini and Thumbs.db, and
// a killed run's lock entry and temporaries, aside) or marked by an
// earlier run with ".kestrove-folder" at its root (hidden on Windows).
// The marker is written as a new file and renamed into place, never
// opened for writing: a marker of several names is replaced, not written
// through, and one that is not a plain file refuses the run.  DEST_DIR is
// locked by the lock of both modes (keep.hpp), which the system releases
// when the run ends or dies; a run is refused where another holds a
// folder that holds DEST_DIR, or one below it that is to hold results.
// Where the file system refuses locks, one line says so, and a killed
// run's leftovers stay: they are removed only under the lock, in folders
// the run holds and has shown not to be SOURCE's.
//
// The part of DEST_DIR that exists is opened as the user named it, links
// followed; the sibling .min folder, a name the program chose, is reached
// from the folder that holds it and refused if it is a link.  From there
// each folder, DEST_DIR's missing parents and DEST_DIR itself included, is
// made with mkdirat and opened without following links, one level at a
// time from a held parent.  A refused run removes only the folders it
// made, through their held parents, while each name still leads to the
// folder made (no call removes a folder only if it is a given one: in
// between, another process that may write the parent could swap in an
// empty folder of its own, which would then go).
//
// DEST never reaches SOURCE.  DEST_DIR is first compared with SOURCE_DIR,
// the folders that hold it and those of its walk (folders_meet, and
// folder_key: one identity, or across devices one inode number, size and
// modification time, as FUSE mirrors and overlays show).  Where those lie
// too (a mirror that renumbers inodes), the marker tells: it holds a random
// token of this run, which is then looked for in SOURCE's folders, by name
// and by listing them (a cached "absent" hides a name from a lookup, not
// from a listing); found there, DEST_DIR is another name of one, and the
// run takes back what it made and is refused.  The marker, and DEST_DIR
// where the run made it, are the only things a run may put, for that
// instant, where SOURCE could be.
//
// Each result folder is reached from the held folder above it, one name at
// a time, made if missing, never through a link, and held from its first
// file to its last in path order (a folder's files are next to each other
// in that order).  One that is a link, not a folder, a folder of SOURCE,
// on another device or mount, or append-only, fails its files with
// result_open_output and a line that says why.
// Results are renamed into place within their folders in path order by one
// thread; a name the file system folds onto a result this run placed
// (another letter case, in its own mapping) is not replaced: the later file
// fails.
//
// Refusals come back as one line without "kestrove-folder: " and its end;
// the caller prints it and exits with status 2.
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
    bool marked = false, made_marker = false, token_written = false, locked = false;
    folder_lock lock;
    held_tree tree;                 // DEST_DIR ("") and the folders below it
};

// Fills dest for SOURCE_DIR (the keys of its walk, walk_keys) and checks
// DEST_DIR (given) against them.  Writes nothing.
std::string check_dest(const std::filesystem::path &resolved_source,
                       const std::filesystem::path &given, const std::vector<folder_key> &walk_keys,
                       dest_folder &dest);

// Makes DEST_DIR if missing, holds it, creates and locks the marker and
// writes dest.token in it; on a refusal takes all that back.
std::string open_dest(dest_folder &dest, const folder_listing &listing);

// Once every DEST_DIR of the run is open: the refusal if one is another
// name of a SOURCE folder of the run (its token found there).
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

// The held folder for the result of the file, made if missing;
// null after its error lines.  Thread-safe.
const held_folder *result_folder(dest_folder &dest, const folder_file &file);

// Renames the temporary of the file (of identity id) into place,
// in path order.  Returns 0, or result_open_output after its error lines
// (a fold, a failed rename), the temporary removed.
int place_result(dest_folder &dest, const folder_file &file,
                 const std::filesystem::path &temporary, const file_id &id);

