// kestrove-folder: one file converted into a held result folder, never
// half made, never written through a link or over a file another process
// planted.
//
// The result is written in its own folder under a temporary name,
// ".kestrove-" and sixteen hexadecimal digits that no other process can
// predict, then ".tmp", created only if no entry of that name exists (a
// name that is taken is passed over, never opened) and without following
// any link.  Once the whole conversion and the close have succeeded, it is
// renamed over its own name in that folder (dest.hpp), so that the rename
// never crosses a mount.  A failed file therefore leaves nothing under its
// name, an earlier good result under that name stays, and a run that is
// killed leaves at most such temporary files, which the next run into that
// DEST_DIR removes under its lock.  No other name is removed.
//
// The result gets the mode any new file gets (0666 less the umask on
// POSIX), as kestrove's DEST does.
#pragma once

#include "../platform/folder.hpp"

#include <cstdint>
#include <filesystem>

// Removes the temporary files, and only those, that an interrupted run
// left in the held folder: regular files under this program's temporary
// names, or those version 1.0.0 used (eight digits).
void remove_temporary_files(const held_folder &folder);

// A converted file, under its temporary name in its folder.
struct converted_file {
    std::filesystem::path temporary;
    file_id id;
    std::uintmax_t size;
};

// Converts the SOURCE file at source into a new temporary file in folder.
// Returns 0 with result filled in, or the code of the first failure after
// its error lines: those of the one-file run (result_open_input for a file
// that is no longer a regular file, a FIFO say, which is never waited on),
// result_open_output if no temporary file can be made; the temporary is
// then removed.
int convert_to_temporary(const std::filesystem::path &source, const held_folder &folder,
                         converted_file &result);
