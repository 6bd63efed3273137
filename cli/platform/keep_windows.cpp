// Replacing a file where it lives, on Windows; what each call is for is in
// keep.hpp.  Names beneath a held folder are its path and the name; files
// are C runtime descriptors over handles.
#include "keep.hpp"

#include "handles_windows.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <aclapi.h>
#include <fcntl.h>

platform_file another_descriptor(platform_file file)
{
    const int copy = _dup(file);
    return copy < 0 ? no_file : copy;
}

platform_file scratch_file()
{
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"kst", 0, name))
        return no_file;
    const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        DeleteFileW(name);
    return descriptor(file, _O_RDWR);
}

bool copy_start(platform_file from, platform_file to, std::uintmax_t size)
{
    char bytes[64 * 1024];
    if (_lseeki64(from, 0, SEEK_SET) != 0)
        return false;
    while (size > 0) {
        const unsigned want = static_cast<unsigned>(size < sizeof bytes ? size : sizeof bytes);
        const int got = _read(from, bytes, want);
        if (got <= 0 || _write(to, bytes, static_cast<unsigned>(got)) != got)
            return false;
        size -= static_cast<unsigned>(got);
    }
    return true;
}

// Copies the named streams of the file at from (Explorer's Zone.Identifier,
// say) onto the file at to; the unnamed one is the file's bytes.
static bool copy_streams(const std::filesystem::path &from, const std::filesystem::path &to)
{
    WIN32_FIND_STREAM_DATA stream;
    const HANDLE found = FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &stream, 0);
    if (found == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_HANDLE_EOF;
    bool copied = true;
    do {
        const std::wstring name = stream.cStreamName;
        if (name == L"::$DATA")
            continue;
        const std::wstring source = from.native() + name, dest = to.native() + name;
        copied = copied && CopyFileW(source.c_str(), dest.c_str(), FALSE) != 0;
    } while (FindNextStreamW(found, &stream));
    FindClose(found);
    return copied;
}

// Sets the times and attributes given through the file's handle; a zero
// leaves one as it is.
static bool set_basic(platform_file file, long long created, long long accessed, long long modified,
                      DWORD attributes)
{
    FILE_BASIC_INFO basic = {};
    basic.CreationTime.QuadPart = created;
    basic.LastAccessTime.QuadPart = accessed;
    basic.LastWriteTime.QuadPart = modified;
    basic.FileAttributes = attributes;
    return SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic) != 0;
}

static bool basic_of(platform_file file, FILE_BASIC_INFO &basic)
{
    return GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic) != 0;
}

keep_result keep_metadata(const held_folder &folder, platform_file original,
                          const std::filesystem::path &original_name, platform_file copy,
                          const std::filesystem::path &copy_name)
{
    const SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    DWORD error = GetSecurityInfo(handle_of(original), SE_FILE_OBJECT, parts, &owner, &group, &dacl,
                                  nullptr, &security);
    if (error == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision;
        GetSecurityDescriptorControl(security, &control, &revision);
        // An explicit DACL stays explicit; an inherited one keeps inheriting.
        const SECURITY_INFORMATION dacl_kind = (control & SE_DACL_PROTECTED)
                                                   ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION;
        error = SetSecurityInfo(handle_of(copy), SE_FILE_OBJECT, parts | dacl_kind, owner, group, dacl,
                                nullptr);
        LocalFree(security);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return keep_owner_failed;
    }
    // FILE_ATTRIBUTE_NORMAL, alone, clears the hidden mark create_in gave.
    const DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic;
    if (!basic_of(original, basic))
        return keep_attributes_failed;
    const DWORD attributes = basic.FileAttributes & kept_attributes;
    return set_basic(copy, 0, 0, 0, attributes ? attributes : FILE_ATTRIBUTE_NORMAL) &&
                   copy_streams(folder.path / original_name, folder.path / copy_name)
               ? kept
               : keep_attributes_failed;
}

bool give_times(platform_file file, const file_times &times)
{
    return set_basic(file, 0, times.accessed, times.modified, 0);
}

bool give_creation_time(platform_file file, platform_file from)
{
    FILE_BASIC_INFO basic;
    return basic_of(from, basic) && set_basic(file, basic.CreationTime.QuadPart, 0, 0, 0);
}

