// The built tool when DEST fails under it: a device that is always full, a
// file-size limit reached after N bytes, a FIFO that cannot seek.  Whatever
// the point of failure, the user must see a chain of "error: " lines and a
// negative status, never 0; SOURCE stays as it was, and DEST holds no byte
// that the output would not have held at that place.
//
// The output goes through a 128 KiB buffer, so a failing write surfaces when
// the buffer is handed to the file: when it fills, when the output moves
// back to a track's length field, or at the close.  The files below are
// sized so that each of those points is reached.
#include "bytes.hpp"
#include "rows.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the tool with writes to regular files limited to limit bytes and
// SIGXFSZ ignored, so that a write past the limit fails with EFBIG instead
// of killing the tool.  Both settings are inherited by the child; they are
// lifted again as soon as it has ended.
tool_run run_with_file_limit(const std::vector<std::string> &args, const std::string &dir,
                             rlim_t limit)
{
    rlimit old;
    if (getrlimit(RLIMIT_FSIZE, &old) != 0)
        throw std::runtime_error("getrlimit failed");
    const rlimit lowered = {limit, old.rlim_max};
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0)
        throw std::runtime_error("setrlimit failed");
    const tool_run run = run_tool(args, dir);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    return run;
}

// A source file, the output the tool makes of it, and that output with each
// track's length field still holding the input's value, as it stands in
// DEST until the track's length is patched.
struct sample {
    std::string source;
    std::string output;
    std::string unpatched;
};

const std::string worked = "00 903C40 60 903C00 00 FF2F00";
const std::string worked_out = "00 903C40 60 3C00 00 FF2F00";

sample no_tracks()
{
    const std::string header = mthd(1, 0);
    return {header, header, header};
}

// Header, one track of 12 bytes in and 11 out: 33 bytes of output.
sample one_track()
{
    return {mthd(0, 1) + mtrk(worked), mthd(0, 1) + mtrk(worked_out),
            mthd(0, 1) + mtrk(12, worked_out)};
}

// Two small tracks: 60 bytes of output.
sample two_tracks()
{
    const std::string second = "00 C005 00 C007 00 B00740 10 B00A40 00 FF2F00";
    const std::string second_out = "00 C005 00 07 00 B00740 10 0A40 00 FF2F00";
    return {mthd(1, 2) + mtrk(worked) + mtrk(second),
            mthd(1, 2) + mtrk(worked_out) + mtrk(second_out),
            mthd(1, 2) + mtrk(12, worked_out) + mtrk(hex(second).size(), second_out)};
}

// A first track of about 200 KiB (one sysex), then a small one.  The first
// track's length field is at offset 18, its events end at 200,034 and the
// second track's length field is at 200,038; the buffer is handed on at
// 131,072 while the first track is written.
const std::string big_body(200000, '\x11');
sample large()
{
    const std::string sysex = hex("00 F0") + varlen(big_body.size()) + big_body;
    const std::string big = hex("4D54726B") + big_endian(sysex.size() + 4, 4) + sysex + hex("00 FF2F00");
    return {mthd(1, 2) + big + mtrk(worked), mthd(1, 2) + big + mtrk(worked_out),
            mthd(1, 2) + big + mtrk(12, worked_out)};
}

// True if every byte of dest is the output's byte at that place, patched or
// not yet patched.
bool is_partial_output(const std::string &dest, const sample &s)
{
    if (dest.size() > s.output.size())
        return false;
    for (std::size_t i = 0; i < dest.size(); ++i)
        if (dest[i] != s.output[i] && dest[i] != s.unpatched[i])
            return false;
    return true;
}

const std::vector<std::string> close_line = error_lines({"failed to close output file"});

std::vector<std::string> then_close(std::vector<std::string> lines)
{
    lines.push_back(close_line.front());
    return lines;
}

std::vector<std::string> seek_back_in_track(int track)
{
    return then_close(error_lines({"failed to set initial data position",
                              "failed to output track " + std::to_string(track)}));
}

struct fault_case {
    const char *name;
    sample file;
    rlim_t limit; // bytes DEST may grow to; 0 for DEST /dev/full
    int code;
    std::vector<std::string> lines;
    std::size_t dest_size; // bytes DEST holds afterwards (for a limit)
};

const std::vector<std::string> sysex_write_fails = then_close(error_lines(
    {"fputc failure", "failed to output variable length data", "failed to output sysex or meta message",
     "failed to output MIDI message", "failed to output event", "failed to output track 0"}));

