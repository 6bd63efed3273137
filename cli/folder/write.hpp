// kestrove-folder: one file converted into DEST_DIR, never half made, never
// written through a link or over a file another process planted.
//
// The result is written under a temporary name at DEST_DIR's root,
// ".kestrove-" and sixteen hexadecimal digits that no other process can
// predict, then ".tmp", created only if no entry of that name exists (a
// name that is taken is passed over, never opened) and without following
// any link.  Once the whole conversion and the close have succeeded, the
// result's folder is made ready (dest.hpp) and the result renamed over its
// own name.  A failed file therefore leaves nothing under its name and no
// empty folder, an earlier good result under that name stays, and a run
// that is killed leaves at most such temporary files, which the next run
// into that DEST_DIR removes under its lock.  No other name is removed.
//
// The result gets the mode any new file gets (0666 less the umask on
// POSIX), as kestrove's DEST does.
#pragma once

#include "dest.hpp"
#include "tree.hpp"

#include <cstdint>
#include <filesystem>

// True if name (a file name) is one of this program's temporary names, or
// one that version 1.0.0 used (eight digits).
bool temporary_name(const std::filesystem::path &name);

// Removes the temporary files, and only those, that an interrupted run
// left in folder; a link is never followed, nor removed.  Returns how many
// it removed.
int remove_temporary_files(const std::filesystem::path &folder);

// Creates a new, empty temporary file in folder under a name no one can
// predict, passing over names that are taken.  Returns the open file, with
// its path in path, or no_file (path then empty).
platform_file create_temporary(const std::filesystem::path &folder, std::filesystem::path &path);

// Converts the listed file (below source_dir) into its result below dest.
// earlier is the listed file whose result's name equals this one's but
// for letter case (file.folds_onto), or null.  Returns 0 and the result's
// size in converted_size, or the code of the first failure after its error
// lines: those of the one-file run (result_open_input for a file that is
// no longer a regular file, a FIFO say, which is never waited on),
// result_open_output if the result's folder is refused (dest.hpp), if
// DEST_DIR's file system would give it earlier's name, or if the finished
// result cannot take its name.
int convert_into(dest_folder &dest, const std::filesystem::path &source_dir,
                 const folder_file &file, const folder_file *earlier,
                 std::uintmax_t &converted_size);
