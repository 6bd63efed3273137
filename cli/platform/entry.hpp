// Where a program's arguments come from.  Windows holds the command line
// as UTF-16, and its narrow argv has "?" for every character outside the
// ANSI code page, so the programs take the wide argv (wmain, -municode); on
// POSIX each argument's bytes are the name.  Either way an argument becomes
// a std::filesystem::path as it is.
#pragma once

#include "kestrove.h"

#include <cstddef>
#include <filesystem>

using native_char = std::filesystem::path::value_type;

// The program's own entry, called by the platform's main or wmain.
int program_main(int argc, native_char *argv[]);

// kestrove_run (include/kestrove.h) on two arguments as the platform holds
// them: kestrove_run_w on Windows, the bytes on POSIX.
int run_arguments(const native_char *source, const native_char *dest, void *work,
                  std::size_t work_size, kestrove_line_fn lines, void *context);
