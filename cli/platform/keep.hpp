// What kestrove-folder asks of the platform to replace a file where it lives
// (--in-place), to give a result SOURCE's times (-p), to flush, and to lock
// a folder.  keep_posix.cpp and keep_windows.cpp answer it.
#pragma once

#include "folder.hpp"

#include <cstdint>
#include <filesystem>

// A second descriptor of file, closed on its own; no_file if none.
platform_file another_descriptor(platform_file file);

// A new empty file of this process alone, in no folder (Linux: memfd_create;
// Windows: in the user's temporary folder, deleted on its last close), where
// a conversion is measured before anything is made beside its file; no_file
// where there is none.
platform_file scratch_file();

// Writes the first size bytes of from at to's position; false on failure.
bool copy_start(platform_file from, platform_file to, std::uintmax_t size);

enum keep_result { kept, keep_owner_failed, keep_attributes_failed, keep_not_kept };

// Gives copy, a new file, what original keeps beyond its bytes: POSIX its
// owner and group, then its mode, then its extended attributes (the ACL
// among them); Windows its security descriptor, its attributes (hidden,
// system, archive, not indexed) and its named streams.  Names are inside
// folder.  keep_owner_failed for the owner, group, mode, ACL or security
// descriptor, keep_attributes_failed for the rest.  POSIX reads each back:
// keep_not_kept where the file system took a call without doing it.
keep_result keep_metadata(const held_folder &folder, platform_file original,
                          const std::filesystem::path &original_name, platform_file copy,
                          const std::filesystem::path &copy_name);

// Gives file the access and modification times given.
bool give_times(platform_file file, const file_times &times);

// Windows: gives file from's creation time; nothing to do on POSIX.
bool give_creation_time(platform_file file, platform_file from);

// Writes the file's bytes and metadata to the disk (fsync, FlushFileBuffers).
bool flush_file(platform_file file);

// True where one syncfs writes every file of the folder's file system to the
// disk and reports their write errors: Linux 5.8 or later, not FUSE nor a
// network file system.  False on Windows.
bool whole_flush_trusted(const held_folder &folder);

// Flushes the folder's whole file system in one call (syncfs).
bool flush_file_system(const held_folder &folder);

// How many more descriptors the process may open now (ulimit -n less those
// open; on Windows what the C runtime allows).
std::size_t descriptors_to_spare();

// Makes room for count more descriptors at once, while the process has one
// thread: on Linux a descriptor table that grows while threads share it
// waits for every processor each time it doubles (tens of milliseconds in
// all).  Nothing to do on Windows.
void make_room_for_descriptors(std::size_t count);

// Writes the folder's entries to the disk, so that a rename in it outlives
// a power cut; nothing to do on Windows, where replace_in writes through.
bool flush_folder(const held_folder &folder);

// Renames from over to inside folder in one step that leaves either name's
// file whole at every instant: renameat; Windows MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (ReplaceFileW is not
// one step: one of its documented failures leaves neither file).
bool replace_in(const held_folder &folder, const std::filesystem::path &from,
                const std::filesystem::path &to);

enum exchange_result { exchanged, exchange_unsupported, exchange_failed };

// Swaps the entries a and b inside folder in one step (RENAME_EXCHANGE);
// exchange_unsupported, nothing done, where there is none (FAT, some FUSE,
// Windows).
exchange_result exchange_in(const held_folder &folder, const std::filesystem::path &a,
                            const std::filesystem::path &b);

// Why the thread's last call failed: denied (no permission, a read-only
// file system), out of room, or anything else.
enum failure_kind { failure_denied, failure_full, failure_other };
failure_kind last_failure();

// One run at a time on a folder (DEST_DIR, or SOURCE_DIR in place), a lock
// the system releases when the run ends or dies.  POSIX: flock on the
// folder's own descriptor and, where the folder takes renames, the entry
// lock_entry_name made only if absent, flocked, holding the boot id, the
// process id and its start time.  A file system that gives each spelling
// its own inode (exFAT through FUSE) gives each its own flock, but the
// entry is one, which another spelling's exclusive create meets.  An entry
// is live while flocked or while its process, with that start time, runs in
// this boot; a stale one (a killed run's) is replaced.  Windows: a named
// mutex keyed by volume serial number and file ID, and the same entry,
// locked by LockFileEx.
struct folder_lock {
    std::intptr_t handle = -1; // the folder's own descriptor, or the mutex
    std::intptr_t entry = -1;  // the entry, if this run made or locked it
    std::filesystem::path entry_path; // Windows: where it is
};

extern const char lock_entry_name[];

enum folder_lock_result { folder_locked, folder_lock_held, folder_lock_refused };

// Takes the lock without waiting: folder_lock_held if another run holds it,
// folder_lock_refused where the file system refuses locks.
folder_lock_result lock_folder(const held_folder &folder, folder_lock &lock);

// True if another process holds the folder's lock.
bool folder_locked_by_another(const held_folder &folder);

// Releases the lock, removing its entry.
void release_lock(folder_lock &lock);

// Calls stop (which may only set a flag) on Ctrl-C and SIGTERM (Windows
// also Ctrl-Break and the console closing), and ignores SIGXFSZ, so that a
// file size limit fails the write that meets it, not the run.
void catch_stop_signals(void (*stop)(int));

// Ends the process as the stop signal would have, once the run has taken
// back what it made.
[[noreturn]] void end_by_signal(int signal);
