// kestrove-folder --in-place [-j N] [-n] [-p] SOURCE_DIR...: replaces each
// MIDI file below each SOURCE_DIR by its conversion, the same bytes that
// kestrove SOURCE DEST writes; nothing else in the folders changes.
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
// into a folder that an in-place run holds (held_in_place).  Under the
// lock, in each folder as the run first holds it, the temporaries a killed
// run left are removed: a name of the reserved pattern, beside a NAME that
// is there, a regular file of one name owned by the run's user.  Where the
// file system refuses locks, one line says so and the run goes on without
// removing any.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct in_place_options {
    unsigned workers;
    bool list_only;  // -n: list each MIDI file it would consider
    bool keep_times; // -p
};

// Runs the in-place mode on the folders given.  Returns the exit status:
// 0 if every file was replaced or unchanged, 1 if any failed or was left,
// 2 if the run was refused before anything was written (a folder that is
// not one, folders that overlap, one that another run holds).  A run that
// Ctrl-C or SIGTERM stops ends by that signal once the files in hand are
// done.
int run_in_place(const std::vector<std::filesystem::path> &folders, const in_place_options &options);

// For the DEST_DIR mode: the refusal if an in-place run holds the folder at
// path (as given: shown) or a folder that holds it; "" otherwise.
std::string held_in_place(const std::filesystem::path &path, const std::string &shown);
