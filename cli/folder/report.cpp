// How kestrove-folder words its report; the format is in report.hpp.
#include "report.hpp"

#include "../platform/folder.hpp"

#include <algorithm>
#include <cstdio>

// A control character (U+0001 to U+001F, U+007F) in a name would split a
// line of the report or redraw the terminal.
static bool control(char c)
{
    // Where char is signed, the bytes of a UTF-8 sequence are negative, and c > 0 keeps them out;
    // where it is unsigned, they lie above 0x7F. Either way accented names are not quoted.
    return (c > 0 && c < 0x20) || c == 0x7F;
}

std::string shown_name(const std::string &name)
{
    std::string shown = name;
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    // This comes before the quoting, so that on Windows the separators it puts in are doubled like
    // any other backslash of a quoted name.
    std::replace(shown.begin(), shown.end(), '/', separator);

    // Only a control character brings on the quotes: a name with just a backslash or a double
    // quote in it is returned bare.
    if (std::none_of(shown.begin(), shown.end(), control))
        return shown;
    std::string text = "\"";
    for (const char c : shown) {
        const char *escape = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r"
                           : c == '\\' ? "\\\\" : c == '"' ? "\\\"" : nullptr;
        // Room for a backslash, x, two digits and the ending null: the byte 7 becomes \x07.
        char hex[5];
        if (!escape && control(c))
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        text += escape ? std::string(escape) : control(c) ? std::string(hex) : std::string(1, c);
    }
    return text + "\"";
}

std::string shown_path(const std::filesystem::path &path)
{
    return shown_name(utf8_name(path));
}

// One pointer per thread, so that threads collecting into different strings need no lock. The
// string stays the caller's and must outlive its use here, until errors_to is called again on that
// thread.
static thread_local std::string *thread_errors = nullptr;

void errors_to(std::string *errors)
{
    thread_errors = errors;
}

void error_text(const std::string &text)
{
    if (thread_errors)
        *thread_errors += "error: " + text + "\n";
}

static std::string failure_lines(const folder_file &file)
{
    std::string text = "failed (" + std::to_string(file.code) + "): " + shown_name(file.name) + "\n";
    for (std::size_t start = 0, end; start < file.errors.size(); start = end + 1) {
        // The last line may lack its line feed: find then gives npos, which min cuts to the size.
        // With "a\nb", end is 1, then 3, and start becomes 4, which ends the loop; a closing line
        // feed adds no empty line.
        end = std::min(file.errors.find('\n', start), file.errors.size());
        text += "  " + file.errors.substr(start, end - start) + "\n";
    }
    return text;
}

std::string outcome_lines(const folder_file &file, const std::filesystem::path &given,
                          std::set<std::filesystem::path> &folders_shown)
{
    if (file.state == file_failed)
        return failure_lines(file);
    const std::filesystem::path folder = file.relative.parent_path();
    // The insert runs only for a file left with its folder. It succeeds for the first one, whose
    // why is printed, and fails for the later ones, which print nothing.
    if (file.state != file_left || (file.by_folder && !folders_shown.insert(folder).second))
        return std::string();
    return (file.by_folder ? "left, every file in the folder: " +
                                 shown_path(folder.empty() ? given : folder)
                           : "left: " + shown_name(file.name)) +
           "\n  why: " + file.why + "\n";
}

void count_file(run_totals &totals, const folder_file &file)
{
    ++totals.files[file.state];
    if (file.state == file_converted) {
        totals.bytes_before += file.size;
        totals.bytes_after += file.converted_size;
    }
}

void add_totals(run_totals &totals, const run_totals &more)
{
    // Counts on file_pending being the lowest state and file_not_reached the highest, which also
    // sizes the array; a state added after it would be neither summed nor given a slot.
    for (int state = file_pending; state <= file_not_reached; ++state)
        totals.files[state] += more.files[state];

    totals.skipped += more.skipped;
    totals.kept += more.kept;
    totals.bytes_before += more.bytes_before;
    totals.bytes_after += more.bytes_after;
}

