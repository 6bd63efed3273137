// The library's calls (include/kestrove.h) against the tool's own table of
// files: through memory buffers, through the caller's callbacks and through
// C streams each must give what kestrove gives (DEST bytes, lines, code);
// then misuse, failing streams, and many threads converting at once.
#include "kestrove.h"

#include "bytes.hpp"
#include "file_cases.hpp"
#include "rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sink that keeps the lines as the tool's tests read stdout: each line
// whole, its line feed checked and taken off.
struct collected {
    std::vector<std::string> lines;
    int malformed = 0; // lines without their final line feed
};

void collect(void *context, const char *line, std::size_t length)
{
    collected &c = *static_cast<collected *>(context);
    if (length == 0 || line[length - 1] != '\n' || std::memchr(line, '\n', length) != line + length - 1)
        ++c.malformed;
    c.lines.emplace_back(line, length > 0 ? length - 1 : 0);
}

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

struct converted {
    int code;
    collected lines;
    std::string dest;
};

converted through_buffer(const std::string &source, std::size_t capacity)
{
    converted r;
    std::vector<unsigned char> dest(capacity + 1, 0xAA); // one byte more, that must stay
    std::size_t size = 12345;
    r.code = kestrove_convert_buffer(bytes_of(source), source.size(), dest.data(), capacity,
                                     &size, collect, &r.lines);
    EXPECT_LE(size, capacity);
    EXPECT_EQ(dest[capacity], 0xAA) << "written beyond the capacity";
    r.dest.assign(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(std::min(size, capacity)));
    return r;
}

// An input and an output in memory behind the callbacks, with the faults a
// test asks for.
struct memory_stream {
    std::string bytes;
    std::size_t at = 0;
    std::size_t fail_after = std::string::npos; // bytes accepted before write fails
    bool seek_fails = false;
};

long read_memory(void *context, unsigned char *buffer, std::size_t size)
{
    memory_stream &s = *static_cast<memory_stream *>(context);
    // Short reads, as a pipe gives them.
    const std::size_t count = std::min({size, s.bytes.size() - s.at, std::size_t{7}});
    std::memcpy(buffer, s.bytes.data() + s.at, count);
    s.at += count;
    return static_cast<long>(count);
}

int write_memory(void *context, const unsigned char *buffer, std::size_t size)
{
    memory_stream &s = *static_cast<memory_stream *>(context);
    if (s.at + size > s.fail_after)
        return -1;
    if (s.at + size > s.bytes.size())
        s.bytes.resize(s.at + size);
    s.bytes.replace(s.at, size, reinterpret_cast<const char *>(buffer), size);
    s.at += size;
    return 0;
}

int seek_memory(void *context, long long offset)
{
    memory_stream &s = *static_cast<memory_stream *>(context);
    if (s.seek_fails || offset < 0 || static_cast<std::size_t>(offset) > s.bytes.size())
        return -1;
    s.at = static_cast<std::size_t>(offset);
    return 0;
}

converted through_callbacks(const std::string &source, memory_stream out = {},
                            bool seekable = true, std::size_t work_size = KESTROVE_WORK_MIN)
{
    converted r;
    memory_stream in{source};
    const kestrove_reader reader = {read_memory, &in};
    const kestrove_writer writer = {write_memory, seekable ? seek_memory : nullptr, &out};
    std::vector<unsigned char> work(work_size);
    r.code = kestrove_convert_stream(&reader, &writer, work.data(), work.size(), collect, &r.lines);
    r.dest = out.bytes;
    return r;
}

converted through_files(const std::string &source)
{
    converted r;
    FILE *in = std::tmpfile();
    FILE *out = std::tmpfile();
    EXPECT_TRUE(in && out);
    std::fwrite(source.data(), 1, source.size(), in);
    std::rewind(in);
    // The output starts where the stream is: what is before it stays.
    std::fputs("kept", out);
    r.code = kestrove_convert_file(in, out, nullptr, 0, collect, &r.lines);
    std::rewind(out);
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        r.dest.append(buffer, count);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(r.dest.substr(0, 4), "kept");
    r.dest.erase(0, 4);
    return r;
}

