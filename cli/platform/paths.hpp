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
