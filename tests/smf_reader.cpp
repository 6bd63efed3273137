/*
 * Reads MIDI data from a stream buffer one event at a time, and on top of that either collects a
 * whole file or compares two files in step. The calls have a fixed order: read_header, then for
 * each announced track read_track_start followed by read_event until it returns 0. The midi_reader
 * passed along holds everything that lasts between calls: offset, track limits, running status,
 * spelling counts and the first error. check_rewrite drives two such readers, one for SOURCE and
 * one for DEST, and judges the rewrite from their events and from the change in their counts.
 */
#include "smf_reader.hpp"

#include <cstdio>
#include <sstream>

namespace {

using traits = std::char_traits<char>;

// Records the first refusal, with the offset and track where it happened.
bool fail(midi_reader &r, const std::string &what)
{
    // Later calls leave the first message alone, so a caller can add a general refusal after a
    // failed read without hiding the exact one.
    if (r.error.empty()) {
        r.error = what + " at offset " + std::to_string(r.offset);
        if (r.track >= 0)
            r.error += " (track " + std::to_string(r.track) + ")";
    }
    return false;
}

bool byte(midi_reader &r, int &value, const char *what)
{
    // sbumpc returns 0 to 255 or eof as an int, so bytes from 0x80 up need no cast. At eof the
    // offset stays at the file's end.
    value = r.in->sbumpc();
    if (value == traits::eof())
        return fail(r, std::string("file ends in ") + what);
    ++r.offset;
    return true;
}

// A big-endian number of width bytes.
bool number(midi_reader &r, int width, std::uint32_t &value, const char *what)
{
    value = 0;
    for (int i = 0; i < width; ++i) {
        int b = 0;
        if (!byte(r, b, what))
            return false;
        value = value << 8 | static_cast<std::uint32_t>(b);
    }
    return true;
}

// count bytes appended to out.
bool take(midi_reader &r, std::uint32_t count, std::string &out, const char *what)
{
    // The string grows before anything is read, so a caller should bound count first, as message
    // does with the track's end.
    const std::size_t had = out.size();
    out.resize(had + count);
    const std::streamsize got = count ? r.in->sgetn(&out[had], count) : 0;
    // Counted before the check, so that after a short read the error names the offset where the
    // data ran out.
    r.offset += static_cast<std::uint64_t>(got);
    if (got != static_cast<std::streamsize>(count))
        return fail(r, std::string("file ends in ") + what);
    return true;
}

// Seven bits a byte, high group first, at most four bytes.
bool varlen(midi_reader &r, std::uint32_t &value, const char *what)
{
    value = 0;
    for (int width = 1; width <= 4; ++width) {
        int b = 0;
        if (!byte(r, b, what))
            return false;
        if (width == 1 && b == 0x80)
            ++r.spelling.non_minimal;
        // For 83 60 this gives 3, then 3 << 7 | 0x60 = 480.
        value = value << 7 | static_cast<std::uint32_t>(b & 0x7F);
        if (b < 0x80) {
            ++r.spelling.varlen_widths[width];
            return true;
        }
    }
    return fail(r, std::string("quantity of more than four bytes in ") + what);
}

// The status byte, or the first data byte of a message in running status
// (then kept in the body).
bool status(midi_reader &r, midi_event &event)
{
    int first = 0;
    if (!byte(r, first, "event"))
        return false;
    if (first < 0x80) {
        if (r.running < 0)
            return fail(r, "data byte without a channel status in force");
        ++r.spelling.running_status;
        event.status = r.running;
        // The byte is consumed and cannot be read again, so it goes into the body, and message
        // reads one byte fewer.
        event.body.push_back(traits::to_char_type(first));
    } else if (first < 0xF0) {
        // stays tells whether the rewriter has to keep this status byte. A status that differs
        // from the one in force must stay; a repeat stays only for one of the two reasons below.
        bool stays = first != r.running;
        if (!stays) {
            ++r.spelling.repeated_status;
            // sgetc peeks without consuming. At eof the repeat is still classified, and message
            // then reports the missing data byte.
            const int next = r.in->sgetc();
            stays = true;
            // The two counts exclude each other: a repeat with both reasons is counted here only,
            // so needless_repeats never subtracts it twice.
            if (next != traits::eof() && next >= 0x80)
                ++r.spelling.repeats_before_high_data;
            else if (r.high_data_since_status)
                ++r.spelling.repeats_after_high_data;
            else
                stays = false;
        }
        // A status that stays starts afresh; message then sets the flag again if this message's
        // own data has a high byte.
        if (stays)
            r.high_data_since_status = false;
        r.running = first;
        event.status = first;
    } else {
        r.running = -1;
        r.high_data_since_status = false;
        event.status = first;
    }
    return true;
}

// The bytes after the status: one or two data bytes for a channel message,
// a length and that many bytes for sysex, a type first for meta.
bool message(midi_reader &r, midi_event &event)
{
    if (event.status < 0xF0) {
        const int hi = event.status >> 4;
        const std::size_t count = hi == 0xC || hi == 0xD ? 1 : 2;
        // In running status the body already holds one byte: a C0 message then needs no more, a 90
        // message one more.
        while (event.body.size() < count) {
            int b = 0;
            if (!byte(r, b, "channel message"))
                return false;
            event.body.push_back(traits::to_char_type(b));
        }
        // The flag accumulates over messages, so a high byte is remembered through any
        // running-status events that follow.
        for (char b : event.body)
            r.high_data_since_status |= static_cast<unsigned char>(b) >= 0x80;
        return true;
    }
    if (event.status != 0xF0 && event.status != 0xF7 && event.status != 0xFF)
        return fail(r, "system status other than F0, F7 and FF");
    if (event.status == 0xFF && !byte(r, event.meta_type, "meta type"))
        return false;
    std::uint32_t size = 0;
    if (!varlen(r, size, "system event length"))
        return false;
    // A body beyond the track's end is refused before it is held.
    if (r.offset + size > r.events_end)
        return fail(r, "system event body ends beyond the track's length");
    return take(r, size, event.body, "system event body");
}

} // namespace

