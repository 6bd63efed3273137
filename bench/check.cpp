// kestrove-check SOURCE DEST: checks that DEST, written by kestrove from
// SOURCE, is the same music in a valid file, with the tests' own reader
// (tests/smf_reader.hpp), which shares no code with the tool.
//
// Both files are read side by side, event by event, with running status
// resolved, in constant memory whatever their size; the check passes when
//   - the header chunks are equal;
//   - every event decodes equal: tick, status, data bytes, and the bodies
//     of sysex and meta events;
//   - every track of DEST is an MTrk chunk whose length field equals the
//     bytes of its events, shorter than SOURCE's by exactly the status bytes
//     left out in it;
//   - DEST carries no channel status byte that repeats the status in force
//     (but before, or the first after, a data byte with bit 7 set, where it
//     must stay);
//   - DEST ends right after its last track.
// It prints one summary line (tracks, events, sizes, and the largest offset
// of a length field, to show how far into the file positions were restored)
// and exits 0, or prints what differs and exits 1.
#include "smf_reader.hpp"

#include <cinttypes>
#include <cstdio>
#include <fstream>

// Large reads: the two files are read at once, each at its own place.
static char source_buffer[1 << 20];
static char dest_buffer[1 << 20];

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrove-check SOURCE DEST\n");
        return 2;
    }
    std::filebuf source;
    std::filebuf dest;
    source.pubsetbuf(source_buffer, sizeof source_buffer);
    dest.pubsetbuf(dest_buffer, sizeof dest_buffer);
    for (int i = 1; i <= 2; ++i) {
        std::filebuf &file = i == 1 ? source : dest;
        if (!file.open(argv[i], std::ios_base::in | std::ios_base::binary)) {
            std::printf("kestrove-check: cannot open %s\n", argv[i]);
            return 1;
        }
    }
    rewrite_summary s;
    const std::string difference = check_rewrite(source, dest, s);
    if (!difference.empty()) {
        std::printf("kestrove-check: %s\n", difference.c_str());
        return 1;
    }
    std::printf("ok: %d tracks, %" PRIu64 " events, %" PRIu64
                " status bytes left out, SOURCE %" PRIu64 " bytes, DEST %" PRIu64
                " bytes, last length field at offset %" PRIu64
                " (%d fields beyond 2 GiB, %d beyond 4 GiB)\n",
                s.tracks, s.events, s.dropped, s.source_end, s.dest_end, s.last_length_field,
                s.length_fields_beyond_2gib, s.length_fields_beyond_4gib);
    return 0;
}
