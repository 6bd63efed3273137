// How kestrove-folder replaces files where they live; what it does is in
// inplace.hpp.
#include "inplace.hpp"

#include "dest.hpp"
#include "hooks.hpp"
#include "report.hpp"
#include "tree.hpp"
#include "write.hpp"

#include "../platform/keep.hpp"
#include "../run.hpp"

#include "../../smf/chunks.hpp"
#include "../../smf/results.hpp"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using run_clock = std::chrono::steady_clock;

enum outcome { outcome_none, outcome_replaced, outcome_unchanged, outcome_left, outcome_failed };

// What became of one file, beside its folder_file record.
struct file_outcome {
    outcome kind = outcome_none;
    std::string why;       // left: the reason
    bool by_folder = false; // left with every file of its folder
};

// A folder of the walk, reached from the one above it while its files are
// in hand.
struct walk_folder {
    held_folder held;
    bool reached = false;
    std::string why;        // not empty: every file in it is left, for this reason
    std::size_t remaining = 0; // files at or below it not yet done
};

struct in_place_plan {
    fs::path given;
    fs::path resolved;
    folder_listing listing;
    std::vector<file_id> walk_ids; // SOURCE_DIR and every folder of its walk
    held_folder root;
    folder_lock lock;
    bool locked = false;
    std::unique_ptr<std::mutex> mutex{new std::mutex}; // over folders
    std::map<fs::path, walk_folder> folders;
    std::vector<file_outcome> outcomes;
};

static std::atomic<int> stop_signal{0};

static void on_stop(int signal)
{
    stop_signal = signal;
}

static int refuse(const std::string &why)
{
    write_output("kestrove-folder: " + why + "\n");
    return 2;
}

// True if a DEST_DIR-mode run holds the marker in the held folder.
static bool dest_run_holds(const held_folder &folder)
{
    const platform_file marker = open_in(folder, dest_marker_name);
    const bool held = marker != no_file && locked_by_another(marker);
    close_file(marker);
    return held;
}

// True if any run holds the folder at path (followed as given).
static bool run_holds(const fs::path &path)
{
    held_folder folder;
    if (hold_folder(path, folder) != reached)
        return false;
    const bool held = folder_locked_by_another(folder) || dest_run_holds(folder);
    release_folder(folder);
    return held;
}

// The first of path and the folders that hold it that another run holds,
// or empty.
static fs::path holder_of(fs::path path)
{
    for (;; path = path.parent_path()) {
        if (run_holds(path))
            return path;
        if (path.parent_path().empty() || path.parent_path() == path)
            return fs::path();
    }
}

std::string held_in_place(const fs::path &path, const std::string &shown)
{
    std::error_code error;
    fs::path existing = fs::absolute(path, error);
    while (!existing.empty() && !fs::is_directory(existing, error) && existing.parent_path() != existing)
        existing = existing.parent_path();
    for (fs::path folder = existing;; folder = folder.parent_path()) {
        held_folder held;
        const bool locked = hold_folder(folder, held) == reached && folder_locked_by_another(held);
        release_folder(held);
        if (locked)
            return "DEST_DIR " + shown + (folder == existing && existing == fs::absolute(path, error)
                                              ? std::string(" is")
                                              : " lies inside " + shown_path(folder) + ", which is") +
                   " in use by a kestrove-folder --in-place run: refused, nothing written";
        if (folder.parent_path().empty() || folder.parent_path() == folder)
            return std::string();
    }
}

// The folder and its walk: resolved, listed, its folders' identities.
static std::string plan_folder(const fs::path &given, in_place_plan &plan)
{
    plan.given = given;
    plan.resolved = resolve_folder(given);
    if (plan.resolved.empty())
        return shown_path(given) + " is not a folder";
    if (list_folder(plan.resolved, plan.listing) < 0)
        return "cannot list " + shown_path(given);
    file_id id;
    if (folder_identity(plan.resolved, id))
        plan.walk_ids.push_back(id);
    for (const fs::path &folder : plan.listing.folders)
        if (folder_identity(plan.resolved / folder, id))
            plan.walk_ids.push_back(id);
    std::sort(plan.walk_ids.begin(), plan.walk_ids.end());
    return std::string();
}

