// How a path goes to the system on POSIX; what it is for is in paths.hpp.
#include "paths.hpp"

std::filesystem::path long_form(const std::filesystem::path &path)
{
    return path;
}