void expect_as_tool(const converted &r, const file_case &c)
{
    EXPECT_EQ(r.lines.lines, c.lines);
    EXPECT_EQ(r.lines.malformed, 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(hex_bytes{r.dest}, hex_bytes{c.dest});
}

class library_files : public testing::TestWithParam<file_case> {};

TEST_P(library_files, buffer_gives_what_the_tool_gives)
{
    const file_case &c = GetParam();
    expect_as_tool(through_buffer(c.source, c.source.size()), c);
}

TEST_P(library_files, callbacks_give_what_the_tool_gives)
{
    const file_case &c = GetParam();
    expect_as_tool(through_callbacks(c.source), c);
}

TEST_P(library_files, c_streams_give_what_the_tool_gives)
{
    const file_case &c = GetParam();
    expect_as_tool(through_files(c.source), c);
}

INSTANTIATE_TEST_SUITE_P(files, library_files, testing::ValuesIn(file_cases), row_name());

const std::string worked_source = header_0_1 + mtrk(worked_track);
const std::string worked_dest = header_0_1 + mtrk(worked_output);

// A destination too small by any number of bytes is a failed write, as a
// full device is, and holds every byte that fitted.
TEST(library_buffer, full_dest_is_a_failed_write_at_every_size)
{
    for (std::size_t capacity = 0; capacity < worked_dest.size(); ++capacity) {
        const converted r = through_buffer(worked_source, capacity);
        EXPECT_EQ(r.code, -9) << "capacity " << capacity;
        ASSERT_FALSE(r.lines.lines.empty());
        EXPECT_EQ(r.dest.size(), capacity);
    }
    const converted exact = through_buffer(worked_source, worked_dest.size());
    EXPECT_EQ(exact.code, 0);
    EXPECT_EQ(hex_bytes{exact.dest}, hex_bytes{worked_dest});
}

TEST(library_buffer, null_sink_drops_the_lines_and_keeps_the_code)
{
    unsigned char dest[16];
    std::size_t size = 0;
    EXPECT_EQ(kestrove_convert_buffer(bytes_of(worked_source), 10, dest, sizeof dest, &size,
                                      nullptr, nullptr),
              -8);
    EXPECT_EQ(size, 10u);
}

// Misuse: a documented code of the API's own, nothing read or written, no
// line.
struct misuse_case {
    const char *name;
    int (*call)(collected &lines);
    int code;
};

unsigned char shared_bytes[64];
unsigned char dest_bytes[64];
std::size_t dest_size;

int call_run(const char *source, const char *dest, collected &lines, void *work = nullptr,
             std::size_t work_size = 0)
{
    return kestrove_run(source, dest, work, work_size, collect, &lines);
}

const misuse_case misuse_cases[] = {
    {"buffer_without_dest_size", [](collected &l) {
         return kestrove_convert_buffer(bytes_of(worked_source), worked_source.size(), dest_bytes,
                                        sizeof dest_bytes, nullptr, collect, &l);
     }, KESTROVE_E_NULL},
    {"buffer_null_source_with_size", [](collected &l) {
         return kestrove_convert_buffer(nullptr, 14, dest_bytes, sizeof dest_bytes, &dest_size,
                                        collect, &l);
     }, KESTROVE_E_NULL},
    {"buffer_null_dest_with_capacity", [](collected &l) {
         return kestrove_convert_buffer(bytes_of(worked_source), worked_source.size(), nullptr, 64,
                                        &dest_size, collect, &l);
     }, KESTROVE_E_NULL},
    {"buffer_dest_inside_source", [](collected &l) {
         return kestrove_convert_buffer(shared_bytes, sizeof shared_bytes, shared_bytes + 8, 8,
                                        &dest_size, collect, &l);
     }, KESTROVE_E_OVERLAP},
    {"buffer_same_bytes", [](collected &l) {
         return kestrove_convert_buffer(shared_bytes, 16, shared_bytes, 16, &dest_size, collect, &l);
     }, KESTROVE_E_OVERLAP},
    {"buffer_size_beyond_addressing", [](collected &l) {
         return kestrove_convert_buffer(shared_bytes, static_cast<std::size_t>(-1), dest_bytes,
                                        sizeof dest_bytes, &dest_size, collect, &l);
     }, KESTROVE_E_SIZE},
    {"stream_null_reader", [](collected &l) {
         const kestrove_writer writer = {write_memory, seek_memory, nullptr};
         return kestrove_convert_stream(nullptr, &writer, nullptr, 0, collect, &l);
     }, KESTROVE_E_NULL},
    {"stream_null_read", [](collected &l) {
         const kestrove_reader reader = {nullptr, nullptr};
         const kestrove_writer writer = {write_memory, seek_memory, nullptr};
         return kestrove_convert_stream(&reader, &writer, nullptr, 0, collect, &l);
     }, KESTROVE_E_NULL},
    {"stream_null_write", [](collected &l) {
         const kestrove_reader reader = {read_memory, nullptr};
         const kestrove_writer writer = {nullptr, seek_memory, nullptr};
         return kestrove_convert_stream(&reader, &writer, nullptr, 0, collect, &l);
     }, KESTROVE_E_NULL},
    {"stream_work_too_small", [](collected &l) {
         const kestrove_reader reader = {read_memory, nullptr};
         const kestrove_writer writer = {write_memory, seek_memory, nullptr};
         return kestrove_convert_stream(&reader, &writer, shared_bytes, KESTROVE_WORK_MIN - 1,
                                        collect, &l);
     }, KESTROVE_E_WORK},
    {"file_null_source", [](collected &l) {
         return kestrove_convert_file(nullptr, stdout, nullptr, 0, collect, &l);
     }, KESTROVE_E_NULL},
    {"file_null_dest", [](collected &l) {
         return kestrove_convert_file(stdin, nullptr, nullptr, 0, collect, &l);
     }, KESTROVE_E_NULL},
    {"run_null_source", [](collected &l) { return call_run(nullptr, "out.mid", l); },
     KESTROVE_E_NULL},
    {"run_null_dest", [](collected &l) { return call_run("in.mid", nullptr, l); },
     KESTROVE_E_NULL},
    {"run_work_too_small", [](collected &l) {
         return call_run("in.mid", "out.mid", l, shared_bytes, 3);
     }, KESTROVE_E_WORK},
};

void PrintTo(const misuse_case &c, std::ostream *os)
{
    *os << c.name;
}

class library_misuse : public testing::TestWithParam<misuse_case> {};

TEST_P(library_misuse, refused_with_its_code_and_no_line)
{
    const misuse_case &c = GetParam();
    std::memset(dest_bytes, 0xAA, sizeof dest_bytes);
    collected lines;
    EXPECT_EQ(c.call(lines), c.code);
    EXPECT_TRUE(lines.lines.empty());
    EXPECT_EQ(std::count(dest_bytes, dest_bytes + sizeof dest_bytes, 0xAA),
              static_cast<std::ptrdiff_t>(sizeof dest_bytes));
    const char *meaning = kestrove_result_meaning(c.code);
    ASSERT_NE(meaning, nullptr);
    for (int code = -1; code >= -22; --code)
        EXPECT_STRNE(meaning, kestrove_result_meaning(code));
}

INSTANTIATE_TEST_SUITE_P(calls, library_misuse, testing::ValuesIn(misuse_cases), row_name());

TEST(library_meanings, tool_codes_and_misuse_codes_only)
{
    EXPECT_STREQ(kestrove_result_meaning(-9), "a byte cannot be written");
    EXPECT_EQ(kestrove_result_meaning(-23), nullptr);
    EXPECT_EQ(kestrove_result_meaning(1), nullptr);
    EXPECT_EQ(kestrove_result_meaning(-100), nullptr);
    EXPECT_STREQ(kestrove_version(), KESTROVE_VERSION_STRING);
}

// The callbacks failing, each as the tool fails on a file that does the
// same: a pipe, a write error, a seek that fails.
TEST(library_streams, output_that_cannot_seek_fails_as_a_pipe)
{
    const converted r = through_callbacks(worked_source, {}, false);
    EXPECT_EQ(r.code, -11);
    EXPECT_EQ(r.lines.lines, chain({"failed to get initial data position"}, 0));
}

TEST(library_streams, seek_that_fails_at_the_patch)
{
    memory_stream out;
    out.seek_fails = true;
    const converted r = through_callbacks(worked_source, out);
    EXPECT_EQ(r.code, -15);
    EXPECT_EQ(r.lines.lines, chain({"failed to set initial data position"}, 0));
}

TEST(library_streams, write_that_fails_midway)
{
    // With the smallest work area, 32 bytes are buffered: a failure after
    // 14 shows at the first flush, one at the last write at the end.
    for (std::size_t accepted : {std::size_t{0}, std::size_t{14}, worked_dest.size() - 1}) {
        memory_stream out;
        out.fail_after = accepted;
        const converted r = through_callbacks(worked_source, out);
        EXPECT_NE(r.code, 0) << accepted;
        EXPECT_TRUE(r.code == -9 || r.code == -15 || r.code == -16 || r.code == -22)
            << accepted << ": " << r.code;
        EXPECT_FALSE(r.lines.lines.empty());
    }
    memory_stream out;
    out.fail_after = 13;
    // Where nothing seeks (no track), a work area that buffers the whole
    // file writes once, at the end: that write is where the failure shows.
    const converted r = through_callbacks(mthd(1, 0), out, true, 1 << 16);
    EXPECT_EQ(r.code, -22);
    EXPECT_EQ(r.lines.lines, error_lines({"failed to flush output"}));
}

// Many threads, each converting every file of the table through every call
// at once, each with its own sink: every result must be the tool's.
TEST(library_threads, calls_at_once_share_nothing)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 4; ++round)
                for (const file_case &c : file_cases) {
                    const converted b = through_buffer(c.source, c.source.size());
                    const converted s = through_callbacks(c.source);
                    for (const converted *r : {&b, &s})
                        failures[t] += r->code != c.code || r->lines.lines != c.lines ||
                                       r->dest != c.dest;
                }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// A sink may itself convert: the inner call's lines go to the inner sink,
// and the outer sink gets its own back afterwards.
struct nested {
    collected outer;
    collected inner;
};

void convert_inside(void *context, const char *line, std::size_t length)
{
    nested &n = *static_cast<nested *>(context);
    collect(&n.outer, line, length);
    if (n.outer.lines.size() == 1) {
        unsigned char dest[8];
        std::size_t size;
        kestrove_convert_buffer(bytes_of(worked_source), 3, dest, sizeof dest, &size, collect,
                                &n.inner);
    }
}

TEST(library_threads, call_from_inside_a_sink)
{
    nested n;
    unsigned char dest[64];
    std::size_t size;
    EXPECT_EQ(kestrove_convert_buffer(bytes_of(worked_source), 20, dest, sizeof dest, &size,
                                      convert_inside, &n),
              -8);
    EXPECT_EQ(n.outer.lines, chain({"failed to fgetc", "failed to get track size"}, 0));
    EXPECT_EQ(n.inner.lines, header_chain({"failed to fgetc", "failed to output MThd"}));
}

} // namespace
