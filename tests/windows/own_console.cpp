// own_console INPUT OUTPUT COMMAND_LINE
//
// Starts COMMAND_LINE as Windows starts a console program from Explorer, a
// shortcut or a scheduled task, with a console of its own (the only process
// attached to it), and waits for it; its exit code is the program's.  What
// the program printed is written to the file OUTPUT.  INPUT is:
//
//   a file name   the program's standard input (NUL, say, as with "<nul"),
//                 and its standard output and error go to OUTPUT;
//   console       its standard input and output are its console, as for a
//                 person in front of it.  If it is still running after ten
//                 seconds, this attaches to its console, copies what the
//                 console shows to OUTPUT and presses Enter there.  If it
//                 ended before, OUTPUT holds the line "ended without
//                 waiting".
//
// Wine's start command gives a program a console of its own but neither
// passes redirected handles on nor shows what the program printed:
// .ci/windows.sh builds this with mingw-w64 and runs it under Wine.  Exit
// codes of its own: 100 wrong arguments, 101 INPUT or OUTPUT cannot be
// opened, 102 the program cannot be started, 103 its console cannot be
// read, 104 it did not end after Enter.
#include <cwchar>
#include <string>

#include <windows.h>

static const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;

static bool write_text(HANDLE output, const std::string &text)
{
    DWORD written;
    return WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// What the console shows, one line of text per row of its screen buffer,
// trailing spaces left out.
static bool copy_console(HANDLE output)
{
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, shared, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
        return false;
    std::string text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read;
        if (!ReadConsoleOutputCharacterW(screen, line.data(), info.dwSize.X, COORD{0, row}, &read))
            return false;
        line.erase(line.find_last_not_of(L' ') + 1);
        for (wchar_t c : line)
            text += c < 0x80 ? static_cast<char>(c) : '?';
        text += '\n';
    }
    CloseHandle(screen);
    return write_text(output, text);
}

// Enter, key down and key up, in the console's input.
static bool press_enter()
{
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, shared, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written;
    return input != INVALID_HANDLE_VALUE && WriteConsoleInputW(input, keys, 2, &written) &&
           written == 2;
}

// The program's console, seen by a person: attached to only once the
// program has had ten seconds to finish, so that it is alone on it when it
// asks whether it is.
static int watch_console(const PROCESS_INFORMATION &process, HANDLE output)
{
    if (WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0)
        return write_text(output, "ended without waiting\n") ? 0 : 101;
    FreeConsole();
    if (!AttachConsole(process.dwProcessId) || !copy_console(output) || !press_enter())
        return 103;
    FreeConsole();
    return WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0 ? 0 : 104;
}

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 4)
        return 100;
    const bool person = std::wcscmp(argv[1], L"console") == 0;
    // The program inherits both handles.  Others may hold OUTPUT open a
    // while after a run (Wine's console host does): it is shared.
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE input = person ? nullptr
                                : CreateFileW(argv[1], GENERIC_READ, shared, &inheritable,
                                              OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(argv[2], GENERIC_WRITE, shared, &inheritable,
                                      CREATE_ALWAYS, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE)
        return 101;
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    if (!person) {
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = input;
        start.hStdOutput = output;
        start.hStdError = output;
    }
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, argv[3], nullptr, nullptr, !person, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &start, &process))
        return 102;
    if (person) {
        const int status = watch_console(process, output);
        if (status != 0)
            return status;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 102;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
