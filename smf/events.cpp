// How the event layer copies events; what it does is in events.hpp.
#include "events.hpp"

#include "results.hpp"

#include <string>

namespace {
using traits = std::char_traits<char>;
}

// A status byte with the high four bits set (F0-FF) is a system status.
static inline bool is_system(int status)
{
    return status >= 0xF0;
}

// sbumpc yields the byte read as 0-255, or eof, which is negative.  Testing
// for any negative value rather than for eof itself lets the compiler see
// that a byte which passed the test needs no second one further up, in the
// callers' checks of the result.
static inline bool is_end(int byte)
{
    return byte < 0;
}

// True if the next input byte has bit 7 set.  Data bytes are copied
// unchecked, so a message may carry such a byte, which is not valid MIDI;
// as the first byte after a status it is safe only behind that status:
// without it, a reader takes the byte for a status of its own.
static inline bool starts_high(std::streambuf &in)
{
    return in.sgetc() >= 0x80;
}

// Reads one byte and counts it as read.  Returns the byte (0-255) or -8.
static inline int read_byte(std::streambuf &in, track_state &track)
{
    const int byte = in.sbumpc();
    if (is_end(byte))
        return report(result_read, "fgetc failure");
    ++track.bytes_read;
    return byte;
}

// Writes one byte and counts it as written.  Returns 0 or -9.
static inline int write_byte(int byte, std::streambuf &out, track_state &track)
{
    if (out.sputc(traits::to_char_type(byte)) == traits::eof())
        return report(result_write, "fputc failure");
    ++track.bytes_written;
    return result_ok;
}

// Copies one byte and counts it on both sides.
// Returns the byte (0-255), -8 or -9.
static inline int copy_byte(std::streambuf &in, std::streambuf &out,
                            track_state &track)
{
    const int byte = read_byte(in, track);
    if (byte < 0)
        return byte;
    const int result = write_byte(byte, out, track);
    return result < 0 ? result : byte;
}

int output_event(std::streambuf &in, std::streambuf &out, track_state &track)
{
    int result = output_status(in, out, track);
    if (result < 0)
        return report(result, "failed to output MIDI event");
    result = output_message(in, out, track);
    if (result < 0)
        return report(result, "failed to output MIDI message");
    return result_ok;
}

int output_status(std::streambuf &in, std::streambuf &out, track_state &track)
{
    const int byte = read_byte(in, track);
    if (byte < 0)
        return byte;

    if (byte < 0x80) {
        // A data byte where a status is expected: the input already uses
        // running status.  The byte belongs to the body, so it goes back to
        // the input and is read again there.  Running status only carries a
        // channel status; after the start of a track, a sysex or a meta
        // event there is none to carry.
        if (in.sungetc() == traits::eof())
            return report(result_unget, "ungetc failure");
        --track.bytes_read;
        if (is_system(track.status))
            return report(result_running_status, "invalid running status");
        return result_ok;
    }

    // A channel status equal to the one in force is redundant: a reader
    // keeps the status until another one arrives, so the byte is left out.
    // This is where the file gets smaller.  System status bytes are always
    // written: sysex and meta events carry no running status of their own.
    if (byte == track.status && !is_system(byte) && !starts_high(in))
        return result_ok;
    track.status = byte;
    return write_byte(byte, out, track);
}

int output_message(std::streambuf &in, std::streambuf &out, track_state &track)
{
    if (is_system(track.status)) {
        const int result = output_system_message(in, out, track);
        if (result < 0)
            return report(result, "failed to output sysex or meta message");
        return result_ok;
    }
    const int result = output_channel_message(in, out, track);
    if (result < 0)
        return report(result, "failed to output channel message");
    return result_ok;
}

int output_system_message(std::streambuf &in, std::streambuf &out,
                          track_state &track)
{
    // Meta events (FF) put a type byte before the length; sysex (F0) and its
    // continuation or escape form (F7) start with the length.  The realtime
    // and common system messages (F1-F6, F8-FE) have no place in a file:
    // their status byte is already written, but nothing says how long their
    // body is, so the track cannot be followed past them.
    if (track.status == 0xFF) {
        const int result = copy_bytes(1, in, out, track);
        if (result < 0)
            return report(result, "failed to output meta message type");
    } else if (track.status != 0xF0 && track.status != 0xF7) {
        return report(result_unsupported_event, "unsupported MIDI event");
    }
    const int length = copy_varlen(in, out, track);
    if (length < 0)
        return report(length, "failed to output message length");
    const int result =
        copy_bytes(static_cast<std::uint32_t>(length), in, out, track);
    if (result < 0)
        return report(result, "failed to output variable length data");
    return result_ok;
}

int output_channel_message(std::streambuf &in, std::streambuf &out,
                           track_state &track)
{
    // Program change (Cn) and channel pressure (Dn) carry one data byte;
    // note off/on, key pressure, control change and pitch bend carry two.
    // The count is spelled out in each branch so that, once copy_bytes is
    // inlined, each copy is a fixed number of bytes without a loop.
    const int result = (track.status & 0xE0) == 0xC0
                           ? copy_bytes(1, in, out, track)
                           : copy_bytes(2, in, out, track);
    if (result < 0)
        return report(result, "failed to output MIDI message");
    return result_ok;
}

int copy_varlen(std::streambuf &in, std::streambuf &out, track_state &track)
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int byte = copy_byte(in, out, track);
        if (byte < 0)
            return byte;
        value = (value << 7) | (byte & 0x7F);
        if (byte < 0x80)
            return value;
    }
    // Four bytes with the continuation bit set: the quantity would exceed
    // the 28 bits a Standard MIDI File allows.
    return report(result_varlen, "illegal length format");
}

int copy_bytes(std::uint32_t count, std::streambuf &in, std::streambuf &out,
               track_state &track)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const int byte = copy_byte(in, out, track);
        if (byte < 0)
            return byte;
    }
    return result_ok;
}
