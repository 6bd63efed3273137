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
// POSIX), as kestrove's DEST does, and with -p its SOURCE's access and
// modification times.
#pragma once

#include "../platform/folder.hpp"

#include <cstdint>
#include <filesystem>

// Removes the temporary files, and only those, that an interrupted run
// left in the held folder: regular files under this program's temporary
// names, or those version 1.0.0 used (eight digits).
void remove_temporary_files(const held_folder &folder);

// The calls that create a temporary: create_in, or create_private_in
// (keep.hpp).
using create_call = create_result (*)(const held_folder &, const std::filesystem::path &,
                                      platform_file &, file_id &);

// Creates, by make, a new empty file in folder named ".kestrove-", sixteen
// hexadecimal digits no other process can predict and ".tmp", with
// before and a "." in front where before is not empty
// (".song.mid.kestrove-0123456789abcdef.tmp"), passing over names that are
// taken.  Returns the open file, name and id filled in, or no_file.
platform_file create_temporary(const held_folder &folder, const std::filesystem::path &before,
                               create_call make, std::filesystem::path &name, file_id &id);

// True if name is a temporary name that create_temporary makes with a
// before that is not empty; before is then filled in.
bool temporary_beside(const std::filesystem::path &name, std::filesystem::path &before);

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
// then removed.  With source_times the result takes SOURCE's access and
// modification times as it was opened (result_close_output, after its
// line, if they cannot be given).
int convert_to_temporary(const std::filesystem::path &source, const held_folder &folder,
                         bool source_times, converted_file &result);
