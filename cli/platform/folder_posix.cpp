// The folder program's platform calls on POSIX; what they are for is in
// folder.hpp.
#include "folder.hpp"

#include <cstdio>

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

bool names_folder_link(const std::filesystem::path &entry)
{
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(entry, error));
}
