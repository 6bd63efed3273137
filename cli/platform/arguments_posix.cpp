// kestrove-folder's arguments on POSIX; what they are is in arguments.hpp.
#include "arguments.hpp"

void read_arguments(int argc, native_char *argv[], program_arguments &arguments)
{
    arguments.texts.assign(argv, argv + argc);
    point_into(arguments);
}
