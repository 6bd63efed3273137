// How kestrove-folder takes its folder of results; what it does is in
// dest.hpp.
#include "dest.hpp"

#include "report.hpp"

#include "../platform/folder.hpp"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

const char dest_marker_name[] = ".kestrove-folder";

// True if name is one that Explorer leaves in a folder it has shown:
// such a folder is empty to its user.
static bool explorer_file(const fs::path &name)
{
    std::string text = utf8_name(name);
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text == "desktop.ini" || text == "thumbs.db";
}

static std::string foreign(const fs::path &dest)
{
    return "DEST_DIR " + shown_path(dest) +
           " holds files that kestrove-folder did not make: give a new or empty folder";
}

std::string check_dest(const fs::path &dest)
{
    std::error_code error;
    const fs::file_status status = fs::status(dest, error);
    if (status.type() == fs::file_type::not_found)
        return std::string();
    if (!fs::is_directory(status))
        return "DEST_DIR " + shown_path(dest) + " is not a folder";
    if (fs::is_regular_file(fs::symlink_status(dest / dest_marker_name, error)))
        return std::string();
    fs::directory_iterator entries(dest, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        if (!explorer_file(entries->path().filename()))
            return foreign(dest);
    if (error)
        return "cannot list DEST_DIR " + shown_path(dest);
    return std::string();
}

std::string open_dest(const fs::path &dest, dest_folder &folder)
{
    folder.path = dest;
    folder.made = false;
    folder.marked = false;
    std::error_code error;
    folder.made = fs::create_directories(dest, error);
    if (!fs::is_directory(dest, error))
        return "cannot make the folder " + shown_path(dest);
    const fs::path marker = dest / dest_marker_name;
    if (fs::is_regular_file(fs::symlink_status(marker, error)))
        return std::string();
    std::ofstream(marker, std::ios::binary);
    folder.marked = fs::is_regular_file(fs::symlink_status(marker, error));
    if (!folder.marked)
        return "cannot make " + shown_path(marker);
    return std::string();
}

void close_dest(dest_folder &folder)
{
    folder.made = false;
    folder.marked = false;
}

void undo_dest(dest_folder &folder)
{
    std::error_code error;
    if (folder.marked)
        fs::remove(folder.path / dest_marker_name, error);
    // Removes nothing but an empty folder.
    if (folder.made)
        fs::remove(folder.path, error);
    close_dest(folder);
}
