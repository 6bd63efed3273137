// kestrove-folder's arguments on Windows; what they are is in
// arguments.hpp.
#include "arguments.hpp"

#include "../command_line.hpp"

#include <windows.h>

void read_arguments(int, native_char *[], program_arguments &arguments)
{
    arguments.texts = command_line_arguments(GetCommandLineW());
    point_into(arguments);
}
