// kestrove-folder: one file converted into DEST_DIR, never half made.
//
// The result is written under a temporary name in the folder that is to
// hold it, ".kestrove-NNNNNNNN.tmp" (eight hexadecimal digits, the file's
// place in the run), and renamed over its own name only once the whole
// conversion and the close have succeeded.  A failed file therefore leaves
// nothing under its name, an earlier good result under that name stays,
// and a run that is killed leaves at most such temporary files, which the
// next run into that folder removes.  No other name is ever removed.
#pragma once

#include "../run.hpp"

#include <cstdint>
#include <filesystem>

// True if name (a file name) is one of this program's temporary names.
bool temporary_name(const std::filesystem::path &name);

// Removes the temporary files that an interrupted run left in folder.
// Returns how many it removed.
int remove_temporary_files(const std::filesystem::path &folder);

// Converts source into dest through the temporary name for index, in
// dest's folder, which must exist (a missing one fails as the one-file run
// fails to open its output there).  Returns 0 and the result's size in
// converted_size, or the code of the first failure after its error lines:
// those of the one-file run, or -4 and "error: failed to rename output
// file" if the finished result cannot take its name.
int convert_into(const std::filesystem::path &source, const std::filesystem::path &dest,
                 unsigned long index, stream_buffers &buffers, std::uintmax_t &converted_size);
