// What kestrove-folder asks of the platform: the console, names as text,
// and the folders and files of a run.  folder_posix.cpp and
// folder_windows.cpp answer it; the build takes the one for its platform.
//
// A held folder (held.hpp) is on POSIX a descriptor, and every call beneath
// it is relative to it; on Windows a handle that shares reading and writing
// but not deletion, so that the folder cannot be renamed, replaced or
// removed while it is held.
#pragma once

#include "entry.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// True if standard error is a terminal (a console on Windows).
bool error_output_is_terminal();

// Windows only, false on POSIX: the process is the only one on its console
// (started from Explorer: the console closes when it ends); the argument is
// "/?"; the console is its own and is standard input (not a file, NUL or a
// pipe), so a person can press a key before it closes.
bool console_is_own();
bool asks_for_help(const native_char *argument);
bool person_at_console();

// The path as UTF-8 with "/" between its parts: POSIX bytes as they are,
// Windows UTF-16 without failing (a lone surrogate becomes U+FFFD).
std::string utf8_name(const std::filesystem::path &name);

// Writes UTF-8 text to standard output; a Windows console gets the
// characters whatever its code page, anything else the bytes.
void write_output(const std::string &text);

// The system's words for the thread's last failure ("Too many open files").
std::string last_error_text();

// forget_write_failure clears the thread's C library failure (errno);
// write_failure_text gives the system's words for one since then ("No space
// left on device"), or "".
void forget_write_failure();
std::string write_failure_text();

// A C runtime descriptor (on Windows, made from the file's handle).
using platform_file = int;
constexpr platform_file no_file = -1;

// Device and inode on POSIX, volume serial number and file index on
// Windows: one identity is one file or folder, whatever leads there (but
// see folder_key for mirrors).
struct file_id {
    unsigned long long device;
    unsigned long long inode;
};

