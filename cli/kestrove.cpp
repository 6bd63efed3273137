// kestrove SOURCE DEST: rewrites a Standard MIDI File without its repeated
// channel status bytes.  The exit status is 0, or the negative code of the
// first failure (smf/results.hpp).
#include "platform/entry.hpp"
#include "platform/names.hpp"
#include "run.hpp"
#include "version.hpp"

#include "../smf/results.hpp"

#include <cstdio>

// Static, so that their size does not weigh on the stack, which is 1 MiB on
// some systems.
static stream_buffers buffers;

// Accepts exactly two arguments after the program name.  Returns 0, or
// result_arguments after printing the version and usage lines.
static int check_arguments(int argc)
{
    if (argc == 3)
        return result_ok;
    print_version("kestrove");
    std::printf("usage: kestrove SOURCE DEST\n");
    return result_arguments;
}

int program_main(int argc, native_char *argv[])
{
    const int result = check_arguments(argc);
    if (result < 0)
        return result;
    keep_lines_out_of(argv[1]);
    return run(argv[1], argv[2], buffers);
}
