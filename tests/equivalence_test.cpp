// The tool against an independent reader: thousands of generated files, each
// rewritten by the built tool, must mean exactly what they meant before,
// lose only their repeated channel status bytes (and whatever followed the
// last track) but the ones a data byte with bit 7 set keeps, and come out in
// a form the tool cannot shrink further.
//
// KESTROVE_SEED=n checks the one generated file of seed n (a failure names
// it); KESTROVE_FILES=n checks seeds 1 to n instead of the default.
#include "smf_reader.hpp"
#include "smf_generator.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr std::uint32_t default_files = 3000;
constexpr int shards = 8; // separate tests, so that ctest -j spreads them

std::uint32_t env_number(const char *name, std::uint32_t fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The seeds of one shard: every shards-th of 1..files, or the one asked for.
std::vector<std::uint32_t> shard_seeds(int shard)
{
    std::vector<std::uint32_t> seeds;
    const std::uint32_t only = env_number("KESTROVE_SEED", 0);
    if (only) {
        if (shard == 0)
            seeds.push_back(only);
        return seeds;
    }
    const std::uint32_t files = env_number("KESTROVE_FILES", default_files);
    for (std::uint32_t seed = 1 + static_cast<std::uint32_t>(shard); seed <= files; seed += shards)
        seeds.push_back(seed);
    return seeds;
}

// Runs the tool on one generated file and checks every promise about DEST.
void check_seed(std::uint32_t seed, const std::string &dir)
{
    const generated_file gen = generate_midi(seed);
    SCOPED_TRACE("replay with KESTROVE_SEED=" + std::to_string(seed) + "; SOURCE " + dir +
                 "/in.mid: " + hex_dump(gen.bytes, 200));
    const std::string source_path = dir + "/in.mid";
    const std::string dest_path = dir + "/out.mid";
    const std::string again_path = dir + "/again.mid";
    write_file(source_path, gen.bytes);

    midi_file source;
    ASSERT_EQ(decode_midi(gen.bytes, source), "") << "the generator wrote an invalid file";
    ASSERT_EQ(source.spelling.repeated_status, gen.repeated_status);
    ASSERT_EQ(source.spelling.repeats_before_high_data + source.spelling.repeats_after_high_data,
              gen.kept_status);
    ASSERT_EQ(source.spelling.end + gen.trailing, gen.bytes.size());

    tool_run run = run_tool({"in.mid", "out.mid"}, dir);
    ASSERT_EQ(run.lines, std::vector<std::string>{});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(source_path)}, hex_bytes{gen.bytes}) << "SOURCE changed";

    const std::string dest = read_file(dest_path);
    midi_file rewritten;
    ASSERT_EQ(decode_midi(dest, rewritten), "") << "DEST: " << hex_dump(dest, 200);
    EXPECT_EQ(rewritten.format, source.format);
    EXPECT_EQ(rewritten.division, source.division);
    ASSERT_EQ(rewritten.tracks.size(), source.tracks.size());
    for (std::size_t t = 0; t < source.tracks.size(); ++t)
        EXPECT_EQ(rewritten.tracks[t], source.tracks[t]) << "track " << t;
    EXPECT_EQ(dest.size(),
              gen.bytes.size() - gen.repeated_status + gen.kept_status - gen.trailing);
    EXPECT_EQ(rewritten.spelling.end, dest.size()) << "DEST has bytes after its last track";
    EXPECT_EQ(rewritten.spelling.repeated_status, gen.kept_status)
        << "DEST repeats a channel status it could leave out";
    EXPECT_EQ(rewritten.spelling.repeats_before_high_data, source.spelling.repeats_before_high_data);
    EXPECT_EQ(rewritten.spelling.repeats_after_high_data, source.spelling.repeats_after_high_data);
    EXPECT_EQ(rewritten.spelling.running_status,
              source.spelling.running_status + source.spelling.repeated_status - gen.kept_status);

    run = run_tool({"out.mid", "again.mid"}, dir);
    ASSERT_EQ(run.lines, std::vector<std::string>{});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(hex_bytes{read_file(again_path)}, hex_bytes{dest}) << "the tool changed its own output";
    EXPECT_EQ(hex_bytes{read_file(dest_path)}, hex_bytes{dest});
}

class generated_files : public testing::TestWithParam<int> {};

TEST_P(generated_files, dest_means_source_and_drops_only_repeated_status)
{
    const std::string dir = make_scratch_dir();
    const std::vector<std::uint32_t> seeds = shard_seeds(GetParam());
    for (std::uint32_t seed : seeds) {
        check_seed(seed, dir);
        if (HasFailure())
            return; // one file's failure is enough to replay; its files stay
    }
    std::printf("checked %zu generated files\n", seeds.size());
}