bool read_header(midi_reader &r, midi_header &header)
{
    std::uint32_t id = 0, length = 0, format = 0, tracks = 0, division = 0;
    if (!number(r, 4, id, "header id") || id != 0x4D546864)
        return fail(r, "no MThd");
    if (!number(r, 4, length, "header length") || length != 6)
        return fail(r, "header length not 6");
    if (!number(r, 2, format, "format") || format > 1)
        return fail(r, "format neither 0 nor 1");
    if (!number(r, 2, tracks, "track count") || !number(r, 2, division, "division"))
        return false;
    header.format = static_cast<int>(format);
    header.tracks = static_cast<int>(tracks);
    header.division = static_cast<int>(division);
    // With no tracks announced, this stays the end of the file's content: offset 14.
    r.spelling.end = r.offset;
    return true;
}

bool read_track_start(midi_reader &r)
{
    // Advanced before the first read, so that an error in the chunk's id or length names this
    // track and not the one before.
    ++r.track;
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    if (!number(r, 4, id, "track id"))
        return false;
    if (id != 0x4D54726B)
        return fail(r, "chunk other than MTrk");
    r.length_field = r.offset;
    if (!number(r, 4, length, "track length"))
        return false;
    if (length == 0)
        ++r.spelling.empty_tracks;
    // Added in 64 bits, so a track may end beyond 4 GiB. read_event measures against this offset.
    r.events_end = r.offset + length;
    r.tick = 0;
    r.running = -1; // no channel status to carry at the start of a track
    r.high_data_since_status = false;
    return true;
}

int read_event(midi_reader &r, midi_event &event)
{
    // Tested before any read, so an empty track yields 0 at once and no byte of the next chunk is
    // consumed.
    if (r.offset == r.events_end) {
        r.spelling.end = r.offset;
        return 0;
    }
    // Delta times and channel messages are read without regard to the track's end, so an overrun
    // by the previous event shows up only here.
    if (r.offset > r.events_end)
        return fail(r, "last event ends beyond the track's length"), -1;
    // Callers reuse one event, so leftovers must go: status and message append to the body and
    // count on it starting empty.
    event.meta_type = -1;
    event.body.clear();
    std::uint32_t delta = 0;
    if (!varlen(r, delta, "delta time"))
        return -1;
    r.tick += delta;
    event.tick = r.tick;
    // status must come first, since message chooses the body's layout by event.status.
    if (!status(r, event) || !message(r, event))
        return -1;
    return 1;
}

bool at_end_of_input(midi_reader &r)
{
    return r.in->sgetc() == traits::eof();
}

std::string decode_midi(const std::string &bytes, midi_file &file)
{
    file = midi_file();
    std::stringbuf buffer(bytes, std::ios::in);
    midi_reader r{&buffer};
    midi_header header;
    if (!read_header(r, header))
        return r.error;
    file.format = header.format;
    file.division = header.division;
    for (int i = 0; i < header.tracks; ++i) {
        file.tracks.emplace_back();
        if (!read_track_start(r))
            return r.error;
        midi_event event;
        int got;
        // The loop stops on 0 (track complete) and on -1 (refused), which are told apart after it.
        while ((got = read_event(r, event)) > 0)
            file.tracks.back().push_back(event);
        if (got < 0)
            return r.error;
    }
    file.spelling = r.spelling;
    return "";
}