// True if b's SOURCE_DIR is a's, lies inside it or holds it, by path, or
// one of a's walk by identity (a bind mount).
static bool overlap(const in_place_plan &a, const in_place_plan &b)
{
    if (folders_meet(a.resolved, b.resolved))
        return true;
    file_id id;
    return folder_identity(b.resolved, id) &&
           std::binary_search(a.walk_ids.begin(), a.walk_ids.end(), id);
}

// Every folder of the run, checked before anything is written; the
// refusals, each a line without its end.
static std::vector<std::string> plan_run(const std::vector<fs::path> &folders,
                                         std::vector<in_place_plan> &plans)
{
    std::vector<std::string> refusals;
    plans.resize(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string why = plan_folder(folders[i], plans[i]);
        if (!why.empty())
            refusals.push_back(why);
    }
    if (!refusals.empty())
        return refusals;
    for (std::size_t i = 0; i < plans.size(); ++i)
        for (std::size_t j = i + 1; j < plans.size(); ++j)
            if (overlap(plans[i], plans[j]) || overlap(plans[j], plans[i]))
                refusals.push_back(shown_path(plans[i].given) + " and " + shown_path(plans[j].given) +
                                   (plans[i].resolved == plans[j].resolved
                                        ? " are the same folder"
                                        : " overlap: one holds the other"));
    return refusals;
}

// Holds and locks the folder, then looks for another run on it, on a
// folder that holds it or on one of its walk.  The lock is taken first,
// so that of two runs that start together on a folder and one inside it,
// one at least sees the other.  The refusal, or "".
static std::string take_folder(in_place_plan &plan)
{
    const std::string shown = shown_path(plan.given);
    if (hold_folder(plan.resolved, plan.root) != reached)
        return shown + " cannot be opened: " + last_error_text();
    const folder_lock_result locked = lock_folder(plan.root, plan.lock);
    if (locked == folder_lock_held || dest_run_holds(plan.root))
        return shown + " is in use by another kestrove-folder run: refused, nothing written";
    plan.locked = locked == folder_locked;
    const fs::path above = holder_of(plan.resolved.parent_path());
    if (!above.empty())
        return shown + " lies inside " + shown_path(above) +
               ", which another kestrove-folder run holds: refused, nothing written";
    for (const fs::path &folder : plan.listing.folders)
        if (run_holds(plan.resolved / folder))
            return shown + " holds " + shown_path(folder) +
                   ", which another kestrove-folder run holds: refused, nothing written";
    if (!plan.locked)
        write_output("kestrove-folder: " + shown +
                     " takes no lock: another run on it at the same time is not stopped,"
                     " and temporary files are left\n");
    return std::string();
}

static void give_back(in_place_plan &plan)
{
    // The root's entry is the root itself, released last.
    for (auto &folder : plan.folders)
        if (!folder.first.empty())
            release_folder(folder.second.held);
    plan.folders.clear();
    release_lock(plan.lock);
    release_folder(plan.root);
}

// Removes what a killed run left in the held folder: temporaries beside a
// name that is there, each a regular file of one name that the run's user
// owns.
static void remove_leftovers(const held_folder &folder)
{
    std::vector<fs::path> names;
    if (!list_names(folder, names))
        return;
    const std::set<fs::path> present(names.begin(), names.end());
    for (const fs::path &name : names) {
        fs::path beside;
        file_state state;
        if (temporary_beside(name, beside) && present.count(beside) &&
            state_in(folder, name, state) == entry_file && state.names == 1 && state.owned)
            remove_in(folder, name);
    }
}

