// The independent reader that the equivalence and fuzz checks trust: what it
// makes of small files, and what it refuses.
#include "bytes.hpp"
#include "smf_decoder.hpp"

#include <gtest/gtest.h>

namespace {

// The expected events pin down the decoder's convention: times are running sums of the deltas, and
// a status left out is filled in. The third event has delta 80 10 = 0 * 128 + 16, so it falls at
// 16 + 16 = 32 and takes status 90 from the event before.
TEST(decoder, resolves_running_status_and_sums_delta_times)
{
    // Repeated status, running status, a non-minimal delta (80 10 = 16),
    // a sysex, a meta event, then a channel status that must be explicit.
    const std::string bytes =
        mthd(1, 2, 0x1E0) + mtrk("00 903C40 10 903C00 8010 3E40 00 F00243F7 05 FF0301 41 00 C005 00 06") +
        mtrk("") + hex("DEADBEEF");
    midi_file file;
    ASSERT_EQ(decode_midi(bytes, file), "");
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, 0x1E0);
    // Each entry is time, status, meta type (-1 where there is none) and body. Length bytes stay
    // out of the body: F0 02 43 F7 gives 43 F7.
    const std::vector<midi_event> events = {
        {0, 0x90, -1, hex("3C40")}, {16, 0x90, -1, hex("3C00")}, {32, 0x90, -1, hex("3E40")},
        {32, 0xF0, -1, hex("43F7")}, {37, 0xFF, 3, hex("41")}, {37, 0xC0, -1, hex("05")},
        {37, 0xC0, -1, hex("06")}};
    // An ASSERT, since indexing tracks below needs both to exist.
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_EQ(file.tracks[0], events);
    EXPECT_TRUE(file.tracks[1].empty());
    EXPECT_EQ(file.spelling.repeated_status, 1u);
    EXPECT_EQ(file.spelling.running_status, 2u);
    EXPECT_EQ(file.spelling.non_minimal, 1u);
    EXPECT_EQ(file.spelling.empty_tracks, 1u);
    // The header declares two tracks, so reading ends before the four bytes DEADBEEF.
    EXPECT_EQ(file.spelling.end, bytes.size() - 4);
}

// Two spellings of one file decode equal; a changed byte anywhere that
// matters does not.
TEST(decoder, equal_only_for_equal_meaning)
{
    // EXPECT_EQ rather than ASSERT_EQ, whose bare return would not compile in a lambda that
    // returns a value.
    const auto decoded = [](const std::string &events) {
        midi_file file;
        EXPECT_EQ(decode_midi(mthd(0, 1) + mtrk(events), file), "") << events;
        return file;
    };
    const midi_file plain = decoded("00 903C40 60 903C00 00 F00143 00 FF2F00");
    EXPECT_EQ(decoded("00 903C40 60 3C00 00 F00143 00 FF2F00"), plain);
    // Padded quantities keep their value: 80 60 is still 60, and sysex length 80 01 is still 1.
    EXPECT_EQ(decoded("8000 903C40 8060 3C00 00 F0800143 808000 FF2F00"), plain);
    // Each variant departs from plain in one place: delta, channel, message kind, data byte, sysex
    // status or data, meta type or body, or a missing last event.
    for (const char *other :
         {"00 903C40 61 903C00 00 F00143 00 FF2F00", "00 913C40 60 903C00 00 F00143 00 FF2F00",
          "00 903C40 60 803C00 00 F00143 00 FF2F00", "00 903C40 60 903C01 00 F00143 00 FF2F00",
          "00 903C40 60 903C00 00 F70143 00 FF2F00", "00 903C40 60 903C00 00 F00144 00 FF2F00",
          "00 903C40 60 903C00 00 F00143 00 FF2E00", "00 903C40 60 903C00 00 F00143 00 FF2F0100",
          "00 903C40 60 903C00 00 F00143"})
        EXPECT_FALSE(decoded(other) == plain) << other;
}

TEST(decoder, refuses_what_the_tool_refuses)
{
    const std::string track_0 = mthd(0, 1);
    // Ordered from header to events. mtrk(3, ...) declares less than its 4-byte event, mtrk(8,
    // ...) more than the file holds.
    const std::vector<std::string> refused = {
        "",
        hex("52494646 00000006 0000 0000 0060"),
        hex("4D546864 0000000A 0000 0000 0060 0000 0000"),
        mthd(2, 0),
        hex("4D546864 00000006 0000 00"),
        mthd(0, 2) + mtrk("00 903C40"),
        track_0 + hex("4D54726C 00000000"),
        track_0 + mtrk(3, "00 903C40"),
        track_0 + mtrk(8, "00 903C40"),
        track_0 + mtrk("00 3C40"),
        track_0 + mtrk("00 903C40 00 FF0100 00 3C00"),
        track_0 + mtrk("00 F2 0000"),
        track_0 + mtrk("00 F8"),
        track_0 + mtrk("80808080 00 903C40"),
        track_0 + mtrk("00 F0 80808080 00"),
        track_0 + mtrk(6, "00 F0 05 0102"),
    };
    for (const std::string &bytes : refused) {
        midi_file file;
        EXPECT_NE(decode_midi(bytes, file), "") << hex_dump(bytes);
    }
}

} // namespace
