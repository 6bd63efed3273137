// What the Windows files of the platform layer share: how a file or folder
// is opened to be looked at, and what its handle tells.  paths_windows.cpp
// defines these, but descriptor (folder_windows.cpp, the folder program's).
#pragma once

#include <filesystem>
#include <string>

#include <io.h>
#include <windows.h>

// Opens the file or folder at path, in its long form, sharing reading,
// writing and deletion with everyone.  With FILE_FLAG_OPEN_REPARSE_POINT
// among the flags a link is opened itself, else followed.
HANDLE open_shared(const std::filesystem::path &path, DWORD access,
                   DWORD flags = FILE_FLAG_BACKUP_SEMANTICS);

// What the system tells of the file or folder at path, links followed;
// false if it cannot be opened or told.
bool information_at(const std::filesystem::path &path, BY_HANDLE_FILE_INFORMATION &info);

// Where the open file is, every link on the way resolved, as the system
// gives it (in the \\?\ form); empty where it cannot tell (Wine, beyond 260
// characters).  flags: FILE_NAME_NORMALIZED or FILE_NAME_OPENED.
std::wstring final_path(HANDLE file, DWORD flags);

// The \\?\ form of an absolute path (\\?\UNC\ for a share).
std::wstring prefixed(const std::wstring &full);

// A C runtime descriptor over handle, or -1 (the handle then closed).
int descriptor(HANDLE handle, int flags);

inline HANDLE handle_of(int file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

inline unsigned long long file_index(const BY_HANDLE_FILE_INFORMATION &info)
{
    return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}
