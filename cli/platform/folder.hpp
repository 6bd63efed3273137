// What kestrove-folder asks of the platform: what the console is, how
// names become text, and the folders and files of a run, reached and made
// the safe way.  folder_posix.cpp and folder_windows.cpp answer it; the
// build takes the one for its platform.
//
// DEST is written only through folders the run holds open: the part of
// DEST_DIR that exists is opened once, and every folder below it (the
// rest of DEST_DIR too) is reached or made from the held folder above it,
// one name at a time, never through a link.  On POSIX a held
// folder is a directory descriptor and every call is relative to it
// (openat, mkdirat, renameat); on Windows it is a handle that shares
// reading and writing but not deletion, so that while it is held the
// folder cannot be renamed, replaced or removed, and the calls beneath it
// take paths.  What another process does to the names meanwhile changes
// nothing: a folder is either reached as the one the run made or held, or
// not at all.
#pragma once

#include "entry.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// The system's own words for why the calling thread's last call failed
// ("Too many open files"), for the lines that report it.
std::string last_error_text();

// Forgets the calling thread's last failure of a C library call (errno),
// so that write_failure_text tells only of those after it.
void forget_write_failure();

// The system's words for the last failure of a C library call of this
// thread since forget_write_failure ("No space left on device", "File too
// large"), or "" if none failed.
std::string write_failure_text();

// A file the platform opened: a C runtime descriptor (on Windows, one
// made from the file's handle).
using platform_file = int;
constexpr platform_file no_file = -1;

// An identity: device and inode on POSIX, volume serial number and file
// index on Windows.  Two names with one identity are one file or folder,
// whatever links, mounts or spellings lead there (but see folder_key, and
// the marker in dest.hpp, for file systems where they do not tell).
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

// What a folder is known by: its identity, and what a mirror of it passes
// through (a FUSE mirror such as bindfs shows the inode number, size and
// modification time of the folder it mirrors, on a device of its own).
struct folder_key {
    file_id id;
    std::uintmax_t size;   // POSIX: st_size; Windows: 0
    long long modified;    // in the platform's own units
};

// Keys are sorted by inode number alone, the part both ways of meeting share.
inline bool operator<(const folder_key &a, const folder_key &b)
{
    return a.id.inode < b.id.inode;
}

// True if the two keys may be one folder: one identity, or, on two
// devices, one inode number, size and modification time.  A true copy on
// another device with the same three is taken for the folder too: an
// over-refusal, never a folder written twice.  A mirror that renumbers
// inodes (sshfs, rclone) is not seen here.
inline bool same_folder(const folder_key &a, const folder_key &b)
{
    return a.id == b.id || (a.id.inode == b.id.inode && a.size == b.size && a.modified == b.modified);
}

// True if one of keys (sorted) is the same folder as key.
bool one_of(const std::vector<folder_key> &keys, const folder_key &key);

// The key of the folder at path, following links; false if there is none
// or it is not a folder.  For SOURCE's folders, which are only read.
bool folder_key_at(const std::filesystem::path &path, folder_key &key);

// A folder the run holds open.  Windows also holds every folder above
// DEST_DIR up to the volume's root (above), and names what lies beneath a
// held folder by its path.
struct held_folder {
    std::intptr_t handle = -1;
    file_id id{};
    unsigned long long mount = 0; // Linux: statx's mount ID where the kernel gives one, else 0
    std::uintmax_t size = 0;      // as folder_key's, when it was held
    long long modified = 0;
    std::filesystem::path path;
    std::vector<std::intptr_t> above;
};

inline folder_key key_of(const held_folder &folder)
{
    return folder_key{folder.id, folder.size, folder.modified};
}

// True if the two held folders are on one file system and one mount: one
// device (on Windows one volume serial number, whether or not the folder
// is known by its final path), and one mount ID where both are known.  A
// bind mount of the same file system differs in its mount ID alone; a
// FUSE mirror or a btrfs subvolume in its device.
bool one_mount(const held_folder &a, const held_folder &b);

// False if the folder's flags (FS_IOC_GETFLAGS) make it append-only or
// immutable, so that no entry in it can be renamed or removed; true where
// the file system has no such flags, and on Windows.
bool takes_renames(const held_folder &folder);

enum reach_result { reached, reach_missing, reach_link, reach_not_folder, reach_failed };

// Holds the folder at path, links in the path followed (the user named
// it): for DEST_DIR itself.
reach_result hold_folder(const std::filesystem::path &path, held_folder &folder);

// Holds the folder name inside parent, without following a link there.
reach_result hold_child(const held_folder &parent, const std::filesystem::path &name,
                        held_folder &child);

