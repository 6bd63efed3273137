// How names compare where the file system may fold letter case.  Both
// programs use it; names_posix.cpp and names_windows.cpp answer it.
#pragma once

#include <filesystem>

// True if the two names (file names, or whole paths compared part by part
// as text) are equal ignoring letter case, as far as the platform's own
// case mapping goes: ASCII and beyond (Этюд and этюд).  Names that are not
// valid text compare byte for byte where they are not.
bool equal_ignoring_case(const std::filesystem::path &a, const std::filesystem::path &b);

// The name with letter case folded as equal_ignoring_case folds it: two
// names are equal ignoring case exactly when their folded forms are equal.
std::filesystem::path::string_type folded_name(const std::filesystem::path &name);
