// The folder program's platform calls on POSIX; what they are for is in
// folder.hpp.  Every call beneath a held folder is relative to its
// descriptor, so no name above it is ever looked up again.
#include "folder.hpp"
#include "listing.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries out the folder program's requests with Linux system calls. A caller gets a held_folder
// from hold_folder, goes down a level at a time with hold_child, and hands it to the calls that
// take a name, which work from its descriptor until release_folder closes it. Failures come back
// as an enum value, false or no_file, with the detail left in errno, so last_error_text has to be
// called on the same thread before another call overwrites it. Two things outlast a call: the
// reading flags that keep_access_times sets for later openings, and the user ID that fill_state
// looks up once.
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
    // "/?" is an ordinary path here, so it must reach the program as a name.
    return false;
}

bool person_at_console()
{
    return false;
}

std::string utf8_name(const std::filesystem::path &name)
{
    // A backslash is a plain character in a POSIX name and stays one; bytes that are not valid
    // UTF-8 pass through too.
    return name.generic_string();
}

void write_output(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushing now makes a full disk or closed pipe show in errno during this call, not at exit.
    std::fflush(stdout);
}

std::string last_error_text()
{
    return std::strerror(errno);
}

void forget_write_failure()
{
    errno = 0;
}

std::string write_failure_text()
{
    // Means something only after forget_write_failure on the same thread: a successful call does
    // not reset errno, so an older failure would be reported as this one.
    return errno ? std::strerror(errno) : std::string();
}

static file_id identity(const struct stat &status)
{
    return file_id{static_cast<unsigned long long>(status.st_dev),
                   static_cast<unsigned long long>(status.st_ino)};
}

static long long nanoseconds(const struct timespec &time)
{
    // 2 s and 5 ns become 2000000005. Whole nanoseconds let two times be compared exactly, and 64
    // signed bits reach about 292 years either side of 1970.
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

// The status of the folder at path, at any length; false if it is none.
static bool folder_status(const std::filesystem::path &path, struct stat &status)
{
    // Opening and then fstat replaces a plain stat, which refuses a path longer than PATH_MAX.
    // O_DIRECTORY makes the opening fail on anything but a folder.
    const int folder = open_at_any_length(path, O_RDONLY | O_DIRECTORY);
    const bool known = folder >= 0 && fstat(folder, &status) == 0;
    if (folder >= 0)
        close(folder);
    return known;
}

// On false the key is left as it was.
bool folder_key_at(const std::filesystem::path &path, folder_key &key)
{
    struct stat status;
    if (!folder_status(path, status))
        return false;
    key = folder_key{identity(status), static_cast<std::uintmax_t>(status.st_size),
                     nanoseconds(status.st_mtim)};
    return true;
}

static entry_type type_of(const struct stat &status)
{
    // A link shows up only in a status taken without following links, as entry_in does; fstat on
    // an open descriptor describes the target.
    if (S_ISLNK(status.st_mode))
        return entry_link;
    return S_ISDIR(status.st_mode) ? entry_folder : S_ISREG(status.st_mode) ? entry_file : entry_other;
}

// Takes a folder descriptor as held; closes it if it is not a folder.
static reach_result held(int descriptor, held_folder &folder)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode)) {
        close(descriptor);
        return reach_failed;
    }
    folder.handle = descriptor;
    folder.id = identity(status);
    folder.size = static_cast<std::uintmax_t>(status.st_size);
    folder.modified = nanoseconds(status.st_mtim);
    // Cleared first, so that a held_folder used again does not keep an old mount ID when statx
    // fails or the kernel does not know the field.
    folder.mount = 0;
    struct statx extended;
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself. The call can succeed
    // without filling in the mount ID, which is why the mask is checked as well.
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 &&
        (extended.stx_mask & STATX_MNT_ID))
        folder.mount = extended.stx_mnt_id;
    return reached;
}

bool one_mount(const held_folder &a, const held_folder &b)
{
    // Device 5 with mounts 30 and 41 gives false; device 5 with mounts 30 and 0 gives true, as an
    // unknown mount ID leaves the device to decide.
    return a.id.device == b.id.device && (a.mount == 0 || b.mount == 0 || a.mount == b.mount);
}

