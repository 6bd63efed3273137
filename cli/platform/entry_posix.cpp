// The entry on POSIX: the arguments are bytes, passed on as they are.
#include "entry.hpp"

int main(int argc, char *argv[])
{
    return program_main(argc, argv);
}

int run_arguments(const native_char *source, const native_char *dest, void *work,
                  std::size_t work_size, kestrove_line_fn lines, void *context)
{
    return kestrove_run(source, dest, work, work_size, lines, context);
}
