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

// Reads one byte and counts it as read.
// Returns the byte (0-255) or result_read.
static inline int read_byte(std::streambuf &in, track_state &track)
{
    const int byte = in.sbumpc();
    if (is_end(byte))
        return report(result_read, "fgetc failure");
    ++track.bytes_read;
    return byte;
}

// Writes one byte and counts it as written.  Returns 0 or result_write.
static inline int write_byte(int byte, std::streambuf &out, track_state &track)
{
    if (out.sputc(traits::to_char_type(byte)) == traits::eof())
        return report(result_write, "fputc failure");
    ++track.bytes_written;
    return result_ok;
}

// Copies one byte and counts it on both sides.  For a data byte of a
// channel message (data set), a byte with bit 7 set, not valid MIDI but
// copied unchecked, is where readers part: a strict reader counts data
// bytes and reads it as data; a lenient one takes it for a status and has
// lost the status in force until it sees a status byte again.  (The data
// case is a flag here rather than a function of its own: so the compiler
// still inlines every copy into the track's loop, and a valid data byte
// costs one test.)  Returns the byte (0-255), result_read or result_write.
static inline int copy_byte(std::streambuf &in, std::streambuf &out,
                            track_state &track, bool data = false)
{
    const int byte = read_byte(in, track);
    if (byte < 0)
        return byte;
    if (data && byte >= 0x80) {
        // The first data byte after a status that output_status left out:
        // without the status, every reader would take the byte for one, so
        // the status is written after all, in front of it.
        if (track.left_out_at == track.bytes_read - 1) {
            const int result = write_byte(track.status, out, track);
            if (result < 0)
                return result;
        }
        // A lenient reader finds its status again at the next status byte
        // written, so the next repeat of the status in force is written.
        track.droppable = 0;
    }
    const int result = write_byte(byte, out, track);
    return result < 0 ? result : byte;
}

// Copies count data bytes of a channel message.
// Returns 0, result_read or result_write.
static inline int copy_data(int count, std::streambuf &in, std::streambuf &out,
                            track_state &track)
{
    for (int i = 0; i < count; ++i) {
        const int byte = copy_byte(in, out, track, true);
        if (byte < 0)
            return byte;
    }
    return result_ok;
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
    // written: sysex and meta events carry no running status of their own,
    // and output_system_message leaves nothing droppable after them.  The
    // message's first data byte may still bring the byte back: see
    // copy_byte.
    if (byte == track.droppable) {
        track.left_out_at = track.bytes_read;
        return result_ok;
    }
    track.status = byte;
    track.droppable = byte;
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
    // body is, so the track cannot be followed past them.  No channel status
    // is in force after any of them, so none may be left out.
    track.droppable = 0;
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
    // The count is spelled out in each branch so that, once copy_data is
    // inlined, each copy is a fixed number of bytes without a loop.
    const int result = (track.status & 0xE0) == 0xC0
                           ? copy_data(1, in, out, track)
                           : copy_data(2, in, out, track);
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