const fault_case fault_cases[] = {
    // DEST /dev/full: every write of the buffer fails.
    {"full_device_no_tracks_fails_at_close", no_tracks(), 0, -22, close_line, 0},
    {"full_device_small_file_fails_at_seek_back", one_track(), 0, -15, seek_back_in_track(0), 0},
    {"full_device_large_file_fails_at_write", large(), 0, -9, sysex_write_fails, 0},

    // DEST limited to N bytes.
    {"limit_in_header_no_tracks_fails_at_close", no_tracks(), 5, -22, close_line, 5},
    {"limit_in_header_fails_at_seek_back", one_track(), 5, -15, seek_back_in_track(0), 5},
    {"limit_in_length_field_fails_at_seek_back", one_track(), 20, -15, seek_back_in_track(0), 20},
    {"limit_in_events_fails_at_seek_back", one_track(), 29, -15, seek_back_in_track(0), 29},
    {"limit_one_byte_short_fails_at_seek_back", one_track(), 32, -15, seek_back_in_track(0), 32},
    {"limit_inside_first_full_buffer_fails_at_write", large(), 100000, -9, sysex_write_fails, 100000},
    {"limit_after_last_full_buffer_fails_at_seek_back", large(), 200000, -15, seek_back_in_track(0),
     200000},
    {"limit_in_second_track_after_large_first", large(), 200040, -15, seek_back_in_track(1), 200040},
    {"limit_of_the_output_size_is_enough", large(), large().output.size(), 0, {},
     large().output.size()},
};

void PrintTo(const fault_case &c, std::ostream *os)
{
    *os << c.name;
}

class output_faults : public testing::TestWithParam<fault_case> {};

TEST_P(output_faults, failure_is_reported_never_success)
{
    const fault_case &c = GetParam();
    if (c.limit == 0 && !file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", c.file.source);

    const tool_run run = c.limit ? run_with_file_limit({"in.mid", "out.mid"}, dir, c.limit)
                                 : run_tool({"in.mid", "/dev/full"}, dir);

    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.status, shell_status(c.code));
    EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{c.file.source});
    if (c.limit) {
        const std::string dest = read_file(dir + "/out.mid");
        EXPECT_EQ(dest.size(), c.dest_size);
        EXPECT_TRUE(is_partial_output(dest, c.file));
        if (c.code == 0) {
            EXPECT_EQ(hex_bytes{dest}, hex_bytes{c.file.output});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(faults, output_faults, testing::ValuesIn(fault_cases),
                         row_name());

// Every limit short of the output's size fails, wherever it falls: in the
// header, in a track's id, length field or events, in the second track, or
// at the patch of either length; the output's own size succeeds.
TEST(faults, every_write_limit_short_of_the_output_fails)
{
    const sample s = two_tracks();
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", s.source);
    for (rlim_t limit = 0; limit <= s.output.size(); ++limit) {
        const tool_run run = run_with_file_limit({"in.mid", "out.mid"}, dir, limit);
        const std::string dest = read_file(dir + "/out.mid");
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{s.source}) << "limit " << limit;
        if (limit == s.output.size()) {
            EXPECT_EQ(run.lines, std::vector<std::string>{});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(hex_bytes{dest}, hex_bytes{s.output});
            continue;
        }
        EXPECT_NE(run.status, 0) << "limit " << limit;
        ASSERT_FALSE(run.lines.empty()) << "limit " << limit;
        for (const std::string &line : run.lines)
            EXPECT_EQ(line.rfind("error: ", 0), 0u) << "limit " << limit << ": " << line;
        EXPECT_EQ(run.lines.back(), close_line.front()) << "limit " << limit;
        EXPECT_TRUE(run.status == shell_status(-15) || run.status == shell_status(-22))
            << "limit " << limit << ": status " << run.status;
        EXPECT_EQ(dest.size(), limit);
        EXPECT_TRUE(is_partial_output(dest, s)) << "limit " << limit;
    }
}

// A FIFO takes bytes but no position: the first track's length field cannot
// be located (-11).  What was written before it still reaches the reader.
// Without tracks no position is needed and the header goes through whole.
TEST(faults, fifo_dest_cannot_take_a_position)
{
    const std::string dir = make_scratch_dir();
    const std::string fifo = dir + "/out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct fifo_case {
        sample file;
        int code;
        std::vector<std::string> lines;
        std::string received;
    };
    const sample one = one_track();
    const std::vector<fifo_case> cases = {
        {one, -11, error_lines({"failed to get initial data position", "failed to output track 0"}),
         one.source.substr(0, 18)},
        {no_tracks(), 0, {}, no_tracks().output},
    };
    for (const fifo_case &c : cases) {
        write_file(dir + "/in.mid", c.file.source);
        // Opened without waiting for a writer, so that the tool's open does
        // not block and the bytes wait in the FIFO until read below.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const tool_run run = run_tool({"in.mid", "out.fifo"}, dir);
        std::string received;
        char chunk[4096];
        ssize_t got;
        while ((got = read(reader, chunk, sizeof chunk)) > 0)
            received.append(chunk, static_cast<std::size_t>(got));
        close(reader);
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.status, shell_status(c.code));
        EXPECT_EQ(hex_bytes{received}, hex_bytes{c.received});
        EXPECT_EQ(hex_bytes{read_file(dir + "/in.mid")}, hex_bytes{c.file.source});
    }
}

} // namespace
