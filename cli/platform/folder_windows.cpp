// The folder program's platform calls on Windows; what they are for is in
// folder.hpp.  A held folder is a handle that does not share deletion, so
// while it is held the folder cannot be renamed, replaced or removed, and
// neither can those above it, which DEST_DIR holds too; beneath them,
// calls take the held folder's full path (in its \\?\ form, which no
// length limit cuts) and one name.
#include "folder.hpp"
#include "names.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

bool error_output_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool console_is_own()
{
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
    std::fflush(stdout);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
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
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0,
                                        nullptr);
    std::wstring words = length ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.'))
        words.pop_back();
    return utf8_name(words);
}

static file_id identity(const BY_HANDLE_FILE_INFORMATION &info)
{
    return file_id{info.dwVolumeSerialNumber,
                   (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

static long long write_ticks(const BY_HANDLE_FILE_INFORMATION &info)
{
    const FILETIME &time = info.ftLastWriteTime;
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                  time.dwLowDateTime);
}

// The file index of the folder at path, opened once more; 0 if it cannot
// be told.
static unsigned long long index_again(const std::filesystem::path &path)
{
    const HANDLE again = CreateFileW(long_form(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (again == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(again, &info) != 0;
    CloseHandle(again);
    return known ? identity(info).inode : 0;
}

// A folder's identity from its handle: its volume serial number and file
// index, the same whatever drive letter, mapped drive or \\server\share
// leads there.  A server may give no file index (0, the same for every
// folder) or one that changes from one opening to the next (a share's
// folder is opened twice to see it): there the final path, in the letter
// case the file system folds, stands for the index (its hash, marked in
// the high half of the device so that it equals no index).  False where
// neither tells.
static bool folder_id(HANDLE folder, const BY_HANDLE_FILE_INFORMATION &info,
                      const std::filesystem::path &path, file_id &id)
{
    id = identity(info);
    if (id.inode != 0 && (!on_share(path) || index_again(path) == id.inode))
        return true;
    static thread_local wchar_t final_path[32768];
    const DWORD length = GetFinalPathNameByHandleW(folder, final_path, 32768, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 32768)
        return false;
    unsigned long long hash = 14695981039346656037ull; // FNV-1a
    for (const wchar_t c : folded_name(std::wstring(final_path, length))) {
        hash ^= static_cast<unsigned long long>(c);
        hash *= 1099511628211ull;
    }
    id = file_id{id.device | (1ull << 32), hash};
    return true;
}

bool folder_key_at(const std::filesystem::path &path, folder_key &key)
{
    const HANDLE folder = CreateFileW(long_form(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(folder, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       folder_id(folder, info, path, key.id);
    CloseHandle(folder);
    if (known) {
        key.size = 0;
        key.modified = write_ticks(info);
    }
    return known;
}

static bool missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The \\?\ form of a full path: no length limit, no further parsing.
static std::filesystem::path long_path(const std::filesystem::path &path)
{
    const std::wstring &text = path.native();
    if (text.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    if (text.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

// Holds the folder at path (followed, if told to) as folder; handle_only
// leaves the rest of folder as it was.
static reach_result hold(const std::filesystem::path &path, bool follow, held_folder &folder)
{
    const HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS |
                                          (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return missing(GetLastError()) ? reach_missing : reach_failed;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) && folder_id(handle, info, path, folder.id);
    const DWORD attributes = known ? info.dwFileAttributes : 0;
    if (!known || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return !known ? reach_failed
             : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reach_link : reach_not_folder;
    }
    folder.handle = reinterpret_cast<std::intptr_t>(handle);
    folder.modified = write_ticks(info);
    return reached;
}

reach_result hold_folder(const std::filesystem::path &path, held_folder &folder)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE named = CreateFileW(long_form(path).c_str(), 0, share, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return missing(GetLastError()) ? reach_missing : reach_failed;
    // Where links led: the folder's own full path, from which every
    // folder above it, to the volume's root, is held without following
    // anything, and then the folder itself.
    static thread_local wchar_t final_path[32768];
    DWORD length = GetFinalPathNameByHandleW(named, final_path, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(named);
    // Wine gives no final path beyond 260 characters: the full path as
    // given then, its links followed where they are held.
    if (length == 0 || length >= 32768)
        length = GetFullPathNameW(long_form(path).c_str(), 32768, final_path, nullptr);
    if (length == 0 || length >= 32768)
        return reach_failed;
    // The final path comes in its \\?\ form (\\?\UNC\ for a share).
    std::wstring text(final_path, length);
    if (text.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        text = L"\\\\" + text.substr(8);
    else if (text.compare(0, 4, L"\\\\?\\") == 0)
        text = text.substr(4);
    const std::filesystem::path full(text);
    folder.path = long_path(full);
    std::filesystem::path above = path_root(full);
    for (const std::filesystem::path &part : std::filesystem::path(text.substr(above.native().size()))) {
        held_folder each;
        if (hold(long_path(above), false, each) != reached) {
            release_folder(folder);
            return reach_failed;
        }
        folder.above.push_back(each.handle);
        above /= part;
    }
    const reach_result result = hold(folder.path, false, folder);
    if (result != reached)
        release_folder(folder);
    return result;
}

reach_result hold_child(const held_folder &parent, const std::filesystem::path &name,
                        held_folder &child)
{
    child.path = parent.path / name;
    return hold(child.path, false, child);
}

// The volume serial number is the device's low half; the high half marks
// a folder known by its final path (folder_id).  Another volume is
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
    names.clear();
    WIN32_FIND_DATAW found;
    const HANDLE listing = FindFirstFileExW((folder.path / L"*").c_str(), FindExInfoBasic, &found,
                                            FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.emplace_back(name);
    } while (FindNextFileW(listing, &found));
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(listing);
    return whole;
}

static long long ticks(const FILETIME &time)
{
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                  time.dwLowDateTime);
}

// True if the file's owner is the user this process runs as.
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
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size))
            same = EqualSid(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, owner) != 0;
        CloseHandle(token);
    }
    LocalFree(security);
    return same;
}

static bool fill_state(HANDLE handle, file_state &state)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    state.id = file_id{info.dwVolumeSerialNumber,
                       (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    state.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.names = info.nNumberOfLinks;
    state.times = file_times{ticks(info.ftLastAccessTime), ticks(info.ftLastWriteTime)};
    state.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    state.owned = owned_by_this_user(handle);
    state.owner = unknown_owner;
    state.permissions = 0;
    state.changed = 0;
    return true;
}

bool state_of(platform_file file, file_state &state)
{
    return fill_state(reinterpret_cast<HANDLE>(_get_osfhandle(file)), state);
}

entry_type entry_in(const held_folder &folder, const std::filesystem::path &name, file_state &state)
{
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is looked at, never followed.
    const HANDLE handle = CreateFileW((folder.path / name).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? entry_missing
                                                                             : entry_unknown;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) && fill_state(handle, state);
    CloseHandle(handle);
    if (!known)
        return entry_unknown;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return entry_link;
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? entry_folder : entry_file;
}

// A descriptor of the C runtime over handle, or no_file (the handle then
// closed).
static platform_file descriptor(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE)
        return no_file;
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (file < 0)
        CloseHandle(handle);
    return file;
}

create_result create_in(const held_folder &folder, const std::filesystem::path &name,
                        platform_file &file, file_id &id, const file_state *like)
{
    // Shared with no one until it is closed; CREATE_NEW fails on any entry
    // of that name, a reparse point too.  The security descriptor is the
    // folder's inherited one until keep_metadata gives it its own.
    const HANDLE handle = CreateFileW((folder.path / name).c_str(),
                                      GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | DELETE, 0,
                                      nullptr, CREATE_NEW,
                                      (like ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_HIDDEN) |
                                          FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    file = no_file;
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? name_taken : create_failed;
    }
    file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (file < 0) {
        CloseHandle(handle);
        file = no_file;
        return create_failed;
    }
    file_state state;
    if (state_of(file, state))
        id = state.id;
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

// A file opened for reading, kept only if it is a file on a disk.
static platform_file disk_file(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return no_file;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return no_file;
    }
    return descriptor(handle, _O_RDONLY);
}

// NTFS updates access times lazily, if at all (off by default since
// Windows Vista): nothing is asked of it.
void keep_access_times()
{
}

platform_file open_listed_file(const std::filesystem::path &path)
{
    return disk_file(CreateFileW(long_form(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

platform_file open_in(const held_folder &folder, const std::filesystem::path &name)
{
    return disk_file(CreateFileW((folder.path / name).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
