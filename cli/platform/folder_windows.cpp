// The folder program's platform calls on Windows; what they are for is in
// folder.hpp.  Beneath a held folder, calls take its full path (in the
// \\?\ form, which no length limit cuts) and one name.
#include "folder.hpp"

#include "handles_windows.hpp"
#include "listing.hpp"
#include "names.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <aclapi.h>
#include <fcntl.h>

// Answers questions about the console, the file system and file locks through Win32 calls, turning
// their results into plain values and enums. Paths are passed to the system as wide strings, and
// become UTF-8 only as text for output. The functions that open files work on a HANDLE first, so
// that attributes can be checked and locks taken, then hand it to descriptor, which wraps it as a
// C runtime file. From then on close_file releases both. No state is kept between calls.
bool error_output_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool console_is_own()
{
    // Two slots are enough: with more processes attached the call returns their count, not 1, and
    // on failure it returns 0. Only a console holding this process alone gives 1.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

bool asks_for_help(const native_char *argument)
{
    return std::wcscmp(argument, L"/?") == 0;
}

// Only a console's input handle has a console mode.
bool person_at_console()
{
    DWORD mode;
    return console_is_own() && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string utf8_name(const std::filesystem::path &name)
{
    // Each "\" as it is: the C++ library's generic form makes \\server
    // one "/".
    std::wstring wide = name.native();
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
    if (wide.empty())
        return std::string();
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

// A console shows UTF-16 as it is; bytes written to it would be read in
// its code page, which cannot spell most names.
void write_output(const std::string &text)
{
    // WriteConsoleW bypasses stdout's buffer, so text still waiting there must go out first to
    // keep its place.
    std::fflush(stdout);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    // GetConsoleMode fails for a file or a pipe, which then gets the UTF-8 bytes unchanged. Empty
    // text also leaves here, so the length below is not zero.
    if (text.empty() || !GetConsoleMode(output, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    DWORD written;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(size), &written, nullptr);
}

std::string last_error_text()
{
    const DWORD error = GetLastError();
    wchar_t text[1024];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        error, 0, text, 1024, nullptr);
    std::wstring words = length ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.'))
        words.pop_back();
    return utf8_name(words);
}

static long long ticks(const FILETIME &time)
{
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                  time.dwLowDateTime);
}

static file_id identity(const BY_HANDLE_FILE_INFORMATION &info)
{
    return file_id{info.dwVolumeSerialNumber, file_index(info)};
}

static bool missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The attributes of the folder open as handle (0 if they cannot be told),
// its modification time and its identity: its volume serial number and file
// index, the same whatever drive letter, mapped drive or \\server\share
// leads there.  A server may give no file index (0, the same for every
// folder) or one that changes from one opening to the next (a share's
// folder is opened twice to see it): there the final path, in the letter
// case the file system folds, stands for the index (its hash, marked in
// the high half of the device so that it equals no index).
static DWORD folder_state(HANDLE folder, const std::filesystem::path &path, file_id &id, long long &modified)
{
    BY_HANDLE_FILE_INFORMATION info, again;
    if (!GetFileInformationByHandle(folder, &info))
        return 0;
    id = identity(info);
    modified = ticks(info.ftLastWriteTime);
    if (id.inode != 0 && (!on_share(path) || (information_at(path, again) && file_index(again) == id.inode)))
        return info.dwFileAttributes;
    const std::wstring final = final_path(folder, FILE_NAME_NORMALIZED);
    if (final.empty())
        return 0;
    unsigned long long hash = 14695981039346656037ull; // FNV-1a
    for (const wchar_t c : folded_name(final)) {
        hash ^= static_cast<unsigned long long>(c);
        hash *= 1099511628211ull;
    }
    id = file_id{id.device | (1ull << 32), hash};
    return info.dwFileAttributes;
}

bool folder_key_at(const std::filesystem::path &path, folder_key &key)
{
    const HANDLE folder = open_shared(path, 0);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    key.size = 0;
    const DWORD attributes = folder_state(folder, path, key.id, key.modified);
    CloseHandle(folder);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Holds the folder at path, never through a link: a handle that does not
// share deletion, so that while it is held the folder cannot be renamed,
// replaced or removed.
static reach_result hold(const std::filesystem::path &path, held_folder &folder)
{
    const HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return missing(GetLastError()) ? reach_missing : reach_failed;
    const DWORD attributes = folder_state(handle, path, folder.id, folder.modified);
    const reach_result result = !attributes                                  ? reach_failed
                                : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reach_link
                                : !(attributes & FILE_ATTRIBUTE_DIRECTORY)    ? reach_not_folder
                                                                              : reached;
    if (result == reached)
        folder.handle = reinterpret_cast<std::intptr_t>(handle);
    else
        CloseHandle(handle);
    return result;
}

reach_result hold_folder(const std::filesystem::path &path, held_folder &folder)
{
    const std::filesystem::path full = resolved_folder_path(path);
    if (full.empty())
        return reach_failed;
    folder.path = prefixed(full.native());
    std::filesystem::path above = path_root(full);
    const std::filesystem::path below = full.native().substr(above.native().size());
    for (const std::filesystem::path &part : below) {
        held_folder each;
        if (hold(prefixed(above.native()), each) != reached) {
            release_folder(folder);
            return reach_failed;
        }
        folder.above.push_back(each.handle);
        above /= part;
    }
    const reach_result result = hold(folder.path, folder);
    if (result != reached)
        release_folder(folder);
    return result;
}

reach_result hold_child(const held_folder &parent, const std::filesystem::path &name,
                        held_folder &child)
{
    child.path = parent.path / name;
    return hold(child.path, child);
}

// The volume serial number is the device's low half; the high half marks
// a folder known by its final path (folder_state).  Another volume is
// reached only through a mount point, which hold refuses as a reparse
// point: this is the check behind it.
bool one_mount(const held_folder &a, const held_folder &b)
{
    return (a.id.device & 0xffffffffu) == (b.id.device & 0xffffffffu);
}

unsigned permissions_of(const std::filesystem::path &)
{
    return 0777;
}

bool make_child(const held_folder &parent, const std::filesystem::path &name, unsigned)
{
    return CreateDirectoryW((parent.path / name).c_str(), nullptr) != 0;
}

void remove_empty_child(const held_folder &parent, const std::filesystem::path &name)
{
    RemoveDirectoryW((parent.path / name).c_str());
}

void release_folder(held_folder &folder)
{
    if (folder.handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(folder.handle));
    folder.handle = -1;
    for (const std::intptr_t handle : folder.above)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    folder.above.clear();
}

bool list_names(const held_folder &folder, std::vector<std::filesystem::path> &names)
{
    std::vector<listed_entry> entries;
    const bool whole = list_entries(folder.path, entries);
    names.clear();
    for (const listed_entry &entry : entries)
        names.push_back(entry.name);
    return whole;
}

static bool owned_by_this_user(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &security) != ERROR_SUCCESS)
        return false;
    HANDLE token;
    bool same = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        union {
            TOKEN_USER user;
            unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        } me;
        DWORD size;
        same = GetTokenInformation(token, TokenUser, &me, sizeof me, &size) &&
               EqualSid(me.user.User.Sid, owner);
        CloseHandle(token);
    }
    LocalFree(security);
    return same;
}

