// kestrove-folder: the run.  Every folder of it is checked before anything
// is written; a refusal refuses the whole run.  Each DEST_DIR (in place,
// SOURCE_DIR) stays held and locked while its folder converts: the
// workers convert files into temporaries beside their results, and this
// thread takes them in path order in batches: it makes a batch's
// temporaries durable, renames (in place, exchanges) each into place,
// flushes the folders that changed, and only then counts them.
//
// Exit status: 0 if every file converted (or, in place, was replaced or
// needed nothing); 1 if a file failed or was left, a killed run's leftover
// was kept, -n met an entry it could not examine, or the report could not
// be written; 2 only if the run was refused before it wrote anything
// (usage, or a refusal above).  A stop by a signal ends the process by
// that signal, once the files in hand are placed or taken back.
#include "dest.hpp"
#include "inplace.hpp"
#include "report.hpp"
#include "tree.hpp"
#include "write.hpp"

#include "../platform/arguments.hpp"
#include "../platform/folder.hpp"
#include "../platform/paths.hpp"
#include "../run.hpp"
#include "../version.hpp"

#include "../../smf/results.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;
using run_clock = std::chrono::steady_clock;

enum folder_status : int {
    status_converted = 0,   // every file converted
    status_failed = 1,      // a file failed or was left, a leftover kept, the report unwritten
    status_not_started = 2, // usage, a refused folder
};

struct folder_options {
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    bool list_only = false;
    bool in_place = false;   // --in-place
    bool keep_times = false; // -p
    fs::path dest;           // -o, or empty
    std::vector<fs::path> folders;
};

static const char usage_line[] =
    "usage: kestrove-folder [-j N] [-n] [-p] [-o DEST_DIR] SOURCE_DIR...\n"
    "       kestrove-folder --in-place [-j N] [-n] [-p] SOURCE_DIR...\n";

static const char help_text[] =
    "Converts every MIDI file below each SOURCE_DIR into its sibling folder\n"
    "SOURCE_DIR.min, or into DEST_DIR (with one SOURCE_DIR); with --in-place,\n"
    "replaces each one where it is by its conversion, never half a file.\n"
    "  --in-place   replace the files where they are; -o is refused\n"
    "  -j N         convert N files at a time (default: one per processor)\n"
    "  -n           list each file and where it would go; write nothing\n"
    "  -o DEST_DIR  the folder of results\n"
    "  -p           keep each file's access and modification times\n"
    "  --version    print the version\n";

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
    for (; *argument; ++argument)
        text += static_cast<std::make_unsigned_t<native_char>>(*argument) < 0x80 ? char(*argument) : '?';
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
// here (--version, help, a bad option, an empty argument).
static int parse_options(int argc, native_char *argv[], folder_options &options)
{
    bool names_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string text = ascii(argv[i]);
        const bool option = !names_only && text[0] == '-' && text != "-";
        if (text == "-o" && i + 1 < argc && !*argv[i + 1])
            return refuse("DEST_DIR is empty: give a folder");
        if (text.empty())
            return refuse("an empty argument names no folder");
        if (option ? text == "-h" || text == "--help" : !names_only && asks_for_help(argv[i])) {
            write_output(std::string(usage_line) + help_text);
            return status_converted;
        } else if (!option) {
            options.folders.emplace_back(argv[i]);
        } else if (text == "--") {
            names_only = true;
        } else if (text == "--version") {
            print_version("kestrove-folder");
            std::fflush(stdout);
            return status_converted;
        } else if (text == "-n" || text == "--in-place" || text == "-p") {
            (text == "-n" ? options.list_only : text == "-p" ? options.keep_times : options.in_place) = true;
        } else if (text == "-o" && i + 1 < argc && options.dest.empty()) {
            options.dest = argv[++i];
        } else if (text == "-j" && i + 1 < argc && parse_workers(ascii(argv[i + 1]), options.workers)) {
            ++i;
        } else if (text.compare(0, 2, "-j") != 0 || !parse_workers(text.substr(2), options.workers)) {
            write_output("kestrove-folder: bad option " + text + "\n" + usage_line);
            return status_not_started;
        }
    }
    return -1;
}

