// kestrove-folder.exe's command line split into arguments; the rule is in
// command_line.hpp.
#include "command_line.hpp"

static bool blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The program's name from the start of line; where it ends.
static std::size_t program_name(const std::wstring &line, std::wstring &name)
{
    bool quoted = false;
    std::size_t i = 0;
    for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
        if (line[i] == L'"')
            quoted = !quoted;
        else
            name += line[i];
    }
    return i;
}

// A run of backslashes at i and what follows it, into argument; where the
// argument goes on.
static std::size_t backslashes(const std::wstring &line, std::size_t i, bool &quoted,
                               std::wstring &argument)
{
    std::size_t end = i;
    while (end < line.size() && line[end] == L'\\')
        ++end;
    const std::size_t count = end - i;
    if (end == line.size() || line[end] != L'"') {
        argument.append(count, L'\\');
        return end;
    }
    // A quote that closes a quoted folder ending in backslashes.
    if (quoted && (end + 1 == line.size() || blank(line[end + 1]))) {
        argument.append(count, L'\\');
        quoted = false;
        return end + 1;
    }
    argument.append(count / 2, L'\\');
    if (count % 2 == 1) {
        argument += L'"';
        return end + 1;
    }
    return end;
}

// One argument from i, which is not blank; where it ends.
static std::size_t argument_at(const std::wstring &line, std::size_t i, std::wstring &argument)
{
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
        if (line[i] == L'\\') {
            i = backslashes(line, i, quoted, argument);
        } else if (line[i] != L'"') {
            argument += line[i++];
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
            argument += L'"';
            i += 2;
        } else {
            quoted = !quoted;
            ++i;
        }
    }
    return i;
}

std::vector<std::wstring> command_line_arguments(const std::wstring &line)
{
    std::vector<std::wstring> arguments(1);
    std::size_t i = program_name(line, arguments[0]);
    for (;;) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size())
            return arguments;
        arguments.emplace_back();
        i = argument_at(line, i, arguments.back());
    }
}