// The folder relative, reached through its parents if it was not.
static walk_folder &reached_folder(in_place_plan &plan, const fs::path &relative)
{
    walk_folder &folder = plan.folders[relative];
    if (folder.reached)
        return folder;
    folder.reached = true;
    reach_result result = reached;
    if (relative.empty()) {
        folder.held = plan.root;
    } else {
        const walk_folder &parent = reached_folder(plan, relative.parent_path());
        folder.why = parent.why;
        if (!folder.why.empty())
            return folder;
        result = hold_child(parent.held, relative.filename(), folder.held);
    }
    if (result == reach_link)
        folder.why = "it is a link now: nothing is written through it";
    else if (result != reached)
        folder.why = "it cannot be opened: " + last_error_text();
    else if (plan.locked)
        remove_leftovers(folder.held);
    test_hook("held", utf8_name(relative));
    return folder;
}

static void plan_folders(in_place_plan &plan)
{
    for (const folder_file &file : plan.listing.files)
        for (fs::path above = file.relative.parent_path();; above = above.parent_path()) {
            ++plan.folders[above].remaining;
            if (above.empty())
                break;
        }
}

// The held folder of file number index, or null with the reason in
// outcome; thread-safe.
static const held_folder *folder_of(in_place_plan &plan, std::size_t index, file_outcome &outcome)
{
    const std::lock_guard<std::mutex> hold(*plan.mutex);
    const walk_folder &folder = reached_folder(plan, plan.listing.files[index].relative.parent_path());
    if (folder.why.empty())
        return &folder.held;
    outcome = file_outcome{outcome_left, folder.why, true};
    return nullptr;
}

// Marks the file's folder as one the run cannot write, unless another file
// of it did first; the outcome of the file either way.
static void folder_denied(in_place_plan &plan, std::size_t index, file_outcome &outcome)
{
    const std::lock_guard<std::mutex> hold(*plan.mutex);
    walk_folder &folder = plan.folders[plan.listing.files[index].relative.parent_path()];
    if (folder.why.empty())
        folder.why = "the run cannot write in it: " + last_error_text();
    outcome = file_outcome{outcome_left, folder.why, true};
}

// Once file number index is done: releases the folders no later file
// needs (the root stays held, with its lock, to the end).
static void pass_file(in_place_plan &plan, std::size_t index)
{
    const std::lock_guard<std::mutex> hold(*plan.mutex);
    for (fs::path relative = plan.listing.files[index].relative.parent_path(); !relative.empty();
         relative = relative.parent_path()) {
        walk_folder &folder = plan.folders[relative];
        if (--folder.remaining == 0)
            release_folder(folder.held);
    }
}

// One file's conversion in hand: the file as read, its temporary.
struct replacement {
    const held_folder *folder;
    fs::path name;
    platform_file input = no_file;
    file_state read{};
    fs::path temporary;
    platform_file output = no_file; // a descriptor of the temporary of its own
    std::uintmax_t converted = 0;
};

// Closes what is open and removes the temporary: on Windows a file that
// is open without sharing its deletion can be neither removed nor renamed.
static void drop(replacement &r)
{
    close_file(r.output);
    close_file(r.input);
    r.output = r.input = no_file;
    if (!r.temporary.empty())
        remove_in(*r.folder, r.temporary);
    r.temporary.clear();
}

static file_outcome left(replacement &r, const std::string &why)
{
    drop(r);
    return file_outcome{outcome_left, why, false};
}

static file_outcome failed(replacement &r, folder_file &file, int code)
{
    drop(r);
    file.code = code;
    return file_outcome{outcome_failed, std::string(), false};
}

// The steps up to an open file: what it is and whether it may be
// replaced.  outcome_none to go on.
static file_outcome open_original(replacement &r, folder_file &file)
{
    file_state named;
    const entry_type type = state_in(*r.folder, r.name, named);
    if (type == entry_link)
        return left(r, "a link: never followed, never replaced");
    if (type == entry_file && named.names > 1)
        return left(r, "a file of more than one name: replacing it would part them");
    if (type == entry_file && named.read_only)
        return left(r, "a read-only file");
    r.input = type == entry_file ? open_in(*r.folder, r.name) : no_file;
    if (r.input == no_file || !state_of(r.input, r.read))
        return failed(r, file, report(result_open_input, "failed to open input file"));
    if (!(r.read.id == named.id) || r.read.names != 1)
        return left(r, "it changed while it was opened");
    return file_outcome{};
}