// A folder of the run: what was given, what it is, where it goes.
struct folder_plan {
    fs::path given;
    fs::path resolved;
    fs::path dest;
    fs::path shown_dest; // dest as the report names it
    folder_listing listing;      // the counting walk's
    dest_folder taken;           // the DEST_DIR mode's
    in_place_folder place;       // --in-place's
    bool in_place = false;
    bool keep_times = false;     // -p
    std::vector<folder_key> walk_keys; // SOURCE_DIR and the folders of its walk, sorted
    run_totals totals;           // of the files reported
    std::set<fs::path> folders_shown; // those reported as left with every file
};

static held_tree &tree_of(folder_plan &plan)
{
    return plan.in_place ? plan.place.tree : plan.taken.tree;
}

// A file from the walk until it is reported.
struct hand_file {
    folder_file file;
    converted_file converted; // the DEST_DIR mode's temporary
    bool done = false;        // converted or failed
};

// What the workers and the placing thread share.  The workers take each
// file from the walk; the placing thread drops it once it is reported.
struct shared_progress {
    std::mutex lock;
    std::condition_variable changed; // a file is done, or the walk ended
    std::condition_variable room;    // the files before one are placed
    folder_walk walk;
    bool walked = false;             // no file is left in the walk
    std::deque<hand_file> hand;      // from file number placed on, in path order
    std::size_t placed = 0;          // files placed or reported, in path order
    std::size_t taken = 0;           // files taken into the batch, in path order
    int waiting = 0;                 // workers waiting for room
    // The files done in path order from taken on, none missing between, and
    // what would fill the batch: the placing thread is woken once they do
    // (or a worker waits for room, or the last is done), not for each file.
    std::size_t ready = 0, wanted = 1;
    std::uintmax_t ready_bytes = 0, wanted_bytes = 0;
    long files_done = 0;
    std::uintmax_t bytes_done = 0;
};

// The files in hand not yet taken into the batch.
static std::size_t untaken(const shared_progress &progress)
{
    return progress.placed + progress.hand.size() - progress.taken;
}

// How far the workers may run ahead of the file to be placed next: each
// file between holds a temporary, open until its batch is placed, and
// keeps its folders held, so a worker waits where the descriptors to spare
// are taken (ahead), or that many folders are held already (a tree of a
// folder per file must not run out of descriptors), but never with the
// next file.
constexpr std::size_t most_files_ahead = 1024;
constexpr int most_folders_held = 256;
// The results made durable together: a few hundred files or tens of MiB.
constexpr std::size_t most_batch_files = 512;
constexpr std::uintmax_t most_batch_bytes = 32 * 1024 * 1024;
constexpr std::size_t least_batch_for_syncfs = 16;

// How many files may be in hand at once, within the descriptors to spare:
// each worker's files in progress, the folders held and the standard ones
// set aside, each file in hand keeps one descriptor (in place two).
static std::size_t files_in_hand(const folder_plan &plan, unsigned workers)
{
    const std::size_t spare = descriptors_to_spare();
    const std::size_t set_aside = 16 + 4 * static_cast<std::size_t>(workers) +
                                  std::min<std::size_t>(most_folders_held, spare / 4);
    const std::size_t each = plan.in_place ? 2 : 1;
    const std::size_t room = spare > set_aside ? (spare - set_aside) / each : 0;
    return std::max<std::size_t>(1, std::min(most_files_ahead, room));
}

// Runs step with the file's error lines gathered: the folder program's own
// as they come, the conversion's (in log) once the step fails the file.
template <typename step_type>
static void gathering_errors(folder_file &file, error_log &log, step_type step)
{
    const bool failed_before = file.state == file_failed;
    errors_to(&file.errors);
    log.length = 0;
    step();
    if (!failed_before && file.state == file_failed)
        file.errors.append(log.text, static_cast<std::size_t>(log.length));
    errors_to(nullptr);
}

// Converts the file into its temporary beside it or beside its result, in
// hand until its batch is placed.
static void convert_one(folder_plan &plan, hand_file &in_hand, error_log &log)
{
    folder_file &file = in_hand.file;
    // After a stop no file is begun; those in hand are finished.
    if (stopped()) {
        file.state = file_not_reached;
        return;
    }
    // The file's folder first: the lines of the clean of a folder (which
    // converts leftovers to judge them) are none of the file's.
    ready_folder(tree_of(plan), file.relative.parent_path());
    gathering_errors(file, log, [&] {
        if (plan.in_place)
            return prepare_file(plan.place, plan.keep_times, file);
        const held_folder *folder = result_folder(plan.taken, file);
        file.code = folder ? convert_to_temporary(plan.resolved / file.relative, *folder,
                                                  file.relative.filename(), plan.keep_times,
                                                  plan.taken.tree.flush_each, in_hand.converted)
                           : static_cast<int>(result_open_output);
        file.state = file.code < 0 ? file_failed : file_converted;
    });
}

