// The version line; the numbers are the project's, given by the build.
#include "version.hpp"

#include <cstdio>

void print_version(const char *program)
{
    std::printf("%s version %d.%d.%d\n", program, KESTROVE_VERSION_MAJOR,
                KESTROVE_VERSION_MINOR, KESTROVE_VERSION_PATCH);
}