// Converts the open file into a new temporary beside it; the input's
// position after the conversion is how many bytes it read.
static file_outcome convert(in_place_plan &plan, std::size_t index, replacement &r, folder_file &file)
{
    file_id id;
    const platform_file output = create_temporary(*r.folder, r.name, create_private_in, r.temporary, id);
    if (output == no_file) {
        if (last_failure() == failure_denied) {
            file_outcome outcome;
            folder_denied(plan, index, outcome);
            drop(r);
            return outcome;
        }
        error_text("cannot make a temporary file beside it: " + last_error_text());
        return failed(r, file, report(result_open_output, "failed to open output file"));
    }
    test_hook("temporary", file.name);
    r.output = another_descriptor(output);
    const std::ios_base::openmode binary = std::ios_base::binary;
    // The input stays open through a descriptor of its own, for the checks
    // after the conversion.
    __gnu_cxx::stdio_filebuf<char> in(another_descriptor(r.input), std::ios_base::in | binary,
                                      stream_buffer_size);
    __gnu_cxx::stdio_filebuf<char> out(output, std::ios_base::out | binary, stream_buffer_size);
    int code = in.fd() < 0 || r.output == no_file
                   ? report(result_open_output, "failed to open output file")
                   : convert_file(in, out);
    const std::streamoff read = code < 0 ? 0 : std::streamoff(in.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    const int closed = close_files(in, out);
    code = code < 0 ? code : closed;
    file_state written{};
    if (code == result_ok && !state_of(r.output, written))
        code = report(result_close_output, "failed to close output file");
    if (code < 0)
        return failed(r, file, code);
    r.converted = written.size;
    if (r.converted == static_cast<std::uintmax_t>(read)) {
        drop(r);
        return file_outcome{outcome_unchanged, std::string(), false};
    }
    if (read < 0 || static_cast<std::uintmax_t>(read) != r.read.size)
        return left(r, "bytes after its last announced track, which kestrove does not copy, would be lost");
    return file_outcome{};
}

// Gives the temporary what the file keeps beyond its bytes, and flushes it.
static file_outcome keep(const in_place_options &options, replacement &r, folder_file &file)
{
    const keep_result kept_as = keep_metadata(*r.folder, r.input, r.name, r.output, r.temporary);
    if (kept_as == keep_owner_failed)
        return left(r, "its owner, group or ACL cannot be given back: " + last_error_text());
    if (kept_as == keep_attributes_failed)
        return left(r, "its extended attributes cannot be given back: " + last_error_text());
    if ((options.keep_times && !give_times(r.output, r.read.times)) ||
        !give_creation_time(r.output, r.input))
        return left(r, "its times cannot be given back: " + last_error_text());
    if (!flush_file(r.output)) {
        error_text("failed to write the output file to disk: " + last_error_text());
        return failed(r, file, report(result_close_output, "failed to close output file"));
    }
    return file_outcome{};
}

// True if the file under its name is still the one read, of one name, its
// size and modification time as they were.
static bool unchanged_since_read(const replacement &r)
{
    file_state now, named;
    return state_of(r.input, now) && now.size == r.read.size &&
           now.times.modified == r.read.times.modified &&
           state_in(*r.folder, r.name, named) == entry_file && named.id == r.read.id &&
           named.names == 1 && named.size == r.read.size &&
           named.times.modified == r.read.times.modified;
}

// Renames the temporary over the file and flushes the folder.
static file_outcome place(replacement &r, folder_file &file)
{
    test_hook("placing", file.name);
    if (stop_signal)
        return left(r, "the run was stopped");
    if (!unchanged_since_read(r))
        return left(r, "it changed while it was converted");
    // Windows replaces no file that is open, and renames none that is open
    // without sharing its deletion.
    close_file(r.output);
    close_file(r.input);
    r.output = r.input = no_file;
    if (!replace_in(*r.folder, r.temporary, r.name)) {
        error_text("failed to rename the output file over it: " + last_error_text());
        return failed(r, file, report(result_open_output, "failed to open output file"));
    }
    r.temporary.clear();
    test_hook("replaced", file.name);
    const bool flushed = flush_folder(*r.folder);
    drop(r);
    if (!flushed) {
        error_text("the file holds its conversion, but its folder could not be written to disk: " +
                   last_error_text());
        file.code = result_close_output;
        return file_outcome{outcome_failed, std::string(), false};
    }
    file.converted_size = r.converted;
    return file_outcome{outcome_replaced, std::string(), false};
}

static file_outcome replace_file(in_place_plan &plan, const in_place_options &options, std::size_t index)
{
    folder_file &file = plan.listing.files[index];
    file_outcome outcome;
    replacement r;
    r.folder = folder_of(plan, index, outcome);
    if (!r.folder)
        return outcome;
    r.name = file.relative.filename();
    if ((outcome = open_original(r, file)).kind != outcome_none)
        return outcome;
    if ((outcome = convert(plan, index, r, file)).kind != outcome_none)
        return outcome;
    if ((outcome = keep(options, r, file)).kind != outcome_none)
        return outcome;
    return place(r, file);
}

// A worker: takes the next file until none is left or the run is stopped.
static void work(in_place_plan &plan, const in_place_options &options, std::atomic<std::size_t> &next)
{
    error_log log;
    log_errors_to(&log);
    for (std::size_t i; !stop_signal && (i = next++) < plan.listing.files.size();) {
        folder_file &file = plan.listing.files[i];
        errors_to(&file.errors);
        log.length = 0;
        plan.outcomes[i] = replace_file(plan, options, i);
        if (plan.outcomes[i].kind == outcome_failed)
            file.errors.append(log.text, static_cast<std::size_t>(log.length));
        errors_to(nullptr);
        pass_file(plan, i);
    }
    log_errors_to(nullptr);
}

static void replace_all(in_place_plan &plan, const in_place_options &options)
{
    const std::size_t count = plan.listing.files.size();
    plan.outcomes.assign(count, file_outcome{});
    plan_folders(plan);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 0; i < std::min<std::size_t>(options.workers, count); ++i)
            threads.emplace_back(work, std::ref(plan), std::cref(options), std::ref(next));
    } catch (const std::system_error &) {
        // Fewer threads than asked for: those that started do the work.
        if (threads.empty())
            work(plan, options, next);
    }
    for (std::thread &thread : threads)
        thread.join();
}

