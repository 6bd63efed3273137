// What kestrove-folder asks of the platform: what the console is, how
// names become text, and what a folder entry is.  folder_posix.cpp and
// folder_windows.cpp answer it; the build takes the one for its platform.
#pragma once

#include "entry.hpp"

#include <filesystem>
#include <string>

// True if standard error is a terminal (a console on Windows).
bool error_output_is_terminal();

// True if this process is the only one attached to its console: on Windows,
// a console program started from Explorer (a double click, or files dropped
// on it) gets a console of its own, which closes when it ends.  Always false
// on POSIX, where a terminal outlives the programs run in it.
bool console_is_own();

// True if the argument asks for help in the platform's own way: "/?" on
// Windows.  On POSIX "/?" is a path, and only the options ask.
bool asks_for_help(const native_char *argument);

// True if a person is there to press a key before the console closes: the
// console is this process's own (console_is_own) and standard input is that
// console, not a file, NUL or a pipe, as with "<nul", a scheduled task or a
// batch file's pipe.  Always false on POSIX.
bool person_at_console();

// The path as UTF-8 text with "/" between its parts.  POSIX names are bytes
// and come back as they are; Windows names are UTF-16, converted without
// failing (a lone surrogate becomes U+FFFD).
std::string utf8_name(const std::filesystem::path &name);

// Writes UTF-8 text to standard output.  A Windows console is given the
// characters themselves, whatever its code page; a file or a pipe, and
// every POSIX output, gets the bytes.
void write_output(const std::string &text);

// True if the folder entry is a link to a folder rather than a folder:
// on Windows a reparse point (a symbolic link or a junction), which the
// standard library lists as a plain folder; on POSIX a symbolic link.
bool names_folder_link(const std::filesystem::path &entry);
