// The event layer on short byte strings: what it writes, what it counts,
// where it leaves the input, and the lines it prints.
#include "bytes.hpp"

#include "smf/events.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct events_run {
    int result;
    std::string output;
    std::string unread; // input left after the events
    track_state track;
    std::string printed;
};

// Runs output_event over the whole input (or until it fails), starting with
// status in force.
events_run run_events(int status, const std::string &input)
{
    std::stringbuf in(input, std::ios::in);
    std::stringbuf out(std::ios::out);
    events_run run = {0, "", "", {status, 0, 0}, ""};
    testing::internal::CaptureStdout();
    while (run.result == 0 && in.sgetc() != std::char_traits<char>::eof())
        run.result = output_event(in, out, run.track);
    run.printed = testing::internal::GetCapturedStdout();
    run.output = out.str();
    run.unread = input.substr(input.size() - static_cast<size_t>(in.in_avail()));
    return run;
}

TEST(events, drops_repeated_status)
{
    const events_run run = run_events(0x90, hex("90 3C 00"));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, hex("3C 00"));
    EXPECT_EQ(run.track.bytes_read, 3u);
    EXPECT_EQ(run.track.bytes_written, 2u);
    EXPECT_EQ(run.track.status, 0x90);
}

// The data byte that stands for running status is read twice: once as the
// would-be status, once as data.  The push-back must undo its count.
TEST(events, keeps_running_status_and_counts_pushed_back_byte_once)
{
    const events_run run = run_events(0x90, hex("3C 00"));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, hex("3C 00"));
    EXPECT_EQ(run.track.bytes_read, 2u);
    EXPECT_EQ(run.track.bytes_written, 2u);
    EXPECT_EQ(run.unread, "");
}

TEST(events, new_channel_status_is_written_and_takes_over)
{
    const events_run run = run_events(0x90, hex("80 3C 00 3E 00"));
    EXPECT_EQ(run.output, hex("80 3C 00 3E 00"));
    EXPECT_EQ(run.track.status, 0x80);
}

TEST(events, program_change_has_one_data_byte)
{
    const events_run run = run_events(0xF0, hex("C0 05 C0 07"));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, hex("C0 05 07"));
    EXPECT_EQ(run.track.bytes_read, 4u);
    EXPECT_EQ(run.track.bytes_written, 3u);
}

TEST(events, meta_and_sysex_cancel_running_status)
{
    EXPECT_EQ(run_events(0xF0, hex("90 3C 40 FF 2F 00 90 3C 00")).output,
              hex("90 3C 40 FF 2F 00 90 3C 00"));
    EXPECT_EQ(run_events(0xF0, hex("90 3C 40 F0 01 F7 90 3C 00")).output,
              hex("90 3C 40 F0 01 F7 90 3C 00"));
    EXPECT_EQ(run_events(0xF0, hex("FF 01 00 FF 01 00")).output, hex("FF 01 00 FF 01 00"));
}

TEST(events, system_bodies_are_copied_whole)
{
    const events_run sysex = run_events(0x90, hex("F0 00"));
    EXPECT_EQ(sysex.output, hex("F0 00"));
    EXPECT_EQ(sysex.track.status, 0xF0);
    const events_run tempo = run_events(0x90, hex("FF 51 03 07 A1 20"));
    EXPECT_EQ(tempo.output, hex("FF 51 03 07 A1 20"));
    EXPECT_EQ(tempo.track.bytes_read, 6u);
    EXPECT_EQ(tempo.track.bytes_written, 6u);
}

TEST(events, data_byte_without_channel_status_is_refused)
{
    for (int status : {0xF0, 0xF7, 0xFF}) {
        const events_run run = run_events(status, hex("3C 40"));
        EXPECT_EQ(run.result, -19);
        EXPECT_EQ(run.printed, "error: invalid running status\nerror: failed to output MIDI event\n");
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.unread, hex("3C 40")) << "the data byte goes back to the input";
        EXPECT_EQ(run.track.bytes_read, 0u);
    }
}

TEST(events, other_system_status_is_written_then_refused)
{
    for (const char *status : {"F1", "F2", "F6", "F8", "FE"}) {
        const events_run run = run_events(0x90, hex(std::string(status) + " 00 00"));
        EXPECT_EQ(run.result, -20) << status;
        EXPECT_EQ(run.output, hex(status));
        EXPECT_EQ(run.printed,
                  "error: unsupported MIDI event\n"
                  "error: failed to output sysex or meta message\n"
                  "error: failed to output MIDI message\n");
    }
}

TEST(events, input_ending_inside_channel_message)
{
    const events_run run = run_events(0xF0, hex("90 3C"));
    EXPECT_EQ(run.result, -8);
    EXPECT_EQ(run.output, hex("90 3C"));
    EXPECT_EQ(run.printed,
              "error: fgetc failure\n"
              "error: failed to output MIDI message\n"
              "error: failed to output channel message\n"
              "error: failed to output MIDI message\n");
}

struct varlen_case {
    const char *bytes;
    int value;
    unsigned length; // bytes copied
};

TEST(varlen, value_and_bytes_copied)
{
    const varlen_case cases[] = {
        {"00", 0, 1},           {"7F", 0x7F, 1},          {"81 00", 128, 2},
        {"80 80 80 00", 0, 4},  {"C0 80 00", 0x100000, 3}, {"FF FF FF 7F", 0x0FFFFFFF, 4},
        {"80 80 80 80", -17, 4}, {"81 80", -8, 2},    {"81 00 55", 128, 2},
    };
    for (const varlen_case &c : cases) {
        const std::string input = hex(c.bytes);
        std::stringbuf in(input, std::ios::in);
        std::stringbuf out(std::ios::out);
        track_state track = {0xF0, 0, 0};
        testing::internal::CaptureStdout();
        const int value = copy_varlen(in, out, track);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, c.value) << c.bytes;
        EXPECT_EQ(out.str(), hex(c.bytes).substr(0, c.length)) << c.bytes;
        EXPECT_EQ(track.bytes_read, c.length) << c.bytes;
        EXPECT_EQ(track.bytes_written, c.length) << c.bytes;
        if (value == -17) {
            EXPECT_EQ(printed, "error: illegal length format\n");
        }
    }
}

} // namespace
