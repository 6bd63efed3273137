// kestrove-folder: the folders of a run and the files it takes.
//
// Walks SOURCE_DIR and lists every regular file, or link to one, whose name
// ends in .mid, .midi, .kar or .smf in any letter case, in every subfolder.
// Links to folders are not followed, so a link back up cannot loop; they
// and every other entry (other names, pipes, devices) are skipped and
// counted.  An entry that cannot be examined (its type or size unknown, a
// subfolder that cannot be listed, a link to nothing with a MIDI name) is
// listed all the same, so that the conversion reports it as a file that
// cannot be opened rather than losing it without a word.
//
// Nothing here writes to a disk.  Each listed file's record also carries
// what its conversion gave, which the workers fill in and the report reads.
#pragma once

#include "../platform/folder.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What became of a listed file.
// file_not_reached: never begun, the run stopped first.
enum file_state_kind {
    file_pending, file_converted, file_unchanged, file_left, file_failed, file_not_reached
};

struct folder_file {
    std::filesystem::path relative; // below SOURCE_DIR (and below DEST_DIR)
    std::string name;               // relative in UTF-8 with "/": order and report
    std::size_t number;             // its place in path order in its SOURCE_DIR's walk
    std::uintmax_t size;            // bytes of SOURCE, 0 if not examined
    bool examined;                  // false: type or size could not be taken
    int code;                       // the conversion's result, once it is done
    std::uintmax_t converted_size;  // bytes of the result, on success
    std::string errors;             // the conversion's error lines, on failure
    file_state_kind state;          // converted (replaced, in place), or not
    std::string why;                // left: the reason
    bool by_folder;                 // left with every file of its folder
};

struct folder_listing {
    std::vector<folder_file> files; // in the order of their names' bytes
    long skipped;                   // entries that are not taken
    std::vector<std::filesystem::path> folders; // every subfolder walked, relative
};

// Lists the files below source_dir into listing.  Returns the number of
// files listed, or -1 if source_dir itself cannot be listed.
long list_folder(const std::filesystem::path &source_dir, folder_listing &listing);

// True if name (a file name) ends in one of the MIDI extensions, in any
// letter case.
bool midi_name(const std::filesystem::path &name);

// The folder itself, with links, "." and ".." resolved; empty if it is
// missing or not a folder.
std::filesystem::path resolve_folder(const std::filesystem::path &folder);

// The sibling NAME.min of a resolved folder NAME; empty if the folder has no
// parent to hold it (a root such as / or D:\).
std::filesystem::path sibling_dest(const std::filesystem::path &resolved_source);

// The folder as given, absolute, with links in its existing part resolved.
std::filesystem::path absolute_resolved(const std::filesystem::path &given);

// The path, then every folder that holds it, up to its root.
std::vector<std::filesystem::path> folders_above(std::filesystem::path path);

// The keys of the resolved folder and of the folders of its listing,
// sorted.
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
