// kestrove-folder.exe's command line, split by the function the Windows
// build calls; the table is command_line_cases.hpp.
#include "command_line_cases.hpp"
#include "rows.hpp"

#include "../cli/command_line.hpp"

class command_line_cases_test : public testing::TestWithParam<command_line_case> {};

TEST_P(command_line_cases_test, splits_as_the_rule_says)
{
    const command_line_case &row = GetParam();
    EXPECT_EQ(command_line_arguments(row.line), row.arguments);
}

INSTANTIATE_TEST_SUITE_P(command_lines, command_line_cases_test,
                         testing::ValuesIn(command_line_cases), row_name());
