// kestrove-generate [--short-tracks] SIZE OUT [SEED]: writes a
// deterministic, musically plausible Standard MIDI File of about SIZE to
// OUT, for benchmarks.
//
// SIZE is a number of mebibytes (64 = 64 MiB), or of kibibytes with a K
// suffix (20K).  The same options, SIZE and SEED always give the same bytes.
//
// The file is format 1, division 480: a conductor track (time and key
// signature, tempo changes, markers, a GM reset sysex) and up to 15 note
// tracks, one MIDI channel each.  With --short-tracks the tracks are 2 to
// 3 KiB each instead, as many as SIZE holds (at most 65,535 in all, since
// the header counts them in 16 bits): a file of many short parts, in which
// each track's length field is near the previous one.
//
// A note track holds note on/off pairs with a few notes sounding at once,
// controller sweeps, pitch-bend sweeps, channel pressure, program changes,
// sysex and text/lyric meta events, each event after a delta time of one
// to three bytes.  Most channel messages repeat their status byte
// explicitly (as many sequencers write them); about one in four that could
// use running status already does.  Every track ends with End of Track
// (FF 2F 00).
//
// Benchmark code, not part of the tool: it builds each track in memory and
// writes it with its length in one go.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// xorshift64*: small, fast, and the same on every platform.
struct random_bits {
    std::uint64_t state;
    std::uint32_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1DULL) >> 32);
    }
    // 0 to n - 1.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    // True with probability percent / 100.
    bool chance(std::uint32_t percent) { return below(100) < percent; }
};

using bytes = std::vector<unsigned char>;

