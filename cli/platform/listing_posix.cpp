// How a folder is listed on POSIX; what it gives is in listing.hpp.
#include "listing.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static listed_type type_of(const struct stat &status)
{
    if (S_ISREG(status.st_mode))
        return listed_file;
    if (S_ISDIR(status.st_mode))
        return listed_folder;
    return S_ISLNK(status.st_mode) ? listed_link : listed_other;
}

int open_at_any_length(const std::filesystem::path &path, int flags)
{
    const int file = open(path.c_str(), flags | O_CLOEXEC);
    if (file >= 0 || errno != ENAMETOOLONG)
        return file;
    int at = open(path.has_root_path() ? path.root_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::filesystem::path parent = path.relative_path().parent_path();
    for (auto part = parent.begin(); at >= 0 && part != parent.end(); ++part) {
        const int next = openat(at, part->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
    }
    if (at < 0)
        return -1;
    const int last = openat(at, path.filename().c_str(), flags | O_CLOEXEC);
    const int why = errno;
    close(at);
    errno = why;
    return last;
}

// Each entry is examined in the folder that was opened, by its descriptor,
// so that the folder's path is read once, whatever its length.
bool list_entries(const std::filesystem::path &folder, std::vector<listed_entry> &entries)
{
    entries.clear();
    const int opened = open_at_any_length(folder, O_RDONLY | O_DIRECTORY);
    DIR *const listing = opened < 0 ? nullptr : fdopendir(opened);
    if (!listing) {
        if (opened >= 0)
            close(opened);
        return false;
    }
    const int descriptor = dirfd(listing);
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent *const entry = readdir(listing);
        if (!entry) {
            whole = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status;
        listed_entry listed{entry->d_name, listed_unknown, 0};
        if (fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            listed.type = type_of(status);
            if (listed.type == listed_file)
                listed.size = static_cast<std::uintmax_t>(status.st_size);
        }
        entries.push_back(listed);
    }
    closedir(listing);
    return whole;
}

listed_type target_type(const std::filesystem::path &path, std::uintmax_t &size)
{
    size = 0;
    struct stat status;
    const int folder = open_at_any_length(path.parent_path(), O_RDONLY | O_DIRECTORY);
    const bool known = folder >= 0 && fstatat(folder, path.filename().c_str(), &status, 0) == 0;
    if (folder >= 0)
        close(folder);
    if (!known)
        return listed_unknown;
    const listed_type type = type_of(status);
    if (type == listed_file)
        size = static_cast<std::uintmax_t>(status.st_size);
    return type;
}
