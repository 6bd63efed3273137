// What differs between Windows and POSIX, in this one place: where the
// arguments come from, and what the console is.
//
// Windows holds the command line as UTF-16, and its narrow argv is that
// text in the ANSI code page, with "?" for every character outside it, so
// the programs take the wide argv (wmain, linked with -municode).  On POSIX
// the bytes of each argument are the name, with no conversion.  Either way
// each argument is a string of the platform's own path characters, which
// becomes a std::filesystem::path as it is.
#pragma once

#include <filesystem>

using native_char = std::filesystem::path::value_type;

// The program's own entry, called by the platform's main or wmain with the
// arguments as the platform holds them.  Each program defines it.
int program_main(int argc, native_char *argv[]);

// True if standard error is a terminal (a console on Windows).
bool error_output_is_terminal();

// True if this process is the only one attached to its console: on Windows,
// a console program started from Explorer (a double click, or files dropped
// on it) gets a console of its own, which closes when it ends.  Always false
// on POSIX, where a terminal outlives the programs run in it.
bool console_is_own();
