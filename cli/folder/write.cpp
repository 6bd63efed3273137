// How kestrove-folder makes, names, cleans and fills its temporaries; what
// it does is in write.hpp.
#include "write.hpp"

#include "../platform/keep.hpp"
#include "../run.hpp"

#include "../../smf/results.hpp"

// libstdc++'s stream buffer over a C library descriptor: the one way its
// streams take a file this program opened itself (relative to a held
// folder), on Linux as in mingw-w64.
#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <map>

namespace fs = std::filesystem;
using text_type = fs::path::string_type;

static const char temporary_mark[] = ".kestrove-";
static const char temporary_suffix[] = ".tmp";
constexpr std::size_t temporary_digits = 16;
constexpr std::size_t old_temporary_digits = 8;
constexpr std::size_t longest_name = 255; // units of a name: bytes on Linux, UTF-16 on Windows
// What the grammar adds to NAME: "." in front, the mark, the digits, ".tmp".
constexpr std::size_t grammar_units =
    1 + sizeof temporary_mark - 1 + temporary_digits + sizeof temporary_suffix - 1;

static text_type text_of(const char *ascii)
{
    return fs::path(ascii).native();
}

static text_type hex_digits(const unsigned char *bytes, std::size_t count)
{
    char digits[3];
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text_of(text.c_str());
}

fs::path temporary_stem(const fs::path &name)
{
    const text_type &text = name.native();
    if (text.size() + grammar_units <= longest_name)
        return name;
    // FNV-1a over the name's units: the same name always gives the same stem.
    unsigned long long hash = 14695981039346656037ULL;
    for (const auto unit : text)
        hash = (hash ^ static_cast<unsigned long long>(unit)) * 1099511628211ULL;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(hash >> (56 - 8 * i));
    std::size_t keep = longest_name - grammar_units - 1 - 2 * sizeof bytes;
    // Never half of a UTF-16 surrogate pair.
    if (sizeof(text[0]) == 2 && keep > 0 && (text[keep - 1] & 0xFC00) == 0xD800)
        --keep;
    return text.substr(0, keep) + text_of("~") + hex_digits(bytes, sizeof bytes);
}

platform_file create_temporary(const held_folder &folder, const fs::path &name, fs::path &temporary,
                               file_id &id, const file_state *like)
{
    const text_type front = text_of(".") + temporary_stem(name).native() + text_of(temporary_mark);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[temporary_digits / 2];
        random_bytes(bytes, sizeof bytes);
        const fs::path tried = front + hex_digits(bytes, sizeof bytes) + text_of(temporary_suffix);
        platform_file file;
        const create_result made = create_in(folder, tried, file, id, like);
        if (made == created) {
            temporary = tried;
            return file;
        }
        if (made == create_failed)
            break;
    }
    return no_file;
}

// The count of lowercase hexadecimal digits that end text before end.
static std::size_t digits_before(const text_type &text, std::size_t end)
{
    std::size_t start = end;
    while (start > 0 && ((text[start - 1] >= '0' && text[start - 1] <= '9') ||
                         (text[start - 1] >= 'a' && text[start - 1] <= 'f')))
        --start;
    return end - start;
}

