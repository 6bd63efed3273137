// The event layer on short byte strings: what it writes, what it counts,
// where it leaves the input, and the lines it prints.
#include "bytes.hpp"
#include "rows.hpp"

#include "smf/events.hpp"
#include "smf/results.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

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
    // A channel status in force may be left out when it comes again.
    const int droppable = status < 0xF0 ? status : 0;
    events_run run = {0, "", "", {status, 0, 0, droppable, 0}, ""};
    testing::internal::CaptureStdout();
    while (run.result == 0 && in.sgetc() != std::char_traits<char>::eof())
        run.result = output_event(in, out, run.track);
    run.printed = testing::internal::GetCapturedStdout();
    run.output = out.str();
    run.unread = input.substr(input.size() - static_cast<size_t>(in.in_avail()));
    return run;
}

// Events copied whole, from the status in force before the first one.
struct copy_case {
    const char *name;
    int status;         // status in force before the events
    const char *input;  // the events, without delta times
    const char *output; // what must be written
    unsigned read;      // bytes counted as read, then written
    unsigned written;
    int status_after;
};

const copy_case copy_cases[] = {
    {"repeated_status_dropped", 0x90, "90 3C 00", "3C 00", 3, 2, 0x90},
    // The data byte that stands for running status is read twice, once as
    // the would-be status and once as data: the push-back undoes one count.
    {"running_status_kept", 0x90, "3C 00", "3C 00", 2, 2, 0x90},
    {"new_status_takes_over", 0x90, "80 3C 00 3E 00", "80 3C 00 3E 00", 5, 5, 0x80},
    {"program_change_has_one_data_byte", 0xF0, "C0 05 C0 07", "C0 05 07", 4, 3, 0xC0},
    {"channel_pressure_has_one_data_byte", 0xD3, "D3 40 41", "40 41", 3, 2, 0xD3},
    {"pitch_bend_has_two", 0xE0, "E0 00 40 E0 7F 7F", "00 40 7F 7F", 6, 4, 0xE0},
    {"meta_cancels_running_status", 0xF0, "90 3C 40 FF 2F 00 90 3C 00",
     "90 3C 40 FF 2F 00 90 3C 00", 9, 9, 0x90},
    {"sysex_cancels_running_status", 0xF0, "90 3C 40 F0 01 F7 90 3C 00",
     "90 3C 40 F0 01 F7 90 3C 00", 9, 9, 0x90},
    {"meta_status_never_dropped", 0xF0, "FF 01 00 FF 01 00", "FF 01 00 FF 01 00", 6, 6, 0xFF},
    {"empty_sysex", 0x90, "F0 00", "F0 00", 2, 2, 0xF0},
    {"escape_sysex", 0x90, "F7 02 F8 FA", "F7 02 F8 FA", 4, 4, 0xF7},
    {"tempo_meta", 0x90, "FF 51 03 07 A1 20", "FF 51 03 07 A1 20", 6, 6, 0xFF},
    // Data bytes with bit 7 set are not valid MIDI, and copied all the same.
    // A lenient reader takes such a byte for a status and has lost the one
    // in force: the first repeat after it stays, and later ones go again.
    {"data_bytes_not_validated", 0x90, "90 3C FF 90 3C 90", "3C FF 90 3C 90", 6, 5, 0x90},
    {"repeat_kept_after_high_velocity", 0xF0, "90 3C FF 90 3E 40 90 40 40",
     "90 3C FF 90 3E 40 40 40", 9, 8, 0x90},
    {"repeat_kept_after_high_program", 0xF0, "C0 85 C0 05 C0 06", "C0 85 C0 05 06", 6, 5, 0xC0},
    {"repeat_kept_after_high_pressure", 0xF0, "D0 FF D0 40 D0 41", "D0 FF D0 40 41", 6, 5, 0xD0},
    {"repeat_kept_after_high_controller_value", 0xF0, "B0 07 FF B0 07 40 B0 07 41",
     "B0 07 FF B0 07 40 07 41", 9, 8, 0xB0},
    {"repeat_kept_after_running_status_events", 0xF0, "90 3C FF 3E 40 3F 40 90 40 40 90 41 40",
     "90 3C FF 3E 40 3F 40 90 40 40 41 40", 13, 12, 0x90},
    {"new_status_after_high_byte", 0xF0, "90 3C FF 80 3C 40 80 3E 40", "90 3C FF 80 3C 40 3E 40",
     9, 8, 0x80},
    {"high_byte_then_meta", 0xF0, "90 3C FF FF 01 00 90 3C 00 90 3E 00",
     "90 3C FF FF 01 00 90 3C 00 3E 00", 12, 11, 0x90},
    {"high_byte_then_sysex", 0xF0, "90 3C FF F0 01 F7 90 3C 00 90 3E 00",
     "90 3C FF F0 01 F7 90 3C 00 3E 00", 12, 11, 0x90},
    // Without its status, a first data byte with bit 7 set would read as a
    // status itself, so the repeated status stays in front of it.
    {"status_kept_before_data_byte_with_bit_7_set", 0x90, "90 BA 40 90 90 FF", "90 BA 40 90 90 FF",
     6, 6, 0x90},
    {"status_kept_before_and_after_data_byte_with_bit_7_set", 0x90,
     "90 3C 40 90 BA 40 90 3C 00 90 3E 00", "3C 40 90 BA 40 90 3C 00 3E 00", 12, 10, 0x90},
    {"one_data_byte_with_bit_7_set", 0xC0, "C0 85 C0 05", "C0 85 C0 05", 4, 4, 0xC0},
};

