// kestrove-folder's folder arguments on POSIX; what they are is in
// arguments.hpp.
#include "arguments.hpp"

std::vector<std::filesystem::path> folder_arguments(const native_char *argument)
{
    return {std::filesystem::path(argument)};
}
