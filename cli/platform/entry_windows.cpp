// The entry on Windows: the wide arguments, as Windows holds them.
#include "entry.hpp"

int wmain(int argc, wchar_t *argv[])
{
    return program_main(argc, argv);
}

int run_arguments(const native_char *source, const native_char *dest, void *work,
                  std::size_t work_size, kestrove_line_fn lines, void *context)
{
    return kestrove_run_w(source, dest, work, work_size, lines, context);
}
