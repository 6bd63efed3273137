// kestrove-byte-copy SOURCE DEST: copies SOURCE to DEST one byte at a time
// through two std::filebuf with kestrove's buffer size, and nothing else.
//
// The benchmark's reference floor: the cost of the byte stream alone, with
// no MIDI logic, built and linked like kestrove; its stream set-up repeats
// that of cli/run.cpp on purpose, with the tool's buffer size.  What
// kestrove costs above this is its own work; what this costs above cp is the
// byte-by-byte design.
#include "../cli/run.hpp"

#include <cstdio>
#include <fstream>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::printf("usage: kestrove-byte-copy SOURCE DEST\n");
        return 2;
    }
    static char in_buffer[stream_buffer_size];
    static char out_buffer[stream_buffer_size];
    std::filebuf in;
    std::filebuf out;
    in.pubsetbuf(in_buffer, sizeof in_buffer);
    out.pubsetbuf(out_buffer, sizeof out_buffer);
    if (!in.open(argv[1], std::ios_base::in | std::ios_base::binary) ||
        !out.open(argv[2], std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
        return 1;
    for (int byte = in.sbumpc(); byte >= 0; byte = in.sbumpc())
        if (out.sputc(static_cast<char>(byte)) < 0)
            return 1;
    return in.close() && out.close() ? 0 : 1;
}
