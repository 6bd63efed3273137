// The exit codes as the user reads them: the README's table, the manual
// page's EXIT STATUS and the Windows README.txt must give every code of
// smf/results.hpp, in its order, with its meaning word for word once each
// format's markup is taken away.  Adding a code is a line in the list and
// a row in each of the three.
#include "smf/results.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A code, the shell's view of it where the text gives one (-1 if not), and
// its meaning.
struct documented_code {
    int code;
    int shell;
    std::string meaning;

    bool operator==(const documented_code &other) const
    {
        return code == other.code && shell == other.shell && meaning == other.meaning;
    }
};

void PrintTo(const documented_code &c, std::ostream *os)
{
    *os << "{" << c.code << ", " << c.shell << ", \"" << c.meaning << "\"}";
}

std::vector<std::string> source_lines(const std::string &path)
{
    std::ifstream file(std::string(KESTROVE_SOURCE_DIR) + "/" + path);
    EXPECT_TRUE(file) << "cannot read " << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The list itself, as each text should give it; shell is code & 255 where
// the text shows it.
std::vector<documented_code> listed(bool with_shell)
{
    std::vector<documented_code> codes;
#define KESTROVE_RESULT_ROW(name, value, meaning) \
    codes.push_back({value, with_shell ? (value & 255) : -1, meaning});
    KESTROVE_RESULTS(KESTROVE_RESULT_ROW)
#undef KESTROVE_RESULT_ROW
    return codes;
}

// README.md: rows "| −1 | 255 | meaning |", the minus sign U+2212, names
// in backticks.
std::vector<documented_code> readme_codes()
{
    std::vector<documented_code> codes;
    for (const std::string &line : source_lines("README.md")) {
        if (!starts_with(line, "| ") || line.size() < 4 || line.compare(line.size() - 2, 2, " |"))
            continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(2, line.size() - 4));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(cell);
        if (cells.size() != 3)
            continue;
        const std::string code = replace_all(cells[0], "\xE2\x88\x92", "-"); // −
        if (code.find_first_not_of("-0123456789 ") != std::string::npos)
            continue;
        std::string meaning = replace_all(cells[2], "`", "");
        meaning = meaning.substr(1); // the space after the bar
        codes.push_back({std::stoi(code), std::stoi(cells[1]), meaning});
    }
    return codes;
}

// Roff text without its escapes: the ones a manual page of this project
// uses in running text.
std::string plain_roff(std::string text)
{
    const std::pair<const char *, const char *> escapes[] = {
        {"\\-", "-"},           {"\\~", " "},           {"\\(en", "\xE2\x80\x93"},
        {"\\(em", "\xE2\x80\x94"}, {"\\(lq", "\xE2\x80\x9C"}, {"\\(rq", "\xE2\x80\x9D"},
        {"\\(rs", "\\"},        {"\\fB", ""},           {"\\fI", ""},
        {"\\fR", ""},           {"\\fP", ""},           {"\\&", ""},
    };
    for (const auto &escape : escapes)
        text = replace_all(text, escape.first, escape.second);
    return text;
}

// man/kestrove.1, EXIT STATUS: ".B \-1\~(255)" (".B 0" for success), then
// the meaning on the lines up to the next request.
std::vector<documented_code> man_codes()
{
    std::vector<documented_code> codes;
    bool in_section = false;
    documented_code *open = nullptr;
    for (const std::string &line : source_lines("man/kestrove.1")) {
        if (starts_with(line, ".SH")) {
            in_section = line == ".SH EXIT STATUS";
            open = nullptr;
            continue;
        }
        if (!in_section)
            continue;
        if (starts_with(line, ".B ") && (line == ".B 0" || starts_with(line, ".B \\-"))) {
            const std::string head = plain_roff(line.substr(3));
            const std::size_t paren = head.find(" (");
            const int code = std::stoi(head);
            const int shell = paren == std::string::npos ? code & 255 : std::stoi(head.substr(paren + 2));
            codes.push_back({code, shell, ""});
            open = &codes.back();
        } else if (starts_with(line, ".")) {
            open = nullptr;
        } else if (open) {
            open->meaning += (open->meaning.empty() ? "" : " ") + plain_roff(line);
        }
    }
    return codes;
}

// cmake/windows/README.txt, section 3: the code right-aligned in seven
// columns, two spaces, the meaning, wrapped under itself.
std::vector<documented_code> windows_readme_codes()
{
    std::vector<documented_code> codes;
    bool in_section = false;
    for (const std::string &line : source_lines("cmake/windows/README.txt")) {
        if (line == "3. Exit codes")
            in_section = true;
        else if (starts_with(line, "kestrove-folder.exe ends with"))
            in_section = false;
        if (!in_section || line.size() < 10)
            continue;
        const std::string code = line.substr(0, 7);
        if (code.find_first_not_of(' ') != std::string::npos &&
            code.find_first_not_of("- 0123456789") == std::string::npos && line.compare(7, 2, "  ") == 0)
            codes.push_back({std::stoi(code), -1, line.substr(9)});
        else if (!codes.empty() && line.compare(0, 9, std::string(9, ' ')) == 0)
            codes.back().meaning += " " + line.substr(9);
    }
    return codes;
}

// README.txt is ASCII: the list's minus and en dash read as "-" there.
std::vector<documented_code> ascii(std::vector<documented_code> codes)
{
    for (documented_code &c : codes)
        c.meaning = replace_all(replace_all(c.meaning, "\xE2\x88\x92", "-"), "\xE2\x80\x93", "-");
    return codes;
}

TEST(results, documented_meanings)
{
    for (const documented_code &c : listed(false))
        EXPECT_STREQ(result_meaning(c.code), c.meaning.c_str());
    EXPECT_EQ(result_meaning(1), nullptr);
    EXPECT_EQ(readme_codes(), listed(true)) << "README.md, the table under Exit status";
    EXPECT_EQ(man_codes(), listed(true)) << "man/kestrove.1, EXIT STATUS";
    EXPECT_EQ(windows_readme_codes(), ascii(listed(false)))
        << "cmake/windows/README.txt, 3. Exit codes";
}

} // namespace
