// What differs between Windows and POSIX, in this one place: where the
// arguments come from, what the console is, and how names become text.
//
// Windows holds the command line as UTF-16, and its narrow argv is that
// text in the ANSI code page, with "?" for every character outside it, so
// the programs take the wide argv (wmain, linked with -municode).  On POSIX
// the bytes of each argument are the name, with no conversion.  Either way
// each argument is a string of the platform's own path characters, which
// becomes a std::filesystem::path as it is.
#pragma once

#include <filesystem>
#include <string>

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

// Waits until a line is read from standard input (Enter pressed) or it
// ends, after asking for it on standard output: what a program does before
// the console it owns closes.
void wait_for_enter();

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
