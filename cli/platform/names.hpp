// Two names of one file, and letter case, as the platform tells them.
// names_posix.cpp and names_windows.cpp answer it.
#pragma once

#include <filesystem>

// True if source and dest are two names of one existing file, so that
// opening dest for writing would empty source before it is read.  Both are
// opened for this alone, links followed, nothing created: a missing dest
// names nothing.  One identity (device and inode; on Windows the volume
// serial number and file index, whatever drive letter, subst, UNC or long
// spelling leads there) is one file.  Where the file system gives each
// spelling of a name an identity of its own (exFAT through FUSE folds
// letter case so), a dest on source's device with source's size and
// modification time whose own name its folder does not list, once links,
// "." and ".." are resolved, was found by folding: one file too.  On
// POSIX, across devices, one inode number, size and modification time to
// the nanosecond are one file as well: a FUSE mirror (bindfs) passes all
// three through, so a true copy that matches them is refused too.  Mirrors
// that number inodes of their own (sshfs, rclone) cannot be told.  A dest
// typed in another letter case than its folder lists is then refused even
// where it is another file; source is never emptied.
bool names_one_file(const std::filesystem::path &source, const std::filesystem::path &dest);

// True if standard output is source's file (by the identity above, without
// the folding: standard output has no name), so that a line printed would
// be written into SOURCE.  Standard output itself is left as it is, so
// that a DEST that names it is still found to be SOURCE.
bool standard_output_is(const std::filesystem::path &source);

// The name upper-cased character by character, as exFAT and NTFS compare
// names (on POSIX by the C library's mapping for all of Unicode where its
// C.UTF-8 locale is there, else ASCII alone).  Bytes that are not UTF-8
// stay as they are.
std::filesystem::path::string_type folded_name(const std::filesystem::path &name);