// A worker: takes the next file from the walk until none is left, with
// stream buffers and an error log of its own, and converts it.
static void work(folder_plan &plan, shared_progress &progress, std::size_t ahead)
{
    error_log log;
    log_errors_to(&log);
    for (folder_file file;;) {
        std::unique_lock<std::mutex> hold(progress.lock);
        ++progress.waiting;
        progress.room.wait(hold, [&] {
            return progress.walked || !untaken(progress) ||
                   (progress.hand.size() < ahead && *tree_of(plan).held < most_folders_held);
        });
        --progress.waiting;
        if (progress.walked || !next_file(progress.walk, file)) {
            progress.walked = true;
            break;
        }
        progress.hand.emplace_back();
        hand_file &in_hand = progress.hand.back();
        in_hand.file = std::move(file);
        hold.unlock();
        convert_one(plan, in_hand, log);
        hold.lock();
        in_hand.done = true;
        ++progress.files_done;
        progress.bytes_done += in_hand.file.size;
        for (std::size_t at = progress.taken - progress.placed + progress.ready;
             at < progress.hand.size() && progress.hand[at].done; ++at) {
            ++progress.ready;
            progress.ready_bytes += progress.hand[at].file.size;
        }
        const bool wake = progress.ready >= progress.wanted || progress.ready_bytes >= progress.wanted_bytes
                       || progress.waiting || (progress.walked && progress.ready == untaken(progress));
        hold.unlock();
        if (wake)
            progress.changed.notify_one();
    }
    progress.room.notify_all();
    progress.changed.notify_one();
    log_errors_to(nullptr);
}

static held_folder &held_of(held_tree &tree, const fs::path &relative)
{
    const std::lock_guard<std::mutex> hold(*tree.lock);
    return tree.folders[relative].held;
}

using file_batch = std::vector<hand_file *>;

// Makes the temporaries of the batch durable: one syncfs for them all
// where it is trusted (else each worker flushed its own).  Returns why each
// could not be written to disk, "" for those that were: a failed syncfs is
// traced to its files by flushing each.
static std::vector<std::string> flush_batch(folder_plan &plan, const file_batch &batch)
{
    std::vector<std::string> why(batch.size());
    std::vector<platform_file> files(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k)
        files[k] = plan.in_place ? temporary_in_hand(plan.place, batch[k]->file)
                   : batch[k]->file.state == file_converted ? batch[k]->converted.file : no_file;
    held_tree &tree = tree_of(plan);
    const bool none =
        std::all_of(files.begin(), files.end(), [](platform_file file) { return file == no_file; });
    if (tree.flush_each || none || flush_file_system(held_of(tree, fs::path())))
        return why;
    for (std::size_t k = 0; k < batch.size(); ++k)
        if (files[k] != no_file && !flush_file(files[k]))
            why[k] = last_error_text();
    return why;
}

// Puts the file's flushed result in place (flush_error: why it could not
// be flushed, or ""); in path order, so that of two names a file system
// folds into one the first keeps it, whatever the workers' pace.
static void place_one(folder_plan &plan, hand_file &in_hand, const std::string &flush_error)
{
    folder_file &file = in_hand.file;
    if (plan.in_place)
        return place_file(plan.place, file, flush_error);
    if (file.state != file_converted)
        return;
    converted_file &result = in_hand.converted;
    // Windows renames no file that is open without sharing its deletion.
    const bool closed = close_file(result.file);
    result.file = no_file;
    if (flush_error.empty() && closed) {
        file.code = place_result(plan.taken, file, result.temporary, result.id);
        file.converted_size = result.size;
    } else {
        error_text(closed ? "failed to write the output file to disk: " + flush_error
                          : "failed to close the output file: " + last_error_text());
        remove_in(held_of(plan.taken.tree, file.relative.parent_path()), result.temporary);
        file.code = report(result_close_output, "failed to close output file");
    }
    file.state = file.code < 0 ? file_failed : file_converted;
}

