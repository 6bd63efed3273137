// kestrove-check SOURCE DEST: checks that DEST, written by kestrove from
// SOURCE, is the same music in a valid file.
//
// Both files are decoded side by side, event by event, with running status
// resolved; the check passes when
//   - the 14-byte header chunks are identical;
//   - every track of DEST is an MTrk chunk whose length field equals the
//     bytes from the field to the next chunk (or to the end of the file);
//   - every event decodes equal: delta time, status, data bytes, and the
//     bodies of sysex and meta events;
//   - DEST carries no channel status byte that repeats the status in force;
//   - DEST ends right after its last track.
// It prints one summary line (tracks, events, sizes, and the largest offset
// of a length field, to show how far into the file positions were restored)
// and exits 0, or prints what differs and exits 1.
//
// Benchmark code, not part of the tool: an independent reader with its own
// buffering, so that it shares nothing with the code it checks.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct reader {
    std::FILE *file;
    const char *name;
    std::uint64_t offset = 0; // of the next byte
    unsigned char buffer[1 << 20];
    std::size_t have = 0;
    std::size_t next = 0;

    // -1 at the end of the file.
    int byte()
    {
        if (next == have) {
            have = std::fread(buffer, 1, sizeof buffer, file);
            next = 0;
            if (have == 0)
                return -1;
        }
        ++offset;
        return buffer[next++];
    }
};

[[noreturn]] void fail(const reader &r, const char *what)
{
    std::printf("kestrove-check: %s at offset %" PRIu64 " of %s\n", what, r.offset, r.name);
    std::exit(1);
}

int must_byte(reader &r)
{
    const int b = r.byte();
    if (b < 0)
        fail(r, "unexpected end of file");
    return b;
}

std::uint32_t number(reader &r, int width)
{
    std::uint32_t n = 0;
    for (int i = 0; i < width; ++i)
        n = (n << 8) | static_cast<std::uint32_t>(must_byte(r));
    return n;
}

std::uint32_t varlen(reader &r)
{
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const int b = must_byte(r);
        n = (n << 7) | static_cast<std::uint32_t>(b & 0x7F);
        if (b < 0x80)
            return n;
    }
    fail(r, "variable-length quantity over four bytes");
}

// One decoded event, with the status byte resolved.
struct event {
    std::uint32_t delta;
    int status;
    bool explicit_status; // the status byte was in the file
    int type;             // meta type, or -1
    std::string body;     // data bytes, or the sysex/meta data
};

// Decodes one event; running is the status in force (0 for none).
event next_event(reader &r, int &running)
{
    event e;
    e.delta = varlen(r);
    e.type = -1;
    int b = must_byte(r);
    e.explicit_status = b >= 0x80;
    if (b < 0x80) {
        if (running == 0)
            fail(r, "running status with no channel status in force");
        e.status = running;
        e.body.push_back(static_cast<char>(b));
    } else {
        e.status = b;
        running = b < 0xF0 ? b : 0;
    }
    if (e.status >= 0xF0) {
        if (e.status == 0xFF)
            e.type = must_byte(r);
        else if (e.status != 0xF0 && e.status != 0xF7)
            fail(r, "unsupported system status");
        const std::uint32_t n = varlen(r);
        for (std::uint32_t i = 0; i < n; ++i)
            e.body.push_back(static_cast<char>(must_byte(r)));
        return e;
    }
    const std::size_t count = (e.status & 0xE0) == 0xC0 ? 1 : 2;
    while (e.body.size() < count)
        e.body.push_back(static_cast<char>(must_byte(r)));
    return e;
}

reader source_reader, dest_reader;

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrove-check SOURCE DEST\n");
        return 2;
    }
    reader &in = source_reader;
    reader &out = dest_reader;
    in.name = argv[1];
    out.name = argv[2];
    in.file = std::fopen(in.name, "rb");
    out.file = std::fopen(out.name, "rb");
    if (in.file == nullptr || out.file == nullptr) {
        std::printf("kestrove-check: cannot open %s\n", in.file ? out.name : in.name);
        return 1;
    }

    unsigned char header[14];
    for (int i = 0; i < 14; ++i) {
        header[i] = static_cast<unsigned char>(must_byte(in));
        if (must_byte(out) != header[i])
            fail(out, "header differs");
    }
    if (std::memcmp(header, "MThd\0\0\0\6", 8) != 0)
        fail(in, "not a 6-byte MThd header");
    const int tracks = header[10] << 8 | header[11];

    std::uint64_t events = 0, dropped = 0, last_length_field = 0;
    int beyond_2gib = 0, beyond_4gib = 0; // length fields of DEST past there
    for (int t = 0; t < tracks; ++t) {
        if (number(in, 4) != 0x4D54726B)
            fail(in, "not an MTrk chunk");
        if (number(out, 4) != 0x4D54726B)
            fail(out, "not an MTrk chunk");
        const std::uint32_t in_length = number(in, 4);
        last_length_field = out.offset;
        beyond_2gib += out.offset >= (std::uint64_t(1) << 31);
        beyond_4gib += out.offset >= (std::uint64_t(1) << 32);
        const std::uint32_t out_length = number(out, 4);
        const std::uint64_t in_end = in.offset + in_length;
        const std::uint64_t out_end = out.offset + out_length;
        int in_running = 0, out_running = 0;
        while (in.offset < in_end) {
            const bool out_had_running = out_running != 0;
            const int out_status_before = out_running;
            const event a = next_event(in, in_running);
            const event b = next_event(out, out_running);
            if (a.delta != b.delta || a.status != b.status || a.type != b.type ||
                a.body != b.body)
                fail(out, "event differs from SOURCE");
            if (b.explicit_status && out_had_running && b.status == out_status_before)
                fail(out, "repeated channel status left in");
            if (a.explicit_status && !b.explicit_status)
                ++dropped;
            ++events;
            if (out.offset > out_end)
                fail(out, "events run past the track's length field");
        }
        if (in.offset != in_end)
            fail(in, "events run past the track's length field");
        if (out.offset != out_end)
            fail(out, "track length field does not match its events");
    }
    if (out.byte() >= 0)
        fail(out, "bytes after the last track");
    std::printf("ok: %d tracks, %" PRIu64 " events, %" PRIu64
                " status bytes left out, SOURCE %" PRIu64 " bytes, DEST %" PRIu64
                " bytes, last length field at offset %" PRIu64
                " (%d fields beyond 2 GiB, %d beyond 4 GiB)\n",
                tracks, events, dropped, in.offset, out.offset, last_length_field,
                beyond_2gib, beyond_4gib);
    return 0;
}
