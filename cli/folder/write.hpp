// kestrove-folder: the temporaries of both modes, their one cleaner, and a
// file converted into a held folder.
//
// Every file a run makes is first a temporary beside the name it is for,
// ".NAME.kestrove-<16 hex digits no other process can predict>.tmp",
// created only where no entry of that name exists, never through a link
// (create_in), then renamed within that folder, so that a failed file
// leaves nothing under its name and a killed run only temporaries, which
// the next run judges under its lock (clean_folder).
#pragma once

#include "../platform/folder.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What NAME becomes in its temporaries' names: NAME itself, or, where the
// temporary's name would pass the 255 units a name may have, its first
// units, "~" and sixteen hexadecimal digits of its hash.
std::filesystem::path temporary_stem(const std::filesystem::path &name);

// A new empty temporary for name in folder, like a SOURCE file where like
// is given (create_in).  Returns it open, temporary and id filled in, or
// no_file.
platform_file create_temporary(const held_folder &folder, const std::filesystem::path &name,
                               std::filesystem::path &temporary, file_id &id,
                               const file_state *like = nullptr);

// True if name is a temporary; stem is then what stands for its NAME (""
// for those of 1.0.0 and 1.1: ".kestrove-", eight or sixteen digits, ".tmp").
bool temporary_name(const std::filesystem::path &name, std::filesystem::path &stem);

// A leftover the cleaner kept, with why.
struct kept_leftover {
    std::filesystem::path name;
    std::string why;
};

// The one cleaner, in a folder the run holds under its lock.  Into DEST_DIR
// (in_place false) every regular file of a temporary's name goes.  In place
// only a temporary beside its NAME, of one name, owned by the run's user or
// by NAME's owner (a root run gives its temporary NAME's owner), goes, and
// only where provably the run's own: the start of NAME's conversion (cut
// short) or a file that converts to exactly NAME's bytes (put aside by an
// exchange); any other is kept, and added to kept.
void clean_folder(const held_folder &folder, bool in_place, std::vector<kept_leftover> &kept);

// The one-file run over two files this program opened, both closed here
// (no_file for either fails with result_open_output).  Returns its code;
// where the output failed, the system's reason comes first in the lines.
// read as run() gives it.
int run_open_files(platform_file input, platform_file output, std::streamoff *read = nullptr);

// run_open_files, keeping another descriptor of output open for the caller
// in kept (no_file where none can be made, which fails the run).  Returns
// its code, size the bytes written.
int convert_kept(platform_file input, platform_file output, platform_file &kept, std::uintmax_t &size,
                 std::streamoff *read = nullptr);

// Reports a temporary that could not reach the disk, for the reason why:
// result_close_output.
int not_on_disk(const std::string &why);

// The line for a root folder (who) whose file system refuses locks: another
// run at the same time is not stopped, and leftovers are kept.
void say_no_lock(const std::string &who);

// A converted file under its temporary name, open for its batch's flush.
struct converted_file {
    std::filesystem::path temporary;
    file_id id;
    std::uintmax_t size;
    platform_file file = no_file;
};

// Converts the SOURCE file at source into a new temporary in folder for
// name.  Returns 0 with result filled in (result.file open, for the caller
// to close), or the first failure's code after its lines, the temporary
// removed: result_open_input for a file that is no longer regular (never
// waited on), result_open_output without a temporary, result_close_output
// where -p's times (source_times) cannot be given or, with flush_here, the
// flush fails.
int convert_to_temporary(const std::filesystem::path &source, const held_folder &folder,
                         const std::filesystem::path &name, bool source_times, bool flush_here,
                         converted_file &result);
