// kestrove-folder: the temporaries of both modes, and one file converted
// into a held result folder, never half made, never written through a link
// or over a file another process planted.
//
// Every file a run makes is first a temporary beside the name it is for,
// ".NAME.kestrove-", sixteen hexadecimal digits that no other process can
// predict, then ".tmp", created only if no entry of that name exists (a
// name that is taken is passed over, never opened), without following any
// link, readable by its owner alone (create_in).  Where NAME is too long
// for that grammar within the 255 units a name may have, its first units
// and a hash of the whole stand in for it (temporary_stem).  Once whole,
// the temporary is renamed over NAME in that same folder, so that the
// rename never crosses a mount.  A failed file therefore leaves nothing
// under its name, an earlier good result under that name stays, and a run
// that is killed leaves at most temporaries, which the next run removes
// under its lock (clean_folder).
//
// A result gets its SOURCE's permission bits less the umask, as cp does,
// and with -p its SOURCE's access and modification times.
#pragma once

#include "../platform/folder.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What NAME becomes in its temporaries' names: NAME itself, or, where
// ".NAME.kestrove-0123456789abcdef.tmp" would be longer than a name may
// be, its first units, "~" and sixteen hexadecimal digits of its hash.
std::filesystem::path temporary_stem(const std::filesystem::path &name);

// Creates a new empty temporary for name in folder, passing over names
// that are taken, private or like a SOURCE file (create_in).  Returns the
// open file, temporary and id filled in, or no_file.
platform_file create_temporary(const held_folder &folder, const std::filesystem::path &name,
                               std::filesystem::path &temporary, file_id &id,
                               const file_state *like = nullptr);

// True if name is a temporary of either mode; stem is then what stands
// for its NAME ("" for those of version 1.0.0 and 1.1, ".kestrove-" and
// eight or sixteen digits, then ".tmp").
bool temporary_name(const std::filesystem::path &name, std::filesystem::path &stem);

// A leftover the cleaner kept: a temporary that may hold bytes found
// nowhere else (in place, the file a killed run's exchange put aside).
struct kept_leftover {
    std::filesystem::path name;
    std::string why;
};

// The one cleaner of a killed run's leftovers, in a folder the run holds
// under its lock.  Into DEST_DIR (in_place false): every regular file of a
// temporary's name.  In place: only a temporary beside a NAME that is
// there, a regular file of one name owned by the run's user, that is
// provably the run's own: its bytes are the start of NAME's conversion (a
// temporary cut short) or it converts to exactly NAME's bytes (the file it
// replaced, put aside by an exchange); any other temporary is kept, and
// added to kept.
void clean_folder(const held_folder &folder, bool in_place, std::vector<kept_leftover> &kept);

// A converted file, under its temporary name in its folder.
struct converted_file {
    std::filesystem::path temporary;
    file_id id;
    std::uintmax_t size;
};

// Converts the SOURCE file at source into a new temporary file in folder
// for its name.  Returns 0 with result filled in, or the code of the first
// failure after its error lines: those of the one-file run
// (result_open_input for a file that is no longer a regular file, a FIFO
// say, which is never waited on), result_open_output if no temporary file
// can be made; the temporary is then removed.  With source_times the
// result takes SOURCE's access and modification times as it was opened
// (result_close_output, after its line, if they or its modes cannot be
// given).
int convert_to_temporary(const std::filesystem::path &source, const held_folder &folder,
                         const std::filesystem::path &name, bool source_times, converted_file &result);
