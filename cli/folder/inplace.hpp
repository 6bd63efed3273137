// kestrove-folder --in-place [-j N] [-n] [-p] SOURCE_DIR...: replaces each
// MIDI file below each SOURCE_DIR by its conversion, the same bytes that
// kestrove SOURCE DEST writes; nothing else in the folders changes.  The
// run is the DEST_DIR mode's (folder.cpp), its folders held the same way
// (held.hpp); what differs is here.
//
// Never half a file.  The conversion is written to a temporary beside the
// file, ".NAME.kestrove-" and sixteen hexadecimal digits no other process
// can predict, then ".tmp", created only if no entry of that name exists,
// never through a link, readable by its owner alone.  It is given the
// file's owner and group, mode, extended attributes and ACL (keep.hpp; on
// Windows its security descriptor, attributes, creation time and named
// streams), with -p its access and modification times, and flushed to
// disk.  The file is then checked once more (the same file, one name, its
// size and modification time as when it was read), the temporary renamed
// over it in one step within the folder the run holds, and the folder
// flushed, before the file is counted.  At every instant the file is
// therefore either its original bytes or its whole conversion, whatever
// ends the run; a file size limit (SIGXFSZ is ignored) or a full disk
// fails that file alone.  Ctrl-C and SIGTERM stop the run after the files
// in hand, each either placed or its temporary removed; after a kill only
// temporaries are left, which the next run removes (below).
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
//              give back, one that changed while it was converted, every
//              file of a folder the run cannot write (one line for the
//              folder)
//   failed     the conversion failed: its error lines and code, as in the
//              DEST_DIR mode
// Other names are skipped, as in the DEST_DIR mode, and never touched.
//
// One run at a time per folder: each SOURCE_DIR is locked (keep.hpp's
// folder lock, which the system releases when the run dies).  A run is
// refused, before anything is written, where another run holds SOURCE_DIR,
// a folder that holds it or one of its walk, or where a DEST_DIR-mode run
// holds one of them (dest.hpp's marker); and so is a DEST_DIR-mode run
// into a folder that an in-place run holds (held.hpp).  Under the
// lock, in each folder as the run first holds it, the temporaries a killed
// run left are removed: a name of the reserved pattern, beside a NAME that
// is there, a regular file of one name owned by the run's user.  Where the
// file system refuses locks, one line says so and the run goes on without
// removing any.
#pragma once

#include "held.hpp"
#include "tree.hpp"

#include "../platform/keep.hpp"

#include <filesystem>
#include <string>

// A SOURCE_DIR held, and locked, while its files are replaced.
struct in_place_folder {
    held_tree tree; // SOURCE_DIR ("") and its folders
    folder_lock lock;
    bool locked = false;
    bool root_takes_renames = true; // not append-only or immutable
};

// Holds and locks SOURCE_DIR (resolved; given names it in the lines).
// Returns "" or the refusal: another run holds it, a folder that holds it
// or one of listing's folders.
std::string take_in_place(in_place_folder &place, const std::filesystem::path &resolved,
                          const std::filesystem::path &given, const folder_listing &listing);

// Removes a killed run's leftovers at its root, where it holds the lock,
// and readies the tree for listing's files.
void plan_in_place(in_place_folder &place, const folder_listing &listing);

// In a worker: replaces file number index by its conversion, or leaves
// it, with what became of it in its record.
void replace_file(in_place_folder &place, bool keep_times, folder_listing &listing, std::size_t index);

// Releases the folders and the lock.
void give_back(in_place_folder &place);

// Ctrl-C and SIGTERM, once caught, stop the run after the files in hand;
// end_if_stopped then ends the process by that signal.
void catch_stops();
bool stopped();
void end_if_stopped();
