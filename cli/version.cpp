// The version line; the numbers are the library's (include/kestrove.h),
// which the build holds to the project's.
#include "version.hpp"

#include "kestrove.h"

#include <cstdio>

void print_version(const char *program)
{
    std::printf("%s version %d.%d.%d\n", program, KESTROVE_VERSION_MAJOR,
                KESTROVE_VERSION_MINOR, KESTROVE_VERSION_PATCH);
}
