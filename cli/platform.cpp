// The platform's own calls; what they are for is in platform.hpp.
#include "platform.hpp"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

// Hands the platform's arguments to program_main and answers what terminal or console the process
// has.
int wmain(int argc, wchar_t *argv[])
{
    return program_main(argc, argv);
}

bool error_output_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool console_is_own()
{
    // Two slots suffice: with more processes attached the call returns the larger count.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}
#else
#include <unistd.h>

int main(int argc, char *argv[])
{
    return program_main(argc, argv);
}

bool error_output_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

bool console_is_own()
{
    return false;
}
#endif
