#include "smf_generator.hpp"

#include "bytes.hpp"

#include <random>
#include <vector>

namespace {

// std::mt19937 is fully specified; the distributions of <random> are not,
// so values are drawn with plain arithmetic to keep seeds portable.
struct dice {
    std::mt19937 rng;
    std::uint32_t below(std::uint32_t n) { return rng() % n; }
    bool percent(std::uint32_t p) { return below(100) < p; }
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low + 1); }
    char byte() { return static_cast<char>(below(256)); }
    char data() { return static_cast<char>(below(128)); }
};

// value in width bytes, at least as many as it needs: a wider spelling puts
// continuation bytes of value 0 (80) in front.
std::string varlen(std::uint32_t value, int width)
{
    std::string bytes;
    for (int i = width - 1; i >= 0; --i) {
        const std::uint32_t group = (value >> (7 * i)) & 0x7F;
        bytes += static_cast<char>(i ? 0x80 | group : group);
    }
    return bytes;
}

int width_of(std::uint32_t value)
{
    int width = 1;
    while (width < 4 && value >> (7 * width))
        ++width;
    return width;
}

// A delta time: mostly small, in any width from one to four bytes.
std::string delta(dice &d)
{
    const int width = static_cast<int>(d.between(1, 4));
    const std::uint32_t limit = 1u << (7 * width);
    const std::uint32_t value = d.percent(50) ? d.below(128) : d.below(limit);
    return varlen(value, width);
}

// A sysex or meta body length, spelled minimally or wider.
std::string length_of(dice &d, std::uint32_t size)
{
    const int least = width_of(size);
    const int width = d.percent(70) ? least : static_cast<int>(d.between(least, 4));
    return varlen(size, width);
}

std::uint32_t body_size(dice &d)
{
    if (d.percent(10))
        return d.between(128, 400);
    return d.below(12);
}

std::string body(dice &d, std::uint32_t size)
{
    std::string bytes;
    for (std::uint32_t i = 0; i < size; ++i)
        bytes += d.byte();
    return bytes;
}

struct track_writer {
    dice &d;
    std::string events;
    int running = -1; // channel status in force, -1 for none
    std::size_t repeated = 0;
    std::size_t kept = 0;
    std::uint32_t high_percent = 0; // chance of a data byte with bit 7 set
    // A data byte with bit 7 set since the last status byte that stays.
    bool high_since_status = false;

    // A data byte; one with bit 7 set now and then.
    char data_byte()
    {
        return d.percent(high_percent) ? static_cast<char>(0x80 | d.below(128)) : d.data();
    }

    void channel()
    {
        int status;
        bool explicit_status = true;
        if (running >= 0 && d.percent(40)) {
            status = running;
            explicit_status = d.percent(50); // else: running status already in the input
        } else {
            status = static_cast<int>(d.between(0x80, 0xEF));
        }
        const bool repeat = explicit_status && status == running;
        if (explicit_status)
            events += static_cast<char>(status);
        running = status;
        const int kind = status >> 4;
        // Without a status byte in front, a first data byte with bit 7 set
        // would be a status.
        const char first = explicit_status ? data_byte() : d.data();
        events += first;
        bool high = static_cast<unsigned char>(first) >= 0x80;
        if (kind != 0xC && kind != 0xD) {
            const char second = data_byte();
            events += second;
            high |= static_cast<unsigned char>(second) >= 0x80;
        }
        // A repeat stays before a first data byte with bit 7 set, and as the
        // first status after a message that held one.
        if (repeat) {
            ++repeated;
            if (static_cast<unsigned char>(first) >= 0x80 || high_since_status)
                ++kept;
            else
                explicit_status = false; // left out: as if not there
        }
        if (explicit_status)
            high_since_status = false;
        high_since_status |= high;
    }

    void sysex(std::uint32_t size)
    {
        events += static_cast<char>(d.percent(50) ? 0xF0 : 0xF7);
        events += length_of(d, size) + body(d, size);
        running = -1;
        high_since_status = false;
    }

    void meta(int type, std::uint32_t size)
    {
        events += '\xFF';
        events += static_cast<char>(type);
        events += length_of(d, size) + body(d, size);
        running = -1;
        high_since_status = false;
    }

    void event()
    {
        events += delta(d);
        const std::uint32_t kind = d.below(10);
        if (kind < 6)
            channel();
        else if (kind < 8)
            sysex(body_size(d));
        else
            meta(static_cast<int>(d.below(128)), body_size(d));
    }
};

} // namespace

generated_file generate_midi(std::uint32_t seed)
{
    dice d = {std::mt19937(seed)};
    generated_file file = {"", 0, 0, 0};
    const std::uint32_t tracks = d.percent(10) ? 0 : d.between(1, 5);
    file.bytes = "MThd" + big_endian(6, 4) + big_endian(d.below(2), 2) +
                 big_endian(tracks, 2) + big_endian(d.below(0x10000), 2);
    // Now and then one track holds a sysex larger than the tool's stream
    // buffers, so that the length patch has to reach back past flushed
    // output.
    const std::uint32_t large = d.percent(4) ? d.below(tracks + 1) : tracks;
    for (std::uint32_t t = 0; t < tracks; ++t) {
        track_writer track = {d, "", -1, 0, 0, 0, false};
        // One track in eight holds data bytes with bit 7 set.
        if (d.percent(12))
            track.high_percent = 15;
        if (t == large) {
            track.events += delta(d);
            track.sysex(d.between(60000, 200000));
        }
        if (!d.percent(10)) {
            const std::uint32_t count = d.below(40);
            for (std::uint32_t i = 0; i < count; ++i)
                track.event();
            // End of Track, usually last, sometimes with events after it.
            if (d.percent(80)) {
                track.events += delta(d);
                track.meta(0x2F, 0);
                if (d.percent(10))
                    track.event();
            }
        }
        file.bytes += "MTrk" + big_endian(static_cast<std::uint32_t>(track.events.size()), 4) +
                      track.events;
        file.repeated_status += track.repeated;
        file.kept_status += track.kept;
    }
    // Bytes after the last announced track: noise, or a whole track chunk
    // that the header does not count.
    if (d.percent(25)) {
        const std::string tail = d.percent(50) ? body(d, d.between(1, 16))
                                               : std::string("MTrk\0\0\0\x04\0\x90\x3C\x40", 12);
        file.bytes += tail;
        file.trailing = tail.size();
    }
    return file;
}
