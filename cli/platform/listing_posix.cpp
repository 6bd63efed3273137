// How a folder is listed on POSIX; what it gives is in listing.hpp.
#include "listing.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What the status tells, and a file's size.
static listed_type type_of(const struct stat &status, std::uintmax_t &size)
{
    size = S_ISREG(status.st_mode) ? static_cast<std::uintmax_t>(status.st_size) : 0;
    return S_ISREG(status.st_mode) ? listed_file
         : S_ISDIR(status.st_mode) ? listed_folder
         : S_ISLNK(status.st_mode) ? listed_link : listed_other;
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
    errno = 0;
    while (const dirent *entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            struct stat status;
            listed_entry listed{entry->d_name, listed_unknown, 0};
            if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                listed.type = type_of(status, listed.size);
            entries.push_back(listed);
        }
        errno = 0;
    }
    const bool whole = errno == 0;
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
    return known ? type_of(status, size) : listed_unknown;
}
