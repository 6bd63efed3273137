// End to end: SOURCE and DEST under the names each platform takes.  Against
// kestrove.exe (KESTROVE_TOOL ending in ".exe", run through Wine) names are
// Windows names: letter case does not tell files apart, separators are back
// slashes, and an absolute path starts with the drive letter Z:, which Wine
// maps to the Unix root.  Elsewhere names are POSIX names.  Two names of one
// file are refused before DEST is opened; two different files never are.
#include "bytes.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

bool windows_tool()
{
    const char *tool = std::getenv("KESTROVE_TOOL");
    const std::string name = tool ? tool : "";
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

// A name written with "/" separators, where a leading "@" stands for the
// absolute path of dir, as the tool's platform spells it.
std::string platform_name(const std::string &name, const std::string &dir)
{
    std::string result = name;
    if (!result.empty() && result[0] == '@')
        result = (windows_tool() ? "Z:" + dir : dir) + result.substr(1);
    if (windows_tool())
        for (char &c : result)
            if (c == '/')
                c = '\\';
    return result;
}

struct name_case {
    const char *name;
    const char *source; // as platform_name takes it
    const char *dest;
    int windows_code;  // expected result code with Windows names
    int posix_code;    // expected result code with POSIX names
    const char *made;  // on success, DEST relative to the scratch directory
    const char *posix_made;
};

// Every case starts from a directory holding in.mid, a folder sub, and in
// sub a different file also called in.mid.
const name_case name_cases[] = {
    {"dest_in_other_letter_case", "in.mid", "IN.MID", -2, 0, nullptr, "IN.MID"},
    {"source_in_other_letter_case", "In.Mid", "in.mid", -2, -3, nullptr, nullptr},
    {"absolute_source_relative_dest", "@/in.mid", "in.mid", -2, -2, nullptr, nullptr},
    {"dest_through_dot_dot_and_case", "in.mid", "@/sub/../In.mid", -2, 0, nullptr, "In.mid"},
    {"dot_and_separator", "./in.mid", "sub/../in.mid", -2, -2, nullptr, nullptr},
    {"absolute_names_of_two_files", "@/in.mid", "@/out.mid", 0, 0, "out.mid", "out.mid"},
    {"same_name_in_another_folder", "in.mid", "sub/in.mid", 0, 0, "sub/in.mid", "sub/in.mid"},
    {"same_name_in_another_folder_other_case", "sub/in.mid", "IN.MID", 0, 0, "in.mid", "IN.MID"},
    {"absolute_folder_as_source", "@/sub", "out.mid", -3, -3, nullptr, nullptr},
};

void PrintTo(const name_case &c, std::ostream *os)
{
    *os << c.name;
}

class name_cases_test : public testing::TestWithParam<name_case> {};

TEST_P(name_cases_test, refuses_one_file_and_accepts_two)
{
    const name_case &c = GetParam();
    const bool windows = windows_tool();
    const std::string header = mthd(0, 1);
    const std::string source = header + mtrk("00 903C40 60 903C00 00 FF2F00");
    const std::string converted = header + mtrk("00 903C40 60 3C00 00 FF2F00");
    const std::string other = header + mtrk("00 C005 00 C005");
    const std::string other_converted = header + mtrk("00 C005 00 05");

    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", source);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/in.mid", other);

    const tool_run run =
        run_tool({platform_name(c.source, dir), platform_name(c.dest, dir)}, dir);

    const int code = windows ? c.windows_code : c.posix_code;
    const char *made = windows ? c.made : c.posix_made;
    const std::vector<std::string> lines =
        code == -2   ? std::vector<std::string>{"error: illegal output file"}
        : code == -3 ? std::vector<std::string>{"error: failed to open input file"}
                     : std::vector<std::string>{};
    EXPECT_EQ(run.lines, lines);
    EXPECT_EQ(run.status, shell_status(code));
    if (made) {
        const bool from_sub = std::string(c.source).find("sub/") != std::string::npos;
        EXPECT_EQ(read_file(dir + "/" + made), from_sub ? other_converted : converted);
    }
    // Whatever is not DEST is as it was, and a refused run created nothing.
    const std::string dest_made = made ? made : "";
    if (dest_made != "in.mid") {
        EXPECT_EQ(read_file(dir + "/in.mid"), source);
    }
    if (dest_made != "sub/in.mid") {
        EXPECT_EQ(read_file(dir + "/sub/in.mid"), other);
    }
    for (const char *name : {"IN.MID", "In.mid", "out.mid"}) {
        if (dest_made != name) {
            EXPECT_FALSE(file_exists(dir + "/" + name)) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(names, name_cases_test, testing::ValuesIn(name_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
