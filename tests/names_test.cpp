// End to end: SOURCE and DEST under the names each platform takes.  Against
// kestrove.exe (KESTROVE_TOOL ending in ".exe", run through Wine) names are
// Windows names: letter case does not tell files apart, separators are back
// slashes, and an absolute path starts with the drive letter Z:, which Wine
// maps to the Unix root.  Elsewhere names are POSIX names.  Two names of one
// file are refused before DEST is opened; two different files never are.
//
// The names are written here in UTF-8, which is what a POSIX tool receives.
// Wine hands them to kestrove.exe as the UTF-16 command line of Windows when
// its Unix locale is a UTF-8 one (LC_ALL=C.UTF-8), while the ANSI code page
// stays the Western 1252, in which most of these names cannot be spelt.
#include "bytes.hpp"
#include "rows.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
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

// What open_files prints for its result code.
std::vector<std::string> open_lines(int code)
{
    switch (code) {
    case -2:
        return {"error: illegal output file"};
    case -3:
        return {"error: failed to open input file"};
    case -4:
        return {"error: failed to open output file"};
    default:
        return {};
    }
}

const std::string header = mthd(0, 1);
const std::string source_bytes = header + mtrk("00 903C40 60 903C00 00 FF2F00");
const std::string converted_bytes = header + mtrk("00 903C40 60 3C00 00 FF2F00");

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
    const std::string other = header + mtrk("00 C005 00 C005");
    const std::string other_converted = header + mtrk("00 C005 00 05");

    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", source_bytes);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/sub/in.mid", other);

    const tool_run run =
        run_tool({platform_name(c.source, dir), platform_name(c.dest, dir)}, dir);

    const int code = windows ? c.windows_code : c.posix_code;
    const char *made = windows ? c.made : c.posix_made;
    EXPECT_EQ(run.lines, open_lines(code));
    EXPECT_EQ(run.status, shell_status(code));
    if (made) {
        const bool from_sub = std::string(c.source).find("sub/") != std::string::npos;
        EXPECT_EQ(hex_bytes{read_file(dir + "/" + made)}, hex_bytes{from_sub ? other_converted : converted_bytes});
    }
    // Whatever is not DEST is as it was, and a refused run created nothing.
    const std::string dest_made = made ? made : "";
    if (dest_made != "in.mid") {
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{source_bytes});
    }
    if (dest_made != "sub/in.mid") {
        EXPECT_EQ(hex_bytes{read_file(dir + "/sub/in.mid")}, hex_bytes{other});
    }
    for (const char *name : {"IN.MID", "In.mid", "out.mid"}) {
        if (dest_made != name) {
            EXPECT_FALSE(file_exists(dir + "/" + name)) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(names, name_cases_test, testing::ValuesIn(name_cases),
                         row_name());

// Names in other scripts than Latin, with accents, and beyond the Basic
// Multilingual Plane (an emoji is two UTF-16 units), as file names and as
// folder names.  Windows compares names without letter case in every
// script, so a name that differs from SOURCE only in case is SOURCE itself.
struct script_case {
    const char *name;
    const char *source; // as platform_name takes it; made before the run if exists
    const char *dest;
    bool exists;
    std::vector<std::string> folders; // made before the run
    int windows_code;
    int posix_code;
};

const script_case script_cases[] = {
    {"cjk", "曲.mid", "歌.mid", true, {}, 0, 0},
    {"cyrillic", "Этюд.mid", "Этюд № 2.mid", true, {}, 0, 0},
    {"greek", "Σονάτα.mid", "Ωδή.mid", true, {}, 0, 0},
    {"accents", "Für Elise.mid", "Élégie à Noël.mid", true, {}, 0, 0},
    {"emoji_beyond_the_bmp", "🎵 song.mid", "🎶 song.mid", true, {}, 0, 0},
    {"same_name_in_two_cjk_folders", "曲集/歌.mid", "出力/歌.mid", true, {"曲集", "出力"}, 0, 0},
    {"absolute_names_in_cjk_folders", "@/曲集/歌.mid", "@/出力/歌.mid", true, {"曲集", "出力"}, 0,
     0},
    {"folders_in_four_scripts", "Этюды/Σονάτες/曲.mid", "🎵 Ärger/out.mid", true,
     {"Этюды", "Этюды/Σονάτες", "🎵 Ärger"}, 0, 0},
    {"cyrillic_name_in_other_case", "Этюд.mid", "этюд.mid", true, {}, -2, 0},
    {"accented_name_in_other_case", "Ärger.mid", "ÄRGER.MID", true, {}, -2, 0},
    {"greek_name_in_other_case", "Ωδή.mid", "ΩΔΉ.MID", true, {}, -2, 0},
    // POSIX has no folder ЭТЮДЫ beside Этюды, so DEST cannot be opened.
    {"cyrillic_folder_in_other_case", "Этюды/1.mid", "ЭТЮДЫ/1.mid", true, {"Этюды"}, -2, -4},
    {"missing_cjk_source", "無.mid", "出力.mid", false, {}, -3, -3},
};

void PrintTo(const script_case &c, std::ostream *os)
{
    *os << c.name;
}

// A name as the tool's platform spells it, relative to the scratch directory.
std::string relative_name(const std::string &name)
{
    return name.compare(0, 2, "@/") == 0 ? name.substr(2) : name;
}

class script_cases_test : public testing::TestWithParam<script_case> {};

TEST_P(script_cases_test, opens_and_tells_apart_names_in_any_script)
{
    const script_case &c = GetParam();
    const std::string dir = make_scratch_dir();
    for (const std::string &folder : c.folders)
        ASSERT_TRUE(std::filesystem::create_directory(dir + "/" + folder)) << folder;
    if (c.exists)
        write_file(dir + "/" + relative_name(c.source), source_bytes);
    const std::map<std::string, std::string> before = snapshot(dir);

    const tool_run run =
        run_tool({platform_name(c.source, dir), platform_name(c.dest, dir)}, dir);

    const int code = windows_tool() ? c.windows_code : c.posix_code;
    EXPECT_EQ(run.lines, open_lines(code));
    EXPECT_EQ(run.status, shell_status(code));
    // SOURCE is untouched; a converted run adds DEST under its own name,
    // a refused one creates nothing.
    std::map<std::string, std::string> expected = before;
    if (code == 0)
        expected[relative_name(c.dest)] = converted_bytes;
    EXPECT_EQ(snapshot(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(scripts, script_cases_test, testing::ValuesIn(script_cases),
                         row_name());

// POSIX: the bytes of an argument are the name, whether or not they are
// UTF-8 in the locale at hand; here a name in Latin-1.
TEST(posix_names, bytes_that_are_not_utf8)
{
    if (windows_tool())
        GTEST_SKIP() << "a Windows name is UTF-16, never bytes";
    const std::string dir = make_scratch_dir();
    const std::string source = "F\xFCr Elise.mid", dest = "\xC9l\xE9gie.mid";
    write_file(dir + "/" + source, source_bytes);
    const tool_run run = run_tool({source, dest}, dir);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(dir + "/" + dest)}, hex_bytes{converted_bytes});
    EXPECT_EQ(hex_bytes{read_file(dir + "/" + source)}, hex_bytes{source_bytes});
}

} // namespace
