// How a path goes to the system on POSIX; what it is for is in paths.hpp.
#include "paths.hpp"

#include <system_error>

namespace fs = std::filesystem;

fs::path long_form(const fs::path &path)
{
    return path;
}

fs::path path_root(const fs::path &path)
{
    return path.root_path();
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
    if (error || !fs::is_directory(resolved, error))
        return fs::path();
    return resolved;
}

fs::path absolute_path(const fs::path &given)
{
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(given, error), error);
    if (error)
        path = fs::absolute(given, error).lexically_normal();
    return path;
}

bool on_share(const fs::path &)
{
    return false;
}

fs::path unreachable_share(const fs::path &)
{
    return fs::path();
}