// Flushes each folder where a result of the batch was placed: by one
// syncfs where it is trusted (one journal commit, not one per folder), else,
// or where it fails, each folder once; a folder that cannot be flushed
// fails those files, which are not counted.
static void flush_folders(folder_plan &plan, const file_batch &batch)
{
    held_tree &tree = tree_of(plan);
    const bool placed = std::any_of(batch.begin(), batch.end(), [&](const hand_file *in_hand) {
        return in_hand->file.state == file_converted;
    });
    if (!placed || (!tree.flush_each && flush_file_system(held_of(tree, fs::path()))))
        return;
    std::map<fs::path, std::string> why; // folder: "" once flushed, or why not
    for (hand_file *in_hand : batch) {
        folder_file &file = in_hand->file;
        if (file.state != file_converted)
            continue;
        const fs::path folder = file.relative.parent_path();
        auto flushed = why.find(folder);
        if (flushed == why.end())
            flushed = why.emplace(folder, flush_folder(held_of(tree, folder)) ? "" : last_error_text()).first;
        if (flushed->second.empty())
            continue;
        file.errors += std::string("error: ") +
                       (plan.in_place ? "the file holds its conversion" : "its result is in place") +
                       ", but its folder could not be written to disk: " + flushed->second + "\n";
        file.code = result_close_output;
        file.state = file_failed;
    }
}

// Makes the batch's results durable, places them, flushes their folders,
// and only then reports and counts them.  Their lines in the report, if any.
static std::string place_batch(folder_plan &plan, const file_batch &batch, error_log &log)
{
    const std::vector<std::string> why = flush_batch(plan, batch);
    for (std::size_t k = 0; k < batch.size(); ++k)
        gathering_errors(batch[k]->file, log, [&] { place_one(plan, *batch[k], why[k]); });
    flush_folders(plan, batch);
    std::string text;
    for (const hand_file *in_hand : batch) {
        pass_file(tree_of(plan), in_hand->file);
        text += outcome_lines(in_hand->file, plan.given, plan.folders_shown);
        count_file(plan.totals, in_hand->file);
    }
    return text;
}

static double seconds_since(run_clock::time_point start)
{
    return std::chrono::duration<double>(run_clock::now() - start).count();
}

// The progress line on a terminal's standard error.
struct progress_bar {
    bool terminal = error_output_is_terminal();
    std::size_t shown = 0; // columns drawn
    double drawn = -1.0;   // seconds into the run, -1 once cleared
};

