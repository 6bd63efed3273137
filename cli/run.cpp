// How a run opens, converts and closes; what it does is in run.hpp.
#include "run.hpp"

#include "platform/listing.hpp"
#include "platform/names.hpp"
#include "platform/paths.hpp"

#include "../smf/chunks.hpp"
#include "../smf/results.hpp"

#include <system_error>

// True if the entry's own name is among those its folder lists.
static bool listed(const std::filesystem::path &entry)
{
    const std::filesystem::path name = entry.filename();
    std::vector<listed_entry> entries;
    if (!list_entries(entry.parent_path().empty() ? "." : entry.parent_path(), entries))
        return true;
    for (const listed_entry &listed : entries)
        if (listed.name == name)
            return true;
    return false;
}

// True if dest, an existing file that the system calls another than
// source, is source found under another letter case: a file system that
// folds names (exFAT through FUSE gives each spelling an inode of its
// own) lists no entry under dest's spelling.  Asked only where the names
// are equal ignoring case: then, in one folder, dest's own name is looked
// up in it; in folders whose names differ only in case, each part of dest
// that differs from source's is looked up in its folder.
static bool folded_onto(const std::filesystem::path &source, const std::filesystem::path &dest)
{
    if (!equal_ignoring_case(source.filename(), dest.filename()))
        return false;
    std::error_code error;
    if (!std::filesystem::exists(dest, error))
        return false;
    const std::filesystem::path folder = dest.parent_path().empty() ? "." : dest.parent_path();
    const std::filesystem::path source_folder =
        source.parent_path().empty() ? "." : source.parent_path();
    if (std::filesystem::equivalent(folder, source_folder, error) && !error)
        return !listed(dest);
    if (!equal_ignoring_case(source, dest))
        return false;
    std::filesystem::path part_of_dest;
    auto part = source.begin();
    for (const std::filesystem::path &dest_part : dest) {
        part_of_dest /= dest_part;
        if (part == source.end())
            return false;
        if (dest_part != *part++ && !listed(part_of_dest))
            return true;
    }
    return false;
}

// True if source and dest are two names of one existing file (another
// spelling of the path, a symbolic or hard link, another letter case on a
// case-insensitive file system, in any script).  Opening dest would then
// empty source before it is read.  When either file is missing or cannot be
// examined, they are taken to be different.
static bool same_file(const std::filesystem::path &source,
                      const std::filesystem::path &dest)
{
    // same_existing_file examines paths of any length, which the standard
    // library's calls may not reach on Windows.
    if (source.native() == dest.native() || same_existing_file(source, dest))
        return true;
    std::error_code error;
    const bool same = std::filesystem::equivalent(source, dest, error);
    if (error)
        return false;
    return same || folded_onto(source, dest);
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
        !in.open(long_form(source), std::ios_base::in | std::ios_base::binary))
        return report(result_open_input, "failed to open input file");
    if (!out.open(long_form(dest), std::ios_base::out | std::ios_base::trunc |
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

int run(const std::filesystem::path &source, const std::filesystem::path &dest,
        stream_buffers &buffers)
{
    std::filebuf in;
    std::filebuf out;
    in.pubsetbuf(buffers.in, sizeof buffers.in);
    out.pubsetbuf(buffers.out, sizeof buffers.out);

    const int result = open_files(source, dest, in, out);
    return result < 0 ? result : run(in, out);
}

int run(std::filebuf &in, std::filebuf &out)
{
    const int result = convert_file(in, out);
    if (result < 0) {
        close_files(in, out);
        return result;
    }
    return close_files(in, out);
}
