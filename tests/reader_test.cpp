// The independent reader that the equivalence and fuzz checks and the
// benchmark's checker trust: what it makes of small files, what it refuses,
// and what its side-by-side check of a rewrite lets through.
#include "bytes.hpp"
#include "refused_files.hpp"
#include "smf_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(reader, resolves_running_status_and_sums_delta_times)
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
    const std::vector<midi_event> events = {
        {0, 0x90, -1, hex("3C40")}, {16, 0x90, -1, hex("3C00")}, {32, 0x90, -1, hex("3E40")},
        {32, 0xF0, -1, hex("43F7")}, {37, 0xFF, 3, hex("41")}, {37, 0xC0, -1, hex("05")},
        {37, 0xC0, -1, hex("06")}};
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_EQ(file.tracks[0], events);
    EXPECT_TRUE(file.tracks[1].empty());
    EXPECT_EQ(file.spelling.repeated_status, 1u);
    EXPECT_EQ(file.spelling.running_status, 2u);
    EXPECT_EQ(file.spelling.non_minimal, 1u);
    EXPECT_EQ(file.spelling.empty_tracks, 1u);
    EXPECT_EQ(file.spelling.end, bytes.size() - 4);
}

// Two spellings of one file decode equal; a changed byte anywhere that
// matters does not.
TEST(reader, equal_only_for_equal_meaning)
{
    const auto decoded = [](const std::string &events) {
        midi_file file;
        EXPECT_EQ(decode_midi(mthd(0, 1) + mtrk(events), file), "") << events;
        return file;
    };
    const midi_file plain = decoded("00 903C40 60 903C00 00 F00143 00 FF2F00");
    EXPECT_EQ(decoded("00 903C40 60 3C00 00 F00143 00 FF2F00"), plain);
    EXPECT_EQ(decoded("8000 903C40 8060 3C00 00 F0800143 808000 FF2F00"), plain);
    for (const char *other :
         {"00 903C40 61 903C00 00 F00143 00 FF2F00", "00 913C40 60 903C00 00 F00143 00 FF2F00",
          "00 903C40 60 803C00 00 F00143 00 FF2F00", "00 903C40 60 903C01 00 F00143 00 FF2F00",
          "00 903C40 60 903C00 00 F70143 00 FF2F00", "00 903C40 60 903C00 00 F00144 00 FF2F00",
          "00 903C40 60 903C00 00 F00143 00 FF2E00", "00 903C40 60 903C00 00 F00143 00 FF2F0100",
          "00 903C40 60 903C00 00 F00143"})
        EXPECT_FALSE(decoded(other) == plain) << other;
}

// Data bytes are taken as they are; a repeated status that must stay is
// counted: before a first data byte with bit 7 set, which would read as a
// status without it, and the first repeat after a message holding such a
// byte, where a reader that took it for a status finds the status again.
TEST(reader, counts_repeats_around_data_with_bit_7_set)
{
    midi_file file;
    ASSERT_EQ(decode_midi(mthd(0, 1) + mtrk("00 903C40 00 90BACE 00 903C80 00 C0F0 00 C0F1"
                                            " 00 C005 00 C006"),
                          file),
              "");
    EXPECT_EQ(file.tracks[0][1], (midi_event{0, 0x90, -1, hex("BACE")}));
    EXPECT_EQ(file.spelling.repeated_status, 5u);
    EXPECT_EQ(file.spelling.repeats_before_high_data, 2u); // 90BACE, C0F1
    EXPECT_EQ(file.spelling.repeats_after_high_data, 2u);  // 903C80, C005; not C006
}

TEST(reader, refuses_what_the_tool_refuses)
{
    for (const std::string &bytes : refused_files()) {
        midi_file file;
        EXPECT_NE(decode_midi(bytes, file), "") << hex_dump(bytes);
    }
}

// A SOURCE of two tracks (with bytes after them) and the DEST the tool
// makes of it: three repeated statuses left out, the trailing bytes gone.
const std::string source_track_0 = "00 903C40 60 903C00 00 C005 00 C007 00 FF2F00";
const std::string source_track_1 = "00 F00143 00 B00740 10 B00A40";
const std::string dest_track_0 = "00 903C40 60 3C00 00 C005 00 07 00 FF2F00";
const std::string dest_track_1 = "00 F00143 00 B00740 10 0A40";

std::string check(const std::string &source, const std::string &dest, rewrite_summary &summary)
{
    std::stringbuf in(source, std::ios::in);
    std::stringbuf out(dest, std::ios::in);
    return check_rewrite(in, out, summary);
}

TEST(reader, check_rewrite_accepts_the_rewrite_and_sums_it_up)
{
    const std::string source = mthd(1, 2) + mtrk(source_track_0) + mtrk(source_track_1) + hex("DEADBEEF");
    const std::string dest = mthd(1, 2) + mtrk(dest_track_0) + mtrk(dest_track_1);
    rewrite_summary summary;
    ASSERT_EQ(check(source, dest, summary), "");
    EXPECT_EQ(summary.tracks, 2);
    EXPECT_EQ(summary.events, 8u);
    EXPECT_EQ(summary.dropped, 3u);
    EXPECT_EQ(summary.source_end, source.size() - 4);
    EXPECT_EQ(summary.dest_end, dest.size());
    EXPECT_EQ(summary.last_length_field, 14 + 8 + hex(dest_track_0).size() + 4);

    // A repeat before a data byte with bit 7 set must stay, and may.
    const std::string kept = mthd(0, 1) + mtrk("00 903C40 00 90BA40");
    EXPECT_EQ(check(kept, kept, summary), "");
    EXPECT_EQ(summary.dropped, 0u);
}

struct bad_dest {
    const char *name;
    std::string dest;
    const char *finding; // words of the check's answer
};

TEST(reader, check_rewrite_finds_what_dest_got_wrong)
{
    const std::string source = mthd(1, 2) + mtrk(source_track_0) + mtrk(source_track_1);
    const std::string second = mtrk(dest_track_1);
    const bad_dest cases[] = {
        {"division", mthd(1, 2, 0x1E0) + mtrk(dest_track_0) + second, "header differs"},
        {"data byte", mthd(1, 2) + mtrk("00 903C40 60 3C01 00 C005 00 07 00 FF2F00") + second,
         "event"},
        {"delta time", mthd(1, 2) + mtrk("00 903C40 61 3C00 00 C005 00 07 00 FF2F00") + second,
         "event"},
        {"repeat left in", mthd(1, 2) + mtrk("00 903C40 60 903C00 00 C005 00 07 00 FF2F00") + second,
         "repeated channel status left in"},
        {"wider delta time", mthd(1, 2) + mtrk("00 903C40 8060 3C00 00 C005 00 07 00 FF2F00") + second,
         "not shorter by exactly"},
        {"event missing", mthd(1, 2) + mtrk("00 903C40 60 3C00 00 C005 00 07") + second,
         "track ends before"},
        {"event added", mthd(1, 2) + mtrk(dest_track_0 + " 00 FF2F00") + second, "goes on after"},
        {"length field too short", mthd(1, 2) + mtrk(hex(dest_track_0).size() - 1, dest_track_0) + second,
         "DEST refused"},
        {"track missing", mthd(1, 2) + mtrk(dest_track_0), "DEST refused"},
        {"bytes after the last track", mthd(1, 2) + mtrk(dest_track_0) + second + hex("00"),
         "bytes after the last track"},
    };
    for (const bad_dest &c : cases) {
        rewrite_summary summary;
        EXPECT_NE(check(source, c.dest, summary).find(c.finding), std::string::npos) << c.name;
    }
}

} // namespace
