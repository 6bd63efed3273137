// How a run opens, converts and closes; what it does is in run.hpp.
#include "run.hpp"

#include "../smf/chunks.hpp"
#include "../smf/results.hpp"

int run(const std::filesystem::path &source, const std::filesystem::path &dest,
        stream_buffers &buffers)
{
    std::filebuf in;
    std::filebuf out;
    in.pubsetbuf(buffers.in, sizeof buffers.in);
    out.pubsetbuf(buffers.out, sizeof buffers.out);

    int result = open_files(source, dest, in, out);
    if (result < 0)
        return result;
    result = convert_file(in, out);
    if (result < 0) {
        close_files(in, out);
        return result;
    }
    result = close_files(in, out);
    return result < 0 ? result : result_ok;
}
