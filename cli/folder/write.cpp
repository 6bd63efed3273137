// How kestrove-folder writes one result; what it does is in write.hpp.
#include "write.hpp"

#include "../platform/keep.hpp"
#include "../run.hpp"

#include "../../smf/results.hpp"

// libstdc++'s stream buffer over a C library descriptor: the one way its
// streams take a file this program opened itself (relative to a held
// folder), on Linux as in mingw-w64.
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

static const char temporary_mark[] = "kestrove-";
static const char temporary_suffix[] = ".tmp";
constexpr std::size_t temporary_digits = 16;
constexpr std::size_t old_temporary_digits = 8;

using text_type = fs::path::string_type;

// The length of the hexadecimal digits of a temporary name that ends at
// text's end, "kestrove-" before them preceded by a "." at text's start or
// after before's end; 0 if there are none.
static std::size_t temporary_digits_at_end(const text_type &text)
{
    const text_type mark = fs::path(temporary_mark).native();
    const text_type suffix = fs::path(temporary_suffix).native();
    if (text.size() < suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::size_t end = text.size() - suffix.size();
    std::size_t start = end;
    while (start > 0 && ((text[start - 1] >= '0' && text[start - 1] <= '9') ||
                         (text[start - 1] >= 'a' && text[start - 1] <= 'f')))
        --start;
    if (start < mark.size() + 1 || text.compare(start - mark.size(), mark.size(), mark) != 0 ||
        text[start - mark.size() - 1] != '.')
        return 0;
    return end - start;
}

// True if name is one of this program's temporary names in DEST, or one
// that version 1.0.0 used.
static bool temporary_name(const fs::path &name)
{
    const text_type &text = name.native();
    const std::size_t digits = temporary_digits_at_end(text);
    const std::size_t fixed = 1 + sizeof temporary_mark - 1 + sizeof temporary_suffix - 1;
    return (digits == temporary_digits || digits == old_temporary_digits) &&
           text.size() == fixed + digits;
}

bool temporary_beside(const fs::path &name, fs::path &before)
{
    const text_type &text = name.native();
    const std::size_t fixed = 1 + sizeof temporary_mark - 1 + sizeof temporary_suffix - 1;
    if (temporary_digits_at_end(text) != temporary_digits ||
        text.size() < fixed + temporary_digits + 2 || text[0] != '.')
        return false;
    before = text.substr(1, text.size() - fixed - temporary_digits - 1);
    return true;
}

void remove_temporary_files(const held_folder &folder)
{
    std::vector<fs::path> names;
    list_names(folder, names);
    for (const fs::path &name : names) {
        file_state facts;
        if (temporary_name(name) && entry_in(folder, name, facts) == entry_file)
            remove_in(folder, name);
    }
}

platform_file create_temporary(const held_folder &folder, const fs::path &before,
                               create_call make, fs::path &name, file_id &id)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[temporary_digits / 2];
        random_bytes(bytes, sizeof bytes);
        char digits[temporary_digits + 1];
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            std::snprintf(digits + 2 * i, 3, "%02x", bytes[i]);
        fs::path tried(".");
        if (!before.empty())
            tried += before.native() + fs::path(".").native();
        tried += std::string(temporary_mark) + digits + temporary_suffix;
        platform_file file;
        const create_result made = make(folder, tried, file, id);
        if (made == created) {
            name = tried;
            return file;
        }
        if (made == create_failed)
            break;
    }
    return no_file;
}

// Gives the temporary, through a descriptor of its own, the times the
// source had; result_close_output after its line if it cannot.
static int give_source_times(platform_file times_to, const file_state &source)
{
    const bool given = times_to != no_file && give_times(times_to, source.times);
    close_file(times_to);
    return given ? result_ok : report(result_close_output, "failed to give the output file its times");
}

int convert_to_temporary(const fs::path &source, const held_folder &folder, bool source_times,
                         converted_file &result)
{
    const platform_file input = open_listed_file(source);
    if (input == no_file)
        return report(result_open_input, "failed to open input file");
    const platform_file output =
        create_temporary(folder, fs::path(), create_in, result.temporary, result.id);
    if (output == no_file) {
        close_file(input);
        return report(result_open_output, "failed to open output file");
    }
    file_state state{};
    const bool times = source_times && state_of(input, state);
    const platform_file times_to = times ? another_descriptor(output) : no_file;
    const std::ios_base::openmode binary = std::ios_base::binary;
    __gnu_cxx::stdio_filebuf<char> in(input, std::ios_base::in | binary, stream_buffer_size);
    __gnu_cxx::stdio_filebuf<char> out(output, std::ios_base::out | binary, stream_buffer_size);
    int code = run(in, out);
    if (source_times && code == result_ok)
        code = times ? give_source_times(times_to, state)
                     : report(result_close_output, "failed to give the output file its times");
    else
        close_file(times_to);
    file_state facts{};
    if (code < 0)
        remove_in(folder, result.temporary);
    else
        entry_in(folder, result.temporary, facts);
    result.size = facts.size;
    return code;
}