INSTANTIATE_TEST_SUITE_P(equivalence, generated_files, testing::Range(0, shards));

// How many kept repeats of a file follow, after a data byte with bit 7 set,
// at least one event in running status: read with the reader, event by
// event, watching its counts change.
std::size_t running_between_high_and_repeat(const std::string &bytes)
{
    std::stringbuf buffer(bytes, std::ios::in);
    midi_reader r{&buffer};
    midi_header header;
    std::size_t found = 0;
    if (!read_header(r, header))
        return 0;
    for (int t = 0; t < header.tracks && read_track_start(r); ++t) {
        bool running_since_high = false;
        midi_event event;
        for (;;) {
            const std::uint64_t running = r.spelling.running_status;
            const std::uint64_t after = r.spelling.repeats_after_high_data;
            const bool high_before = r.high_data_since_status;
            if (read_event(r, event) <= 0)
                break;
            if (r.spelling.repeats_after_high_data != after)
                found += running_since_high;
            if (!r.high_data_since_status)
                running_since_high = false;
            else if (high_before && r.spelling.running_status != running)
                running_since_high = true;
        }
    }
    return found;
}

// The property above is only as strong as the files it sees: every spelling
// the generator promises must turn up among the default seeds, read back by
// the reader rather than taken from the generator's word.
TEST(generator, files_cover_every_spelling)
{
    std::size_t formats[2] = {}, no_tracks = 0, many_tracks = 0, trailing = 0, large = 0;
    std::size_t high_files = 0, running_after_high = 0;
    std::size_t kinds[16] = {}, sysex_f0 = 0, sysex_f7 = 0, metas = 0, meta_empty = 0, meta_long = 0;
    midi_spelling total;
    for (std::uint32_t seed = 1; seed <= default_files; ++seed) {
        const generated_file gen = generate_midi(seed);
        midi_file file;
        ASSERT_EQ(decode_midi(gen.bytes, file), "") << "seed " << seed;
        ++formats[file.format];
        no_tracks += file.tracks.empty();
        many_tracks += file.tracks.size() >= 3;
        trailing += gen.trailing > 0;
        large += gen.bytes.size() > 128 * 1024; // beyond a stream buffer
        for (const auto &track : file.tracks)
            for (const midi_event &event : track) {
                ++kinds[event.status >> 4];
                sysex_f0 += event.status == 0xF0;
                sysex_f7 += event.status == 0xF7;
                if (event.status == 0xFF) {
                    ++metas;
                    meta_empty += event.body.empty();
                    meta_long += event.body.size() >= 128;
                }
            }
        total.repeated_status += file.spelling.repeated_status;
        total.repeats_before_high_data += file.spelling.repeats_before_high_data;
        total.repeats_after_high_data += file.spelling.repeats_after_high_data;
        high_files += gen.kept_status > 0;
        running_after_high += running_between_high_and_repeat(gen.bytes);
        total.running_status += file.spelling.running_status;
        total.non_minimal += file.spelling.non_minimal;
        total.empty_tracks += file.spelling.empty_tracks;
        for (int w = 1; w <= 4; ++w)
            total.varlen_widths[w] += file.spelling.varlen_widths[w];
    }
    EXPECT_GT(formats[0], 0u);
    EXPECT_GT(formats[1], 0u);
    EXPECT_GT(no_tracks, 0u);
    EXPECT_GT(many_tracks, 0u);
    EXPECT_GT(trailing, 0u);
    EXPECT_GT(large, 0u);
    for (int kind = 0x8; kind <= 0xE; ++kind)
        EXPECT_GT(kinds[kind], 0u) << "channel messages " << kind << "n";
    EXPECT_GT(sysex_f0, 0u);
    EXPECT_GT(sysex_f7, 0u);
    EXPECT_GT(meta_empty, 0u);
    EXPECT_GT(meta_long, 0u);
    EXPECT_GT(metas, meta_empty + meta_long);
    EXPECT_GT(total.repeated_status, 0u);
    EXPECT_GT(total.repeats_before_high_data, 0u);
    EXPECT_GT(total.repeats_after_high_data, 0u);
    EXPECT_GT(high_files, 0u);
    EXPECT_GT(running_after_high, 0u) << "running status between a bit-7 byte and the repeat kept";
    EXPECT_GT(total.running_status, 0u);
    EXPECT_GT(total.non_minimal, 0u);
    EXPECT_GT(total.empty_tracks, 0u);
    for (int w = 1; w <= 4; ++w)
        EXPECT_GT(total.varlen_widths[w], 0u) << w << "-byte quantities";
}

} // namespace
