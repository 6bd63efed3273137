// How kestrove-folder writes one result; what it does is in write.hpp.
#include "write.hpp"

#include "report.hpp"

#include "../platform/folder.hpp"
#include "../platform/listing.hpp"
#include "../run.hpp"

#include "../../smf/results.hpp"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

static const char temporary_prefix[] = ".kestrove-";
static const char temporary_suffix[] = ".tmp";
constexpr std::size_t temporary_digits = 16;
constexpr std::size_t old_temporary_digits = 8;

bool temporary_name(const fs::path &name)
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

int remove_temporary_files(const fs::path &folder)
{
    int removed = 0;
    std::vector<listed_entry> entries;
    list_entries(folder, entries);
    for (const listed_entry &entry : entries) {
        std::error_code ignored;
        if (temporary_name(entry.name) && entry_type_of(folder / entry.name) == entry_file &&
            fs::remove(folder / entry.name, ignored))
            ++removed;
    }
    return removed;
}

platform_file create_temporary(const fs::path &root, fs::path &path)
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
        path = root / name;
        platform_file file;
        const create_result made = create_new_file(path, false, file);
        if (made == created)
            return file;
        if (made == create_failed)
            break;
    }
    path.clear();
    return no_file;
}

// The one-file run, on a SOURCE file opened as a listed file and a new
// temporary file.
// A stream buffer over file, which it takes over and closes, with a buffer
// of stream_buffer_size bytes of its own.
static std::unique_ptr<std::filebuf> file_stream(platform_file file, std::ios_base::openmode mode)
{
    return std::unique_ptr<std::filebuf>(
        new __gnu_cxx::stdio_filebuf<char>(file, mode | std::ios_base::binary, stream_buffer_size));
}

static int convert_to_temporary(const fs::path &source, const fs::path &root, fs::path &temporary)
{
    const platform_file input = open_listed_file(source);
    if (input == no_file)
        return report(result_open_input, "failed to open input file");
    const platform_file output = create_temporary(root, temporary);
    if (output == no_file) {
        close_file(input);
        return report(result_open_output, "failed to open output file");
    }
    const std::unique_ptr<std::filebuf> in = file_stream(input, std::ios_base::in);
    const std::unique_ptr<std::filebuf> out = file_stream(output, std::ios_base::out);
    return run(*in, *out);
}

int convert_into(dest_folder &dest, const fs::path &source_dir, const folder_file &file,
                 const folder_file *earlier, std::uintmax_t &converted_size)
{
    if (earlier && dest_folds_case(dest)) {
        error_line("DEST_DIR ignores letter case: this name is taken by the result of %s",
                   shown_name(earlier->name).c_str());
        return report(result_open_output, "failed to open output file");
    }
    fs::path temporary;
    int result = convert_to_temporary(source_dir / file.relative, dest.path, temporary);
    std::error_code error;
    if (result == 0)
        converted_size = fs::file_size(temporary, error);
    if (result == 0)
        result = ready_result_folder(dest, file.relative.parent_path());
    if (result == 0) {
        fs::rename(temporary, dest.path / file.relative, error);
        if (error)
            result = report(result_open_output, "failed to rename output file");
    }
    if (result < 0 && !temporary.empty())
        fs::remove(temporary, error);
    return result;
}
