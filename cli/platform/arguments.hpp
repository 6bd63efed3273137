// Where kestrove-folder's arguments come from.
#pragma once

#include "entry.hpp"

#include <string>
#include <vector>

// The arguments, the program's name first, and argv pointing into them.
struct program_arguments {
    std::vector<std::basic_string<native_char>> texts;
    std::vector<native_char *> argv;
};

// POSIX: argv as it is.  Windows: GetCommandLineW split by the program's
// own rule (cli/command_line.hpp), not the C runtime's, under which
// "C:\Music\More\" "C:\Music\Live Songs" names other folders.
void read_arguments(int argc, native_char *argv[], program_arguments &arguments);

// Points argv at each of texts, once they are filled.
inline void point_into(program_arguments &arguments)
{
    arguments.argv.clear();
    for (std::basic_string<native_char> &text : arguments.texts)
        arguments.argv.push_back(&text[0]);
}
