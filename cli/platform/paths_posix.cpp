// How a path goes to the system on POSIX; what it is for is in paths.hpp.
#include "paths.hpp"

#include <system_error>

namespace fs = std::filesystem;

fs::path long_form(const fs::path &path)
{
    return path;
}

fs::path parent_folder(const fs::path &path)
{
    const fs::path parent = path.parent_path();
    return parent == path ? fs::path() : parent;
}

fs::path normal_form(const fs::path &path)
{
    return path.lexically_normal();
}

fs::path resolved_folder_path(const fs::path &path)
{
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error || !fs::is_directory(resolved, error) ? fs::path() : resolved;
}

fs::path absolute_path(const fs::path &given)
{
    std::error_code error;
    const fs::path path = fs::weakly_canonical(fs::absolute(given, error), error);
    return error ? fs::absolute(given, error).lexically_normal() : path;
}

fs::path unreachable_share(const fs::path &)
{
    return fs::path();
}
