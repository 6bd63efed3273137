// How kestrove-folder reads a folder argument, on each platform.
#pragma once

#include "entry.hpp"

#include <filesystem>
#include <vector>

// The folders that one argument names: one, or several; never none.
//
// On POSIX, the argument as it is.  On Windows, the C runtime splits the
// command line by Windows' own rule, where a backslash before a double
// quote makes it a plain character: "C:\Music\More\" (as Explorer's "Copy
// as path" gives a folder, and as tab completion ends one) arrives as
// C:\Music\More", and "C:\A\" "C:\B" as the one argument C:\A" C:\B.  A
// double quote cannot be part of a Windows name, so each is read as the
// backslash it came from, and one followed by spaces or tabs ends a folder:
// those two give C:\Music\More\, and C:\A\ and C:\B.  Spaces at the end
// name no folder.
std::vector<std::filesystem::path> folder_arguments(const native_char *argument);
