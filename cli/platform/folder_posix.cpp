// The folder program's platform calls on POSIX; what they are for is in
// folder.hpp.
#include "folder.hpp"

#include "../run.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

bool error_output_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

bool console_is_own()
{
    return false;
}

bool asks_for_help(const native_char *)
{
    return false;
}

bool person_at_console()
{
    return false;
}

std::string utf8_name(const std::filesystem::path &name)
{
    return name.generic_string();
}

void write_output(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool folder_identity(const std::filesystem::path &path, folder_id &id)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    id = folder_id{static_cast<unsigned long long>(status.st_dev),
                   static_cast<unsigned long long>(status.st_ino)};
    return true;
}

entry_type entry_type_of(const std::filesystem::path &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? entry_missing : entry_unknown;
    if (S_ISLNK(status.st_mode))
        return entry_link;
    return S_ISDIR(status.st_mode) ? entry_folder : S_ISREG(status.st_mode) ? entry_file : entry_other;
}

bool make_folder(const std::filesystem::path &path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

void remove_empty_folder(const std::filesystem::path &path)
{
    rmdir(path.c_str());
}

void random_bytes(unsigned char *bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t got = getrandom(bytes, count, 0);
        if (got <= 0)
            break;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    if (count == 0)
        return;
    // A kernel without getrandom: its device.
    const int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (count > 0 && device >= 0) {
        const ssize_t got = read(device, bytes, count);
        if (got <= 0)
            break;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    close_file(device);
}

create_result create_new_file(const std::filesystem::path &path, bool, platform_file &file)
{
    file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file >= 0)
        return created;
    return errno == EEXIST ? name_taken : create_failed;
}

platform_file open_listed_file(const std::filesystem::path &path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0)
        return no_file;
    // Of the flags F_SETFL sets, only O_NONBLOCK was asked for: all go.
    struct stat status;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(file, F_SETFL, 0) != 0) {
        close(file);
        return no_file;
    }
    return file;
}

void close_file(platform_file file)
{
    if (file != no_file)
        close(file);
}

lock_result lock_marker(const std::filesystem::path &path, platform_file &file, bool &made)
{
    made = false;
    file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file >= 0)
        made = true;
    else if (errno == EEXIST)
        file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close_file(file);
        file = no_file;
        return lock_failed;
    }
    if (flock(file, LOCK_EX | LOCK_NB) == 0)
        return lock_taken;
    return errno == EWOULDBLOCK ? lock_held : lock_unsupported;
}
