// The entry on Windows: the wide arguments, as Windows holds them.
#include "entry.hpp"

int wmain(int argc, wchar_t *argv[])
{
    return program_main(argc, argv);
}
