// kestrove-folder --in-place [-j N] [-n] [-p] SOURCE_DIR...: replaces each
// MIDI file below each SOURCE_DIR by its conversion, the same bytes that
// kestrove SOURCE DEST writes; nothing else in the folders changes.  The
// run is the DEST_DIR mode's (folder.cpp), its folders held the same way
// (held.hpp); what differs is here.
//
// Only what gains is written.  A file is first converted into a scratch
// file that no folder shows (in memory on Linux; a file above 64 MiB goes
// straight to its temporary), so that a file with nothing to gain, or
// whose conversion would lose bytes, is read once and changes nothing, not
// even its folder's times.
//
// Never half a file.  The conversion is written to a temporary beside the
// file, ".NAME.kestrove-" and sixteen hexadecimal digits no other process
// can predict, then ".tmp", created only if no entry of that name exists,
// never through a link, readable by its owner alone.  It is given the
// file's owner and group, mode, extended attributes and ACL (keep.hpp; on
// Windows its security descriptor, attributes, creation time and named
// streams), with -p its access and modification times, and reaches the
// disk with its batch (folder.cpp); what it was given is read back, so that a file system that takes a
// chmod or a chown without doing it leaves the file.  The file is then
// checked once more through the descriptor it was read by (one name, its
// size, modification and change times as when it was read), and the
// temporary exchanged with it in one step (renameat2 RENAME_EXCHANGE)
// within the folder the run holds; what came out under the temporary's
// name must be the file that was read (identity, one name, size,
// modification time, mode), or the two are exchanged back and the file is
// left.  Where the file system has no exchange (FAT, some FUSE, Windows)
// the temporary is renamed over the file after the check, and a change
// between the two is lost.  A program that writes through a descriptor it
// already holds is stopped by none of this.  The folder is flushed, with
// the batch's, before the file is counted.  At every instant the file is therefore either its
// original bytes or its whole conversion, whatever ends the run; a file
// size limit (SIGXFSZ is ignored) or a full disk fails that file alone.
// Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and the
// console closing) stop the run after the files in hand, each either
// placed or its temporary removed.  A kill leaves the lock's entry and at
// most a temporary per file in hand (a batch of them): whole, cut short, or,
// killed between the exchange and its check, the file that was there
// (below).
//
// Each file is one of:
//   replaced   its conversion is shorter, and now in its place
//   unchanged  no status byte to leave out: not written at all (times,
//              identity and names untouched)
//   left       as it is, with a line that says why: a link (never
//              followed), a file of more than one name (replacing it
//              would part them), a read-only file (no write bit for
//              anyone; the read-only attribute on Windows), one whose
//              conversion would lose bytes other than status bytes (bytes
//              after the last announced track, a second header, more
//              track chunks than announced: kestrove does not copy them),
//              one whose owner, group, ACL or attributes the run cannot
//              give back or the file system does not keep, one that
//              changed while it was converted, every file of a folder the
//              run cannot write, that is append-only or immutable, or that
//              is another mount (one line for the folder)
//   failed     the conversion failed: its error lines and code, as in the
//              DEST_DIR mode
// Other names are skipped, as in the DEST_DIR mode, and never touched.
//
// One run at a time per folder: each SOURCE_DIR is locked by the lock
// both modes take (keep.hpp's folder lock; its entry ".kestrove-lock" is
// the one change a run makes in SOURCE_DIR beyond its files, taken back at
// the end).  A run is refused, before anything is written, where another
// run of either mode holds SOURCE_DIR, a folder that holds it or one of
// its walk.  Under the lock, in each folder as the run first holds it, the
// temporaries a killed run left are judged by write.hpp's one cleaner:
// removed where provably the run's own, else kept with a line and exit
// status 1.  Where the file system refuses locks, one line says so and the
// run goes on without removing any.
#pragma once

#include "held.hpp"
#include "tree.hpp"

#include "../platform/keep.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// One file's conversion in hand: the file as read, its temporary, both
// open until its batch places it.
struct replacement {
    const held_folder *folder;
    std::filesystem::path name;
    platform_file input = no_file;
    file_state read{};
    std::filesystem::path temporary;
    platform_file output = no_file; // a descriptor of the temporary of its own
    std::uintmax_t converted = 0;
};

// A SOURCE_DIR held, and locked, while its files are replaced.
struct in_place_folder {
    held_tree tree; // SOURCE_DIR ("") and its folders
    folder_lock lock;
    bool locked = false;
    bool root_takes_renames = true; // not append-only or immutable
    std::unique_ptr<std::mutex> hand_lock{new std::mutex};
    std::map<std::size_t, replacement> in_hand; // by file number, until placed
};

// Holds and locks SOURCE_DIR (resolved; given names it in the lines).
// Returns "" or the refusal: another run holds it, a folder that holds it
// or one of listing's folders.
std::string take_in_place(in_place_folder &place, const std::filesystem::path &resolved,
                          const std::filesystem::path &given, const folder_listing &listing);

// Removes a killed run's leftovers at its root, where it holds the lock,
// and readies the tree.
void plan_in_place(in_place_folder &place, const folder_listing &listing);

// In a worker: converts the file into a temporary beside it,
// given what the file keeps and, with the tree's flush_each, flushed; it is then
// in hand (its state file_pending) until its batch calls place_file.  Or
// it is unchanged, left or failed, with what became of it in its record.
void prepare_file(in_place_folder &place, bool keep_times, folder_file &file);

// The open temporary of the file if it is in hand, else no_file.
platform_file temporary_in_hand(in_place_folder &place, const folder_file &file);

// Once its batch is flushed (flush_error: empty, or why its temporary
// could not be written to disk), checks the file, in hand, once
// more and puts its temporary in its place; converted, left or failed, with
// what became of it in its record.  Its folder is not flushed yet.
void place_file(in_place_folder &place, folder_file &file, const std::string &flush_error);

// Releases the folders and the lock.
void give_back(in_place_folder &place);

// Ctrl-C, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break, the console
// closing), once caught, stop the run after the files in hand;
// end_if_stopped then ends the process by that signal.
void catch_stops();
bool stopped();
void end_if_stopped();