// Draws the line over the previous one, at most five times a second; an
// empty line clears it at once.
static void draw_progress(progress_bar &bar, const std::string &line, double now = 0)
{
    if (!bar.terminal || (!line.empty() && bar.drawn >= 0 && now - bar.drawn < 0.2))
        return;
    std::string text = "\r" + line;
    if (line.size() < bar.shown)
        text += std::string(bar.shown - line.size(), ' ') + "\r" + line;
    bar.shown = line.size();
    bar.drawn = line.empty() ? -1.0 : now;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Without a thread of its own: converts and places one file at a time.
static void convert_alone(folder_plan &plan, folder_walk &walk)
{
    error_log log;
    log_errors_to(&log);
    for (hand_file in_hand; next_file(walk, in_hand.file); in_hand = hand_file()) {
        convert_one(plan, in_hand, log);
        write_output(place_batch(plan, {&in_hand}, log));
    }
    log_errors_to(nullptr);
}

// Converts every file of the walk by up to workers threads and places
// their results in path order, in batches, printing each failure as soon
// as its batch is placed.
static run_totals convert_all(folder_plan &plan, unsigned workers)
{
    const run_clock::time_point start = run_clock::now();
    shared_progress progress;
    open_walk(progress.walk, plan.resolved);
    const std::size_t count = plan.listing.files;
    plan.in_place ? plan_in_place(plan.place, plan.listing) : plan_folders(plan.taken, plan.listing);

    const std::size_t ahead = files_in_hand(plan, workers);
    // Before the threads: a descriptor table that grows under them waits each time.
    make_room_for_descriptors(ahead * (plan.in_place ? 2 : 1) + 16 + 4 * std::size_t(workers) +
                              most_folders_held);
    // Half of what may be in hand, so that the workers fill the next batch
    // while one is placed.
    const std::size_t batch_files = std::max<std::size_t>(1, std::min(most_batch_files, ahead / 2));
    // A syncfs for a handful of files costs more than their own flushes.
    tree_of(plan).flush_each = batch_files < least_batch_for_syncfs ||
                               !whole_flush_trusted(held_of(tree_of(plan), fs::path()));
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(1, std::min<std::size_t>(workers, count)); ++i)
            threads.emplace_back(work, std::ref(plan), std::ref(progress), ahead);
    } catch (const std::system_error &) {
        // Fewer threads than asked for: those that started do the work.
        if (threads.empty()) {
            convert_alone(plan, progress.walk);
            progress.walked = true;
        }
    }

    error_log log;
    log_errors_to(&log);
    progress_bar bar;
    file_batch batch;
    std::uintmax_t batch_bytes = 0;
    std::unique_lock<std::mutex> hold(progress.lock);
    const auto next_done = [&] {
        return untaken(progress) && progress.hand[progress.taken - progress.placed].done;
    };
    while (!progress.walked || !progress.hand.empty()) {
        progress.wanted = batch_files - batch.size();
        progress.wanted_bytes = most_batch_bytes - batch_bytes;
        progress.changed.wait_for(hold, std::chrono::milliseconds(200), [&] {
            return next_done() || (progress.waiting && !batch.empty()) ||
                   (progress.walked && !untaken(progress));
        });
        while (next_done() && batch.size() < batch_files && batch_bytes < most_batch_bytes) {
            batch.push_back(&progress.hand[progress.taken++ - progress.placed]);
            batch_bytes += batch.back()->file.size;
            --progress.ready;
            progress.ready_bytes -= batch.back()->file.size;
        }
        // A batch is placed once full, once every file is in it, or where
        // a worker waits for room while the next file is not done.
        const bool full = batch.size() >= batch_files || batch_bytes >= most_batch_bytes;
        const bool last = progress.walked && !untaken(progress);
        std::string text;
        if (!batch.empty() && (full || last || progress.waiting)) {
            hold.unlock();
            text = place_batch(plan, batch, log);
            hold.lock();
            // Reported: the records are dropped.
            progress.hand.erase(progress.hand.begin(),
                                progress.hand.begin() + static_cast<std::ptrdiff_t>(batch.size()));
            progress.placed = progress.taken;
            batch.clear();
            batch_bytes = 0;
            progress.room.notify_all();
        }
        const long files_done = progress.files_done;
        const std::uintmax_t bytes_done = progress.bytes_done;
        hold.unlock();
        if (!text.empty()) {
            draw_progress(bar, "");
            write_output(text);
        }
        const double now = seconds_since(start);
        draw_progress(bar, progress_line(files_done, static_cast<long>(count), bytes_done,
                                         plan.listing.bytes, now), now);
        hold.lock();
    }
    hold.unlock();
    log_errors_to(nullptr);
    for (std::thread &thread : threads)
        thread.join();
    draw_progress(bar, "");
    std::string kept_lines;
    for (const kept_leftover &kept : tree_of(plan).kept)
        kept_lines += "kept: " + shown_path(kept.name) + "\n  why: " + kept.why + "\n";
    write_output(kept_lines);
    plan.totals.kept = static_cast<long>(tree_of(plan).kept.size());
    plan.totals.skipped = progress.walk.found.skipped;
    plan.totals.seconds = seconds_since(start);
    return plan.totals;
}

// -n: each file and where it would go (in place: each file), and the
// entries that could not be examined, as the walk finds them.
static int list_only(const folder_plan &plan)
{
    folder_walk walk;
    open_walk(walk, plan.resolved);
    long unexamined = 0;
    for (folder_file file; next_file(walk, file);) {
        unexamined += !file.examined;
        const std::string to = plan.in_place ? "" : " -> " + shown_path(plan.shown_dest / file.relative);
        write_output(file.examined ? shown_path(plan.given / file.relative) + to + "\n"
                                   : "cannot examine: " + shown_name(file.name) + "\n");
    }
    char line[160];
    std::snprintf(line, sizeof line, "would %s %ld, cannot examine %ld, skipped %ld\n",
                  plan.in_place ? "consider" : "convert", static_cast<long>(walk.found.files) - unexamined,
                  unexamined, walk.found.skipped);
    write_output(line);
    return unexamined ? status_failed : status_converted;
}

// The sibling .min folder named beside the folder as it was given (songs
// gives songs.min), where that spelling names the resolved folder's own
// name with no "..", else its full path.
static fs::path sibling_as_given(const fs::path &given, const fs::path &resolved,
                                 const fs::path &sibling)
{
    fs::path named = normal_form(given);
    if (named.filename().empty())
        named = named.parent_path();
    if (named.filename() != resolved.filename())
        return sibling;
    for (const fs::path &part : given)
        if (part == "..")
            return sibling;
    return named.parent_path() / sibling.filename();
}

