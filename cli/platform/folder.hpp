// What kestrove-folder asks of the platform: what the console is, how
// names become text, and what a folder entry is.  folder_posix.cpp and
// folder_windows.cpp answer it; the build takes the one for its platform.
#pragma once

#include "entry.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

// True if standard error is a terminal (a console on Windows).
bool error_output_is_terminal();

// True if this process is the only one attached to its console: on Windows,
// a console program started from Explorer (a double click, or files dropped
// on it) gets a console of its own, which closes when it ends.  Always false
// on POSIX, where a terminal outlives the programs run in it.
bool console_is_own();

// True if the argument asks for help in the platform's own way: "/?" on
// Windows.  On POSIX "/?" is a path, and only the options ask.
bool asks_for_help(const native_char *argument);

// True if a person is there to press a key before the console closes: the
// console is this process's own (console_is_own) and standard input is that
// console, not a file, NUL or a pipe, as with "<nul", a scheduled task or a
// batch file's pipe.  Always false on POSIX.
bool person_at_console();

// The path as UTF-8 text with "/" between its parts.  POSIX names are bytes
// and come back as they are; Windows names are UTF-16, converted without
// failing (a lone surrogate becomes U+FFFD).
std::string utf8_name(const std::filesystem::path &name);

// Writes UTF-8 text to standard output.  A Windows console is given the
// characters themselves, whatever its code page; a file or a pipe, and
// every POSIX output, gets the bytes.
void write_output(const std::string &text);

// The files and folders of a run, opened and made the safe way: nothing is
// opened through a link, nothing is created under a name that exists, and
// nothing that is not a plain file is read.

// A file the platform opened: a C runtime descriptor (on Windows, one
// made from the file's handle).
using platform_file = int;
constexpr platform_file no_file = -1;

// A folder's identity: device and inode on POSIX, volume serial number and
// file index on Windows.  Two names with one identity are one folder,
// whatever links, mounts or spellings lead there.
struct folder_id {
    unsigned long long device;
    unsigned long long inode;
};

inline bool operator<(const folder_id &a, const folder_id &b)
{
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

// The identity of the folder at path, following links; false if there is
// none or it is not a folder.
bool folder_identity(const std::filesystem::path &path, folder_id &id);

enum entry_type { entry_missing, entry_file, entry_folder, entry_link, entry_other, entry_unknown };

// What path itself is, without following it: a regular file, a folder, a
// link (on Windows any reparse point: a symbolic link or a junction), or
// something else (a FIFO, a device).
entry_type entry_type_of(const std::filesystem::path &path);

// Makes the folder path (one level), with the modes a folder gets by
// default.  True if it made it.
bool make_folder(const std::filesystem::path &path);

// Removes the folder path if it is empty.
void remove_empty_folder(const std::filesystem::path &path);

// Fills bytes with values no other process can predict.
void random_bytes(unsigned char *bytes, std::size_t count);

enum create_result { created, name_taken, create_failed };

// Creates the file path for writing, only if no entry of that name exists
// (no link is followed, not even a dangling one), with the mode a new file
// gets by default (0666 less the umask on POSIX).  hidden: hidden on
// Windows.  file is the open file on success.
create_result create_new_file(const std::filesystem::path &path, bool hidden,
                              platform_file &file);

// Opens a listed SOURCE file for reading: no_file if it is missing,
// unreadable, or no longer a regular file (a FIFO or a device is refused
// without waiting for a writer, and a link is followed as ever).
platform_file open_listed_file(const std::filesystem::path &path);

// Closes a file that no stream buffer took over.  Both platforms' files are
// C library descriptors, which libstdc++ (on Linux as in mingw-w64) wraps
// in a stream buffer (write.cpp).
void close_file(platform_file file);

enum lock_result { lock_taken, lock_held, lock_unsupported, lock_failed };

// Opens the marker file path, making it if missing (made tells which),
// without following a link, and takes an exclusive lock on it without
// waiting, which the system releases when the process ends.  file is the
// open marker unless the result is lock_failed (it cannot be opened, or is
// not a plain file).
lock_result lock_marker(const std::filesystem::path &path, platform_file &file, bool &made);