static void fill_state(HANDLE handle, const BY_HANDLE_FILE_INFORMATION &info, file_state &state)
{
    state.id = identity(info);
    state.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.names = info.nNumberOfLinks;
    state.times = file_times{ticks(info.ftLastAccessTime), ticks(info.ftLastWriteTime)};
    state.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    state.owned = owned_by_this_user(handle);
    state.owner = unknown_owner;
    state.permissions = 0;
    state.changed = 0;
}

bool state_of(platform_file file, file_state &state)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(file), &info))
        return false;
    fill_state(handle_of(file), info, state);
    return true;
}

entry_type entry_in(const held_folder &folder, const std::filesystem::path &name, file_state &state)
{
    const HANDLE handle = open_shared(folder.path / name, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE)
        return missing(GetLastError()) ? entry_missing : entry_unknown;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    if (known)
        fill_state(handle, info, state);
    CloseHandle(handle);
    const DWORD attributes = known ? info.dwFileAttributes : 0;
    return !known                                       ? entry_unknown
           : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry_link
           : (attributes & FILE_ATTRIBUTE_DIRECTORY)     ? entry_folder
                                                         : entry_file;
}

int descriptor(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE)
        return no_file;
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (file < 0)
        CloseHandle(handle);
    return file < 0 ? no_file : file;
}

