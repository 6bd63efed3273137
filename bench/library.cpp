// kestrove-library MODE SOURCE DEST [ROUNDS]: the library's calls on one
// file, for bench/library.py.
//
//   buffer  SOURCE read whole into memory, converted by
//           kestrove_convert_buffer into a buffer, which is written to DEST
//   stream  kestrove_convert_file from SOURCE to DEST
//   run     kestrove_run on the two paths
//   timed   in this one process, ROUNDS rounds (default 5) of the three
//           calls (the buffer call memory to memory, the loading and the
//           writing left out of its time), every other round in reverse
//           order; prints each call's median seconds: "buffer S", "stream
//           S", "run S"
//
// The exit status is the call's code, as kestrove's; a failed call in
// timed ends it with that code.
#include "kestrove.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The whole file, in one read into memory of its size.
static std::vector<unsigned char> load(const char *path)
{
    std::vector<unsigned char> bytes;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        bytes.resize(static_cast<std::size_t>(std::ftell(file)));
        std::rewind(file);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    }
    std::fclose(file);
    return bytes;
}

static int buffer(const std::vector<unsigned char> &source, std::vector<unsigned char> &dest,
                  std::size_t &size)
{
    return kestrove_convert_buffer(source.data(), source.size(), dest.data(), dest.size(), &size,
                                   nullptr, nullptr);
}

static int stream(const char *source, const char *dest)
{
    FILE *in = std::fopen(source, "rb");
    FILE *out = std::fopen(dest, "wb");
    if (!in || !out)
        return -3;
    const int code = kestrove_convert_file(in, out, nullptr, 0, nullptr, nullptr);
    std::fclose(in);
    return std::fclose(out) == 0 ? code : -22;
}

static int run(const char *source, const char *dest)
{
    return kestrove_run(source, dest, nullptr, 0, nullptr, nullptr);
}

static double seconds_of(int (*call)(void *), void *context, int &code)
{
    const auto begin = std::chrono::steady_clock::now();
    code = call(context);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

struct timed_files {
    const char *source;
    const char *dest;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
};

static int timed(const char *source, const char *dest, int rounds)
{
    timed_files files = {source, dest, load(source), {}};
    files.out.resize(files.in.size());
    int (*calls[3])(void *) = {
        [](void *f) {
            timed_files &t = *static_cast<timed_files *>(f);
            std::size_t size;
            return buffer(t.in, t.out, size);
        },
        [](void *f) { return stream(static_cast<timed_files *>(f)->source, static_cast<timed_files *>(f)->dest); },
        [](void *f) { return run(static_cast<timed_files *>(f)->source, static_cast<timed_files *>(f)->dest); },
    };
    std::vector<double> times[3];
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 3; ++i) {
            const int which = r % 2 ? 2 - i : i;
            int code;
            times[which].push_back(seconds_of(calls[which], &files, code));
            if (code != 0)
                return code;
        }
    const char *names[3] = {"buffer", "stream", "run"};
    for (int i = 0; i < 3; ++i) {
        std::sort(times[i].begin(), times[i].end());
        std::printf("%s %.6f\n", names[i], times[i][times[i].size() / 2]);
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: kestrove-library buffer|stream|run|timed SOURCE DEST [ROUNDS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "stream")
        return stream(argv[2], argv[3]);
    if (mode == "run")
        return run(argv[2], argv[3]);
    if (mode == "timed")
        return timed(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 5);
    const std::vector<unsigned char> source = load(argv[2]);
    std::vector<unsigned char> dest(source.size());
    std::size_t size = 0;
    const int code = buffer(source, dest, size);
    FILE *out = std::fopen(argv[3], "wb");
    if (!out || std::fwrite(dest.data(), 1, size, out) != size || std::fclose(out) != 0)
        return -22;
    return code;
}
