// Replacing a file where it lives, on POSIX; what each call is for is in
// keep.hpp.  Every name is relative to a held folder's descriptor.
#include "keep.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

static struct timespec timespec_of(long long nanoseconds)
{
    const long long seconds = nanoseconds / 1000000000LL - (nanoseconds % 1000000000LL < 0 ? 1 : 0);
    return timespec{static_cast<time_t>(seconds), static_cast<long>(nanoseconds - seconds * 1000000000LL)};
}

platform_file another_descriptor(platform_file file)
{
    const int copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? no_file : copy;
}

platform_file scratch_file()
{
    const int file = memfd_create("kestrove-folder", MFD_CLOEXEC);
    return file < 0 ? no_file : file;
}

bool copy_start(platform_file from, platform_file to, std::uintmax_t size)
{
    char bytes[64 * 1024];
    for (off_t at = 0; static_cast<std::uintmax_t>(at) < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof bytes, size - at));
        const ssize_t got = pread(from, bytes, want, at);
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = write(to, bytes + put, static_cast<std::size_t>(got - put));
            if (wrote < 0)
                return false;
            put += wrote;
        }
        at += got;
    }
    return true;
}

// The file's attribute name, or with name null the list of its names, each
// ending in a zero byte; false if it cannot be read.
static bool attribute(int file, const char *name, std::vector<char> &bytes)
{
    const auto get = [&](char *into, std::size_t size) {
        return name ? fgetxattr(file, name, into, size) : flistxattr(file, into, size);
    };
    for (ssize_t size; (size = get(nullptr, 0)) >= 0;) {
        bytes.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : get(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) // ERANGE: it grew meanwhile, and is asked for again
            return false;
    }
    return false;
}

keep_result keep_metadata(const held_folder &, platform_file original, const std::filesystem::path &,
                          platform_file copy, const std::filesystem::path &)
{
    struct stat from, to;
    if (fstat(original, &from) != 0 || fstat(copy, &to) != 0)
        return keep_owner_failed;
    // Owner and group first: a change of owner clears the set-user and
    // set-group bits, which the mode then gives back.
    if ((from.st_uid != to.st_uid || from.st_gid != to.st_gid) && fchown(copy, from.st_uid, from.st_gid) != 0)
        return keep_owner_failed;
    if (fchmod(copy, from.st_mode & 07777) != 0)
        return keep_owner_failed;
    // Each read back: a file system may accept a call it does not do.
    if (fstat(copy, &to) != 0 || to.st_uid != from.st_uid || to.st_gid != from.st_gid ||
        (to.st_mode & 07777) != (from.st_mode & 07777))
        return keep_not_kept;
    std::vector<char> names, value, back;
    if (!attribute(original, nullptr, names))
        return errno == ENOTSUP ? kept : keep_attributes_failed; // ENOTSUP: a file system without any
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char *const name = names.data() + at;
        // The ACL's: one who cannot set them cannot give back who may read the file.
        const bool acl = std::strncmp(name, "system.posix_acl_", 17) == 0 ||
                         std::strcmp(name, "system.nfs4_acl") == 0;
        if (!attribute(original, name, value) || fsetxattr(copy, name, value.data(), value.size(), 0) != 0)
            return acl ? keep_owner_failed : keep_attributes_failed;
        if (!attribute(copy, name, back) || back != value)
            return keep_not_kept;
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

// A kernel's release as one number: 5.8 is 508.
static int kernel_release()
{
    struct utsname names;
    int major = 0, minor = 0;
    if (uname(&names) != 0 || std::sscanf(names.release, "%d.%d", &major, &minor) != 2)
        return 0;
    return major * 100 + minor;
}

bool whole_flush_trusted(const held_folder &folder)
{
    // FUSE, NFS, SMB 1 and 2, CIFS, Ceph, 9P, AFS, Coda.
    static const long untrusted[] = {0x65735546, 0x6969, 0x517B, 0xFE534D42, static_cast<long>(0xFF534D42),
                                     0x00C36400, 0x01021997, 0x5346414F, 0x73757245};
    static const bool reports_errors = kernel_release() >= 508;
    struct statfs system;
    if (!reports_errors || fstatfs(static_cast<int>(folder.handle), &system) != 0)
        return false;
    for (const long type : untrusted)
        if (static_cast<long>(system.f_type) == type)
            return false;
    return true;
}

bool flush_file_system(const held_folder &folder)
{
    return syncfs(static_cast<int>(folder.handle)) == 0;
}

std::size_t descriptors_to_spare()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 64;
    std::size_t open = 0;
    if (DIR *const listing = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(listing))
            open += entry->d_name[0] != '.';
        closedir(listing);
    } else {
        open = 16;
    }
    const std::size_t most =
        limit.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
    return most > open ? most - open : 0;
}

