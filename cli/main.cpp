// kestrove SOURCE DEST: rewrites a Standard MIDI File without its repeated
// channel status bytes.  The exit status is 0, or the negative code of the
// first failure (smf/results.hpp).
#include "files.hpp"

#include "../smf/chunks.hpp"
#include "../smf/results.hpp"

int main(int argc, char *argv[])
{
    int result = check_arguments(argc);
    if (result < 0)
        return result;

    // Static, so that they outlive the streams (a stream left open by an
    // early return is flushed and closed when main ends) and so that their
    // size does not weigh on the stack, which is 1 MiB on some systems.
    static char in_buffer[stream_buffer_size];
    static char out_buffer[stream_buffer_size];
    std::filebuf in;
    std::filebuf out;
    in.pubsetbuf(in_buffer, sizeof in_buffer);
    out.pubsetbuf(out_buffer, sizeof out_buffer);

    result = open_files(argv, in, out);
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
