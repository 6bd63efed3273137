// Replacing a file where it lives, on POSIX; what each call is for is in
// keep.hpp.  Every name is relative to a held folder's descriptor.
#include "keep.hpp"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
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
        if (errno != ERANGE) // ERANGE: the list grew meanwhile, and is asked for again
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

const char lock_entry_name[] = ".kestrove-lock";

// The first line of a small file, "" if there is none.
static std::string first_line(const char *path)
{
    char text[128] = {};
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t got = file < 0 ? 0 : read(file, text, sizeof text - 1);
    if (file >= 0)
        close(file);
    const std::string line(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    return line.substr(0, line.find('\n'));
}

// The start time of the process, in clock ticks since boot (field 22 of
// /proc/PID/stat, after the command in parentheses); "" if it is gone or
// dead and not yet reaped (a zombie, as a killed run is for a moment).
static std::string start_time(long process)
{
    const std::string stat = first_line(("/proc/" + std::to_string(process) + "/stat").c_str());
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z' || stat[end + 2] == 'X')
        return std::string();
    std::size_t at = end + 2;
    for (int field = 3; field < 22 && at != std::string::npos; ++field)
        at = stat.find(' ', at) == std::string::npos ? std::string::npos : stat.find(' ', at) + 1;
    return at == std::string::npos ? std::string() : stat.substr(at, stat.find(' ', at) - at);
}

// What this run writes in its entry: "BOOT_ID PID START".
static std::string entry_text()
{
    return first_line("/proc/sys/kernel/random/boot_id") + " " + std::to_string(getpid()) + " " +
           start_time(getpid()) + "\n";
}

// True if the entry, open, is another run's: flocked, or naming a process
// of this boot that runs with the start time it names.
static bool entry_live(int entry)
{
    if (flock(entry, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    flock(entry, LOCK_UN);
    char text[160] = {};
    const ssize_t got = pread(entry, text, sizeof text - 1, 0);
    const std::string line(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    const std::string boot = line.substr(0, first);
    const std::string started = line.substr(second + 1, line.find('\n') - second - 1);
    const long process = std::strtol(line.c_str() + first + 1, nullptr, 10);
    return boot == first_line("/proc/sys/kernel/random/boot_id") && process > 0 && !started.empty() &&
           start_time(process) == started;
}

// The entry in the folder descriptor at, if there is one: kept open
// (stale tells whether it is another run's), or -1.
static int open_entry(int at, bool &live)
{
    const int entry = openat(at, lock_entry_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    live = entry >= 0 && entry_live(entry);
    return entry;
}

// Makes this run's entry in the folder descriptor at, replacing a stale
// one once; folder_lock_held where another run's is there.  A folder that
// cannot take the entry (read-only, full) is locked by flock alone.
static folder_lock_result make_entry(int at, folder_lock &lock)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        const int entry = openat(at, lock_entry_name, flags, 0600);
        if (entry >= 0) {
            const std::string text = entry_text();
            struct stat status;
            if (flock(entry, LOCK_EX | LOCK_NB) != 0 || fstat(entry, &status) != 0 ||
                write(entry, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                close(entry);
                unlinkat(at, lock_entry_name, 0);
                return folder_locked;
            }
            lock.entry = entry;
            lock.entry_inode = status.st_ino;
            return folder_locked;
        }
        if (errno != EEXIST)
            return folder_locked;
        bool live;
        const int there = open_entry(at, live);
        struct stat opened, named;
        // Removed only while its name still leads to the entry judged.
        const bool same = there >= 0 && fstat(there, &opened) == 0 &&
                          fstatat(at, lock_entry_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
        if (there >= 0)
            close(there);
        if (live)
            return folder_lock_held;
        if (same || there < 0)
            unlinkat(at, lock_entry_name, 0);
    }
    return folder_lock_held;
}

folder_lock_result lock_folder(const held_folder &folder, folder_lock &lock)
{
    const int descriptor = own_descriptor(folder);
    if (descriptor < 0)
        return folder_lock_refused;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        close(descriptor);
        errno = why;
        return why == EWOULDBLOCK ? folder_lock_held : folder_lock_refused;
    }
    lock.handle = descriptor;
    // An entry in a folder that takes no rename could never be removed.
    const folder_lock_result made = takes_renames(folder) ? make_entry(descriptor, lock) : folder_locked;
    if (made != folder_locked)
        release_lock(lock);
    return made;
}

bool folder_locked_by_another(const held_folder &folder)
{
    const int descriptor = own_descriptor(folder);
    if (descriptor < 0)
        return false;
    bool held = flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held) {
        flock(descriptor, LOCK_UN);
        const int entry = open_entry(descriptor, held);
        if (entry >= 0)
            close(entry);
    }
    close(descriptor);
    return held;
}

void release_lock(folder_lock &lock)
{
    struct stat named;
    if (lock.entry >= 0 &&
        fstatat(static_cast<int>(lock.handle), lock_entry_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == lock.entry_inode)
        unlinkat(static_cast<int>(lock.handle), lock_entry_name, 0);
    if (lock.entry >= 0)
        close(static_cast<int>(lock.entry));
    lock.entry = -1;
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
