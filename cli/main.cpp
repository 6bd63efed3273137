// kestrove SOURCE DEST: rewrites a Standard MIDI File without its repeated
// channel status bytes.  The exit status is 0, or the negative code of the
// first failure (smf/results.hpp).
#include "files.hpp"
#include "platform.hpp"
#include "run.hpp"

// Static, so that their size does not weigh on the stack, which is 1 MiB on
// some systems.
static stream_buffers buffers;

int program_main(int argc, native_char *argv[])
{
    const int result = check_arguments(argc);
    if (result < 0)
        return result;
    return run(argv[1], argv[2], buffers);
}
