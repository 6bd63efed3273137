// How kestrove-folder makes, names, cleans and fills its temporaries.
#include "write.hpp"

#include "report.hpp"

#include "../platform/keep.hpp"
#include "../run.hpp"

#include "../../smf/results.hpp"

// libstdc++'s stream buffer over a descriptor this program opened itself
// (relative to a held folder), on Linux as in mingw-w64.
#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <map>
#include <mutex>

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

// Bytes no other process can predict, for the temporaries' names: taken
// from the system a few hundred at a time, not in one call per name.
static void name_bytes(unsigned char *bytes, std::size_t count)
{
    static std::mutex lock;
    static unsigned char pool[512];
    static std::size_t left = 0;
    const std::lock_guard<std::mutex> hold(lock);
    for (std::size_t i = 0; i < count; ++i) {
        if (left == 0) {
            random_bytes(pool, sizeof pool);
            left = sizeof pool;
        }
        bytes[i] = pool[--left];
        pool[left] = 0;
    }
}

platform_file create_temporary(const held_folder &folder, const fs::path &name, fs::path &temporary,
                               file_id &id, const file_state *like)
{
    const text_type front = text_of(".") + temporary_stem(name).native() + text_of(temporary_mark);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[temporary_digits / 2];
        name_bytes(bytes, sizeof bytes);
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

// True for the codes of a conversion that failed at its output.
static bool output_failed(int code)
{
    return code == result_write || code == result_tell_length || code == result_tell_end ||
           code == result_seek_length || code == result_seek_end || code == result_close_output;
}

int run_open_files(platform_file input, platform_file output, std::streamoff *read)
{
    if (input == no_file || output == no_file) {
        close_file(input);
        close_file(output);
        return report(result_open_output, "failed to open output file");
    }
    forget_write_failure();
    int code;
    {
        const std::ios_base::openmode binary = std::ios_base::binary;
        __gnu_cxx::stdio_filebuf<char> in(input, std::ios_base::in | binary, stream_buffer_size);
        __gnu_cxx::stdio_filebuf<char> out(output, std::ios_base::out | binary, stream_buffer_size);
        code = run(in, out, read);
    }
    const std::string why = write_failure_text();
    if (output_failed(code) && !why.empty())
        error_text("the output file cannot be written: " + why);
    return code;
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
    const bool converted = run_open_files(input, output) == result_ok && whole_file(folder, temporary, bytes);
    remove_in(folder, temporary);
    return converted;
}

// The four-byte length field at at, most significant byte first.
static std::size_t length_at(const std::string &bytes, std::size_t at)
{
    std::size_t length = 0;
    for (std::size_t i = at; i < at + 4; ++i)
        length = length << 8 | static_cast<unsigned char>(bytes[i]);
    return length;
}

// True if left is the start of converted, the conversion of source.  Each
// track's events are written before the output moves back to its length
// field, so a temporary cut short may still hold there the length that
// source declared: either is the run's own.
static bool start_of_conversion(const std::string &left, const std::string &converted,
                                const std::string &source)
{
    if (left.size() > converted.size())
        return false;
    std::size_t at = 0, track = 14, source_track = 14; // past the header chunk
    while (true) {
        const std::size_t field = std::min(track + 4, left.size());
        if (left.compare(at, field - at, converted, at, field - at) != 0)
            return false;
        if (field == left.size())
            return true;
        if (source_track + 8 > source.size())
            return false;
        const std::size_t part = std::min(field + 4, left.size()) - field;
        if (left.compare(field, part, converted, field, part) != 0 &&
            left.compare(field, part, source, source_track + 4, part) != 0)
            return false;
        at = field + part;
        track = field + 4 + length_at(converted, field);
        source_track += 8 + length_at(source, source_track + 4);
    }
}

// True if the in-place leftover is provably the run's own, beside name:
// the start of name's conversion, or the file that name's bytes converted
// from (what an exchange put there).
static bool own_leftover(const held_folder &folder, const fs::path &leftover, const fs::path &name)
{
    std::string left, named, converted;
    if (!whole_file(folder, leftover, left) || !whole_file(folder, name, named))
        return false;
    if (conversion_of(folder, name, converted) && start_of_conversion(left, converted, named))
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
        // The run's own user's, or NAME's owner's: a root run gives its
        // temporary NAME's owner before it is placed.
        const auto named = beside.find(stem);
        file_state name_state;
        if (stem.empty() || named == beside.end() || state.names != 1 ||
            (!state.owned && (state.owner == unknown_owner ||
                              entry_in(folder, named->second, name_state) != entry_file ||
                              name_state.owner != state.owner)))
            continue;
        if (own_leftover(folder, name, named->second))
            remove_in(folder, name);
        else
            kept.push_back({folder.path / name,
                            "it may hold bytes found nowhere else: it is neither the start of the "
                            "conversion of the file beside it nor a file that converts to it"});
    }
}

int convert_kept(platform_file input, platform_file output, platform_file &kept, std::uintmax_t &size,
                 std::streamoff *read)
{
    kept = another_descriptor(output);
    if (kept == no_file)
        close_file(input);
    int code = run_open_files(kept == no_file ? no_file : input, output, read);
    file_state written{};
    if (code == result_ok && !state_of(kept, written))
        code = report(result_close_output, "failed to close output file");
    size = written.size;
    return code;
}

void say_no_lock(const std::string &who)
{
    write_output("kestrove-folder: " + who + " takes no lock: another run on it at the same time is not"
                 " stopped, and temporary files are left\n");
}

int not_on_disk(const std::string &why)
{
    error_text("failed to write the output file to disk: " + why);
    return report(result_close_output, "failed to close output file");
}

int convert_to_temporary(const fs::path &source, const held_folder &folder, const fs::path &name,
                         bool source_times, bool flush_here, converted_file &result)
{
    const platform_file input = open_listed_file(source);
    if (input == no_file)
        return report(result_open_input, "failed to open input file");
    file_state state{};
    const platform_file output = state_of(input, state)
                                     ? create_temporary(folder, name, result.temporary, result.id, &state)
                                     : no_file;
    if (output == no_file) {
        error_text("cannot make a temporary file for it: " + last_error_text());
        close_file(input);
        return report(result_open_output, "failed to open output file");
    }
    // A descriptor of its own, kept for its flush.
    int code = convert_kept(input, output, result.file, result.size);
    if (code == result_ok && source_times && !give_times(result.file, state.times))
        code = report(result_close_output, "failed to give the output file its times");
    if (code == result_ok && flush_here && !flush_file(result.file))
        code = not_on_disk(last_error_text());
    if (code < 0) {
        close_file(result.file);
        result.file = no_file;
        remove_in(folder, result.temporary);
    }
    return code;
}
