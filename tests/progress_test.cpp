// The progress line kestrove-folder draws on a terminal: files and bytes
// done, the rate, and the time left, which is "?" until the rate has had a
// second or a twentieth of the bytes to settle (a first line of a run of
// hours must not promise "25684 s left" from its first file).
#include "../cli/folder/report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::uintmax_t mib = 1024 * 1024;

struct progress_case {
    const char *name;
    long files_done, files;
    std::uintmax_t bytes_done, bytes;
    double seconds;
    const char *line;
};

const progress_case progress_cases[] = {
    {"nothing_done_yet", 0, 100, 0, 100 * mib, 0.2, "0/100 files, 0.0 MiB of 100.0 MiB, 0.0 MiB/s, ? left"},
    {"a_first_file_in_a_moment_gives_no_estimate", 1, 100, mib, 100 * mib, 0.01,
     "1/100 files, 1.0 MiB of 100.0 MiB, 100.0 MiB/s, ? left"},
    {"just_short_of_a_twentieth_gives_none", 4, 100, 4 * mib, 100 * mib, 0.5,
     "4/100 files, 4.0 MiB of 100.0 MiB, 8.0 MiB/s, ? left"},
    {"a_twentieth_of_the_bytes_settles_it", 5, 100, 5 * mib, 100 * mib, 0.5,
     "5/100 files, 5.0 MiB of 100.0 MiB, 10.0 MiB/s, 10 s left"},
    {"a_second_settles_it", 1, 100, mib, 100 * mib, 1.0, "1/100 files, 1.0 MiB of 100.0 MiB, 1.0 MiB/s, 99 s left"},
    {"a_second_with_nothing_done_still_cannot_tell", 0, 100, 0, 100 * mib, 3.0,
     "0/100 files, 0.0 MiB of 100.0 MiB, 0.0 MiB/s, ? left"},
    {"all_done", 100, 100, 100 * mib, 100 * mib, 4.0, "100/100 files, 100.0 MiB of 100.0 MiB, 25.0 MiB/s, 0 s left"},
    {"sizes_from_ten_thousand_mib_in_gib", 10, 1000, 20480 * mib, 1024 * 1024 * mib, 10.0,
     "10/1000 files, 20.0 GiB of 1024.0 GiB, 2048.0 MiB/s, 502 s left"},
};

class progress_test : public testing::TestWithParam<progress_case> {};

TEST_P(progress_test, line_as_drawn)
{
    const progress_case &c = GetParam();
    EXPECT_EQ(progress_line(c.files_done, c.files, c.bytes_done, c.bytes, c.seconds), c.line);
}

INSTANTIATE_TEST_SUITE_P(progress, progress_test, testing::ValuesIn(progress_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
