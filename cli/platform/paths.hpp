// How both programs hand a path to the system, on each platform.
#pragma once

#include <filesystem>

// The spelling of path to open, list or make it by, whatever its length.
//
// On Windows, a path of MAX_PATH (260) characters or more is refused by the
// system's calls, unless it is given in the form \\?\C:\... (for a network
// share \\?\UNC\server\share\...), which goes to the file system as it
// is: a path whose absolute form is that long (or nearly: a folder is made
// only below 248) comes back absolute in that form.  Shorter ones come back
// as they are, so that they keep the meaning the usual rules give them.  On
// POSIX, the path as it is.
//
// Only for the system: names shown to a user are the ones the user gave.
std::filesystem::path long_form(const std::filesystem::path &path);

// What kestrove-folder does with the text of a path.  A path is absolute
// from its root: "/" on POSIX; on Windows a drive (C:\), a network share
// (\\server\share\) or either in the \\?\ form (\\?\C:\,
// \\?\UNC\server\share\), never a folder of the current drive.  (The
// mingw-w64 C++ library takes \\server\share\out for \server\share\out,
// and \\?\C:\ for \?\C:\, on the current drive.)

// The root that begins path, as spelled, with the separator after it if
// there is one; empty for a relative path.
std::filesystem::path path_root(const std::filesystem::path &path);

// The folder that holds path, as spelled; empty at a root (or for a
// relative path of one part).
std::filesystem::path parent_folder(const std::filesystem::path &path);

// The path with "." and "..", doubled separators and (on Windows) "/"
// resolved as text, its root kept as spelled.
std::filesystem::path normal_form(const std::filesystem::path &path);

// The folder at path itself, with links, "." and ".." resolved, its root a
// drive or a share, never in the \\?\ form; empty if it is missing, cannot
// be reached or is not a folder.
std::filesystem::path resolved_folder_path(const std::filesystem::path &path);

// The path, absolute, with links in its existing part resolved, in the
// same form.
std::filesystem::path absolute_path(const std::filesystem::path &path);

// True if the path's root is a network share (\\server\share or
// \\?\UNC\server\share); always false on POSIX.
bool on_share(const std::filesystem::path &path);

// The network share that path lies on (\\server\share, as spelled) if
// that share cannot be reached; empty otherwise, and always on POSIX.
std::filesystem::path unreachable_share(const std::filesystem::path &path);
