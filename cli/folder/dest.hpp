// kestrove-folder: the folder of results, DEST_DIR, which a run writes
// into only if it is its own.
//
// A DEST_DIR is taken if it is missing, empty (a folder that holds only
// Explorer's desktop.ini or Thumbs.db counts as empty), or marked as made
// by kestrove-folder: the file .kestrove-folder at its root, which a run
// makes when it takes the folder.  Anything else, a folder of results whose
// marker was deleted included, is refused before anything is written.
//
// In two phases, so that a run of several folders refuses all of them
// before it writes into any: check_dest for every DEST_DIR, writing
// nothing; then open_dest for each, and undo_dest for those already opened
// if a later one fails.
//
// This version takes no lock: two runs into one DEST_DIR at once are not
// kept apart.
#pragma once

#include <filesystem>
#include <string>

// The name of the marker at the root of a DEST_DIR.
extern const char dest_marker_name[];

// Refusal text if dest cannot be used, else empty; writes nothing.
std::string check_dest(const std::filesystem::path &dest);

struct dest_folder {
    std::filesystem::path path;
    bool made;   // open_dest made the folder itself
    bool marked; // open_dest made its marker
};

// Makes dest if missing and takes it for this run; refusal text, or empty.
std::string open_dest(const std::filesystem::path &dest, dest_folder &folder);

// Releases it.
void close_dest(dest_folder &folder);

// Closes it, and removes what open_dest made if it is still empty.
void undo_dest(dest_folder &folder);