void PrintTo(const copy_case &c, std::ostream *os)
{
    *os << c.name;
}

class copy_cases_test : public testing::TestWithParam<copy_case> {};

TEST_P(copy_cases_test, copies_and_counts)
{
    const copy_case &c = GetParam();
    const events_run run = run_events(c.status, hex(c.input));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.printed, "");
    EXPECT_EQ(hex_bytes{run.output}, hex_bytes{hex(c.output)});
    EXPECT_EQ(hex_bytes{run.unread}, hex_bytes{""});
    EXPECT_EQ(run.track.bytes_read, c.read);
    EXPECT_EQ(run.track.bytes_written, c.written);
    EXPECT_EQ(run.track.status, c.status_after);
}

INSTANTIATE_TEST_SUITE_P(events, copy_cases_test, testing::ValuesIn(copy_cases), row_name());

TEST(events, data_byte_without_channel_status_is_refused)
{
    for (int status : {0xF0, 0xF7, 0xFF}) {
        const events_run run = run_events(status, hex("3C 40"));
        EXPECT_EQ(run.result, -19);
        EXPECT_EQ(run.printed, "error: invalid running status\nerror: failed to output MIDI event\n");
        EXPECT_EQ(hex_bytes{run.output}, hex_bytes{""});
        EXPECT_EQ(hex_bytes{run.unread}, hex_bytes{hex("3C 40")}) << "the data byte goes back to the input";
        EXPECT_EQ(run.track.bytes_read, 0u);
    }
}

TEST(events, other_system_status_is_written_then_refused)
{
    for (const char *status : {"F1", "F2", "F6", "F8", "FE"}) {
        const events_run run = run_events(0x90, hex(std::string(status) + " 00 00"));
        EXPECT_EQ(run.result, -20) << status;
        EXPECT_EQ(hex_bytes{run.output}, hex_bytes{hex(status)});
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
    EXPECT_EQ(hex_bytes{run.output}, hex_bytes{hex("90 3C")});
    EXPECT_EQ(run.printed,
              "error: fgetc failure\n"
              "error: failed to output MIDI message\n"
              "error: failed to output channel message\n"
              "error: failed to output MIDI message\n");
}

// A thread that names a log gets its lines there, whole and in order, and
// none on standard output; other threads still print theirs.
TEST(events, error_lines_go_to_the_thread_log)
{
    error_log log = {{}, 0};
    std::string worker_printed;
    std::thread worker([&] {
        log_errors_to(&log);
        worker_printed = run_events(0xF0, hex("90 3C")).printed;
        log_errors_to(nullptr);
    });
    worker.join();
    EXPECT_EQ(worker_printed, "");
    EXPECT_EQ(std::string(log.text, static_cast<size_t>(log.length)),
              "error: fgetc failure\n"
              "error: failed to output MIDI message\n"
              "error: failed to output channel message\n"
              "error: failed to output MIDI message\n");
    EXPECT_EQ(run_events(0x90, hex("F1")).printed,
              "error: unsupported MIDI event\n"
              "error: failed to output sysex or meta message\n"
              "error: failed to output MIDI message\n");
}

// A log that fills up keeps whole lines' starts and still ends each kept
// line with a line feed.
TEST(events, full_log_cuts_lines_short)
{
    error_log log = {{}, 0};
    log_errors_to(&log);
    for (int i = 0; i < 200; ++i)
        report(-8, "fgetc failure");
    log_errors_to(nullptr);
    ASSERT_EQ(log.length, static_cast<int>(sizeof log.text));
    EXPECT_EQ(log.text[log.length - 1], '\n');
    EXPECT_EQ(std::string(log.text, 21), "error: fgetc failure\n");
}

struct varlen_case {
    const char *name;
    const char *bytes;
    int value;
    unsigned length; // bytes copied
};

const varlen_case varlen_cases[] = {
    {"zero", "00", 0, 1},
    {"largest_of_one_byte", "7F", 0x7F, 1},
    {"two_bytes", "81 00", 128, 2},
    {"zero_in_four_bytes", "80 80 80 00", 0, 4},
    {"three_bytes", "C0 80 00", 0x100000, 3},
    {"largest_of_four_bytes", "FF FF FF 7F", 0x0FFFFFFF, 4},
    {"five_bytes_refused", "80 80 80 80", -17, 4},
    {"input_ends_inside", "81 80", -8, 2},
    {"bytes_after_it_left", "81 00 55", 128, 2},
};

void PrintTo(const varlen_case &c, std::ostream *os)
{
    *os << c.name;
}

class varlen_cases_test : public testing::TestWithParam<varlen_case> {};

TEST_P(varlen_cases_test, value_and_bytes_copied)
{
    const varlen_case &c = GetParam();
    const std::string input = hex(c.bytes);
    std::stringbuf in(input, std::ios::in);
    std::stringbuf out(std::ios::out);
    track_state track = {0xF0, 0, 0, 0, 0};
    testing::internal::CaptureStdout();
    const int value = copy_varlen(in, out, track);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(hex_bytes{out.str()}, hex_bytes{hex(c.bytes).substr(0, c.length)});
    EXPECT_EQ(track.bytes_read, c.length);
    EXPECT_EQ(track.bytes_written, c.length);
    if (value == -17) {
        EXPECT_EQ(printed, "error: illegal length format\n");
    }
}

INSTANTIATE_TEST_SUITE_P(varlen, varlen_cases_test, testing::ValuesIn(varlen_cases), row_name());

} // namespace
