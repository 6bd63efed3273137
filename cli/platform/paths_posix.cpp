// How a path goes to the system on POSIX; what it is for is in paths.hpp.
#include "paths.hpp"

#include <sys/stat.h>

std::filesystem::path long_form(const std::filesystem::path &path)
{
    return path;
}

bool same_existing_file(const std::filesystem::path &a, const std::filesystem::path &b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
