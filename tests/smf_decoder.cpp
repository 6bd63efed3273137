/*
 * Decodes a whole MIDI file held in memory into header fields and one event list per track,
 * counting along the way how the bytes were spelled. decode_midi checks the header and then runs
 * decode_track once per announced track, with a single reader carrying the offset from one to the
 * next. Failure travels up as false, while the text waits in the reader's error until decode_midi
 * returns it. An empty result means success.
 */
#include "smf_decoder.hpp"

#include <cstdio>

namespace {

// A cursor over the whole file; every read names what it was reading so
// that a refusal says where the file went wrong.
struct reader {
    const std::string &bytes;
    std::size_t at;
    std::string error;

    bool fail(const std::string &what)
    {
        // The first message wins: callers may call fail again after a failed read, and the more
        // exact text must survive.
        if (error.empty())
            error = what + " at offset " + std::to_string(at);
        return false;
    }

    bool byte(int &value, const char *what)
    {
        if (at >= bytes.size())
            return fail(std::string("file ends in ") + what);
        // Without the cast a signed char would make 0x90 negative, and the tests against 0x80
        // would take it for a data byte.
        value = static_cast<unsigned char>(bytes[at++]);
        return true;
    }

    bool number(int width, std::uint32_t &value, const char *what)
    {
        value = 0;
        for (int i = 0; i < width; ++i) {
            int b = 0;
            if (!byte(b, what))
                return false;
            value = value << 8 | static_cast<std::uint32_t>(b);
        }
        return true;
    }

    bool take(std::uint32_t count, std::string &out, const char *what)
    {
        // Subtracting cannot wrap, because at never passes the size; at + count could where size_t
        // has 32 bits.
        if (bytes.size() - at < count) {
            at = bytes.size();
            return fail(std::string("file ends in ") + what);
        }
        out = bytes.substr(at, count);
        at += count;
        return true;
    }

    // Seven bits a byte, high group first, at most four bytes.
    bool varlen(std::uint32_t &value, midi_spelling &spelling, const char *what)
    {
        value = 0;
        for (int width = 1; width <= 4; ++width) {
            int b = 0;
            if (!byte(b, what))
                return false;
            // A leading 80 adds only seven zero bits: 80 00 spells 0 in two bytes where 00 would
            // do.
            if (width == 1 && b == 0x80)
                ++spelling.non_minimal;
            // For 81 48 this gives 1, then 1 << 7 | 0x48 = 200. Four groups fill 28 bits, so
            // nothing is shifted out.
            value = value << 7 | static_cast<std::uint32_t>(b & 0x7F);
            if (b < 0x80) {
                ++spelling.varlen_widths[width];
                return true;
            }
        }
        return fail(std::string("quantity of more than four bytes in ") + what);
    }
};

bool decode_track(reader &r, std::vector<midi_event> &events, midi_spelling &spelling)
{
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    if (!r.number(4, id, "track id"))
        return false;
    if (id != 0x4D54726B)
        return r.fail("chunk other than MTrk");
    if (!r.number(4, length, "track length"))
        return false;
    if (length == 0)
        ++spelling.empty_tracks;
    const std::size_t start = r.at;
    std::uint64_t tick = 0;
    int running = -1; // no channel status to carry at the start of a track
    // Events are not held to the declared length while they are read; one that crosses it ends the
    // loop and is refused after it.
    while (r.at - start < length) {
        std::uint32_t delta = 0;
        if (!r.varlen(delta, spelling, "delta time"))
            return false;
        tick += delta;
        midi_event event = {tick, 0, -1, ""};
        int first = 0;
        if (!r.byte(first, "event"))
            return false;
        if (first < 0x80) {
            if (running < 0)
                return r.fail("data byte without a channel status in force");
            // Stepping back lets take below read the complete body, the same as for a message with
            // its own status.
            --r.at; // the byte is the first data byte
            ++spelling.running_status;
            event.status = running;
        } else if (first < 0xF0) {
            if (first == running) {
                ++spelling.repeated_status;
                // The cursor is already past the status, so this peeks at the first data byte
                // without consuming it.
                if (r.at < r.bytes.size() && static_cast<unsigned char>(r.bytes[r.at]) >= 0x80)
                    ++spelling.repeats_before_high_data;
            }
            running = first;
            event.status = first;
        } else {
            // A system event cancels running status, so a data byte straight after it is refused.
            running = -1;
            event.status = first;
        }
        if (event.status < 0xF0) {
            // Program change (C) and channel pressure (D) carry one data byte, the other channel
            // messages two.
            const int hi = event.status >> 4;
            const std::uint32_t count = hi == 0xC || hi == 0xD ? 1 : 2;
            if (!r.take(count, event.body, "channel message"))
                return false;
        } else if (event.status == 0xF0 || event.status == 0xF7 || event.status == 0xFF) {
            if (event.status == 0xFF && !r.byte(event.meta_type, "meta type"))
                return false;
            std::uint32_t size = 0;
            if (!r.varlen(size, spelling, "system event length") ||
                !r.take(size, event.body, "system event body"))
                return false;
        } else {
            return r.fail("system status other than F0, F7 and FF");
        }
        events.push_back(event);
    }
    // The loop ends only at or past the length, so a difference here means an overrun.
    if (r.at - start != length)
        return r.fail("last event ends beyond the track's length");
    return true;
}

} // namespace

std::string decode_midi(const std::string &bytes, midi_file &file)
{
    file = midi_file();
    reader r = {bytes, 0, ""};
    std::uint32_t id = 0, length = 0, format = 0, tracks = 0, division = 0;
    // If the read itself failed, its own message is already recorded and this fail adds nothing.
    if (!r.number(4, id, "header id") || id != 0x4D546864)
        return r.fail("no MThd"), r.error;
    if (!r.number(4, length, "header length") || length != 6)
        return r.fail("header length not 6"), r.error;
    if (!r.number(2, format, "format") || format > 1)
        return r.fail("format neither 0 nor 1"), r.error;
    if (!r.number(2, tracks, "track count") || !r.number(2, division, "division"))
        return r.error;
    file.format = static_cast<int>(format);
    file.division = static_cast<int>(division);
    for (std::uint32_t i = 0; i < tracks; ++i) {
        // Appended before decoding, so a refused track still leaves the events read before the
        // error.
        file.tracks.emplace_back();
        if (!decode_track(r, file.tracks.back(), file.spelling))
            return r.error + " (track " + std::to_string(i) + ")";
    }
    file.spelling.end = r.at;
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

std::string hex_dump(const std::string &bytes, std::size_t limit)
{
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // The cast prevents sign extension, which would print a byte such as 0x90 as FFFFFF90, cut
        // to fit pair.
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[i]));
        if (i)
            text += ' ';
        text += pair;
    }
    if (bytes.size() > limit)
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}
