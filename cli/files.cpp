// How the command line checks, opens and closes; what it does is in files.hpp.
#include "files.hpp"

#include "../smf/results.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

static constexpr int version_major = KESTROVE_VERSION_MAJOR;
static constexpr int version_minor = KESTROVE_VERSION_MINOR;
static constexpr int version_patch = KESTROVE_VERSION_PATCH;

void print_version(const char *program)
{
    std::printf("%s version %d.%d.%d\n", program, version_major, version_minor,
                version_patch);
}

int check_arguments(int argc)
{
    if (argc == 3)
        return result_ok;
    print_version("kestrove");
    std::printf("usage: kestrove SOURCE DEST\n");
    return result_arguments;
}

// True if source and dest are two names of one existing file (another
// spelling of the path, a symbolic or hard link, another letter case on a
// case-insensitive file system, in any script).  Opening dest would then
// empty source before it is read.  When either file is missing or cannot be
// examined, they are taken to be different.
static bool same_file(const std::filesystem::path &source,
                      const std::filesystem::path &dest)
{
    if (source.native() == dest.native())
        return true;
    std::error_code error;
    const bool same = std::filesystem::equivalent(source, dest, error);
    return same && !error;
}

// A directory opens for reading on some systems and then fails at the first
// read; refusing it here keeps DEST from being created or emptied for it.
static bool names_directory(const std::filesystem::path &source)
{
    std::error_code error;
    return std::filesystem::is_directory(source, error);
}

int open_files(const std::filesystem::path &source, const std::filesystem::path &dest,
               std::filebuf &in, std::filebuf &out)
{
    if (same_file(source, dest))
        return report(result_same_file, "illegal output file");
    if (names_directory(source) ||
        !in.open(source, std::ios_base::in | std::ios_base::binary))
        return report(result_open_input, "failed to open input file");
    if (!out.open(dest, std::ios_base::out | std::ios_base::trunc |
                            std::ios_base::binary))
        return report(result_open_output, "failed to open output file");
    return result_ok;
}

int close_files(std::filebuf &in, std::filebuf &out)
{
    if (!in.close())
        return report(result_close_input, "failed to close input file");
    if (!out.close())
        return report(result_close_output, "failed to close output file");
    return result_ok;
}