bool temporary_name(const fs::path &name, fs::path &stem)
{
    const text_type &text = name.native();
    const text_type mark = text_of(temporary_mark), suffix = text_of(temporary_suffix);
    if (text.size() < mark.size() + suffix.size() + old_temporary_digits ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::size_t end = text.size() - suffix.size();
    const std::size_t digits = digits_before(text, end);
    if (digits != temporary_digits && digits != old_temporary_digits)
        return false;
    const std::size_t at = end - digits - mark.size();
    if (end < digits + mark.size() || text.compare(at, mark.size(), mark) != 0)
        return false;
    if (at == 0) { // ".kestrove-" and the digits alone: 1.0.0 and 1.1
        stem.clear();
        return true;
    }
    if (digits != temporary_digits || at < 2 || text[0] != '.')
        return false;
    stem = text.substr(1, at - 1);
    return true;
}

// The whole content of the regular file name in folder; false if it
// cannot be read.
static bool whole_file(const held_folder &folder, const fs::path &name, std::string &bytes)
{
    const platform_file file = open_in(folder, name);
    file_state state{};
    const bool known = file != no_file && state_of(file, state);
    bytes.assign(known ? state.size : 0, '\0');
    const bool read = known && read_start(file, &bytes[0], bytes.size()) == bytes.size();
    close_file(file);
    return read;
}

// The conversion of the file name in folder, made in a temporary of its
// own that is removed at once; false if it does not convert.
static bool conversion_of(const held_folder &folder, const fs::path &name, std::string &bytes)
{
    const platform_file input = open_in(folder, name);
    fs::path temporary;
    file_id id;
    const platform_file output = input == no_file ? no_file : create_temporary(folder, name, temporary, id);
    if (output == no_file) {
        close_file(input);
        return false;
    }
    int code;
    {
        const std::ios_base::openmode binary = std::ios_base::binary;
        __gnu_cxx::stdio_filebuf<char> in(input, std::ios_base::in | binary, stream_buffer_size);
        __gnu_cxx::stdio_filebuf<char> out(output, std::ios_base::out | binary, stream_buffer_size);
        code = run(in, out);
    }
    const bool converted = code == result_ok && whole_file(folder, temporary, bytes);
    remove_in(folder, temporary);
    return converted;
}

// True if the in-place leftover is provably the run's own, beside name.
static bool own_leftover(const held_folder &folder, const fs::path &leftover, const fs::path &name)
{
    std::string left, named, converted;
    if (!whole_file(folder, leftover, left) || !whole_file(folder, name, named))
        return false;
    if (conversion_of(folder, name, converted) && converted.compare(0, left.size(), left) == 0 &&
        left.size() <= converted.size())
        return true;
    return conversion_of(folder, leftover, converted) && converted == named;
}

void clean_folder(const held_folder &folder, bool in_place, std::vector<kept_leftover> &kept)
{
    std::vector<fs::path> names;
    if (!list_names(folder, names))
        return;
    std::map<fs::path, fs::path> beside; // stem, the name it stands for
    for (const fs::path &name : names)
        beside.emplace(temporary_stem(name), name);
    for (const fs::path &name : names) {
        fs::path stem;
        file_state state;
        if (!temporary_name(name, stem) || entry_in(folder, name, state) != entry_file)
            continue;
        if (!in_place) {
            remove_in(folder, name);
            continue;
        }
        const auto named = beside.find(stem);
        if (stem.empty() || named == beside.end() || state.names != 1 || !state.owned)
            continue;
        if (own_leftover(folder, name, named->second))
            remove_in(folder, name);
        else
            kept.push_back({folder.path / name,
                            "it may hold bytes found nowhere else: it is neither the start of the "
                            "conversion of the file beside it nor a file that converts to it"});
    }
}

// Gives the temporary, through a descriptor of its own, the times the
// source had; result_close_output after its line if it cannot.
static int give_source_times(platform_file times_to, const file_state &source)
{
    const bool given = times_to != no_file && give_times(times_to, source.times);
    close_file(times_to);
    return given ? result_ok : report(result_close_output, "failed to give the output file its times");
}

int convert_to_temporary(const fs::path &source, const held_folder &folder, const fs::path &name,
                         bool source_times, converted_file &result)
{
    const platform_file input = open_listed_file(source);
    if (input == no_file)
        return report(result_open_input, "failed to open input file");
    file_state state{};
    const bool known = state_of(input, state);
    const platform_file output = known ? create_temporary(folder, name, result.temporary, result.id, &state)
                                       : no_file;
    if (output == no_file) {
        close_file(input);
        return report(result_open_output, "failed to open output file");
    }
    const platform_file times_to = source_times ? another_descriptor(output) : no_file;
    const std::ios_base::openmode binary = std::ios_base::binary;
    __gnu_cxx::stdio_filebuf<char> in(input, std::ios_base::in | binary, stream_buffer_size);
    __gnu_cxx::stdio_filebuf<char> out(output, std::ios_base::out | binary, stream_buffer_size);
    int code = run(in, out);
    if (source_times && code == result_ok)
        code = give_source_times(times_to, state);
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
