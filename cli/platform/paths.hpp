// How both programs hand a path to the system, and what kestrove-folder
// does with a path's text.  A path is absolute from its root: "/" on POSIX;
// on Windows a drive (C:\), a share (\\server\share\) or either in its
// \\?\ form, never a folder of the current drive (which is what the mingw-w64
// C++ library makes of \\server\share\out and \\?\C:\).
#pragma once

#include <filesystem>

// The spelling to open, list or make path by, for the system only (a user
// sees the names given).  Windows refuses paths of 260 characters or more
// unless spelled \\?\C:\... or \\?\UNC\server\share\...: a path whose
// absolute form is that long (248 for a folder made) comes back absolute in
// that form, shorter ones as they are.  On POSIX the path as it is.
std::filesystem::path long_form(const std::filesystem::path &path);

// The folder that holds path, as spelled; empty at a root or for a relative
// path of one part.
std::filesystem::path parent_folder(const std::filesystem::path &path);

// The path with ".", "..", doubled separators and (Windows) "/" resolved as
// text, its root kept as spelled.
std::filesystem::path normal_form(const std::filesystem::path &path);

// The folder at path, links, "." and ".." resolved, its root a drive or a
// share, never in the \\?\ form; empty if missing, unreachable or no folder.
std::filesystem::path resolved_folder_path(const std::filesystem::path &path);

// The path, absolute, with links in its existing part resolved.
std::filesystem::path absolute_path(const std::filesystem::path &path);

// The network share that path lies on (\\server\share, as spelled) if it
// cannot be reached; empty otherwise, and always on POSIX.
std::filesystem::path unreachable_share(const std::filesystem::path &path);

// Windows only, for its platform files: the root that begins path, as
// spelled, with the separator after it if any (empty for a relative path),
// and whether that root is a network share.
std::filesystem::path path_root(const std::filesystem::path &path);
bool on_share(const std::filesystem::path &path);
