// kestrove-folder --in-place: each MIDI file below each SOURCE_DIR replaced
// by its conversion, the run otherwise the DEST_DIR mode's (folder.cpp,
// held.hpp).  What a user sees (replaced, unchanged, left, failed, and
// why) is in man/kestrove-folder.1.
//
// At every instant a file is its original bytes or its whole conversion:
// - a file is converted first into a scratch file no folder shows, so
//   that one with nothing to gain is read once and changes nothing, not
//   even its folder's times;
// - one that gains gets a temporary beside it (write.hpp), given its
//   owner, group, mode, attributes and ACL (keep.hpp), read back so that a
//   file system that takes a chmod or chown without doing it leaves it,
//   and made durable with its batch before it is placed;
// - just before, the file is checked through the descriptor it was read
//   by (one name, size, modification and change times), then exchanged
//   with its temporary in one step (renameat2 RENAME_EXCHANGE), and what
//   came out must be the file that was read, or the two are exchanged
//   back and the file is left.  Without an exchange (FAT, some FUSE,
//   Windows) the temporary is renamed over the file after the check.
// A kill leaves at most a temporary per file in hand: whole, cut short, or,
// between an exchange and its check, the file that was there; the next run
// judges them by write.hpp's one cleaner.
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

// In a worker: converts the file into a temporary beside it, which is then
// in hand (file_pending) until place_file; or the file is unchanged, left
// or failed, as its record says.
void prepare_file(in_place_folder &place, bool keep_times, folder_file &file);

// The open temporary of the file if it is in hand, else no_file.
platform_file temporary_in_hand(in_place_folder &place, const folder_file &file);

// Once its batch is flushed (flush_error: "", or why its temporary could
// not be written to disk): checks the file in hand once more and puts its
// temporary in its place; its record tells the outcome.  Its folder is not
// flushed yet.
void place_file(in_place_folder &place, folder_file &file, const std::string &flush_error);

// Releases the folders and the lock.
void give_back(in_place_folder &place);

// Ctrl-C, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break, the console
// closing) stop the run after the files in hand, each placed or its
// temporary removed; end_if_stopped then ends the process by that signal.
void catch_stops();
bool stopped();
void end_if_stopped();
