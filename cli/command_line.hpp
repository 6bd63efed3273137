// How kestrove-folder.exe reads its command line: the one rule it follows,
// on any Windows and under Wine, whatever C runtime it is linked with.
//
// Windows hands a program its command line as one string, and each program
// splits it.  This is the usual rule of Microsoft's C runtime, but for one
// exception that makes a quoted folder ending in a backslash what it says:
//
// - Arguments are separated by spaces and tabs outside double quotes.  A
//   double quote opens or closes a quoted part and is itself dropped; in a
//   quoted part, spaces and tabs belong to the argument.
// - 2n backslashes before a double quote give n backslashes, and the quote
//   opens or closes; 2n+1 give n backslashes and a plain double quote.
//   Backslashes before any other character stay as they are.
// - Inside a quoted part, "" is one plain double quote.
// - The exception: inside a quoted part, a double quote that follows one or
//   more backslashes and is followed by a space, a tab or the end of the
//   line closes the argument, and the backslashes stay as typed: the rule
//   above would read "C:\Music\More\" "C:\Music\Live Songs" as the one
//   argument C:\Music\More" C:\Music\Live, then Songs.  A double quote
//   cannot be part of a Windows name, so nothing that names a file is lost.
// - The program's own name, first, ends at the first space or tab outside
//   double quotes, which are dropped; a backslash in it is a backslash.
//
// kestrove.exe, whose two arguments are files, keeps the C runtime's rule.
#pragma once

#include <string>
#include <vector>

// The arguments of command line, the program's name first: never empty.
std::vector<std::wstring> command_line_arguments(const std::wstring &line);
