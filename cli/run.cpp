// How a run opens, converts and closes; what it does is in run.hpp.
#include "run.hpp"

#include "platform/names.hpp"
#include "platform/paths.hpp"

#include "../smf/chunks.hpp"
#include "../smf/results.hpp"

#include <system_error>

// A directory opens for reading on some systems and then fails at the first
// read; refusing it here keeps DEST from being created or emptied for it.
static bool names_directory(const std::filesystem::path &source)
{
    std::error_code error;
    return std::filesystem::is_directory(long_form(source), error);
}

int open_files(const std::filesystem::path &source, const std::filesystem::path &dest,
               std::filebuf &in, std::filebuf &out)
{
    if (source.native() == dest.native() || names_one_file(source, dest))
        return report(result_same_file, "illegal output file");
    // On Windows a path of 260 characters or more opens only in its long
    // form.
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
        char *in_buffer, char *out_buffer, std::size_t size)
{
    std::filebuf in;
    std::filebuf out;
    in.pubsetbuf(in_buffer, static_cast<std::streamsize>(size));
    out.pubsetbuf(out_buffer, static_cast<std::streamsize>(size));

    const int result = open_files(source, dest, in, out);
    return result < 0 ? result : run(in, out);
}

// The conversion inlined whole, for files: the library holds it for other
// streams too, and a conversion called for several kinds of stream is
// compiled for none of them in particular.
[[gnu::flatten]] int run(std::filebuf &in, std::filebuf &out, std::streamoff *read)
{
    const int result = convert_file(in, out);
    if (read)
        *read = result < 0 ? 0 : std::streamoff(in.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    if (result < 0) {
        close_files(in, out);
        return result;
    }
    return close_files(in, out);
}