bool takes_renames(const held_folder &folder)
{
    int flags = 0;
    // A file system without these flags fails the call, which counts as no obstacle.
    if (ioctl(static_cast<int>(folder.handle), FS_IOC_GETFLAGS, &flags) != 0)
        return true;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

reach_result hold_folder(const std::filesystem::path &path, held_folder &folder)
{
    folder.path = path;
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0)
        return held(descriptor, folder);
    // A dangling link also gives ENOENT and so counts as missing.
    return errno == ENOENT ? reach_missing : errno == ENOTDIR ? reach_not_folder : reach_failed;
}

reach_result hold_child(const held_folder &parent, const std::filesystem::path &name,
                        held_folder &child)
{
    child.path = parent.path / name;
    // O_NOFOLLOW refuses a link in the same step that opens the folder, so no link can be swapped
    // in between a check and the opening.
    const int descriptor = openat(static_cast<int>(parent.handle), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0)
        return held(descriptor, child);
    // With O_DIRECTORY, Linux may report a link as ENOTDIR instead of ELOOP, so errno alone cannot
    // tell a link from a plain file.
    if (errno != ELOOP && errno != ENOTDIR)
        return errno == ENOENT ? reach_missing : reach_failed;
    // Which of the two it met: a link, or something that is not a folder.
    const int why = errno;
    file_state state;
    const entry_type type = entry_in(parent, name, state);
    // entry_in may have changed errno; putting it back lets last_error_text describe the failed
    // opening.
    errno = why;
    return type == entry_link ? reach_link : reach_not_folder;
}

bool make_child(const held_folder &parent, const std::filesystem::path &name, unsigned permissions)
{
    // Drops the set-ID and sticky bits. The kernel then takes off the umask: 0777 under umask 022
    // makes a 0755 folder.
    const mode_t mode = static_cast<mode_t>(permissions & 0777);
    return mkdirat(static_cast<int>(parent.handle), name.c_str(), mode) == 0;
}

unsigned permissions_of(const std::filesystem::path &path)
{
    struct stat status;
    // The folder is opened to be read, so one the user may not list also gets the owner-only 0700.
    return folder_status(path, status) ? static_cast<unsigned>(status.st_mode & 0777) : 0700;
}

void remove_empty_child(const held_folder &parent, const std::filesystem::path &name)
{
    // AT_REMOVEDIR makes this an rmdir, which the kernel refuses for a folder with anything in it;
    // that refusal is what keeps a folder in use.
    unlinkat(static_cast<int>(parent.handle), name.c_str(), AT_REMOVEDIR);
}

void release_folder(held_folder &folder)
{
    if (folder.handle >= 0)
        close(static_cast<int>(folder.handle));
    // Marks the folder as released, so a second call does not close a descriptor number that may
    // by then belong to another file.
    folder.handle = -1;
}

