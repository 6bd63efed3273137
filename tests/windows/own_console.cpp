// own_console INPUT OUTPUT COMMAND_LINE
//
// Starts COMMAND_LINE as Windows starts a console program from Explorer, a
// shortcut or a scheduled task, with a console of its own (the only process
// attached to it), and waits for it; its exit code is the program's.  But
// its standard input is the file INPUT (NUL, say, as with "<nul"), and its
// standard output and error go to the file OUTPUT, so that what it printed
// can be read.
//
// Wine's start command gives a program a console of its own but neither
// passes redirected handles on nor shows what the program printed:
// .ci/windows.sh builds this with mingw-w64 and runs it under Wine.  Exit
// codes of its own: 100 wrong arguments, 101 INPUT or OUTPUT cannot be
// opened, 102 the program cannot be started.
#include <windows.h>

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 4)
        return 100;
    // The program inherits both handles.  Others may hold OUTPUT open a
    // while after a run (Wine's console host does): it is shared.
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE input = CreateFileW(argv[1], GENERIC_READ, shared, &inheritable, OPEN_EXISTING,
                                     0, nullptr);
    const HANDLE output = CreateFileW(argv[2], GENERIC_WRITE, shared, &inheritable,
                                      CREATE_ALWAYS, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE)
        return 101;
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = output;
    start.hStdError = output;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, argv[3], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &start, &process))
        return 102;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 102;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