create_result create_in(const held_folder &folder, const std::filesystem::path &name,
                        platform_file &file, file_id &id, const file_state *like)
{
    // CREATE_NEW fails on any entry of that name, a reparse point too.
    const HANDLE handle = CreateFileW((folder.path / name).c_str(),
                                      GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | DELETE, 0,
                                      nullptr, CREATE_NEW,
                                      (like ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_HIDDEN) |
                                          FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    const DWORD error = GetLastError();
    file = descriptor(handle, _O_RDWR);
    if (file == no_file)
        return handle == INVALID_HANDLE_VALUE && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                   ? name_taken
                   : create_failed;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        id = identity(info);
    return created;
}

rename_result rename_in(const held_folder &folder, const std::filesystem::path &from,
                        const std::filesystem::path &to, bool replace)
{
    if (MoveFileExW((folder.path / from).c_str(), (folder.path / to).c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return renamed;
    const DWORD error = GetLastError();
    return !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) ? rename_taken
                                                                                      : rename_failed;
}

bool remove_in(const held_folder &folder, const std::filesystem::path &name)
{
    return DeleteFileW((folder.path / name).c_str()) != 0;
}

// NTFS updates access times lazily, if at all (off by default since
// Windows Vista): nothing is asked of it.
void keep_access_times()
{
}

// Opens the file at path for reading, kept only if it is a file on a disk.
static platform_file open_disk_file(const std::filesystem::path &path, DWORD flags)
{
    const HANDLE handle = open_shared(path, GENERIC_READ, flags);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE &&
        (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))) {
        CloseHandle(handle);
        return no_file;
    }
    return descriptor(handle, _O_RDONLY);
}

platform_file open_listed_file(const std::filesystem::path &path)
{
    return open_disk_file(path, FILE_ATTRIBUTE_NORMAL);
}

platform_file open_in(const held_folder &folder, const std::filesystem::path &name)
{
    return open_disk_file(folder.path / name, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::size_t read_start(platform_file file, char *bytes, std::size_t size)
{
    if (_lseeki64(file, 0, SEEK_SET) != 0)
        return 0;
    const int got = _read(file, bytes, static_cast<unsigned>(size));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool write_whole(platform_file file, const std::string &bytes)
{
    return _chsize(file, 0) == 0 && _lseeki64(file, 0, SEEK_SET) == 0 &&
           _write(file, bytes.data(), static_cast<unsigned>(bytes.size())) ==
               static_cast<int>(bytes.size());
}

bool close_file(platform_file file)
{
    return file == no_file || _close(file) == 0;
}

// The C runtime's _write sets errno (ENOSPC) as POSIX does.
void forget_write_failure()
{
    errno = 0;
}

std::string write_failure_text()
{
    return errno ? std::strerror(errno) : std::string();
}

// RtlGenRandom, exported by advapi32 as SystemFunction036.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

void random_bytes(unsigned char *bytes, std::size_t count)
{
    SystemFunction036(bytes, static_cast<ULONG>(count));
}

bool takes_renames(const held_folder &)
{
    return true;
}