// Makes the folder name inside parent: on POSIX with the permission bits
// given, less the umask; on Windows with its inherited security.
bool make_child(const held_folder &parent, const std::filesystem::path &name, unsigned permissions);

// The permission bits of the folder at path, links followed (POSIX), for
// the folders made for its results; 0700 if they cannot be read, 0777 on
// Windows, where folders have no such bits.
unsigned permissions_of(const std::filesystem::path &path);

// Removes the folder name inside parent if it is empty.
void remove_empty_child(const held_folder &parent, const std::filesystem::path &name);

void release_folder(held_folder &folder);

// The names a held folder lists, "." and ".." aside; false if it cannot be
// listed whole.
bool list_names(const held_folder &folder, std::vector<std::filesystem::path> &names);

enum entry_type { entry_missing, entry_file, entry_folder, entry_link, entry_other, entry_unknown };

// A file's access and modification times, in the platform's own units.
struct file_times {
    long long accessed;
    long long modified;
};

constexpr unsigned long long unknown_owner = ~0ULL;

// What a replacement is checked against: the file as the run read it.
struct file_state {
    file_id id;
    std::uintmax_t size;
    unsigned long long names; // hard links to it (1 for a file of one name)
    file_times times;
    bool regular;             // a regular file, not a link or a folder
    bool read_only;           // POSIX: no write bit in its mode, for anyone;
                              // Windows: the read-only attribute
    bool owned;               // by the user the run is (POSIX: its effective
                              // user; Windows: the owner is the run's user)
    unsigned long long owner; // POSIX: the owner's user ID; Windows: unknown_owner
    unsigned permissions;     // POSIX: the mode's permission bits; Windows: 0
    long long changed;        // POSIX: the change time in ns (a chmod, a
                              // chown, a new name, a write); Windows: 0
};

// The state of an open file.  False if it cannot be told.
bool state_of(platform_file file, file_state &state);

// What name inside folder itself is (entry_missing, entry_unknown, or its
// type), never following a link (a link is not regular), and its state.
entry_type entry_in(const held_folder &folder, const std::filesystem::path &name,
                    file_state &state);

enum create_result { created, name_taken, create_failed };

// Creates the file name inside folder for reading and writing, only if no
// entry of that name exists (no link is followed, not even a dangling
// one), readable and writable by its owner alone (POSIX 0600; on Windows
// shared with no one, hidden, its handle also allowed to set its
// security) until keep_metadata gives it its own: the bytes of a file no
// one else may read never pass through a file others may open.  Given
// like (a result's SOURCE), it gets like's permission bits instead, less
// the umask, as cp gives them (on Windows: not hidden, its folder's
// inherited security).  id is its identity.  The one call that makes a
// file.
create_result create_in(const held_folder &folder, const std::filesystem::path &name,
                        platform_file &file, file_id &id, const file_state *like = nullptr);

enum rename_result { renamed, rename_taken, rename_cannot_refuse, rename_failed };

// Renames from to to, both inside folder.  replace false refuses a name
// that exists (rename_taken), where the file system can refuse
// (rename_cannot_refuse where it cannot: nothing was renamed).  A link
// under to is replaced, never followed.
rename_result rename_in(const held_folder &folder, const std::filesystem::path &from,
                        const std::filesystem::path &to, bool replace);

// Removes the file name inside folder (a link itself, never its target).
bool remove_in(const held_folder &folder, const std::filesystem::path &name);

// From now on, open_listed_file and open_in leave the access time of each
// file they open as it was, where the system allows it: O_NOATIME, for the
// file's owner or root.  Anyone else's reads, and those on Windows, may
// set it, as any read does.  For -p; never by setting the time back,
// which would change the change time.
void keep_access_times();

// Opens a listed SOURCE file for reading: no_file if it is missing,
// unreadable, or no longer a regular file (a FIFO or a device is refused
// without waiting for a writer, and a link is followed as ever).
platform_file open_listed_file(const std::filesystem::path &path);

// Opens the regular file name inside folder for reading, without following
// a link or waiting on a FIFO; no_file if there is none.
platform_file open_in(const held_folder &folder, const std::filesystem::path &name);

// Reads up to size bytes from the start of file; how many it read.
std::size_t read_start(platform_file file, char *bytes, std::size_t size);

// Replaces the whole content of file with the bytes given.
bool write_whole(platform_file file, const std::string &bytes);

// Closes a file that no stream buffer took over.  Both platforms' files are
// C library descriptors, which libstdc++ (on Linux as in mingw-w64) wraps
// in a stream buffer (write.cpp).  False if the close failed (where a
// network file system reports a late write error); true for no_file.
bool close_file(platform_file file);

// Fills bytes with values no other process can predict.
void random_bytes(unsigned char *bytes, std::size_t count);
