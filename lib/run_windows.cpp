// The run on two paths as Windows holds them, wide; built on Windows only.
#include "run_paths.hpp"

#include <new>

int kestrove_run_w(const wchar_t *source, const wchar_t *dest, void *work, size_t work_size,
                   kestrove_line_fn lines, void *context)
{
    if (!source || !dest)
        return KESTROVE_E_NULL;
    try {
        return run_paths(source, dest, work, work_size, lines, context);
    } catch (const std::bad_alloc &) {
        return KESTROVE_E_MEMORY;
    }
}
