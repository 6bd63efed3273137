// libFuzzer target: the conversion of one input, held in memory.
//
// Whatever the bytes, the conversion must end with 0 or one of the codes an
// input can cause (the output here, in memory, neither fails nor refuses
// to move), and it must succeed exactly when the
// independent reader accepts the file.  On success the output must mean
// what the input meant, be shorter by exactly its repeated channel status
// bytes and what followed the last track, and repeat no status itself --
// but the ones that a data byte with bit 7 set keeps, before it or after.
// A broken check aborts, and libFuzzer keeps the input as a crash.
#include "smf/chunks.hpp"
#include "smf/results.hpp"
#include "smf_reader.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

static void check(bool ok, const char *what, const std::string &input, int result)
{
    if (ok)
        return;
    std::fprintf(stderr, "broken check: %s (result %d)\ninput: %s\n", what, result,
                 hex_dump(input, 512).c_str());
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::stringbuf in(input, std::ios::in);
    std::stringbuf out(std::ios::out);
    const int result = convert_file(in, out);
    const std::string output = out.str();

    const bool input_code = result == result_not_midi || result == result_header_size ||
                            result == result_format || result == result_read ||
                            result == result_not_track || result == result_track_size ||
                            result == result_varlen || result == result_running_status ||
                            result == result_unsupported_event;
    check(result == result_ok || input_code, "result code not one an input can cause", input,
          result);
    midi_file source;
    const std::string refusal = decode_midi(input, source);
    check((result == 0) == refusal.empty(), "tool and reader disagree about the file", input, result);
    if (result != 0) {
        check(output.size() <= input.size(), "refused output longer than the input", input, result);
        return 0;
    }
    midi_file dest;
    check(decode_midi(output, dest).empty(), "output does not decode", input, result);
    check(dest == source, "output means something else", input, result);
    check(output.size() <= input.size(), "output longer than the input", input, result);
    // A repeated status stays only where a data byte with bit 7 set (copied
    // unchecked) comes right after it, which would read as a status without
    // it, or where it is the first status after a message holding one.
    const std::size_t kept =
        source.spelling.repeats_before_high_data + source.spelling.repeats_after_high_data;
    check(output.size() == source.spelling.end - source.spelling.repeated_status + kept,
          "output not shorter by exactly the repeated status bytes", input, result);
    check(dest.spelling.repeated_status == kept &&
              dest.spelling.repeats_before_high_data == source.spelling.repeats_before_high_data &&
              dest.spelling.repeats_after_high_data == source.spelling.repeats_after_high_data,
          "output repeats a channel status it could leave out", input, result);
    check(dest.spelling.end == output.size(), "output has bytes after its last track", input, result);
    return 0;
}