void put_varlen(bytes &out, std::uint32_t value)
{
    unsigned char groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 4);
    while (n > 1)
        out.push_back(static_cast<unsigned char>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void put_text_meta(bytes &out, unsigned char type, const std::string &text)
{
    out.push_back(0xFF);
    out.push_back(type);
    put_varlen(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// One track being written: the running status a reader would have, so that
// some channel messages can leave their status byte out.
struct track_writer {
    bytes data;
    int status = 0; // 0: none in force (start, or after sysex/meta)
    random_bits *random;

    // Delta times: mostly 0 (chords, controller bursts) or short, sometimes
    // a long rest needing two or three bytes.
    void delta()
    {
        const std::uint32_t kind = random->below(100);
        std::uint32_t ticks = 0;
        if (kind < 40)
            ticks = 0;
        else if (kind < 85)
            ticks = 1 + random->below(120);
        else if (kind < 99)
            ticks = 120 + random->below(1800);
        else
            ticks = 16384 + random->below(100000);
        put_varlen(data, ticks);
    }

    void channel(int status_byte, int data1, int data2)
    {
        delta();
        if (status_byte != status || !random->chance(25))
            data.push_back(static_cast<unsigned char>(status_byte));
        status = status_byte;
        data.push_back(static_cast<unsigned char>(data1 & 0x7F));
        if (data2 >= 0)
            data.push_back(static_cast<unsigned char>(data2 & 0x7F));
    }

    void meta(unsigned char type, const std::string &text)
    {
        delta();
        put_text_meta(data, type, text);
        status = 0;
    }

    void sysex(const unsigned char *body, std::size_t n)
    {
        delta();
        data.push_back(0xF0);
        put_varlen(data, static_cast<std::uint32_t>(n));
        data.insert(data.end(), body, body + n);
        status = 0;
    }

    void end_of_track()
    {
        put_varlen(data, 0);
        data.push_back(0xFF);
        data.push_back(0x2F);
        data.push_back(0x00);
    }
};

const char *const words[] = {"la", "do", "mi", "so", "verse", "chorus",
                             "bridge", "fill", "intro", "coda", "break"};

std::string some_text(random_bits &random, const char *prefix)
{
    std::string text = prefix;
    const std::uint32_t n = 1 + random.below(3);
    for (std::uint32_t i = 0; i < n; ++i) {
        text += ' ';
        text += words[random.below(sizeof words / sizeof words[0])];
    }
    return text;
}

bytes conductor_track(std::size_t target, random_bits &random)
{
    track_writer track;
    track.random = &random;
    track.meta(0x03, "kestrove benchmark");
    track.delta();
    const unsigned char time_signature[] = {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};
    track.data.insert(track.data.end(), time_signature, time_signature + 7);
    track.delta();
    const unsigned char key_signature[] = {0xFF, 0x59, 0x02, 0x00, 0x00};
    track.data.insert(track.data.end(), key_signature, key_signature + 5);
    const unsigned char gm_reset[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    track.sysex(gm_reset, sizeof gm_reset);
    while (track.data.size() + 4 < target) {
        if (random.chance(70)) {
            // Tempo change: microseconds per quarter note, 60-180 bpm.
            const std::uint32_t tempo = 333333 + random.below(666667);
            track.delta();
            track.data.push_back(0xFF);
            track.data.push_back(0x51);
            track.data.push_back(0x03);
            track.data.push_back(static_cast<unsigned char>(tempo >> 16));
            track.data.push_back(static_cast<unsigned char>(tempo >> 8));
            track.data.push_back(static_cast<unsigned char>(tempo));
        } else {
            track.meta(0x06, some_text(random, "marker"));
        }
    }
    track.end_of_track();
    return track.data;
}

bytes note_track(int index, std::size_t target, random_bits &random)
{
    track_writer track;
    track.random = &random;
    const int ch = index < 9 ? index : index + 1; // channel 9 is drums
    const int channel = ch & 0x0F;
    track.meta(0x03, "part " + std::to_string(index + 1));
    track.channel(0xC0 | channel, static_cast<int>(random.below(128)), -1);
    track.channel(0xB0 | channel, 7, 100);
    track.channel(0xB0 | channel, 10, static_cast<int>(random.below(128)));

    int sounding[8];
    int count = 0;
    int base = 36 + static_cast<int>(random.below(48));
    while (track.data.size() + 4 < target) {
        const std::uint32_t kind = random.below(1000);
        if (kind < 780) {
            // Notes: start one, or end the oldest (note off, or note on
            // with velocity 0, as many files do).
            if (count == 8 || (count > 0 && random.chance(50))) {
                const int key = sounding[0];
                std::memmove(sounding, sounding + 1, sizeof(int) * (count - 1));
                --count;
                if (random.chance(50))
                    track.channel(0x80 | channel, key, 64);
                else
                    track.channel(0x90 | channel, key, 0);
            } else {
                base += static_cast<int>(random.below(9)) - 4;
                if (base < 24 || base > 100)
                    base = 60;
                const int key = base + static_cast<int>(random.below(12));
                sounding[count++] = key;
                track.channel(0x90 | channel, key, 40 + static_cast<int>(random.below(87)));
            }
        } else if (kind < 880) {
            // A controller sweep: modulation, expression, volume, reverb.
            const int controllers[] = {1, 11, 7, 91, 64};
            const int controller = controllers[random.below(5)];
            int value = static_cast<int>(random.below(128));
            const std::uint32_t steps = 1 + random.below(8);
            for (std::uint32_t i = 0; i < steps; ++i) {
                value = (value + static_cast<int>(random.below(17)) - 8) & 0x7F;
                track.channel(0xB0 | channel, controller, value);
            }
        } else if (kind < 960) {
            // A pitch-bend sweep around the centre (0x2000).
            int bend = 0x2000;
            const std::uint32_t steps = 2 + random.below(14);
            for (std::uint32_t i = 0; i < steps; ++i) {
                bend = (bend + static_cast<int>(random.below(1025)) - 512) & 0x3FFF;
                track.channel(0xE0 | channel, bend & 0x7F, bend >> 7);
            }
        } else if (kind < 985) {
            track.channel(0xD0 | channel, static_cast<int>(random.below(128)), -1);
        } else if (kind < 990) {
            track.channel(0xC0 | channel, static_cast<int>(random.below(128)), -1);
        } else if (kind < 995) {
            track.meta(random.chance(50) ? 0x01 : 0x05, some_text(random, "text"));
        } else {
            // A Roland-style parameter change: F0 41 10 42 12 addr data sum F7.
            unsigned char body[16] = {0x41, 0x10, 0x42, 0x12};
            const std::uint32_t n = 4 + random.below(8);
            for (std::uint32_t i = 4; i < n; ++i)
                body[i] = static_cast<unsigned char>(random.below(128));
            body[n] = 0x00;
            body[n + 1] = 0xF7;
            track.sysex(body, n + 2);
        }
    }
    // Silence what still sounds.
    for (int i = 0; i < count; ++i)
        track.channel(0x80 | channel, sounding[i], 64);
    track.end_of_track();
    return track.data;
}

bool write_all(std::FILE *file, const unsigned char *data, std::size_t n)
{
    return std::fwrite(data, 1, n, file) == n;
}

bool write_chunk(std::FILE *file, const char *id, const bytes &data)
{
    const std::uint64_t n = data.size();
    const unsigned char length[4] = {
        static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
        static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    return write_all(file, reinterpret_cast<const unsigned char *>(id), 4) &&
           write_all(file, length, 4) && write_all(file, data.data(), data.size());
}

// A conductor track of 1/64 of size and up to 15 note tracks that share the
// rest equally (14 header bytes and 8 per chunk head aside).
bool write_long_tracks(std::FILE *file, std::uint64_t size, random_bits &random)
{
    const int note_tracks = size / 8192 + 1 < 15 ? static_cast<int>(size / 8192 + 1) : 15;
    const std::uint64_t body = size - 14 - 8 * (note_tracks + 1);
    const std::uint64_t conductor = body / 64 > 64 ? body / 64 : 64;
    const std::uint64_t per_track = (body - conductor) / note_tracks;
    if (per_track >= 0xF0000000ULL) {
        std::fprintf(stderr, "kestrove-generate: SIZE too large for 15 tracks\n");
        return false;
    }
    const int tracks = note_tracks + 1;
    const unsigned char header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                                      static_cast<unsigned char>(tracks >> 8),
                                      static_cast<unsigned char>(tracks), 0x01, 0xE0};
    bool ok = write_all(file, header, sizeof header);
    ok = ok && write_chunk(file, "MTrk", conductor_track(conductor, random));
    for (int i = 0; ok && i < note_tracks; ++i)
        ok = write_chunk(file, "MTrk", note_track(i, per_track, random));
    return ok;
}

// Tracks of 2 to 3 KiB, the conductor first, until size is reached; the
// track count in the header is patched at the end.
bool write_short_tracks(std::FILE *file, std::uint64_t size, random_bits &random)
{
    unsigned char header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0x01, 0xE0};
    bool ok = write_all(file, header, sizeof header);
    std::uint64_t written = sizeof header;
    int tracks = 0;
    while (ok && written < size) {
        if (tracks == 0xFFFF) {
            std::fprintf(stderr, "kestrove-generate: SIZE too large for 65,535 short tracks\n");
            return false;
        }
        const std::size_t target = 2048 + random.below(1024);
        const bytes track = tracks == 0 ? conductor_track(target, random)
                                        : note_track((tracks - 1) % 15, target, random);
        ok = write_chunk(file, "MTrk", track);
        written += 8 + track.size();
        ++tracks;
    }
    header[10] = static_cast<unsigned char>(tracks >> 8);
    header[11] = static_cast<unsigned char>(tracks);
    return ok && std::fseek(file, 0, SEEK_SET) == 0 && write_all(file, header, sizeof header);
}

} // namespace

int main(int argc, char *argv[])
{
    const bool short_tracks = argc > 1 && std::strcmp(argv[1], "--short-tracks") == 0;
    if (short_tracks)
        --argc, ++argv;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kestrove-generate [--short-tracks] SIZE OUT [SEED]\n"
                             "  SIZE in MiB (64), or in KiB with a K suffix (20K)\n");
        return 2;
    }
    char *end = nullptr;
    const unsigned long long amount = std::strtoull(argv[1], &end, 10);
    std::uint64_t size = amount << 20;
    if (*end == 'K' || *end == 'k')
        size = amount << 10, ++end;
    else if (*end == 'M' || *end == 'm')
        ++end;
    if (*end != '\0' || amount == 0) {
        std::fprintf(stderr, "kestrove-generate: bad SIZE %s\n", argv[1]);
        return 2;
    }
    const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
    random_bits random = {0x9E3779B97F4A7C15ULL ^ (seed * 0xD1B54A32D192ED03ULL)};
    random.next();

    std::FILE *file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const bool ok = short_tracks ? write_short_tracks(file, size, random)
                                 : write_long_tracks(file, size, random);
    if (std::fclose(file) != 0 || !ok) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
