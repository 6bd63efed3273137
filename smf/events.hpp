// kestrove event layer: one MIDI event at a time, with running status.
//
// Given the input positioned at an event's status byte (or, under running
// status, at its first data byte), these functions copy the event to the
// output byte for byte, except that a channel status byte equal to the status
// already in force is left out: a reader applies running status and gets the
// same message (but where a data byte with bit 7 set is near: see
// output_status).
// Sysex and meta events are copied whole, status included,
// and cancel running status.  Every byte read from the input and every byte
// written to the output is counted in the caller's track_state, so that the
// chunk layer can check the declared track length and patch the new one.
//
// Failure: each function prints one "error: " line naming its step and
// returns a negative result code (smf/results.hpp, named below); nothing
// is retried.
// The streams are used through their buffers only (sbumpc, sungetc, sputc);
// the input must allow one byte to be pushed back after it was read.
#pragma once

#include <cstdint>
#include <streambuf>

// What one track's events have done so far.
struct track_state {
    int status;                  // status in force, 0x80-0xFF; 0xF0 at start
    std::uint32_t bytes_read;    // input bytes taken by the track's events
    std::uint32_t bytes_written; // output bytes written for them
    // For readers that take a data byte with bit 7 set for a status.  Kept
    // apart from the three above, so that the common case, a status left
    // out, takes one comparison and one copy:
    int droppable;             // the status byte that may be left out now:
                               // status, or 0 (never a status byte) at the
                               // start, after a sysex or meta event, and
                               // after a data byte with bit 7 set, until a
                               // status is written
    std::uint32_t left_out_at; // bytes_read just after the last status
                               // byte left out; 0 before the first
};

// Copies one event after its delta time: the status step, then the body.
// Returns 0 or any code of output_status and output_message.
int output_event(std::streambuf &in, std::streambuf &out, track_state &track);

// Reads the status byte and writes it unless it repeats the channel status in
// force; a data byte is pushed back for the body under running status.  A
// repeat is written all the same where a data byte with bit 7 set was copied
// since the last status written (a reader that took that byte for a status
// finds the status in force again here), and output_channel_message writes
// a repeat left out after all if the byte after it has bit 7 set.
// Returns 0, result_read, result_write, result_unget, or
// result_running_status if no channel status is in force.
int output_status(std::streambuf &in, std::streambuf &out, track_state &track);

// Copies the body of the message whose status is in force.
// Returns 0 or any code of output_system_message and
// output_channel_message.
int output_message(std::streambuf &in, std::streambuf &out, track_state &track);

// Copies a sysex (F0, F7: length, data) or meta (FF: type, length, data)
// body.  Returns 0, any code of copy_varlen and copy_bytes, or
// result_unsupported_event for any other system status.
int output_system_message(std::streambuf &in, std::streambuf &out,
                          track_state &track);

// Copies the one (Cn, Dn) or two data bytes of a channel message.  Before a
// data byte with bit 7 set, which would read as a status without one, it
// writes the status that output_status left out of this message; after
// one, the next repeat of the status is written.  Returns 0, result_read or
// result_write.
int output_channel_message(std::streambuf &in, std::streambuf &out,
                           track_state &track);

// Copies a variable-length quantity (1 to 4 bytes, 7 bits each, high group
// first) unchanged.  Returns its value (0 to 0x0FFFFFFF), result_read,
// result_write, or result_varlen after four bytes that all had bit 7 set.
int copy_varlen(std::streambuf &in, std::streambuf &out, track_state &track);

// Copies count bytes unchanged.  Returns 0, result_read or result_write.
int copy_bytes(std::uint32_t count, std::streambuf &in, std::streambuf &out,
               track_state &track);