std::string summary_lines(const run_totals &totals, const std::string &prefix, bool in_place)
{
    // With no file converted there is nothing to divide by, and the saving is 0. Otherwise 1000
    // bytes that became 750 give 25.0.
    const double saved = totals.bytes_before == 0 ? 0.0
        : 100.0 * static_cast<double>(totals.bytes_before - totals.bytes_after) /
              static_cast<double>(totals.bytes_before);
    char files[160], not_reached[48] = "", bytes[128];
    const long *count = totals.files;
    // The piece brings its own comma and stays empty when every file was reached, so both formats
    // below can end with it unconditionally.
    if (count[file_not_reached])
        std::snprintf(not_reached, sizeof not_reached, ", not reached %ld", count[file_not_reached]);
    if (in_place)
        std::snprintf(files, sizeof files,
                      "replaced %ld, unchanged %ld, left %ld, failed %ld, skipped %ld%s\n",
                      count[file_converted], count[file_unchanged], count[file_left], count[file_failed],
                      totals.skipped, not_reached);
    else
        std::snprintf(files, sizeof files, "converted %ld, failed %ld, skipped %ld%s\n",
                      count[file_converted], count[file_failed], totals.skipped, not_reached);
    std::snprintf(bytes, sizeof bytes, "%llu -> %llu bytes (%.1f%% saved) in %.2f s\n",
                  static_cast<unsigned long long>(totals.bytes_before),
                  static_cast<unsigned long long>(totals.bytes_after), saved, totals.seconds);
    return prefix + files + prefix + bytes;
}

std::string folder_heading(std::size_t number, std::size_t count, const std::string &source,
                           const std::string &dest)
{
    return "folder " + std::to_string(number) + " of " + std::to_string(count) + ": " + source +
           (dest.empty() ? ", in place" : " -> " + dest) + "\n";
}

// A size in MiB up to 10 GiB, in GiB beyond, so that a terabyte still
// fits the line.
static std::string size_text(std::uintmax_t bytes, const char *unit_of_mib)
{
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const bool gib = mib >= 10240.0;
    char text[48];
    // The last argument follows whichever unit was chosen, GiB too: "/s" makes a rate of it. 10239
    // MiB shows as "10239.0 MiB", 10240 as "10.0 GiB".
    std::snprintf(text, sizeof text, "%.1f %s%s", gib ? mib / 1024.0 : mib, gib ? "GiB" : "MiB", unit_of_mib);
    return text;
}

std::string progress_line(long files_done, long files, std::uintmax_t bytes_done,
                          std::uintmax_t bytes, double seconds)
{
    const double rate = seconds > 0 ? static_cast<double>(bytes_done) / seconds : 0.0;
    // -1 stands for unknown, while no time has passed or no bytes are done, and leaves the "?"
    // below. For 25 of 100 MiB done in 5 s, the rate is 5 MiB/s and 15 s remain.
    const double remaining = rate > 0 ? static_cast<double>(bytes - bytes_done) / rate : -1.0;
    // Before the rate settles (a second, or a twentieth of the bytes), the
    // time left can be any number at all.
    const bool settled = seconds >= 1.0 || bytes_done >= bytes / 20;
    char left[32] = "?";
    // The upper bound keeps a very slow start from widening the line: from a million seconds on,
    // "?" stays.
    if (settled && remaining >= 0 && remaining < 1e6)
        std::snprintf(left, sizeof left, "%.0f s", remaining);
    const std::string done = size_text(bytes_done, ""), total = size_text(bytes, "");
    char line[160];
    std::snprintf(line, sizeof line, "%ld/%ld files, %s of %s, %s, %s left", files_done, files,
                  done.c_str(), total.c_str(),
                  size_text(static_cast<std::uintmax_t>(rate), "/s").c_str(), left);
    return line;
}

std::string refusal(refusal_kind kind, const std::string &who, const std::string &detail)
{
    struct refusal_text {
        const char *text;
        bool nothing_written;
    };
    // The enum and this table expand the same list, so kind is the index of its own text; a new
    // refusal needs only its X line.
    static const refusal_text texts[] = {
#define X(name, text, nothing_written) {text, nothing_written != 0},
        KESTROVE_FOLDER_REFUSALS
#undef X
    };
    std::string line = who + texts[kind].text;
    // The search starts after who, so that a % in the folder's own name is not taken for the place
    // of the detail.
    const std::size_t at = line.find('%', who.size());
    if (at != std::string::npos)
        line.replace(at, 1, detail);
    return texts[kind].nothing_written ? line + ": refused, nothing written" : line;
}
