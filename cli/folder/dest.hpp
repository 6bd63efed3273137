// kestrove-folder: the folder of results (DEST_DIR) of one SOURCE_DIR,
// held open while the run works.
//
// A run writes only into a folder of its own: DEST_DIR must be new, empty
// (Explorer's desktop.ini and Thumbs.db do not count), or marked by an
// earlier run with the file ".kestrove-folder" at its root (hidden on
// Windows).  That file is also the lock of one run at a time: a run holds
// it locked, with a lock the system releases when the run ends or dies, so
// that a killed run never blocks the next one.  A run is refused where
// another run holds a folder that holds DEST_DIR, or a folder below it
// that is to hold results.  Only under the lock are a killed run's
// leftovers removed, and only in folders the run holds and has shown not
// to be SOURCE's.  Where the file system refuses locks, one line says so
// and the run goes on without removing any.
//
// DEST never reaches SOURCE.  Before anything is written, DEST_DIR and the
// folders that hold it are compared with SOURCE_DIR, the folders that hold
// it and every folder of its walk, by path, by identity and by names as
// their folders list them (folders_meet, tree.hpp).  Where identity and
// names both lie (an overlay, a FUSE mirror), the marker tells: it holds a
// random token of this run, written before the run looks for it at every
// folder of SOURCE's walk and at every folder that holds SOURCE_DIR; found
// there, DEST_DIR is another name of that folder, and the run takes back
// what it made and is refused.  That marker, and DEST_DIR where the run
// made it, are the only things a run may put, for that instant, where
// SOURCE could be.
//
// Every result folder below DEST_DIR is then reached from the held folder
// above it, one name at a time, made if missing, never through a link, and
// held from its first file to its last in path order (files are sorted by
// path, so a folder's files are next to each other); a folder that turns
// out to be a link, not a folder, or a folder of SOURCE fails its files
// with result_open_output and a line that says why.  A result is renamed
// into place within its own folder, in path order, by one thread; a name
// the file system folds onto one this run placed already (another letter
// case, in whatever mapping the file system has) is not replaced: the
// later file fails.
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

// A folder below DEST_DIR that is to hold results ("" is DEST_DIR).
struct result_folder {
    held_folder held;         // while its files are in hand
    std::size_t last = 0;     // the last file, in path order, at or below it
    bool made = false;        // by this run
    bool reached = false;     // tried once; code and why tell how it went
    int code = 0;             // 0, or result_open_output for every file bound here
    std::string why;          // the error line's text after "error: ", on failure
    std::map<file_id, std::string> placed;        // results placed: identity, file
    std::map<std::filesystem::path::string_type, std::string> placed_as; // and folded name, file
};

struct dest_folder {
    std::filesystem::path given;    // as the user gave it (or the sibling)
    std::filesystem::path path;     // absolute, links in its existing part resolved
    std::filesystem::path source;   // the resolved SOURCE_DIR
    std::vector<file_id> source_ids; // SOURCE_DIR and every folder of its walk, sorted
    std::vector<std::filesystem::path> made; // folders made by path, outermost first
    std::string token;              // this run's token and DEST_DIR's number
    bool marked = false;            // by an earlier run
    std::string marker_was;         // the marker's text before this run
    bool token_written = false;
    bool made_marker = false;
    bool locked = false;
    platform_file marker = no_file;
    std::unique_ptr<std::mutex> lock{new std::mutex}; // over folders, for the workers
    std::map<std::filesystem::path, result_folder> folders;
};

// Fills dest for the resolved SOURCE_DIR and its listing, and checks the
// DEST_DIR given against it.  Writes nothing.  Returns "" or the refusal.
std::string check_dest(const std::filesystem::path &resolved_source,
                       const folder_listing &listing, const std::filesystem::path &given,
                       dest_folder &dest);

// True if the folder at path, or an existing one that holds it, is a
// folder of the walk check_dest noted, by identity (a bind mount of one).
bool reaches_into_source(const dest_folder &dest, std::filesystem::path path);

// Makes DEST_DIR if missing, holds it, and creates and locks the marker
// with dest.token in it.
// Returns "" or the refusal (another run holding a folder that holds
// DEST_DIR or, where DEST_DIR was marked, one of listing's folders below
// it; foreign files; the marker not a plain file or not to be made; the
// token of an earlier DEST_DIR of this run), having then taken back what
// it made and written.  A file system that refuses locks
// is named in a line on standard output.
std::string open_dest(dest_folder &dest, const folder_listing &listing);

// Once every DEST_DIR of the run is open: the refusal if one of them is
// another name of a folder of some SOURCE walk or of one that holds a
// SOURCE_DIR (its token found there); "" otherwise.
std::string check_open(std::vector<dest_folder *> &dests,
                       const std::vector<const folder_listing *> &listings);

// Takes back what open_dest made: releases the lock, removes the marker
// and the folders this run made by path, where they are still empty.
void undo_dest(dest_folder &dest);

// Releases every folder and the lock; the marker stays, so that the next
// run may use the folder.
void close_dest(dest_folder &dest);

// Removes a killed run's leftovers at DEST_DIR's root, and notes, for
// every folder that is to hold results, the last file at or below it in
// path order: from there on it is released.
void plan_folders(dest_folder &dest, const folder_listing &listing);

// The held folder to hold the result of file number index, made if
// missing: null after the error line and its context, for every file bound
// there.  Thread-safe.
const held_folder *ready_folder(dest_folder &dest, const folder_listing &listing,
                                std::size_t index);

// Renames the finished temporary of file number index (of identity id)
// into place inside folder.  Called in path order by one thread.  Returns
// 0 or result_open_output after its error lines (the name folds onto a
// result this run placed; the rename failed), the temporary then removed.
int place_result(dest_folder &dest, const folder_listing &listing, std::size_t index,
                 const std::filesystem::path &temporary, const file_id &id);

// Once file number index is placed or has failed: releases the folders
// that no later file needs, removing those this run made that stayed
// empty.
void pass_file(dest_folder &dest, const folder_listing &listing, std::size_t index);
