// What kestrove-folder asks of the platform to replace a file where it
// lives (--in-place) and to give a result its SOURCE's times (-p): what a
// file is, what it keeps beyond its bytes, and how a replacement reaches
// the disk.  keep_posix.cpp and keep_windows.cpp answer it; the build takes
// the one for its platform.  Files and folders are those of folder.hpp.
#pragma once

#include "folder.hpp"

#include <cstdint>
#include <filesystem>

// A second descriptor of file, closed on its own; no_file if none.
platform_file another_descriptor(platform_file file);

enum keep_result { kept, keep_owner_failed, keep_attributes_failed, keep_not_kept };

// Gives copy, a new file, what the file original keeps beyond its bytes:
// POSIX its owner and group, then its mode, then its extended attributes,
// the ACL among them; Windows its security descriptor (owner, group,
// DACL), its attributes (hidden, system, archive, not indexed) and its
// named streams.  Names are inside folder.  kept, or which step failed,
// last_error_text telling why: keep_owner_failed for the owner, group, ACL
// or security descriptor, keep_attributes_failed for the rest.  On POSIX
// each is then read back from copy: keep_not_kept where the file system
// took a call without doing it (a FUSE mount that ignores chmod or chown).
// Windows reads nothing back.
keep_result keep_metadata(const held_folder &folder, platform_file original,
                          const std::filesystem::path &original_name, platform_file copy,
                          const std::filesystem::path &copy_name);

// Gives file the access and modification times given.  False on failure.
bool give_times(platform_file file, const file_times &times);

// Windows only: gives file the creation time of from, which a replacement
// keeps; true and nothing done on POSIX, which keeps no creation time that
// a program may set.
bool give_creation_time(platform_file file, platform_file from);

// Writes the file's bytes and metadata through to the disk (fsync,
// FlushFileBuffers).  False on failure.
bool flush_file(platform_file file);

// Writes the folder's entries through to the disk, so that a rename in it
// outlives a power cut (fsync of its descriptor); true and nothing done on
// Windows, where replace_in writes through.
bool flush_folder(const held_folder &folder);

// Renames from over to, both inside folder, as one step that leaves either
// name's file whole at every instant: renameat on POSIX, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on Windows (ReplaceFileW
// is not one step: one of its documented failures leaves neither file).
bool replace_in(const held_folder &folder, const std::filesystem::path &from,
                const std::filesystem::path &to);

enum exchange_result { exchanged, exchange_unsupported, exchange_failed };

// Swaps the entries a and b, both inside folder, in one step
// (renameat2's RENAME_EXCHANGE): each name then holds what the other did.
// exchange_unsupported, nothing done, where the kernel or the file system
// has no such step (FAT, some FUSE file systems, Windows).
exchange_result exchange_in(const held_folder &folder, const std::filesystem::path &a,
                            const std::filesystem::path &b);

// Why the last call of this thread failed: denied (no permission, a
// read-only file system), out of room, or anything else.
enum failure_kind { failure_denied, failure_full, failure_other };
failure_kind last_failure();

// The lock of one run at a time on a folder, either mode's: DEST_DIR, or
// SOURCE_DIR in place.  The system releases it when the run ends or dies.
// On POSIX it is flock on the folder's own descriptor and, where the
// folder can be written, the entry ".kestrove-lock" in it, made only if
// absent, flocked by the run and holding the boot id, the run's process id
// and its start time: a file system that gives each spelling of a folder
// an inode of its own (exFAT through FUSE) gives each a flock of its own
// too, but one entry, which the O_EXCL create of another spelling meets.
// An entry is another run's while its flock is held, or while its boot id
// is this boot's and its process, with that start time, runs; any other is
// stale (a killed run's) and replaced.  The entry is removed as the lock
// is released.  On Windows a named mutex keyed by the folder's volume
// serial number and file ID, and the same entry, locked by LockFileEx.
struct folder_lock {
    std::intptr_t handle = -1; // the folder's own descriptor, or the mutex
    std::intptr_t entry = -1;  // the open entry, if this run made or locked it
    unsigned long long entry_inode = 0;
    std::filesystem::path entry_path; // Windows: where it is
};

// The name of the lock entry.
extern const char lock_entry_name[];

enum folder_lock_result { folder_locked, folder_lock_held, folder_lock_refused };

// Takes the lock of folder without waiting: folder_lock_held if another
// run holds it, folder_lock_refused where the file system refuses locks.
folder_lock_result lock_folder(const held_folder &folder, folder_lock &lock);

// True if another process holds the lock of the folder.
bool folder_locked_by_another(const held_folder &folder);

// Releases the lock, removing its entry.
void release_lock(folder_lock &lock);

// Calls stop (which may only set a flag) on Ctrl-C and SIGTERM (Windows:
// Ctrl-C, Ctrl-Break, the console closing), and ignores SIGXFSZ, so that a
// file size limit fails the write that meets it, not the run.
void catch_stop_signals(void (*stop)(int));

// Ends the process as the stop signal would have, once the run has taken
// back what it made: the shell sees the signal.
[[noreturn]] void end_by_signal(int signal);
