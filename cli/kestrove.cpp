// kestrove SOURCE DEST: rewrites a Standard MIDI File without its repeated
// channel status bytes, through the library's run on two paths
// (kestrove_run), and prints the lines the run hands back.  The exit status
// is 0, or the negative code of the first failure (smf/results.hpp).
#include "platform/entry.hpp"
#include "platform/names.hpp"
#include "version.hpp"

#include "../smf/results.hpp"

#include <cstdio>

// Static, so that its size does not weigh on the stack, which is 1 MiB on
// some systems: the two streams' buffers.
static char work[KESTROVE_WORK_SIZE];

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

// Prints each error line on standard output as the run reports it.
static void print_line(void *, const char *line, std::size_t length)
{
    std::fwrite(line, 1, length, stdout);
}

int program_main(int argc, native_char *argv[])
{
    const int result = check_arguments(argc);
    if (result < 0)
        return result;
    // Where standard output is SOURCE itself, a line printed would be
    // written into it: the lines are left out, and the exit status tells.
    const kestrove_line_fn lines = standard_output_is(argv[1]) ? nullptr : print_line;
    return run_arguments(argv[1], argv[2], work, sizeof work, lines, nullptr);
}