inline bool operator<(const file_id &a, const file_id &b)
{
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

inline bool operator==(const file_id &a, const file_id &b)
{
    return a.device == b.device && a.inode == b.inode;
}

// A folder's identity and what a FUSE mirror (bindfs) passes through on a
// device of its own: the inode number, size and modification time.
struct folder_key {
    file_id id;
    std::uintmax_t size;   // POSIX: st_size; Windows: 0
    long long modified;    // in the platform's own units
};

// By inode number alone, the part both ways of meeting share.
inline bool operator<(const folder_key &a, const folder_key &b)
{
    return a.id.inode < b.id.inode;
}

// True if the keys may be one folder: one identity, or on two devices one
// inode number, size and modification time.  A true copy that matches is
// over-refused; a mirror that renumbers inodes (sshfs, rclone) is not seen.
inline bool same_folder(const folder_key &a, const folder_key &b)
{
    return a.id == b.id || (a.id.inode == b.id.inode && a.size == b.size && a.modified == b.modified);
}

// True if one of keys (sorted) is the same folder as key.
bool one_of(const std::vector<folder_key> &keys, const folder_key &key);

// The key of the folder at path, links followed (SOURCE's folders, only
// read); false if it is missing or not a folder.
bool folder_key_at(const std::filesystem::path &path, folder_key &key);

// A folder the run holds open.  Windows also holds each folder above it up
// to the root (above), and names what lies beneath it by path.
struct held_folder {
    std::intptr_t handle = -1;
    file_id id{};
    unsigned long long mount = 0; // Linux: statx's mount ID, 0 where unknown
    std::uintmax_t size = 0;      // as folder_key's, when it was held
    long long modified = 0;
    std::filesystem::path path;
    std::vector<std::intptr_t> above;
};

inline folder_key key_of(const held_folder &folder)
{
    return folder_key{folder.id, folder.size, folder.modified};
}

// True if both are on one device (Windows: volume serial number) and, where
// both are known, one mount ID: a bind mount differs in the mount ID alone,
// a FUSE mirror or a btrfs subvolume in the device.
bool one_mount(const held_folder &a, const held_folder &b);

// False if the folder is append-only or immutable (FS_IOC_GETFLAGS), so
// nothing in it can be renamed or removed; true where there are no such
// flags, and on Windows.
bool takes_renames(const held_folder &folder);

enum reach_result { reached, reach_missing, reach_link, reach_not_folder, reach_failed };

// Holds the folder at path, links followed (DEST_DIR, as the user named it).
reach_result hold_folder(const std::filesystem::path &path, held_folder &folder);

// Holds the folder name inside parent, never through a link.
reach_result hold_child(const held_folder &parent, const std::filesystem::path &name,
                        held_folder &child);

// Makes the folder name inside parent: POSIX with the permission bits less
// the umask, Windows with its inherited security.
bool make_child(const held_folder &parent, const std::filesystem::path &name, unsigned permissions);

// The permission bits of the folder at path, links followed; 0700 if they
// cannot be read; 0777 on Windows.
unsigned permissions_of(const std::filesystem::path &path);

// Removes the folder name inside parent if it is empty.
void remove_empty_child(const held_folder &parent, const std::filesystem::path &name);

void release_folder(held_folder &folder);

// The names the folder lists, "." and ".." aside; false if not listed whole.
bool list_names(const held_folder &folder, std::vector<std::filesystem::path> &names);

enum entry_type { entry_missing, entry_file, entry_folder, entry_link, entry_other, entry_unknown };

// Access and modification times, in the platform's own units.
struct file_times {
    long long accessed;
    long long modified;
};

constexpr unsigned long long unknown_owner = ~0ULL;

// A file as the run read it, which a replacement is checked against.
struct file_state {
    file_id id;
    std::uintmax_t size;
    unsigned long long names; // its hard links
    file_times times;
    bool read_only;           // POSIX: no write bit for anyone; Windows: the attribute
    bool owned;               // by the run's (POSIX: effective) user
    unsigned long long owner; // POSIX: the user ID; Windows: unknown_owner
    unsigned permissions;     // POSIX: the mode's permission bits; Windows: 0
    long long changed;        // POSIX: the change time in ns; Windows: 0
};

// The state of an open file; false if it cannot be told.
bool state_of(platform_file file, file_state &state);

// What name inside folder is, a link not followed (entry_missing,
// entry_unknown, or its type), and its state.
entry_type entry_in(const held_folder &folder, const std::filesystem::path &name,
                    file_state &state);

enum create_result { created, name_taken, create_failed };

// The one call that makes a file: name inside folder, read-write, only if
// no entry of that name exists (no link followed, not even a dangling one),
// its identity in id.  Its owner's alone (POSIX 0600; Windows shared with
// no one, hidden, its handle allowed to set its security) until
// keep_metadata gives it its own, so the bytes of a private file never pass
// through a file others may open.  Given like (a result's SOURCE): like's
// permission bits less the umask, as cp gives them (Windows: not hidden,
// the folder's inherited security).
create_result create_in(const held_folder &folder, const std::filesystem::path &name,
                        platform_file &file, file_id &id, const file_state *like = nullptr);

enum rename_result { renamed, rename_taken, rename_cannot_refuse, rename_failed };

// Renames from to to inside folder; a link at to is replaced, never
// followed.  With replace false an existing to is rename_taken, or
// rename_cannot_refuse (nothing renamed) where the file system cannot
// refuse.
rename_result rename_in(const held_folder &folder, const std::filesystem::path &from,
                        const std::filesystem::path &to, bool replace);

// Removes the file name inside folder (a link itself, never its target).
bool remove_in(const held_folder &folder, const std::filesystem::path &name);

// For -p: from now on open_listed_file and open_in keep each file's access
// time where the system allows it (O_NOATIME, for its owner or root), never
// by setting it back, which would change the change time.
void keep_access_times();

// Opens a listed SOURCE file for reading, links followed; no_file if it is
// missing, unreadable or not a regular file (a FIFO is refused without
// waiting for a writer).
platform_file open_listed_file(const std::filesystem::path &path);

// Opens the regular file name inside folder for reading, never through a
// link or waiting on a FIFO; no_file if there is none.
platform_file open_in(const held_folder &folder, const std::filesystem::path &name);

// Reads up to size bytes from the start of file; how many it read.
std::size_t read_start(platform_file file, char *bytes, std::size_t size);

// Replaces the whole content of file with bytes.
bool write_whole(platform_file file, const std::string &bytes);

// Closes a file no stream buffer took over; true for no_file, false where
// the close reports a late write error (a network file system).
bool close_file(platform_file file);

// Fills bytes with values no other process can predict.
void random_bytes(unsigned char *bytes, std::size_t count);
