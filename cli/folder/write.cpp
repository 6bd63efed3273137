// How kestrove-folder writes one result; what it does is in write.hpp.
#include "write.hpp"

#include "../run.hpp"

#include "../../smf/results.hpp"

// libstdc++'s stream buffer over a C library descriptor: the one way its
// streams take a file this program opened itself (relative to a held
// folder), on Linux as in mingw-w64.
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

static const char temporary_prefix[] = ".kestrove-";
static const char temporary_suffix[] = ".tmp";
constexpr std::size_t temporary_digits = 16;
constexpr std::size_t old_temporary_digits = 8;

// True if name is one of this program's temporary names, or one that
// version 1.0.0 used.
static bool temporary_name(const fs::path &name)
{
    using text_type = fs::path::string_type;
    const text_type &text = name.native();
    const text_type prefix = fs::path(temporary_prefix).native();
    const text_type suffix = fs::path(temporary_suffix).native();
    const std::size_t digits = text.size() - std::min(text.size(), prefix.size() + suffix.size());
    if ((digits != temporary_digits && digits != old_temporary_digits) ||
        text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const auto hex_digit = [](fs::path::value_type c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    };
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       text.end() - static_cast<std::ptrdiff_t>(suffix.size()), hex_digit);
}

void remove_temporary_files(const held_folder &folder)
{
    std::vector<fs::path> names;
    list_names(folder, names);
    for (const fs::path &name : names) {
        entry_facts facts;
        if (temporary_name(name) && entry_in(folder, name, facts) == entry_file)
            remove_in(folder, name);
    }
}

// Creates a new, empty temporary file in folder under a name no one can
// predict, passing over names that are taken.  Returns the open file, or
// no_file.
static platform_file create_temporary(const held_folder &folder, converted_file &result)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[temporary_digits / 2];
        random_bytes(bytes, sizeof bytes);
        char name[64];
        int length = std::snprintf(name, sizeof name, "%s", temporary_prefix);
        for (unsigned char byte : bytes)
            length += std::snprintf(name + length, sizeof name - static_cast<std::size_t>(length),
                                    "%02x", byte);
        std::snprintf(name + length, sizeof name - static_cast<std::size_t>(length), "%s",
                      temporary_suffix);
        platform_file file;
        const create_result made = create_in(folder, name, file, result.id);
        if (made == created) {
            result.temporary = name;
            return file;
        }
        if (made == create_failed)
            break;
    }
    return no_file;
}

int convert_to_temporary(const fs::path &source, const held_folder &folder, converted_file &result)
{
    const platform_file input = open_listed_file(source);
    if (input == no_file)
        return report(result_open_input, "failed to open input file");
    const platform_file output = create_temporary(folder, result);
    if (output == no_file) {
        close_file(input);
        return report(result_open_output, "failed to open output file");
    }
    const std::ios_base::openmode binary = std::ios_base::binary;
    __gnu_cxx::stdio_filebuf<char> in(input, std::ios_base::in | binary, stream_buffer_size);
    __gnu_cxx::stdio_filebuf<char> out(output, std::ios_base::out | binary, stream_buffer_size);
    const int code = run(in, out);
    entry_facts facts{};
    if (code < 0)
        remove_in(folder, result.temporary);
    else
        entry_in(folder, result.temporary, facts);
    result.size = facts.size;
    return code;
}
