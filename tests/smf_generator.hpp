// Valid Standard MIDI Files from a seed, spelled in every way the format
// allows: format 0 and 1, zero to several tracks, empty tracks, every kind
// of channel message with explicit, repeated and running status, sysex F0
// and F7, meta events of many lengths, delta times and lengths of one to four
// bytes (also longer than needed), events after End of Track, bytes after
// the last track, and now and then a sysex larger than the tool's buffers.
// Now and then a track carries data bytes with bit 7 set, which no valid
// file has but the tool copies all the same.
// The same seed gives the same file on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct generated_file {
    std::string bytes;
    std::size_t repeated_status; // channel status bytes equal to the status in force
    std::size_t kept_status;     // of those, the ones that must stay: before or
                                 // after a data byte with bit 7 set
    std::size_t trailing;        // bytes after the last track
};

generated_file generate_midi(std::uint32_t seed);
