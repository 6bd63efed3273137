// A Standard MIDI File reader for the tests, written apart from the rewriter
// in smf/ and sharing no code with it: it works on the whole file in memory
// and turns it into what the file means, the header fields and each track's
// events with running status resolved.  Two files that decode equal play the
// same, whatever status bytes or encodings they spell it with.
//
// It accepts the files the tool accepts: header "MThd" of length 6, format 0
// or 1, then as many "MTrk" chunks as the header announces, each holding
// events up to exactly its declared length; running status only after a
// channel message; sysex F0/F7 and meta FF as system events, nothing else.
// Message bodies are taken as they are, never validated.  Whatever follows
// the last announced track is not part of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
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
struct midi_spelling {
    std::size_t repeated_status = 0; // channel status bytes equal to the one in force
    std::size_t running_status = 0;  // channel events without a status byte
    std::size_t varlen_widths[5] = {}; // quantities by byte count (index 1-4)
    std::size_t non_minimal = 0;     // quantities with a leading 80 byte
    std::size_t empty_tracks = 0;    // tracks of declared length 0
    std::size_t end = 0;             // offset just after the last track
    // Repeated statuses whose message's first data byte has bit 7 set (which
    // no valid file has): without the status byte, that data byte would read
    // as a status.
    std::size_t repeats_before_high_data = 0;
};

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

// Decodes bytes into file.  Returns an empty string, or what is wrong and
// where (the file is then incomplete).
std::string decode_midi(const std::string &bytes, midi_file &file);

// The event in a readable form, for failure messages.
std::ostream &operator<<(std::ostream &os, const midi_event &event);

// Bytes as spaced hex, cut after limit bytes.
std::string hex_dump(const std::string &bytes, std::size_t limit = 4096);