// The folder itself and its DEST_DIR; the refusal, or empty.
static std::string resolve_plan(const fs::path &given, const fs::path &dest, folder_plan &plan)
{
    plan.given = given;
    if (!unreachable_share(given).empty())
        return refusal(refused_unreachable, shown_path(given), shown_path(unreachable_share(given)));
    plan.resolved = resolved_folder_path(given);
    if (plan.resolved.empty())
        return refusal(refused_not_folder, shown_path(given));
    if (plan.in_place)
        return std::string();
    plan.dest = dest.empty() ? sibling_dest(plan.resolved) : dest;
    if (plan.dest.empty())
        return shown_path(given) + " has no parent folder to hold its .min folder: give -o DEST_DIR";
    plan.shown_dest = dest.empty() ? sibling_as_given(given, plan.resolved, plan.dest) : dest;
    return std::string();
}

// True if the folder is the plan's SOURCE_DIR, holds it or lies inside it;
// once its walk is noted (walked), also where the folder is one of the
// walk's by identity.
static bool meets(const folder_plan &plan, const fs::path &folder, bool walked)
{
    return !folder.empty() &&
           (folders_meet(plan.resolved, folder) || (walked && at_or_below_one_of(folder, plan.walk_keys)));
}

// Folders of one run that overlap: one SOURCE_DIR is, holds or lies inside
// another, or another's DEST_DIR.  Two DEST_DIRs that meet while their
// SOURCE_DIRs do not (one mounted at the other's name) are refused as they
// are opened: the second is locked by the first, or holds its marker.
static void refuse_overlaps(const std::vector<folder_plan> &plans, bool walked,
                            std::vector<std::string> &refusals)
{
    for (std::size_t i = 0; i < plans.size(); ++i)
        for (std::size_t j = 0; j < plans.size(); ++j) {
            const folder_plan &a = plans[i], &b = plans[j];
            if (i == j || a.resolved.empty() || b.resolved.empty())
                continue;
            if (meets(a, b.resolved, walked) || meets(b, a.resolved, walked)) {
                if (i < j)
                    refusals.push_back(shown_path(a.given) + " and " + shown_path(b.given) +
                                       (a.resolved == b.resolved ? " are the same folder"
                                                                 : " overlap: one holds the other"));
            } else if (meets(b, a.dest, walked)) {
                refusals.push_back(shown_path(b.given) + " is the DEST_DIR of " + shown_path(a.given) +
                                   ", lies inside it or holds it");
            }
        }
}

// Checks every folder of the run, writing nothing; the refusals, each a
// line without its end.
static std::vector<std::string> plan_run(const folder_options &options,
                                         std::vector<folder_plan> &plans)
{
    if (!options.dest.empty() && options.folders.size() > 1)
        return {"-o DEST_DIR takes one SOURCE_DIR, not " + std::to_string(options.folders.size())};
    std::vector<std::string> refusals;
    plans.resize(options.folders.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        plans[i].in_place = options.in_place;
        plans[i].keep_times = options.keep_times;
        plans[i].taken.sibling = options.dest.empty();
        const std::string why = resolve_plan(options.folders[i], options.dest, plans[i]);
        if (!why.empty()) {
            refusals.push_back(why);
            plans[i].resolved.clear();
        }
    }
    refuse_overlaps(plans, false, refusals);
    if (refusals.empty())
        for (folder_plan &plan : plans)
            if (list_folder(plan.resolved, plan.listing) < 0)
                refusals.push_back("cannot list " + shown_path(plan.given));
    if (!refusals.empty())
        return refusals;
    // Each DEST_DIR against its own SOURCE_DIR's walk, named as the report
    // names it.
    for (folder_plan &plan : plans) {
        plan.walk_keys = walk_keys(plan.resolved, plan.listing);
        const std::string why = plan.in_place ? std::string()
                                              : check_dest(plan.resolved, plan.shown_dest, plan.walk_keys,
                                                           plan.taken);
        if (!why.empty())
            refusals.push_back(why);
    }
    if (refusals.empty())
        refuse_overlaps(plans, true, refusals);
    return refusals;
}

