// How kestrove-folder.exe splits its command line (cli/command_line.hpp):
// one table, run on Linux by command_line_test.cpp against the function
// and under Wine by windows/command_lines.cpp, which starts a program with
// each line and reads back what the platform layer made of it.
#pragma once

#include <string>
#include <vector>

// Rows of raw Windows command lines, each paired with the arguments it must split into. The Linux
// test hands the line straight to the splitter and compares the whole vector, so the number of
// arguments, their order and any empty ones count as much as their text. The rows pin two rules
// that pull against each other: inside quotes, a quote after backslashes closes the argument when
// a blank or the end follows, while elsewhere backslashes before a quote escape it in the usual
// way. A change to the splitter has to satisfy both groups at once.
struct command_line_case {
    // Distinct in every row and made of letters, digits and underscores, the form GoogleTest
    // demands of a parameterized test's name.
    const char *name;
    // The line as the program receives it, once C++ has taken its own escapes out: \"C:\\A\\\" in
    // a literal is "C:\A\" here, with one backslash before the closing quote.
    const wchar_t *line;
    std::vector<std::wstring> arguments; // the program's name first
};

// Expected first argument of the rows that start with this bare name. Their lines spell it out
// again, so the two must change together.
static const wchar_t program[] = L"kestrove-folder.exe";

static const command_line_case command_line_cases[] = {
    {"plain_words", L"kestrove-folder.exe songs more", {program, L"songs", L"more"}},
    {"blanks_around_and_between", L"kestrove-folder.exe  \t songs \t more  ",
     {program, L"songs", L"more"}},
    {"quoted_folder_with_a_space", L"kestrove-folder.exe \"C:\\Music\\Live Songs\"",
     {program, L"C:\\Music\\Live Songs"}},
    // A quoted folder ending in a backslash, then anything.
    {"trailing_backslash_before_a_folder_with_a_space",
     L"kestrove-folder.exe \"C:\\Music\\More\\\" \"C:\\Music\\Live Songs\"",
     {program, L"C:\\Music\\More\\", L"C:\\Music\\Live Songs"}},
    {"trailing_backslash_before_an_option", L"kestrove-folder.exe \"C:\\Music\\More\\\" -n",
     {program, L"C:\\Music\\More\\", L"-n"}},
    {"trailing_backslash_before_j_2", L"kestrove-folder.exe \"C:\\Music\\More\\\" -j 2",
     {program, L"C:\\Music\\More\\", L"-j", L"2"}},
    {"trailing_backslash_after_n", L"kestrove-folder.exe -n \"C:\\t\\q\\b\\\" \"C:\\t\\q\\c d\"",
     {program, L"-n", L"C:\\t\\q\\b\\", L"C:\\t\\q\\c d"}},
    {"dest_dir_ending_in_a_backslash",
     L"kestrove-folder.exe -o \"C:\\t\\q\\out\\\" \"C:\\t\\q\\c d\"",
     {program, L"-o", L"C:\\t\\q\\out\\", L"C:\\t\\q\\c d"}},
    {"trailing_backslash_before_a_tab", L"kestrove-folder.exe \"C:\\A\\\"\t\"C:\\B\"",
     {program, L"C:\\A\\", L"C:\\B"}},
    {"drive_root_at_the_end", L"kestrove-folder.exe -o \"D:\\Small\" \"E:\\\"",
     {program, L"-o", L"D:\\Small", L"E:\\"}},
    {"two_backslashes_before_a_closing_quote_stay", L"kestrove-folder.exe \"C:\\A\\\\\" x",
     {program, L"C:\\A\\\\", L"x"}},
    {"three_backslashes_before_a_closing_quote_stay", L"kestrove-folder.exe \"C:\\A\\\\\\\"",
     {program, L"C:\\A\\\\\\"}},
    // The usual rule everywhere else.
    {"escaped_quote_outside_quotes", L"kestrove-folder.exe a\\\"b c", {program, L"a\"b", L"c"}},
    {"escaped_quote_inside_quotes", L"kestrove-folder.exe \"a\\\"b c\"", {program, L"a\"b c"}},
    {"even_backslashes_then_a_quote_that_opens", L"kestrove-folder.exe a\\\\\"b c\"",
     {program, L"a\\b c"}},
    {"odd_backslashes_then_a_plain_quote", L"kestrove-folder.exe a\\\\\\\"b", {program, L"a\\\"b"}},
    {"backslashes_before_other_characters_stay", L"kestrove-folder.exe C:\\a\\\\b\\ c\\",
     {program, L"C:\\a\\\\b\\", L"c\\"}},
    {"doubled_quote_inside_quotes", L"kestrove-folder.exe \"say \"\"hi\"\"\" x",
     {program, L"say \"hi\"", L"x"}},
    {"empty_arguments", L"kestrove-folder.exe \"\" x \"\"", {program, L"", L"x", L""}},
    {"quotes_in_the_middle", L"kestrove-folder.exe C:\\Music\"\\Live Songs\"\\x",
     {program, L"C:\\Music\\Live Songs\\x"}},
    {"unclosed_quote_runs_to_the_end", L"kestrove-folder.exe \"C:\\Music\\Live Songs",
     {program, L"C:\\Music\\Live Songs"}},
    // Network and \\?\ paths, and what cmd leaves inside double quotes.
    {"network_and_long_paths",
     L"kestrove-folder.exe \"\\\\server\\share\\out\" \\\\?\\C:\\Music\\More "
     L"\"\\\\?\\UNC\\server\\share\\x\\\"",
     {program, L"\\\\server\\share\\out", L"\\\\?\\C:\\Music\\More",
      L"\\\\?\\UNC\\server\\share\\x\\"}},
    {"shell_characters_in_quotes",
     L"kestrove-folder.exe \"C:\\AC&DC\" \"50%\" \"bang!\" \"caret^\" \"(live) [1]\"",
     {program, L"C:\\AC&DC", L"50%", L"bang!", L"caret^", L"(live) [1]"}},
    {"names_in_other_scripts",
     L"kestrove-folder.exe \"C:\\\u041c\u0443\u0437\u044b\u043a\u0430\\\u7b2c\u4e00\\\" x",
     {program, L"C:\\\u041c\u0443\u0437\u044b\u043a\u0430\\\u7b2c\u4e00\\", L"x"}},
    // The program's own name: quotes dropped, backslashes kept.
    {"quoted_program_name",
     L"\"C:\\Tools\\kestrove 1\\kestrove-folder.exe\" \"C:\\Music\\Songs\"",
     {L"C:\\Tools\\kestrove 1\\kestrove-folder.exe", L"C:\\Music\\Songs"}},
    {"program_name_alone", L"C:\\Tools\\kestrove-folder.exe", {L"C:\\Tools\\kestrove-folder.exe"}},
};