struct in_place_totals {
    long replaced = 0, unchanged = 0, left = 0, failed = 0, skipped = 0;
    std::uintmax_t before = 0, after = 0; // of the replaced files
    double seconds = 0;
};

// The report of the files in path order: failures as in the DEST_DIR
// mode, a line for each file left (one for each folder whose files are all
// left), and the counts.
static std::string report_lines(const in_place_plan &plan, in_place_totals &totals)
{
    std::string text;
    std::set<fs::path> folders_shown;
    for (std::size_t i = 0; i < plan.listing.files.size(); ++i) {
        const folder_file &file = plan.listing.files[i];
        const file_outcome &outcome = plan.outcomes[i];
        if (outcome.kind == outcome_replaced) {
            ++totals.replaced;
            totals.before += file.size;
            totals.after += file.converted_size;
        } else if (outcome.kind == outcome_unchanged) {
            ++totals.unchanged;
        } else if (outcome.kind == outcome_failed) {
            ++totals.failed;
            text += failure_lines(file);
        } else if (outcome.kind == outcome_left) {
            ++totals.left;
            const fs::path folder = file.relative.parent_path();
            if (!outcome.by_folder)
                text += "left: " + shown_name(file.name) + "\n  why: " + outcome.why + "\n";
            else if (folders_shown.insert(folder).second)
                text += "left, every file in the folder: " +
                        shown_path(folder.empty() ? plan.given : folder) + "\n  why: " + outcome.why + "\n";
        }
    }
    totals.skipped = plan.listing.skipped;
    return text;
}

