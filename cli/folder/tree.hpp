// kestrove-folder: the folders of a run and the files it takes.
//
// The walk takes every regular file, or link to one, with a MIDI name
// (midi_names.hpp) in every subfolder.  Links to folders are not followed,
// so a link back up cannot loop; they and every other entry are skipped
// and counted.  An entry that cannot be examined (its type or size
// unknown, a subfolder that cannot be listed, a link to nothing with a
// MIDI name) is taken all the same, so that the conversion reports it as a
// file that cannot be opened rather than losing it without a word.
//
// The files come in path order, the order of the bytes of their relative
// paths with "/": each folder's entries sorted with a subfolder's name
// taken as "name/" give exactly that order, depth first.  So the walk
// holds one listing per level on the way down, never a record of every
// file.  Nothing here writes to a disk.
#pragma once

#include "../platform/folder.hpp"
#include "../platform/listing.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// What became of a file.  file_not_reached: never begun, the run stopped.
enum file_state_kind {
    file_pending, file_converted, file_unchanged, file_left, file_failed, file_not_reached
};

// A file of the walk, from the moment the walk takes it until it is reported.
struct folder_file {
    std::filesystem::path relative;   // below SOURCE_DIR (and below DEST_DIR)
    std::string name;                 // relative in UTF-8 with "/": order and report
    std::size_t number = 0;           // its place in path order: 0, 1, 2, ...
    std::size_t ends = 0;             // the folders, its own and up, whose last file it is
    std::uintmax_t size = 0;          // bytes of SOURCE, 0 if not examined
    bool examined = true;             // false: type or size could not be taken
    int code = 0;                     // the conversion's result, once it is done
    std::uintmax_t converted_size = 0; // bytes of the result, on success
    std::string errors;               // the conversion's error lines, on failure
    file_state_kind state = file_pending; // converted (replaced, in place), or not
    std::string why;                  // left: the reason
    bool by_folder = false;           // left with every file of its folder
};

// What the counting walk made first keeps: counts and folders, no files.
struct folder_listing {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    long skipped = 0; // entries that are not taken
    std::vector<std::filesystem::path> folders; // every subfolder walked, relative, as listed
};

struct walk_entry {
    std::string key; // the name in UTF-8; a subfolder comes twice, as "name" and "name/"
    std::filesystem::path name;
    listed_type type;
    std::uintmax_t size;
};

struct walk_level {
    std::filesystem::path relative;
    std::vector<walk_entry> entries; // sorted by key
    std::size_t at = 0;              // the next one
};

// A subfolder is listed at "name", where the file that stands for it if it
// cannot be listed belongs ("a" < "a.mid" < "a/x.mid"), and entered at "name/".
struct folder_walk {
    std::filesystem::path source;
    std::vector<walk_level> levels, early; // on the way down; listed, not yet entered
    folder_file next; // the file after the one handed out: where folders end
    bool more = false;
    folder_listing found;       // so far; its folders only where note_folders
    bool note_folders = false;
};

// Starts a walk of source_dir: false if source_dir cannot be listed whole.
// Then each next file, until next_file is false.
bool open_walk(folder_walk &walk, const std::filesystem::path &source_dir);
bool next_file(folder_walk &walk, folder_file &file);

// The counting walk of source_dir into listing.  Returns the number of
// files, or -1 if source_dir itself cannot be listed.
long list_folder(const std::filesystem::path &source_dir, folder_listing &listing);

// True if name (a file name) ends in one of the MIDI extensions, in any
// letter case.
bool midi_name(const std::filesystem::path &name);

// The sibling NAME.min of a resolved folder NAME; empty for a root.
std::filesystem::path sibling_dest(const std::filesystem::path &resolved_source);

// The path, then every folder that holds it, up to its root.
std::vector<std::filesystem::path> folders_above(std::filesystem::path path);

// The keys of the resolved folder and of the folders of its listing, sorted.
std::vector<folder_key> walk_keys(const std::filesystem::path &resolved, const folder_listing &listing);

// True if the folder or one that holds it is one of the folders of keys
// (sorted), as same_folder tells.
bool at_or_below_one_of(const std::filesystem::path &folder, const std::vector<folder_key> &keys);

// True if the folder (as given) is the resolved folder, lies inside it or
// holds it, as far as the parts of it that exist tell: by folder_key
// (links, bind mounts, mirrors), and, where a name on the way was found by
// the file system folding letter case (its parent does not list it as
// spelled), part for part by folded_name.  Writes nothing.
bool folders_meet(const std::filesystem::path &resolved, const std::filesystem::path &folder);