namespace {

std::string refused(const char *side, const midi_reader &r)
{
    return std::string(side) + " refused: " + r.error;
}

std::string differs(const char *what, const midi_reader &dest)
{
    return std::string(what) + " at offset " + std::to_string(dest.offset) + " of DEST (track " +
           std::to_string(dest.track) + ")";
}

// Repeats in DEST that it could have left out.
std::uint64_t needless_repeats(const midi_spelling &spelling)
{
    // Both subtracted counts are disjoint subsets of the repeats, so the result cannot go below
    // zero: 5 repeats, 2 before and 1 after high data, leave 2.
    return spelling.repeated_status - spelling.repeats_before_high_data -
           spelling.repeats_after_high_data;
}

// One track of each, side by side.
std::string check_track(midi_reader &in, midi_reader &out, rewrite_summary &summary)
{
    if (!read_track_start(in))
        return refused("SOURCE", in);
    if (!read_track_start(out))
        return refused("DEST", out);
    summary.last_length_field = out.length_field;
    // Each comparison adds 0 or 1. A field beyond 4 GiB is counted in both totals.
    summary.length_fields_beyond_2gib += out.length_field >= (std::uint64_t(1) << 31);
    summary.length_fields_beyond_4gib += out.length_field >= (std::uint64_t(1) << 32);
    // The offset now stands at the first event, so this is the declared length.
    const std::uint64_t in_length = in.events_end - in.offset;
    const std::uint64_t out_length = out.events_end - out.offset;
    // The running-status counts span all tracks so far; the lead DEST already has is noted here to
    // isolate this track's share.
    const std::uint64_t running_before = out.spelling.running_status - in.spelling.running_status;
    midi_event a, b;
    for (;;) {
        // Taken before DEST's event is read, so that a change afterwards belongs to that event.
        const std::uint64_t repeats = needless_repeats(out.spelling);
        const int got_in = read_event(in, a);
        if (got_in < 0)
            return refused("SOURCE", in);
        const int got_out = read_event(out, b);
        if (got_out < 0)
            return refused("DEST", out);
        if (got_in != got_out)
            return differs(got_in ? "track ends before SOURCE's" : "track goes on after SOURCE's",
                           out);
        if (got_in == 0)
            break;
        // This compares meaning only: a delta time spelled in a different width passes, and is
        // left to the length check after the loop.
        if (!(a == b)) {
            std::ostringstream text;
            text << "event " << b << " where SOURCE has " << a;
            return differs(text.str().c_str(), out);
        }
        if (needless_repeats(out.spelling) != repeats)
            return differs("repeated channel status left in", out);
        ++summary.events;
    }
    // Each status byte left out turns into one more running-status event in DEST. If DEST led by 2
    // before the track and the counts are now 9 and 4, then 9 - 4 - 2 = 3 were dropped.
    const std::uint64_t dropped =
        out.spelling.running_status - in.spelling.running_status - running_before;
    // A 120-byte track with 3 dropped must be 117 bytes long. If DEST's is longer, the unsigned
    // difference wraps to a huge value and is refused too.
    if (in_length - out_length != dropped)
        return differs("track not shorter by exactly the status bytes left out", out);
    summary.dropped += dropped;
    return "";
}

} // namespace

std::string check_rewrite(std::streambuf &source, std::streambuf &dest, rewrite_summary &summary)
{
    summary = rewrite_summary();
    midi_reader in{&source};
    midi_reader out{&dest};
    midi_header a, b;
    if (!read_header(in, a))
        return refused("SOURCE", in);
    if (!read_header(out, b))
        return refused("DEST", out);
    if (a.format != b.format || a.tracks != b.tracks || a.division != b.division)
        return differs("header differs from SOURCE's", out);
    for (int t = 0; t < a.tracks; ++t) {
        const std::string difference = check_track(in, out, summary);
        if (!difference.empty())
            return difference;
        // Counts only tracks that passed, so after a difference it is also the index of the track
        // that failed.
        ++summary.tracks;
    }
    summary.source_end = in.offset;
    summary.dest_end = out.offset;
    // Only DEST is tested: bytes after SOURCE's last track are no part of the file, and the
    // rewrite must not carry them over.
    if (!at_end_of_input(out))
        return differs("bytes after the last track", out);
    return "";
}

std::ostream &operator<<(std::ostream &os, const midi_event &event)
{
    char status[8];
    std::snprintf(status, sizeof status, "%02X", event.status);
    os << "{tick " << event.tick << ", status " << status;
    if (event.meta_type >= 0)
        os << ", type " << event.meta_type;
    return os << ", body " << hex_dump(event.body, 64) << "}";
}