static std::string summary(const in_place_totals &totals, const std::string &prefix)
{
    char counts[160];
    std::snprintf(counts, sizeof counts, "replaced %ld, unchanged %ld, left %ld, failed %ld, skipped %ld\n",
                  totals.replaced, totals.unchanged, totals.left, totals.failed, totals.skipped);
    // The bytes line as the DEST_DIR mode words it, over the replaced files.
    const run_totals bytes{totals.replaced, 0, 0, totals.before, totals.after, totals.seconds};
    const std::string lines = summary_lines(bytes, prefix);
    return prefix + counts + lines.substr(lines.find('\n') + 1);
}

static void add(in_place_totals &all, const in_place_totals &more)
{
    all.replaced += more.replaced;
    all.unchanged += more.unchanged;
    all.left += more.left;
    all.failed += more.failed;
    all.skipped += more.skipped;
    all.before += more.before;
    all.after += more.after;
}

static std::string heading(const std::vector<in_place_plan> &plans, std::size_t i)
{
    if (plans.size() < 2)
        return std::string();
    return "folder " + std::to_string(i + 1) + " of " + std::to_string(plans.size()) + ": " +
           shown_path(plans[i].given) + ", in place\n";
}

// -n: each MIDI file the run would consider, and the entries that could
// not be examined.
static int list_only(const in_place_plan &plan)
{
    std::string text;
    long unexamined = 0;
    for (const folder_file &file : plan.listing.files) {
        if (file.examined) {
            text += shown_path(plan.given / file.relative) + "\n";
        } else {
            text += "cannot examine: " + shown_name(file.name) + "\n";
            ++unexamined;
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "would consider %ld, cannot examine %ld, skipped %ld\n",
                  static_cast<long>(plan.listing.files.size()) - unexamined, unexamined,
                  plan.listing.skipped);
    write_output(text + line);
    return unexamined ? 1 : 0;
}

static double seconds_since(run_clock::time_point start)
{
    return std::chrono::duration<double>(run_clock::now() - start).count();
}

int run_in_place(const std::vector<fs::path> &folders, const in_place_options &options)
{
    const run_clock::time_point start = run_clock::now();
    std::vector<in_place_plan> plans;
    const std::vector<std::string> refusals = plan_run(folders, plans);
    for (const std::string &why : refusals)
        refuse(why);
    if (!refusals.empty())
        return 2;
    int status = 0;
    if (options.list_only) {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            write_output(heading(plans, i));
            status = std::max(status, list_only(plans[i]));
        }
        return status;
    }
    for (in_place_plan &plan : plans) {
        const std::string why = take_folder(plan);
        if (!why.empty()) {
            for (in_place_plan &taken : plans)
                give_back(taken);
            return refuse(why);
        }
    }
    catch_stop_signals(on_stop);
    in_place_totals all;
    for (std::size_t i = 0; i < plans.size() && !stop_signal; ++i) {
        write_output(heading(plans, i));
        const run_clock::time_point folder_start = run_clock::now();
        replace_all(plans[i], options);
        give_back(plans[i]);
        in_place_totals totals;
        const std::string lines = report_lines(plans[i], totals);
        totals.seconds = seconds_since(folder_start);
        write_output(lines + summary(totals, ""));
        add(all, totals);
    }
    for (in_place_plan &plan : plans)
        give_back(plan);
    all.seconds = seconds_since(start);
    if (plans.size() > 1)
        write_output(summary(all, "total: "));
    if (stop_signal)
        end_by_signal(stop_signal);
    return all.failed || all.left ? 1 : 0;
}
