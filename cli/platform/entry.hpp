// Where a program's arguments come from, on each platform.
//
// Windows holds the command line as UTF-16, and its narrow argv is that
// text in the ANSI code page, with "?" for every character outside it, so
// the programs take the wide argv (wmain, linked with -municode).  On POSIX
// the bytes of each argument are the name, with no conversion.  Either way
// each argument is a string of the platform's own path characters, which
// becomes a std::filesystem::path as it is.
#pragma once

#include "kestrove.h"

#include <cstddef>
#include <filesystem>

using native_char = std::filesystem::path::value_type;

// The program's own entry, called by the platform's main or wmain with the
// arguments as the platform holds them.  Each program defines it.
int program_main(int argc, native_char *argv[]);

// The library's run on two paths (kestrove_run, include/kestrove.h) for two
// arguments as the platform holds them: on Windows the wide ones
// (kestrove_run_w), on POSIX the bytes.
int run_arguments(const native_char *source, const native_char *dest, void *work,
                  std::size_t work_size, kestrove_line_fn lines, void *context);
