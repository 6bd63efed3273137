// How the chunk layer copies chunks; what it does is in chunks.hpp.
#include "chunks.hpp"

#include "events.hpp"
#include "results.hpp"

#include <ios>
#include <string>

namespace {
using traits = std::char_traits<char>;
}

// Chunk ids, as the four bytes read big-endian.
static constexpr std::uint32_t header_id = 0x4D546864; // "MThd"
static constexpr std::uint32_t track_id = 0x4D54726B;  // "MTrk"

static const std::streampos no_position = std::streampos(std::streamoff(-1));

int convert_file(std::streambuf &in, std::streambuf &out)
{
    const int tracks = output_header(in, out);
    if (tracks < 0)
        return report(tracks, "failed to output header");
    for (int i = 0; i < tracks; ++i) {
        const int result = output_track(in, out);
        if (result < 0) {
            error_line("failed to output track %d", i);
            return result;
        }
    }
    // Bytes after the last announced track belong to no chunk of the file
    // and are left behind.
    return result_ok;
}

int output_header(std::streambuf &in, std::streambuf &out)
{
    std::uint32_t value = 0;
    int result = copy_number(4, in, out, value);
    if (result < 0)
        return report(result, "failed to output MThd");
    if (value != header_id)
        return report(result_not_midi, "unsupported file");

    result = copy_number(4, in, out, value);
    if (result < 0)
        return report(result, "failed to output header size");
    if (value != 6)
        return report(result_header_size, "unsupported header size");

    // Format 0 is one track, format 1 several played together; format 2
    // (independent sequences) is not supported.
    result = copy_number(2, in, out, value);
    if (result < 0)
        return report(result, "failed to output SMF format");
    if (value > 1)
        return report(result_format, "unsupported format");

    std::uint32_t tracks = 0;
    result = copy_number(2, in, out, tracks);
    if (result < 0)
        return report(result, "failed to output track count");

    // The division (ticks per quarter note, or SMPTE frames) is copied as it
    // is: the timing of the events does not change.
    result = copy_number(2, in, out, value);
    if (result < 0)
        return report(result, "failed to output TPQN");
    return static_cast<int>(tracks);
}

// Copies events until the declared length is reached, then checks that the
// last event ended exactly there.  Returns 0 or a negative code.
static int copy_events(std::uint32_t declared, std::streambuf &in,
                       std::streambuf &out, track_state &track)
{
    // End of Track (FF 2F 00) is not special: the declared length alone says
    // where the track ends, and any events after it are copied too.
    while (track.bytes_read < declared) {
        int result = copy_varlen(in, out, track);
        if (result < 0)
            return report(result, "failed to output time");
        result = output_event(in, out, track);
        if (result < 0)
            return report(result, "failed to output event");
    }
    if (track.bytes_read != declared)
        return report(result_track_size, "invalid track size");
    // Status bytes are only ever left out, so this guards the patch below
    // rather than anything an input can do.
    if (track.bytes_read < track.bytes_written)
        return report(result_track_data, "invalid track data");
    return result_ok;
}

// Moves the output back to the length field at length_field, writes the
// number of bytes written for the track's events, and returns to the end.
static int patch_length(std::streampos length_field, std::streambuf &out,
                        const track_state &track)
{
    const std::streampos end =
        out.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
    if (end == no_position)
        return report(result_tell_end, "failed to get last data position");
    if (out.pubseekpos(length_field, std::ios_base::out) == no_position)
        return report(result_seek_length, "failed to set initial data position");
    const int result = write_size(out, track.bytes_written);
    if (result < 0)
        return report(result, "failed to set track size");
    if (out.pubseekpos(end, std::ios_base::out) == no_position)
        return report(result_seek_end, "failed to set last data position");
    return result_ok;
}

int output_track(std::streambuf &in, std::streambuf &out)
{
    std::uint32_t id = 0;
    int result = copy_number(4, in, out, id);
    if (result < 0)
        return report(result, "failed to output MTrk");
    // Other chunk kinds are allowed by the format but refused here, not
    // skipped: the header's track count says how many chunks follow.
    if (id != track_id)
        return report(result_not_track, "unsupported track format");

    // The events will shrink, so the length copied now is provisional; keep
    // where it goes so it can be rewritten when the track is done.
    const std::streampos length_field =
        out.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
    if (length_field == no_position)
        return report(result_tell_length, "failed to get initial data position");
    std::uint32_t declared = 0;
    result = copy_number(4, in, out, declared);
    if (result < 0)
        return report(result, "failed to get track size");

    // Running status starts afresh in every track: F0 is a system status, so
    // the first event must carry its own status byte, and none is droppable.
    track_state track = {0xF0, 0, 0, 0, 0};
    result = copy_events(declared, in, out, track);
    if (result < 0)
        return result;
    return patch_length(length_field, out, track);
}

int copy_number(int width, std::streambuf &in, std::streambuf &out,
                std::uint32_t &number)
{
    number = 0;
    for (int i = 0; i < width; ++i) {
        // sbumpc yields 0-255, or eof, which is negative.
        const int byte = in.sbumpc();
        if (byte < 0)
            return report(result_read, "failed to fgetc");
        if (out.sputc(traits::to_char_type(byte)) == traits::eof())
            return report(result_write, "failed to fputc");
        number = (number << 8) | static_cast<std::uint32_t>(byte);
    }
    return result_ok;
}

int write_size(std::streambuf &out, std::uint32_t size)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char byte = traits::to_char_type(static_cast<int>((size >> shift) & 0xFF));
        if (out.sputc(byte) == traits::eof())
            return report(result_write, "failed to fputc");
    }
    return result_ok;
}
