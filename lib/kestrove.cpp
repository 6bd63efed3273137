// The C API over the conversion; what each call does is in
// include/kestrove.h and kestrove(3).
#include "kestrove.h"

#include "run_paths.hpp"
#include "streams.hpp"

#include "../cli/run.hpp"
#include "../smf/chunks.hpp"
#include "../smf/results.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#define KESTROVE_STRINGIFY(x) #x
#define KESTROVE_TEXT(x) KESTROVE_STRINGIFY(x)
static_assert(sizeof KESTROVE_VERSION_STRING ==
                  sizeof(KESTROVE_TEXT(KESTROVE_VERSION_MAJOR) "." KESTROVE_TEXT(
                      KESTROVE_VERSION_MINOR) "." KESTROVE_TEXT(KESTROVE_VERSION_PATCH)),
              "KESTROVE_VERSION_STRING names the three numbers");

// The misuse codes, with their meanings as kestrove(3) words them.
#define KESTROVE_MISUSES(X) \
    X(KESTROVE_E_NULL, "a pointer the call needs is null") \
    X(KESTROVE_E_OVERLAP, "the source and destination buffers overlap") \
    X(KESTROVE_E_SIZE, "a size beyond what the call can address") \
    X(KESTROVE_E_WORK, "a work area smaller than KESTROVE_WORK_MIN") \
    X(KESTROVE_E_MEMORY, "no memory for the work area or a path") \
    X(KESTROVE_E_PATH, "a path the system cannot take (not UTF-8, on Windows)")

// Drops a line: the sink of a caller that gave none.
static void drop_line(void *, const char *, std::size_t)
{
}

namespace {
// The caller's sink in force on this thread for the length of one call,
// and the one before it back afterwards.
class routed_lines {
public:
    routed_lines(kestrove_line_fn lines, void *context)
        : sink_{lines ? lines : drop_line, context}, before_(send_errors_to(&sink_))
    {
    }
    ~routed_lines() { send_errors_to(before_); }
    routed_lines(const routed_lines &) = delete;
    routed_lines &operator=(const routed_lines &) = delete;

private:
    error_sink sink_;
    const error_sink *before_;
};

// The streaming calls' work area: the caller's, or one of the default size
// allocated for the call.
class work_area {
public:
    work_area(void *work, std::size_t size)
        : owned_(work ? nullptr : std::malloc(KESTROVE_WORK_SIZE)),
          begin_(static_cast<char *>(work ? work : owned_)),
          size_(work ? size : KESTROVE_WORK_SIZE)
    {
    }
    ~work_area() { std::free(owned_); }
    work_area(const work_area &) = delete;
    work_area &operator=(const work_area &) = delete;

    // 0, or the misuse code of an area that cannot serve.
    int check() const
    {
        if (!begin_)
            return KESTROVE_E_MEMORY;
        return size_ < KESTROVE_WORK_MIN ? KESTROVE_E_WORK : 0;
    }
    char *in() const { return begin_; }
    char *out() const { return begin_ + half(); }
    std::size_t half() const { return size_ / 2; }

private:
    void *owned_;
    char *begin_;
    std::size_t size_;
};
} // namespace

static bool overlap(const unsigned char *a, std::size_t a_size, const unsigned char *b,
                    std::size_t b_size)
{
    const auto a_begin = reinterpret_cast<std::uintptr_t>(a);
    const auto b_begin = reinterpret_cast<std::uintptr_t>(b);
    return a_size > 0 && b_size > 0 && a_begin < b_begin + b_size && b_begin < a_begin + a_size;
}

static int check_buffers(const unsigned char *source, std::size_t source_size,
                         unsigned char *dest, std::size_t dest_capacity, std::size_t *dest_size)
{
    if (!dest_size || (!source && source_size > 0) || (!dest && dest_capacity > 0))
        return KESTROVE_E_NULL;
    // The streams address their bytes by std::streamoff and pointer
    // differences.
    constexpr std::size_t largest = PTRDIFF_MAX;
    if (source_size > largest || dest_capacity > largest)
        return KESTROVE_E_SIZE;
    if (overlap(source, source_size, dest, dest_capacity))
        return KESTROVE_E_OVERLAP;
    return 0;
}

