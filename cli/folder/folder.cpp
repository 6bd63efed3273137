// kestrove-folder [-j N] [-n] SOURCE_DIR [DEST_DIR]: converts every MIDI
// file below SOURCE_DIR into the same relative path below DEST_DIR (by
// default the sibling folder SOURCE_DIR.min), each through the very run that
// kestrove makes of one file, by N workers side by side.
//
// Exit status: 0 if every file converted, 1 if any failed, 2 if the run
// could not start (usage, a missing folder, a DEST_DIR that overlaps
// SOURCE_DIR, which is refused before anything is written).
#include "dest.hpp"
#include "report.hpp"
#include "tree.hpp"
#include "write.hpp"

#include "../platform/folder.hpp"
#include "../run.hpp"
#include "../version.hpp"

#include "../../smf/results.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;
using run_clock = std::chrono::steady_clock;

enum folder_status : int {
    status_converted = 0,   // every file converted
    status_failed = 1,      // at least one file failed
    status_not_started = 2, // usage, a missing folder, a refused DEST_DIR
};

struct folder_options {
    unsigned workers;
    bool list_only;
    std::vector<fs::path> folders;
};

static const char usage_line[] = "usage: kestrove-folder [-j N] [-n] SOURCE_DIR [DEST_DIR]\n";

static int refuse(const std::string &why)
{
    write_output("kestrove-folder: " + why + "\n");
    return status_not_started;
}

// An argument as ASCII text; anything else becomes "?", so that it matches
// no option and no number.
static std::string ascii(const native_char *argument)
{
    std::string text;
    for (; *argument; ++argument) {
        const auto code = static_cast<std::make_unsigned_t<native_char>>(*argument);
        text += code < 0x80 ? static_cast<char>(code) : '?';
    }
    return text;
}

static bool parse_workers(const std::string &text, unsigned &workers)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    workers = static_cast<unsigned>(std::stoul(text));
    return workers > 0;
}

// Returns -1 with options filled in, or the exit status when the run ends
// here (--version, a bad option).
static int parse_options(int argc, native_char *argv[], folder_options &options)
{
    options.workers = std::max(1u, std::thread::hardware_concurrency());
    options.list_only = false;
    bool names_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string text = ascii(argv[i]);
        if (names_only || text.empty() || text[0] != '-' || text == "-") {
            options.folders.emplace_back(argv[i]);
        } else if (text == "--") {
            names_only = true;
        } else if (text == "--version") {
            print_version("kestrove-folder");
            std::fflush(stdout);
            return status_converted;
        } else if (text == "-n") {
            options.list_only = true;
        } else if (text == "-j" && i + 1 < argc && parse_workers(ascii(argv[i + 1]), options.workers)) {
            ++i;
        } else if (text.compare(0, 2, "-j") == 0 && parse_workers(text.substr(2), options.workers)) {
        } else {
            write_output("kestrove-folder: bad option " + text + "\n");
            write_output(usage_line);
            return status_not_started;
        }
    }
    return -1;
}

// What the workers and the reporting thread share.
struct shared_progress {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<unsigned char> done; // per file: its result is in
    long files_done = 0;
    std::uintmax_t bytes_done = 0;
};

// A worker: takes the next file until none is left, with stream buffers
// and an error log of its own.
static void work(folder_listing &listing, const fs::path &source, dest_folder &dest,
                 std::atomic<std::size_t> &next, shared_progress &progress)
{
    error_log log;
    log_errors_to(&log);
    for (std::size_t i; (i = next++) < listing.files.size();) {
        folder_file &file = listing.files[i];
        log.length = 0;
        const folder_file *earlier = file.folds_onto < 0 ? nullptr : &listing.files[static_cast<std::size_t>(file.folds_onto)];
        file.code = convert_into(dest, source, file, earlier, file.converted_size);
        if (file.code < 0)
            file.errors.assign(log.text, static_cast<std::size_t>(log.length));
        {
            const std::lock_guard<std::mutex> hold(progress.lock);
            progress.done[i] = 1;
            ++progress.files_done;
            progress.bytes_done += file.size;
        }
        progress.changed.notify_one();
    }
    log_errors_to(nullptr);
}

static double seconds_since(run_clock::time_point start)
{
    return std::chrono::duration<double>(run_clock::now() - start).count();
}