bool flush_file(platform_file file)
{
    return FlushFileBuffers(handle_of(file)) != 0;
}

bool whole_flush_trusted(const held_folder &)
{
    return false;
}

bool flush_file_system(const held_folder &)
{
    return false;
}

// The C runtime of mingw-w64 (msvcrt) has 2,048 descriptors.
std::size_t descriptors_to_spare()
{
    return 1024;
}

void make_room_for_descriptors(std::size_t) {}

bool flush_folder(const held_folder &)
{
    return true;
}

bool replace_in(const held_folder &folder, const std::filesystem::path &from,
                const std::filesystem::path &to)
{
    return MoveFileExW((folder.path / from).c_str(), (folder.path / to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

exchange_result exchange_in(const held_folder &, const std::filesystem::path &, const std::filesystem::path &)
{
    return exchange_unsupported;
}

failure_kind last_failure()
{
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
        return failure_denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
        return failure_full;
    default:
        return failure_other;
    }
}

const char lock_entry_name[] = ".kestrove-lock";

// The mutex's name: the folder's volume serial number and file ID, in the
// global namespace so that every session's runs see it.
static std::wstring lock_name(const held_folder &folder)
{
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"Global\\kestrove-folder-%016llx-%016llx",
                  folder.id.device, folder.id.inode);
    return name;
}

// The folder's lock entry, made if missing, never through a reparse point,
// and locked without waiting; INVALID_HANDLE_VALUE, held telling whether
// another run locks it, if it cannot be.  An entry that was there is
// opened for reading only.
static HANDLE lock_entry(const std::filesystem::path &path, bool &held)
{
    HANDLE entry = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        entry = open_shared(path, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
    held = false;
    if (entry == INVALID_HANDLE_VALUE)
        return entry;
    OVERLAPPED at = {};
    if (LockFileEx(entry, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return entry;
    held = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
    CloseHandle(entry);
    return INVALID_HANDLE_VALUE;
}

folder_lock_result lock_folder(const held_folder &folder, folder_lock &lock)
{
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, lock_name(folder).c_str());
    if (!mutex)
        return folder_lock_refused;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return folder_lock_held;
    }
    lock.handle = reinterpret_cast<std::intptr_t>(mutex);
    // A folder that cannot take the entry (read-only, say) is locked by
    // the mutex alone.
    bool held;
    lock.entry_path = folder.path / lock_entry_name;
    const HANDLE entry = lock_entry(lock.entry_path, held);
    lock.entry = entry == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(entry);
    if (!held)
        return folder_locked;
    release_lock(lock);
    return folder_lock_held;
}

bool folder_locked_by_another(const held_folder &folder)
{
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, lock_name(folder).c_str());
    if (mutex)
        CloseHandle(mutex);
    if (mutex || GetLastError() == ERROR_ACCESS_DENIED)
        return true;
    const HANDLE entry =
        open_shared(folder.path / lock_entry_name, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED at = {};
    const bool free = LockFileEx(entry, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    if (free)
        UnlockFileEx(entry, 0, 1, 0, &at);
    CloseHandle(entry);
    return !free;
}

void release_lock(folder_lock &lock)
{
    if (lock.entry != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(lock.entry));
        DeleteFileW(lock.entry_path.c_str());
    }
    lock.entry = -1;
    if (lock.handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(lock.handle));
    lock.handle = -1;
}

static void (*stop_handler)(int) = nullptr;

// Runs on a thread of its own: the handler only sets a flag, and the run
// ends by itself once the files in hand are done.  The console's closing
// gives the process a few seconds at most.
static BOOL WINAPI console_stop(DWORD event)
{
    if (!stop_handler)
        return FALSE;
    stop_handler(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

void catch_stop_signals(void (*stop)(int))
{
    stop_handler = stop;
    SetConsoleCtrlHandler(console_stop, TRUE);
}

void end_by_signal(int signal)
{
    // The status cmd.exe reports for a program Ctrl-C ended.
    std::fflush(stdout);
    std::_Exit(signal == SIGINT ? static_cast<int>(STATUS_CONTROL_C_EXIT) : 128 + signal);
}
