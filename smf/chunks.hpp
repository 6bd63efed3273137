// kestrove chunk layer: the header chunk and the track chunks of a
// Standard MIDI File.
//
// The header chunk (MThd, length 6, format, track count, division) is copied
// unchanged, each field validated after it has been written, so a refused
// file leaves the bytes up to the refused field in the output.  Each track
// chunk (MTrk, length, events) is copied with its events handed to the event
// layer (events.hpp), which leaves out repeated status bytes; the length field
// is therefore written first with the input's value and patched afterwards,
// by moving the output back to it and forward again.  Nothing is buffered
// beyond the streams' own buffers, and nothing after the last declared track
// is read.
//
// Failure: each function prints one "error: " line naming its step and
// returns a negative result code (smf/results.hpp).  The output must allow
// its position to be taken and restored (a regular file; not a pipe).
#pragma once

#include <cstdint>
#include <streambuf>

// Copies the header chunk, then every track it announces.
// Returns 0 or any code of output_header and output_track.
int convert_file(std::streambuf &in, std::streambuf &out);

// Copies and validates the 14-byte header chunk.  Returns the track count
// (0-65535), result_not_midi, result_header_size, result_format, or any
// code of copy_number.
int output_header(std::streambuf &in, std::streambuf &out);

// Copies one track chunk, its events rewritten, and patches its length.
// Returns 0, result_not_track, result_tell_length, result_track_size,
// result_track_data, result_tell_end, result_seek_length, result_seek_end,
// or any code of the steps it calls: copy_number, copy_varlen, output_event
// (result_unget among them) and write_size.
int output_track(std::streambuf &in, std::streambuf &out);

// Copies a big-endian number of width bytes unchanged into number.
// Returns 0, result_read or result_write.
int copy_number(int width, std::streambuf &in, std::streambuf &out,
                std::uint32_t &number);

// Writes size as four big-endian bytes.  Returns 0 or result_write.
int write_size(std::streambuf &out, std::uint32_t size);
