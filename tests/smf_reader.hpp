// A Standard MIDI File reader for the tests and the benchmark's checker,
// written apart from the rewriter in smf/ and sharing no code with it.  It
// reads a std::streambuf front to back (a std::stringbuf for bytes in
// memory, a std::filebuf for a file of any size) and yields what the file
// means: the header fields, then track by track its events one at a time,
// with running status resolved and delta times summed into ticks.  Two files
// whose events read equal play the same, whatever status bytes or encodings
// they spell it with.
//
// Memory does not grow with the file: the reader holds one event, whose body
// is as long as that event says (a sysex can be large), and never more than
// is left of its track.
//
// It accepts the files the tool accepts: header "MThd" of length 6, format 0
// or 1, then as many "MTrk" chunks as the header announces, each holding
// events up to exactly its declared length; running status only after a
// channel message; sysex F0/F7 and meta FF as system events, nothing else.
// Message bodies are taken as they are, never validated.  Whatever follows
// the last announced track is not part of the file.
#pragma once

#include "bytes.hpp" // hex_dump

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

struct midi_event {
    std::uint64_t tick; // absolute: the sum of the delta times so far
    int status;         // the status in force: 80-EF, F0, F7 or FF
    int meta_type;      // FF events: the type byte; -1 for all others
    std::string body;   // channel: data bytes; sysex and meta: the body

    bool operator==(const midi_event &other) const
    {
        return tick == other.tick && status == other.status &&
               meta_type == other.meta_type && body == other.body;
    }
};

// How a file spells what it means; none of this is part of the meaning.
// The counts cover everything read so far.
struct midi_spelling {
    std::uint64_t repeated_status = 0; // channel status bytes equal to the one in force
    std::uint64_t running_status = 0;  // channel events without a status byte
    std::uint64_t varlen_widths[5] = {}; // quantities by byte count (index 1-4)
    std::uint64_t non_minimal = 0;     // quantities with a leading 80 byte
    std::uint64_t empty_tracks = 0;    // tracks of declared length 0
    std::uint64_t end = 0;             // offset just after the last track read
    // Repeated statuses whose message's first data byte has bit 7 set (which
    // no valid file has): without the status byte, that data byte would read
    // as a status.
    std::uint64_t repeats_before_high_data = 0;
    // Other repeated statuses that follow a channel message with a data byte
    // of bit 7 set, with no status byte between them but repeats that could
    // be left out: a reader that takes such a byte for a status finds the
    // status in force again at the first of them.
    std::uint64_t repeats_after_high_data = 0;
};

struct midi_header {
    int format = 0;
    int tracks = 0; // announced: 0-65535
    int division = 0;
};

// The reader's place in one stream.  Start it as midi_reader{&buffer}.
struct midi_reader {
    std::streambuf *in;
    std::uint64_t offset = 0; // of the next byte
    std::string error{};      // the first refusal: what and where
    midi_spelling spelling{};
    // The track being read.
    int track = -1;                 // its index; -1 before the first
    std::uint64_t length_field = 0; // offset of its length field
    std::uint64_t events_end = 0;   // offset where its declared length ends
    std::uint64_t tick = 0;
    int running = -1; // channel status in force; -1 for none
    // A data byte with bit 7 set was read since the last status byte that
    // had to stay (see repeats_after_high_data).
    bool high_data_since_status = false;
};

// Reads the 14-byte header chunk.  False, with r.error, if it is refused.
bool read_header(midi_reader &r, midi_header &header);

// Reads the next track's id and length field.  False, with r.error, if the
// chunk is not an MTrk chunk or the file ends.
bool read_track_start(midi_reader &r);

// Reads the next event of the track begun by read_track_start.  Returns 1
// with the event, 0 once the track's declared length is reached exactly, or
// -1 with r.error: the file ends, an event is refused, or the last event
// ends beyond the declared length.
int read_event(midi_reader &r, midi_event &event);

// True if nothing follows what has been read.
bool at_end_of_input(midi_reader &r);

// A whole file held in memory, for small files.
struct midi_file {
    int format = 0;
    int division = 0;
    std::vector<std::vector<midi_event>> tracks; // as many as announced
    midi_spelling spelling;

    bool operator==(const midi_file &other) const
    {
        return format == other.format && division == other.division &&
               tracks == other.tracks;
    }
};

// Reads bytes into file.  Returns an empty string, or what is wrong and
// where (the file is then incomplete).
std::string decode_midi(const std::string &bytes, midi_file &file);

// What check_rewrite read of SOURCE and DEST.
struct rewrite_summary {
    int tracks = 0;
    std::uint64_t events = 0;
    std::uint64_t dropped = 0;     // status bytes in SOURCE that DEST leaves out
    std::uint64_t source_end = 0;  // offset after SOURCE's last track
    std::uint64_t dest_end = 0;    // offset after DEST's last track
    std::uint64_t last_length_field = 0; // offset of DEST's last length field
    int length_fields_beyond_2gib = 0;
    int length_fields_beyond_4gib = 0;
};

// Reads SOURCE and DEST side by side, event by event, and returns an empty
// string if DEST is SOURCE rewritten as the tool promises: the same header;
// each track's events equal; each DEST track shorter than its SOURCE track
// by exactly the status bytes left out in it, its length field equal to its
// events; no channel status repeated in DEST but one before a data byte with
// bit 7 set; nothing after DEST's last track.  Otherwise returns what
// differs and where.
std::string check_rewrite(std::streambuf &source, std::streambuf &dest, rewrite_summary &summary);

// The event in a readable form, for failure messages.
std::ostream &operator<<(std::ostream &os, const midi_event &event);