// On false, names may still hold the entries read before the failure.
bool list_names(const held_folder &folder, std::vector<std::filesystem::path> &names)
{
    names.clear();
    // A descriptor of its own: closedir closes the one it was given.
    const int descriptor = openat(static_cast<int>(folder.handle), ".",
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *const listing = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (!listing) {
        if (descriptor >= 0)
            close(descriptor);
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since adding a name to the vector may set it.
    errno = 0;
    while (const dirent *entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const bool whole = errno == 0;
    closedir(listing);
    return whole;
}

static void fill_state(const struct stat &status, file_state &state)
{
    state.id = file_id{static_cast<unsigned long long>(status.st_dev),
                       static_cast<unsigned long long>(status.st_ino)};
    state.size = static_cast<std::uintmax_t>(status.st_size);
    state.names = static_cast<unsigned long long>(status.st_nlink);
    state.times = file_times{nanoseconds(status.st_atim), nanoseconds(status.st_mtim)};
    state.regular = S_ISREG(status.st_mode);
    // Mode 0444 is read-only; 0464 is not, because the group may write, even if this user may not.
    state.read_only = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    static const uid_t run_user = geteuid(); // set for the whole run
    state.owned = status.st_uid == run_user;
    state.owner = status.st_uid;
    // Keeps the set-ID and sticky bits, which create_in and make_child mask off.
    state.permissions = static_cast<unsigned>(status.st_mode & 07777);
    state.changed = nanoseconds(status.st_ctim);
}

bool state_of(platform_file file, file_state &state)
{
    struct stat status;
    if (fstat(file, &status) != 0)
        return false;
    fill_state(status, state);
    return true;
}

entry_type entry_in(const held_folder &folder, const std::filesystem::path &name,
                    file_state &state)
{
    struct stat status;
    // Only these two errors prove that the name is absent. Others, such as a denied search, become
    // entry_unknown, so a failed look is not taken for a free name. In both cases state is not
    // filled in.
    if (fstatat(static_cast<int>(folder.handle), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? entry_missing : entry_unknown;
    fill_state(status, state);
    return type_of(status);
}

create_result create_in(const held_folder &folder, const std::filesystem::path &name,
                        platform_file &file, file_id &id, const file_state *like)
{
    // A like with mode 04755 asks for 0755, and a umask of 077 leaves 0700.
    const mode_t mode = like ? static_cast<mode_t>(like->permissions & 0777) : 0600;
    file = openat(static_cast<int>(folder.handle), name.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file < 0)
        return errno == EEXIST ? name_taken : create_failed;
    struct stat status;
    if (fstat(file, &status) == 0)
        id = identity(status);
    return created;
}

rename_result rename_in(const held_folder &folder, const std::filesystem::path &from,
                        const std::filesystem::path &to, bool replace)
{
    const int at = static_cast<int>(folder.handle);
    if (replace)
        return renameat(at, from.c_str(), at, to.c_str()) == 0 ? renamed : rename_failed;
    // The kernel checks for an existing target and renames in one step, so a file that appears at
    // the last moment is not overwritten.
    if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0)
        return renamed;
    // A kernel or file system without the flag (FUSE file systems of the
    // older protocol, among them exFAT's) says EINVAL.
    return errno == EEXIST ? rename_taken
         : errno == EINVAL || errno == ENOSYS || errno == ENOTSUP ? rename_cannot_refuse
                                                                  : rename_failed;
}

bool remove_in(const held_folder &folder, const std::filesystem::path &name)
{
    return unlinkat(static_cast<int>(folder.handle), name.c_str(), 0) == 0;
}

// O_NOATIME once keep_access_times asked for it.
static std::atomic<int> reading_flags{0};

void keep_access_times()
{
    // Affects files opened from now on; those already open keep their flags.
    reading_flags = O_NOATIME;
}

// A file opened for reading, kept only if it is a regular file, then made
// to block again.
static platform_file regular_file(int file)
{
    if (file < 0)
        return no_file;
    // Of the flags F_SETFL sets, only O_NONBLOCK and O_NOATIME were asked
    // for: the first goes.
    struct stat status;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(file, F_SETFL, fcntl(file, F_GETFL) & O_NOATIME) != 0) {
        close(file);
        return no_file;
    }
    return file;
}

// Without O_NONBLOCK, opening a FIFO waits for a writer.  O_NOATIME is
// allowed only to the file's owner and to root (EPERM for others), who
// read it as anyone does.  open_with opens with the flags it is given.
template <typename Open> static platform_file open_reading(Open open_with)
{
    // The shared flag is read once, so the retry below judges the same value the first opening
    // used. O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, extra = reading_flags;
    int file = open_with(flags | extra);
    if (file < 0 && extra && errno == EPERM)
        file = open_with(flags);
    return regular_file(file);
}

platform_file open_listed_file(const std::filesystem::path &path)
{
    return open_reading([&](int flags) { return open_at_any_length(path, flags); });
}

platform_file open_in(const held_folder &folder, const std::filesystem::path &name)
{
    const int at = static_cast<int>(folder.handle);
    // With O_NOFOLLOW a link fails to open and ends as no_file, unlike in open_listed_file, which
    // follows links.
    return open_reading([&](int flags) { return openat(at, name.c_str(), flags | O_NOFOLLOW); });
}

std::size_t read_start(platform_file file, char *bytes, std::size_t size)
{
    // pread leaves the file's position alone, so a later reader still starts where it would have.
    // An empty file and a read error both give 0.
    const ssize_t got = pread(file, bytes, size, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool write_whole(platform_file file, const std::string &bytes)
{
    // Truncating first keeps the tail of longer old content from surviving: 4 bytes over 10 would
    // otherwise leave 6. The old content is gone even when the write then fails, and a partial
    // write counts as failure.
    return ftruncate(file, 0) == 0 &&
           pwrite(file, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

bool close_file(platform_file file)
{
    return file == no_file || close(file) == 0;
}

void random_bytes(unsigned char *bytes, std::size_t count)
{
    while (count > 0) {
        // May return fewer bytes than asked, so the pointer and count move on by what came. After
        // a failure the device below supplies just the bytes still lacking.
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