// Each call has the conversion inlined whole, for its own kind of stream,
// with the streams' buffer operations, as kestrove's run has it for files
// (cli/run.cpp): compiled once for all kinds, it is compiled for none in
// particular.
[[gnu::flatten]] int kestrove_convert_buffer(const unsigned char *source, size_t source_size,
                                             unsigned char *dest, size_t dest_capacity,
                                             size_t *dest_size, kestrove_line_fn lines,
                                             void *context)
{
    const int misuse = check_buffers(source, source_size, dest, dest_capacity, dest_size);
    if (dest_size)
        *dest_size = 0;
    if (misuse < 0)
        return misuse;
    static const unsigned char nothing[1] = {0};
    memory_source in(source ? source : nothing, source_size);
    memory_dest out(dest ? dest : const_cast<unsigned char *>(nothing), dest_capacity);
    routed_lines routed(lines, context);
    const int result = convert_file(in, out);
    *dest_size = out.written();
    return result;
}

[[gnu::flatten]] int kestrove_convert_stream(const kestrove_reader *source,
                                             const kestrove_writer *dest, void *work,
                                             size_t work_size, kestrove_line_fn lines,
                                             void *context)
{
    if (!source || !dest || !source->read || !dest->write)
        return KESTROVE_E_NULL;
    const work_area area(work, work_size);
    if (const int misuse = area.check())
        return misuse;
    reader_source in(*source, area.in(), area.half());
    writer_dest out(*dest, area.out(), area.half());
    routed_lines routed(lines, context);
    const int result = convert_file(in, out);
    if (result < 0) {
        out.flush();
        return result;
    }
    // Late write errors of a stream surface at its last write.
    return out.flush() ? result_ok : report(result_close_output, "failed to flush output");
}

// The C library's streams as the callbacks of the streaming call.
static long read_file(void *context, unsigned char *buffer, std::size_t size)
{
    FILE *file = static_cast<FILE *>(context);
    const std::size_t count = std::fread(buffer, 1, size, file);
    return count == 0 && std::ferror(file) ? -1 : static_cast<long>(count);
}

namespace {
struct file_dest {
    FILE *file;
    long origin; // where dest was when the call began
};
} // namespace

static int write_file(void *context, const unsigned char *buffer, std::size_t size)
{
    FILE *file = static_cast<file_dest *>(context)->file;
    return std::fwrite(buffer, 1, size, file) == size ? 0 : -1;
}

static int seek_file(void *context, long long offset)
{
    const file_dest &dest = *static_cast<file_dest *>(context);
    if (offset > LONG_MAX - dest.origin)
        return -1;
    return std::fseek(dest.file, dest.origin + static_cast<long>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int kestrove_convert_file(FILE *source, FILE *dest, void *work, size_t work_size,
                          kestrove_line_fn lines, void *context)
{
    if (!source || !dest)
        return KESTROVE_E_NULL;
    // A stream whose position cannot be taken (a pipe) cannot seek either.
    file_dest place = {dest, std::ftell(dest)};
    const kestrove_reader reader = {read_file, source};
    const kestrove_writer writer = {write_file, place.origin < 0 ? nullptr : seek_file, &place};
    const int result = kestrove_convert_stream(&reader, &writer, work, work_size, lines, context);
    if (result < 0)
        return result;
    if (std::fflush(dest) != 0) {
        routed_lines routed(lines, context);
        return report(result_close_output, "failed to flush output");
    }
    return result_ok;
}

int run_paths(const std::filesystem::path &source, const std::filesystem::path &dest,
              void *work, std::size_t work_size, kestrove_line_fn lines, void *context)
{
    const work_area area(work, work_size);
    if (const int misuse = area.check())
        return misuse;
    routed_lines routed(lines, context);
    return run(source, dest, area.in(), area.out(), area.half());
}

int kestrove_run(const char *source, const char *dest, void *work, size_t work_size,
                 kestrove_line_fn lines, void *context)
{
    if (!source || !dest)
        return KESTROVE_E_NULL;
    // Making a path takes memory; on Windows, a string that is not UTF-8
    // makes none.
    try {
        return run_paths(std::filesystem::u8path(source), std::filesystem::u8path(dest), work,
                         work_size, lines, context);
    } catch (const std::bad_alloc &) {
        return KESTROVE_E_MEMORY;
    } catch (...) {
        return KESTROVE_E_PATH;
    }
}

const char *kestrove_result_meaning(int code)
{
    switch (code) {
#define KESTROVE_MISUSE_CASE(name, meaning) \
    case name:                              \
        return meaning;
        KESTROVE_MISUSES(KESTROVE_MISUSE_CASE)
#undef KESTROVE_MISUSE_CASE
    }
    return result_meaning(code);
}

const char *kestrove_version(void)
{
    return KESTROVE_VERSION_STRING;
}
