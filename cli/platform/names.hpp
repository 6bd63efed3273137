// Two names of one file, and letter case, as the platform tells them.
#pragma once

#include <filesystem>

// True if source and dest are two names of one existing file, so that
// opening dest for writing would empty source; both looked up with links
// followed, nothing created.  One identity is one file (Windows: whatever
// drive letter, subst, UNC or long spelling leads there).  So is a dest on
// source's device with its size and modification time that its folder does
// not list under its own name: found by folding case (exFAT through FUSE
// gives each spelling an identity of its own), and so refused even where it
// is another file.  On POSIX, across devices, so is one inode number, size
// and modification time in ns: a FUSE mirror (bindfs) passes all three
// through, and a true copy that matches is refused too.  Mirrors that
// renumber inodes (sshfs, rclone) cannot be told.
bool names_one_file(const std::filesystem::path &source, const std::filesystem::path &dest);

// True if standard output is source's file (by the identity above, without
// the folding), so that a line printed would be written into SOURCE.
bool standard_output_is(const std::filesystem::path &source);

// The name upper-cased one character at a time, as exFAT and NTFS compare
// names (POSIX: by the C.UTF-8 locale where it is there, else ASCII alone);
// bytes that are not UTF-8 stay as they are.
std::filesystem::path::string_type folded_name(const std::filesystem::path &name);
