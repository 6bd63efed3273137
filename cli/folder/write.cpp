// How kestrove-folder writes one result; what it does is in write.hpp.
#include "write.hpp"

#include "../../smf/results.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

static const char temporary_prefix[] = ".kestrove-";
static const char temporary_suffix[] = ".tmp";
constexpr std::size_t temporary_digits = 8;

static fs::path temporary_path(const fs::path &folder, unsigned long index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%08lx%s", temporary_prefix, index & 0xFFFFFFFFUL,
                  temporary_suffix);
    return folder / name;
}

bool temporary_name(const fs::path &name)
{
    using text_type = fs::path::string_type;
    const text_type &text = name.native();
    const text_type prefix = fs::path(temporary_prefix).native();
    const text_type suffix = fs::path(temporary_suffix).native();
    if (text.size() != prefix.size() + temporary_digits + suffix.size() ||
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
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code ignored;
        if (temporary_name(entries->path().filename()) &&
            entries->symlink_status(ignored).type() == fs::file_type::regular &&
            fs::remove(entries->path(), ignored))
            ++removed;
    }
    return removed;
}

int convert_into(const fs::path &source, const fs::path &dest, unsigned long index,
                 stream_buffers &buffers, std::uintmax_t &converted_size)
{
    std::error_code error;
    const fs::path temporary = temporary_path(dest.parent_path(), index);
    const int result = run(source, temporary, buffers);
    // Up to the open of the output nothing has been made under the
    // temporary name; after it, what was written goes.
    if (result < result_open_output)
        fs::remove(temporary, error);
    if (result < 0)
        return result;
    converted_size = fs::file_size(temporary, error);
    fs::rename(temporary, dest, error);
    if (error) {
        fs::remove(temporary, error);
        return report(result_open_output, "failed to rename output file");
    }
    return result_ok;
}