// A random token of this run, in hexadecimal, and a space.
static std::string run_token()
{
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    char token[2 * sizeof bytes + 1] = "";
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(token + 2 * i, 3, "%02x", bytes[i]);
    return std::string(token) + " ";
}

// Takes every DEST_DIR (in place, holds and locks every SOURCE_DIR), or
// none: those taken before one is refused are given back.  The refusal, or
// empty.
static std::string take_all(std::vector<folder_plan> &plans)
{
    const std::string token = run_token();
    std::vector<dest_folder *> dests;
    std::vector<const folder_listing *> listings;
    std::string why;
    for (std::size_t i = 0; i < plans.size() && why.empty(); ++i) {
        folder_plan &plan = plans[i];
        plan.taken.token = token + std::to_string(i);
        // open_dest takes back its own.
        why = plan.in_place ? take_in_place(plan.place, plan.resolved, plan.given, plan.listing)
                            : open_dest(plan.taken, plan.listing);
        if (why.empty() && !plan.in_place) {
            dests.push_back(&plan.taken);
            listings.push_back(&plan.listing);
        }
    }
    if (why.empty() && !dests.empty())
        why = check_open(dests, listings);
    for (folder_plan &plan : plans)
        if (plan.in_place && !why.empty())
            give_back(plan.place);
    for (dest_folder *dest : dests)
        why.empty() ? release_made(*dest) : undo_dest(*dest);
    return why;
}

// The line before each folder's report, where the run has more than one
// (shown_dest is empty in place).
static std::string heading(const std::vector<folder_plan> &plans, std::size_t i)
{
    return plans.size() < 2 ? std::string()
                            : folder_heading(i + 1, plans.size(), shown_path(plans[i].given),
                                             shown_path(plans[i].shown_dest));
}

static int run_folders(const folder_options &options)
{
    if (options.in_place && !options.dest.empty())
        return refuse("--in-place replaces the files where they are: it takes no -o DEST_DIR");
    const run_clock::time_point start = run_clock::now();
    std::vector<folder_plan> plans;
    const std::vector<std::string> refusals = plan_run(options, plans);
    for (const std::string &why : refusals)
        refuse(why);
    if (!refusals.empty())
        return status_not_started;
    int status = status_converted;
    if (options.list_only) {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            write_output(heading(plans, i));
            status = std::max(status, list_only(plans[i]));
        }
        return status;
    }
    // From here a stop ends the run after the files in hand, with its
    // report, and a file size limit fails a write, not the run.
    catch_stops();
    if (options.keep_times)
        keep_access_times();
    const std::string why = take_all(plans);
    if (!why.empty())
        return refuse(why);
    run_totals all;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        write_output(heading(plans, i));
        const run_totals totals = convert_all(plans[i], options.workers);
        options.in_place ? give_back(plans[i].place) : close_dest(plans[i].taken);
        write_output(summary_lines(totals, "", options.in_place));
        add_totals(all, totals);
    }
    all.seconds = seconds_since(start);
    if (plans.size() > 1)
        write_output(summary_lines(all, "total: ", options.in_place));
    end_if_stopped();
    return all.files[file_failed] || all.files[file_left] || all.kept ? status_failed : status_converted;
}

int program_main(int argc, native_char *argv[])
{
    // Started from Explorer (a double click, or folders dropped on it), the
    // program has a console of its own, which closes when it ends.
    const bool own_console = console_is_own();
    folder_options options;
    program_arguments arguments;
    read_arguments(argc, argv, arguments);
    int status = parse_options(static_cast<int>(arguments.argv.size()), arguments.argv.data(), options);
    if (status < 0 && options.folders.empty()) {
        if (own_console)
            write_output("kestrove-folder: drop folders on this program to convert them\n");
        write_output(usage_line);
        status = status_not_started;
    } else if (status < 0) {
        status = run_folders(options);
    }
    // A report that could not be written (a full disk, a closed pipe) is a
    // failure: what the run did is known to no one but standard error.
    if (std::ferror(stdout)) {
        std::fputs("kestrove-folder: the report could not be written to standard output\n", stderr);
        status = std::max(status, static_cast<int>(status_failed));
    }
    // Before the console the program owns closes, it waits for a line
    // (Enter pressed) or the end of standard input.
    if (person_at_console()) {
        write_output("Press Enter to close this window.\n");
        for (int c = 0; c != '\n' && c != EOF;)
            c = std::getchar();
    }
    return status;
}
