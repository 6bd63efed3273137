// Replacing a file where it lives, on POSIX; what each call is for is in
// keep.hpp.  Every name is relative to a held folder's descriptor.
#include "keep.hpp"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static struct timespec timespec_of(long long nanoseconds)
{
    struct timespec time;
    time.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    time.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    if (time.tv_nsec < 0) {
        time.tv_nsec += 1000000000L;
        --time.tv_sec;
    }
    return time;
}

// The umask, read while the program is the only thread: umask() sets it
// as it reads it.
static const mode_t creation_mask = [] {
    const mode_t mask = umask(077);
    umask(mask);
    return mask;
}();

bool give_modes(platform_file file, const file_state &source)
{
    return fchmod(file, static_cast<mode_t>(source.permissions & 0777) & ~creation_mask) == 0;
}

platform_file another_descriptor(platform_file file)
{
    const int copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? no_file : copy;
}

// The names of the file's extended attributes, each ending in a zero
// byte; false if they cannot be listed.
static bool attribute_names(int file, std::vector<char> &names)
{
    for (;;) {
        const ssize_t size = flistxattr(file, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without any
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : flistxattr(file, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) // grown meanwhile: ask again
            return false;
    }
}

// The ACL is held in these attributes: one who cannot set it cannot give
// back who may read the file.
static bool acl_attribute(const char *name)
{
    return std::strncmp(name, "system.posix_acl_", 17) == 0 ||
           std::strcmp(name, "system.nfs4_acl") == 0;
}

// The value of the file's attribute name; false if it cannot be read.
static bool attribute_value(int file, const char *name, std::vector<char> &value)
{
    for (;;) {
        const ssize_t size = fgetxattr(file, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : fgetxattr(file, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// Copies the attribute, then reads it back: a file system may accept a
// value it does not keep.
static keep_result copy_attribute(int from, int to, const char *name)
{
    std::vector<char> value, back;
    const bool given = attribute_value(from, name, value) &&
                       fsetxattr(to, name, value.data(), value.size(), 0) == 0;
    if (!given)
        return acl_attribute(name) ? keep_owner_failed : keep_attributes_failed;
    return attribute_value(to, name, back) && back == value ? kept : keep_not_kept;
}

keep_result keep_metadata(const held_folder &, platform_file original, const std::filesystem::path &,
                          platform_file copy, const std::filesystem::path &)
{
    struct stat from, to;
    if (fstat(original, &from) != 0 || fstat(copy, &to) != 0)
        return keep_owner_failed;
    // Owner and group first: a change of owner clears the set-user and
    // set-group bits, which the mode then gives back.
    if ((from.st_uid != to.st_uid || from.st_gid != to.st_gid) &&
        fchown(copy, from.st_uid, from.st_gid) != 0)
        return keep_owner_failed;
    if (fchmod(copy, from.st_mode & 07777) != 0)
        return keep_owner_failed;
    // Read back: a file system may accept a chown or a chmod it does not do.
    if (fstat(copy, &to) != 0 || to.st_uid != from.st_uid || to.st_gid != from.st_gid ||
        (to.st_mode & 07777) != (from.st_mode & 07777))
        return keep_not_kept;
    std::vector<char> names;
    if (!attribute_names(original, names))
        return keep_attributes_failed;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const keep_result copied = copy_attribute(original, copy, names.data() + at);
        if (copied != kept)
            return copied;
    }
    return kept;
}

bool give_times(platform_file file, const file_times &times)
{
    const struct timespec both[2] = {timespec_of(times.accessed), timespec_of(times.modified)};
    return futimens(file, both) == 0;
}

bool give_creation_time(platform_file, platform_file)
{
    return true;
}

bool flush_file(platform_file file)
{
    return fsync(file) == 0;
}

bool flush_folder(const held_folder &folder)
{
    return fsync(static_cast<int>(folder.handle)) == 0;
}

bool replace_in(const held_folder &folder, const std::filesystem::path &from,
                const std::filesystem::path &to)
{
    const int at = static_cast<int>(folder.handle);
    return renameat(at, from.c_str(), at, to.c_str()) == 0;
}

exchange_result exchange_in(const held_folder &folder, const std::filesystem::path &a,
                            const std::filesystem::path &b)
{
    const int at = static_cast<int>(folder.handle);
    if (renameat2(at, a.c_str(), at, b.c_str(), RENAME_EXCHANGE) == 0)
        return exchanged;
    return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP ? exchange_unsupported : exchange_failed;
}

failure_kind last_failure()
{
    switch (errno) {
    case EACCES:
    case EPERM:
    case EROFS:
        return failure_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return failure_full;
    default:
        return failure_other;
    }
}

// A descriptor of the folder of its own, whose lock outlives no other.
static int own_descriptor(const held_folder &folder)
{
    return openat(static_cast<int>(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

folder_lock_result lock_folder(const held_folder &folder, folder_lock &lock)
{
    const int descriptor = own_descriptor(folder);
    if (descriptor < 0)
        return folder_lock_refused;
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        lock.handle = descriptor;
        return folder_locked;
    }
    const int why = errno;
    close(descriptor);
    errno = why;
    return why == EWOULDBLOCK ? folder_lock_held : folder_lock_refused;
}

bool folder_locked_by_another(const held_folder &folder)
{
    const int descriptor = own_descriptor(folder);
    if (descriptor < 0)
        return false;
    const bool held = flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(descriptor);
    return held;
}

void release_lock(folder_lock &lock)
{
    if (lock.handle >= 0)
        close(static_cast<int>(lock.handle));
    lock.handle = -1;
}

void catch_stop_signals(void (*stop)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = stop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

void end_by_signal(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    _exit(128 + signal);
}
