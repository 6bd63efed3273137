// kestrove SOURCE DEST: rewrites a Standard MIDI File without its repeated
// channel status bytes.  The exit status is 0, or the negative code of the
// first failure (smf/results.hpp).
#include "files.hpp"

#include "../smf/chunks.hpp"
#include "../smf/results.hpp"

#include <filesystem>

// Opens, converts and closes: the run once the arguments are accepted.
static int run(const std::filesystem::path &source, const std::filesystem::path &dest)
{
    // Static, so that they outlive the streams (a stream left open by an
    // early return is flushed and closed when run ends) and so that their
    // size does not weigh on the stack, which is 1 MiB on some systems.
    static char in_buffer[stream_buffer_size];
    static char out_buffer[stream_buffer_size];
    std::filebuf in;
    std::filebuf out;
    in.pubsetbuf(in_buffer, sizeof in_buffer);
    out.pubsetbuf(out_buffer, sizeof out_buffer);

    int result = open_files(source, dest, in, out);
    if (result < 0)
        return result;
    result = convert_file(in, out);
    if (result < 0) {
        close_files(in, out);
        return result;
    }
    result = close_files(in, out);
    return result < 0 ? result : result_ok;
}

// The one difference between the platforms: where the arguments come from.
// Windows holds the command line as UTF-16, and its narrow argv is that
// text in the ANSI code page, with "?" for every character outside it, so
// the tool takes the wide argv (linked with -municode).  On POSIX the bytes
// of each argument are the name, with no conversion.  Either way each name
// becomes a path in the platform's own encoding, and the file calls use it
// as it is.
#ifdef _WIN32
int wmain(int argc, wchar_t *argv[])
#else
int main(int argc, char *argv[])
#endif
{
    const int result = check_arguments(argc);
    if (result < 0)
        return result;
    return run(argv[1], argv[2]);
}
