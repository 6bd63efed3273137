// One run of the conversion on two named files: SOURCE opened, converted
// into DEST, both closed.  kestrove makes one such run; a program that
// converts a folder makes one per file, each with buffers of its own.
//
// The run writes DEST as it goes and removes nothing: after a failure DEST
// holds every byte written up to it.  Its error lines go where the calling
// thread's go (log_errors_to in smf/results.hpp).
#pragma once

#include "files.hpp"

#include <filesystem>

// The two streams' buffers.  They must outlive the run: a stream left open
// by an early return is flushed and closed as the run ends.
struct stream_buffers {
    char in[stream_buffer_size];
    char out[stream_buffer_size];
};

// Opens, converts and closes.  Returns 0, or the code of the first failure:
// any code of open_files, of convert_file (smf/chunks.hpp) or of
// close_files.
int run(const std::filesystem::path &source, const std::filesystem::path &dest,
        stream_buffers &buffers);