void make_room_for_descriptors(std::size_t count)
{
    // The table grows to hold the highest descriptor, and never shrinks.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2)
        return;
    const std::size_t most = limit.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : limit.rlim_cur - 1;
    const int highest = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(std::min(count, most)));
    if (highest >= 0)
        close(highest);
}

bool flush_folder(const held_folder &folder)
{
    return fsync(static_cast<int>(folder.handle)) == 0;
}

bool replace_in(const held_folder &folder, const std::filesystem::path &from,
                const std::filesystem::path &to)
{
    return rename_in(folder, from, to, true) == renamed;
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

// The first line of the open file, "" if there is none.
static std::string first_line(int file)
{
    char text[512] = {};
    const ssize_t got = file < 0 ? 0 : pread(file, text, sizeof text - 1, 0);
    const std::string line(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    return line.substr(0, line.find('\n'));
}

static std::string first_line(const std::string &path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string line = first_line(file);
    close_file(file);
    return line;
}

// The start time of the process in clock ticks since boot (field 22 of
// /proc/PID/stat, counted after the command in parentheses); "" if it is
// gone, or dead and not yet reaped (as a killed run is for a moment).
static std::string start_time(long process)
{
    const std::string stat = first_line("/proc/" + std::to_string(process) + "/stat");
    const std::size_t end = stat.rfind(')');
    char state = 'X';
    unsigned long long start = 0;
    // The state (field 3), 18 fields skipped, the start time.
    const char *const fields = " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s"
                               " %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu";
    if (end == std::string::npos || std::sscanf(stat.c_str() + end + 1, fields, &state, &start) != 2 ||
        state == 'Z' || state == 'X')
        return std::string();
    return std::to_string(start);
}

static std::string boot_id()
{
    return first_line("/proc/sys/kernel/random/boot_id");
}

// The entry in the folder descriptor at, for reading; -1 if none.
static int open_entry(int at)
{
    return openat(at, lock_entry_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// True if the open entry is another run's: flocked, or naming a process of
// this boot that runs with the start time it names ("BOOT_ID PID START").
static bool entry_live(int entry)
{
    if (flock(entry, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    flock(entry, LOCK_UN);
    char boot[64], started[32];
    long process = 0;
    return std::sscanf(first_line(entry).c_str(), "%63s %ld %31s", boot, &process, started) == 3 &&
           boot == boot_id() && process > 0 && start_time(process) == started;
}

// True if the entry's name in the folder descriptor at still leads to the
// open entry: only then is the name removed.
static bool still_named(int at, int entry)
{
    struct stat opened, named;
    return fstat(entry, &opened) == 0 && fstatat(at, lock_entry_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

// Makes this run's entry in the folder descriptor at, replacing a stale one
// once; folder_lock_held where another run's is there.  A folder that
// cannot take it (read-only, full) is locked by flock alone.
static folder_lock_result make_entry(int at, folder_lock &lock)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        const int entry = openat(at, lock_entry_name, flags, 0600);
        if (entry >= 0) {
            const std::string text =
                boot_id() + " " + std::to_string(getpid()) + " " + start_time(getpid()) + "\n";
            if (flock(entry, LOCK_EX | LOCK_NB) != 0 ||
                write(entry, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                close(entry);
                unlinkat(at, lock_entry_name, 0);
            } else {
                lock.entry = entry;
            }
            return folder_locked;
        }
        if (errno != EEXIST)
            return folder_locked;
        const int there = open_entry(at);
        const bool live = there >= 0 && entry_live(there);
        if (!live && (there < 0 || still_named(at, there)))
            unlinkat(at, lock_entry_name, 0);
        close_file(there);
        if (live)
            return folder_lock_held;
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
    const int at = own_descriptor(folder);
    const bool flocked = at >= 0 && flock(at, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const int entry = at < 0 || flocked ? -1 : open_entry(at);
    const bool live = entry >= 0 && entry_live(entry);
    close_file(entry);
    close_file(at);
    return flocked || live;
}

void release_lock(folder_lock &lock)
{
    const int at = static_cast<int>(lock.handle), entry = static_cast<int>(lock.entry);
    if (entry >= 0 && still_named(at, entry))
        unlinkat(at, lock_entry_name, 0);
    close_file(entry);
    close_file(at);
    lock.entry = lock.handle = -1;
}

void catch_stop_signals(void (*stop)(int))
{
    struct sigaction action {};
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