// The progress line on standard error, drawn over the previous one; an
// empty line clears it.
static void draw_progress(const std::string &line, std::size_t &shown)
{
    std::string text = "\r" + line;
    if (line.size() < shown)
        text += std::string(shown - line.size(), ' ') + "\r" + line;
    shown = line.size();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Converts every listed file by up to workers threads, printing each
// failure as soon as every file before it is done, so that the report is
// in path order whatever the threads' pace.
static void convert_all(folder_listing &listing, const fs::path &source, dest_folder &dest,
                        unsigned workers, run_clock::time_point start)
{
    const std::size_t count = listing.files.size();
    std::uintmax_t bytes = 0;
    for (const folder_file &file : listing.files)
        bytes += file.size;
    shared_progress progress;
    progress.done.assign(count, 0);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 0; i < std::min<std::size_t>(workers, count); ++i)
            threads.emplace_back(work, std::ref(listing), std::cref(source), std::ref(dest),
                                 std::ref(next), std::ref(progress));
    } catch (const std::system_error &) {
        // Fewer threads than asked for: those that started do the work,
        // or this one if none did.
        if (threads.empty())
            work(listing, source, dest, next, progress);
    }

    const bool terminal = error_output_is_terminal();
    std::size_t shown = 0;
    double drawn = -1.0;
    std::size_t reported = 0;
    std::unique_lock<std::mutex> hold(progress.lock);
    while (reported < count) {
        progress.changed.wait_for(hold, std::chrono::milliseconds(200),
                                  [&] { return progress.done[reported] != 0; });
        std::string text;
        for (; reported < count && progress.done[reported]; ++reported)
            if (listing.files[reported].code < 0)
                text += failure_lines(listing.files[reported]);
        const long files_done = progress.files_done;
        const std::uintmax_t bytes_done = progress.bytes_done;
        hold.unlock();
        if (!text.empty()) {
            if (terminal)
                draw_progress("", shown);
            write_output(text);
            drawn = -1.0;
        }
        // A terminal is redrawn at most five times a second.
        const double now = seconds_since(start);
        if (terminal && (drawn < 0 || now - drawn >= 0.2)) {
            draw_progress(progress_line(files_done, static_cast<long>(count), bytes_done, bytes, now),
                          shown);
            drawn = now;
        }
        hold.lock();
    }
    hold.unlock();
    for (std::thread &thread : threads)
        thread.join();
    if (terminal)
        draw_progress("", shown);
}

// -n: each file and where it would go, and the entries that could not be
// examined.
static int list_only(const folder_listing &listing, const fs::path &source, const fs::path &dest)
{
    std::string text;
    long unexamined = 0;
    for (const folder_file &file : listing.files) {
        if (!file.examined) {
            text += "cannot examine: " + shown_name(file.name) + "\n";
            ++unexamined;
            continue;
        }
        text += shown_path(source / file.relative) + " -> " +
                shown_path(dest / file.relative) + "\n";
    }
    char line[160];
    std::snprintf(line, sizeof line, "would convert %ld, cannot examine %ld, skipped %ld\n",
                  static_cast<long>(listing.files.size()) - unexamined, unexamined,
                  listing.skipped);
    write_output(text + line);
    return unexamined ? status_failed : status_converted;
}

static int convert_folder(const fs::path &source, const fs::path &given_dest,
                          const folder_options &options)
{
    const run_clock::time_point start = run_clock::now();
    const fs::path resolved = resolve_folder(source);
    if (resolved.empty())
        return refuse(shown_path(source) + " is not a folder");
    const fs::path dest = given_dest.empty() ? sibling_dest(resolved) : given_dest;
    if (dest.empty())
        return refuse(shown_path(source) + " has no parent folder to hold its .min folder: give DEST_DIR");
    folder_listing listing;
    if (list_folder(resolved, listing) < 0)
        return refuse("cannot list " + shown_path(source));
    dest_folder results;
    std::string refusal = check_dest(resolved, listing, dest, !options.list_only, results);
    if (!refusal.empty())
        return refuse(refusal);
    if (options.list_only)
        return list_only(listing, source, dest);
    refusal = open_dest(results);
    if (!refusal.empty())
        return refuse(refusal);

    convert_all(listing, resolved, results, options.workers, start);
    close_dest(results);
    run_totals totals{0, 0, listing.skipped, 0, 0, 0.0};
    for (const folder_file &file : listing.files) {
        if (file.code < 0) {
            ++totals.failed;
        } else {
            ++totals.converted;
            totals.bytes_before += file.size;
            totals.bytes_after += file.converted_size;
        }
    }
    totals.seconds = seconds_since(start);
    write_output(summary_line(totals));
    return totals.failed ? status_failed : status_converted;
}

// Waits until a line is read from standard input (Enter pressed) or it
// ends, after asking for it: what the program does before the console it
// owns closes.
static void wait_for_enter()
{
    write_output("Press Enter to close this window.\n");
    int c;
    do
        c = std::getchar();
    while (c != '\n' && c != EOF);
}

int program_main(int argc, native_char *argv[])
{
    // Started from Explorer, with folders dropped on it or none: each
    // folder goes to its own sibling, and the window stays open until
    // Enter is pressed.
    const bool own_console = console_is_own();
    folder_options options;
    int status = parse_options(argc, argv, options);
    if (status < 0 && own_console) {
        status = status_converted;
        if (options.folders.empty()) {
            status = refuse("drop folders on this program to convert them");
            write_output(usage_line);
        }
        for (const fs::path &folder : options.folders)
            status = std::max(status, convert_folder(folder, fs::path(), options));
    } else if (status < 0) {
        if (options.folders.empty() || options.folders.size() > 2) {
            write_output(usage_line);
            return status_not_started;
        }
        if (options.folders.size() == 2 && options.folders[1].empty())
            return refuse("DEST_DIR is empty: give a folder");
        status = convert_folder(options.folders[0],
                                options.folders.size() == 2 ? options.folders[1] : fs::path(),
                                options);
    }
    if (own_console)
        wait_for_enter();
    return status;
}
