// kestrove-folder: the folder of results (DEST_DIR) of one SOURCE_DIR.
//
// A run writes only into a folder of its own: DEST_DIR must be new, empty
// (Explorer's desktop.ini and Thumbs.db do not count), or marked by an
// earlier run with the file ".kestrove-folder" at its root (hidden on
// Windows).  That file is also the lock of one run at a time: a run holds
// it locked, with a lock the system releases when the run ends or dies, so
// that a killed run never blocks the next one.  Only under that lock are a
// killed run's leftovers removed.  Where the file system refuses locks, one
// line says so and the run goes on.
//
// DEST never reaches into SOURCE: DEST_DIR, its existing ancestors and every
// folder that is to hold results are compared with SOURCE_DIR, its ancestors
// and every folder of its walk, by device and inode (which sees links, bind
// mounts and other spellings), and, where a folder of DEST was found by the
// file system folding its name's letter case (its name is not listed in its
// parent), by name ignoring letter case.  Nothing is written to find out.
//
// A run goes through three steps per DEST_DIR, so that every refusal is
// known for all folders of a run before anything is written:
//
//   check_dest   writes nothing; refuses a DEST_DIR that is not a folder,
//                holds foreign files without the marker, or reaches into
//                SOURCE.
//   open_dest    makes DEST_DIR if missing, creates and locks the marker,
//                removes a killed run's leftovers; refuses a DEST_DIR that
//                another run holds.  undo_dest takes back what open_dest
//                made when a later folder of the run is refused.
//   close_dest   releases the lock (the marker stays).
//
// Refusals come back as one line of text without "kestrove-folder: " and
// without a line end; the caller prints it and exits with status 2.
#pragma once

#include "tree.hpp"

#include "../platform/folder.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The name of the marker and lock file at DEST_DIR's root.
extern const char dest_marker_name[];

// A folder below DEST_DIR as the run has found it: ready to hold results,
// or the code and error line that every file bound for it fails with.
struct result_folder {
    int code;          // 0, or result_open_output
    std::string error; // the error line's text, after "error: "
};

struct dest_folder {
    std::filesystem::path given;    // as the user gave it (or the sibling)
    std::filesystem::path path;     // absolute, links in its existing part resolved
    std::filesystem::path source;   // the resolved SOURCE_DIR
    std::vector<folder_id> source_folders; // SOURCE_DIR and every folder of its walk
    std::vector<std::filesystem::path> result_folders; // below DEST_DIR, to hold results
    bool existed = false;           // before open_dest
    bool marked = false;            // the marker was there before open_dest
    std::vector<std::filesystem::path> made_folders; // by open_dest, outermost first
    bool made_marker = false;       // open_dest made the marker
    platform_file lock = no_file;   // the marker, held locked
    // Folders below DEST_DIR met so far ("" is DEST_DIR), shared by the
    // workers.
    std::unique_ptr<std::mutex> folders_lock{new std::mutex};
    std::map<std::filesystem::path, result_folder> folders;
    int folds_case = -1;            // dest_folds_case's answer, once asked
};

// Phase one: fills dest from the resolved SOURCE_DIR, its listing (for the
// identity of every folder of the walk) and the DEST_DIR given.  Writes
// nothing.  Returns "" or the refusal.
// will_write false (-n) leaves out the refusal of foreign files.
std::string check_dest(const std::filesystem::path &resolved_source,
                       const folder_listing &listing, const std::filesystem::path &given,
                       bool will_write, dest_folder &dest);

// True if folder (as given) is the SOURCE_DIR that check_dest filled dest
// from, lies inside it or holds it, by the tests check_dest applies to
// DEST_DIR: for the other folders of a run.  Writes nothing.
bool meets_source(const dest_folder &dest, const std::filesystem::path &folder);

// Phase two: makes DEST_DIR and the marker, locks it and removes the
// temporary files a killed run left at DEST_DIR's root.  Returns "" or the
// refusal (locked by another run, the marker not a plain file, DEST_DIR
// not made), having then taken back what it made.  A file system that
// refuses locks is named in a line on standard output, and the run goes on
// without removing leftovers.
std::string open_dest(dest_folder &dest);

// Takes back what open_dest made: releases the lock, removes the marker
// and DEST_DIR if this run made them and DEST_DIR is still empty.
void undo_dest(dest_folder &dest);

// Releases the lock; the marker stays, so that the next run may use the
// folder.
void close_dest(dest_folder &dest);

// The folder below DEST_DIR (relative, "" for DEST_DIR itself) made ready
// to hold a result, once its first result is ready: made if missing, one
// level at a time, none of them a link (a reparse point on Windows), none
// of them a folder of SOURCE.  Thread-safe.  Returns 0, or
// result_open_output after its error line, for every file bound there.
int ready_result_folder(dest_folder &dest, const std::filesystem::path &relative);

// True if DEST_DIR's file system folds letter case (two names that differ
// only in case name one file).  Asked once per run, and only where two
// results' names differ only in case, by making a temporary file of this
// program's own at DEST_DIR's root and looking it up in upper case; where
// that cannot be done, it is taken to fold.  Thread-safe.
bool dest_folds_case(dest_folder &dest);
