// How kestrove-folder replaces files where they live; what it does is in
// inplace.hpp.
#include "inplace.hpp"

#include "hooks.hpp"
#include "report.hpp"
#include "tree.hpp"
#include "write.hpp"

#include "../platform/keep.hpp"
#include "../run.hpp"

#include "../../smf/results.hpp"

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

enum step_outcome { step_on, step_replaced, step_unchanged, step_left, step_failed };

// What became of one file at a step: step_on to go on.
struct file_outcome {
    step_outcome kind = step_on;
    std::string why;        // left: the reason
    bool by_folder = false; // left with every file of its folder
};

static std::atomic<int> stop_signal{0};

static void on_stop(int signal)
{
    stop_signal = signal;
}

// Holds and locks the folder, then looks for another run on it, on a
// folder that holds it or on one of its walk.  The lock is taken first,
// so that of two runs that start together on a folder and one inside it,
// one at least sees the other.
std::string take_in_place(in_place_folder &place, const fs::path &resolved, const fs::path &given,
                          const folder_listing &listing)
{
    const std::string shown = shown_path(given);
    held_folder &root = place.tree.folders[fs::path()].held;
    place.tree.folders[fs::path()].reached = true;
    if (hold_folder(resolved, root) != reached)
        return refusal(refused_unopened, shown, last_error_text());
    const folder_lock_result locked = lock_folder(root, place.lock);
    if (locked == folder_lock_held)
        return refusal(refused_in_use, shown);
    place.locked = locked == folder_locked;
    place.root_takes_renames = takes_renames(root);
    const fs::path above = held_by_another_run(resolved.parent_path());
    if (!above.empty())
        return refusal(refused_inside_held, shown, shown_path(above));
    const fs::path below = held_below(root, listing);
    if (!below.empty())
        return refusal(refused_holds_held, shown, shown_path(below));
    if (!place.locked)
        write_output("kestrove-folder: " + shown +
                     " takes no lock: another run on it at the same time is not stopped,"
                     " and temporary files are left\n");
    return std::string();
}

void give_back(in_place_folder &place)
{
    release_tree(place.tree);
    release_lock(place.lock);
}

void plan_in_place(in_place_folder &place, const folder_listing &)
{
    if (place.locked) {
        place.tree.clean = place.tree.in_place = true;
        // The lines of the conversions that judge leftovers are not the run's.
        error_log quiet;
        log_errors_to(&quiet);
        clean_folder(place.tree.folders[fs::path()].held, true, place.tree.kept);
        log_errors_to(nullptr);
    }
}

// Why a folder's files are left, naming the folder that why is of.
static std::string folder_why(const tree_folder &folder)
{
    return (folder.why_at.empty() ? std::string("it") : shown_path(folder.why_at)) + " " + folder.why;
}

// The held folder of the file, or null with the reason in
// outcome; thread-safe.
static const held_folder *folder_of(in_place_folder &place, const folder_file &file,
                                    file_outcome &outcome)
{
    const fs::path relative = file.relative.parent_path();
    const tree_folder &folder = ready_folder(place.tree, relative);
    if (relative.empty() && !place.root_takes_renames)
        outcome = file_outcome{step_left, std::string("it ") + append_only_why, true};
    else if (folder.why.empty())
        return &folder.held;
    else
        outcome = file_outcome{step_left, folder_why(folder), true};
    return nullptr;
}

// Marks the file's folder as one the run cannot write, unless another file
// of it did first; the outcome of the file either way.
static void folder_denied(in_place_folder &place, const folder_file &file, file_outcome &outcome)
{
    const std::lock_guard<std::mutex> hold(*place.tree.lock);
    tree_folder &folder = place.tree.folders[file.relative.parent_path()];
    if (folder.why.empty()) {
        folder.why = "cannot be written by this run: " + last_error_text();
        folder.why_at = file.relative.parent_path();
    }
    outcome = file_outcome{step_left, folder_why(folder), true};
}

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
    return file_outcome{step_left, why, false};
}

static file_outcome failed(replacement &r, folder_file &file, int code)
{
    drop(r);
    file.code = code;
    return file_outcome{step_failed, std::string(), false};
}

// The temporary's flush failed, for the reason given.
static file_outcome not_on_disk(replacement &r, folder_file &file, const std::string &why)
{
    error_text("failed to write the output file to disk: " + why);
    return failed(r, file, report(result_close_output, "failed to close output file"));
}

// The steps up to an open file: what it is and whether it may be
// replaced.  step_on to go on.
static file_outcome open_original(replacement &r, folder_file &file)
{
    file_state named;
    const entry_type type = entry_in(*r.folder, r.name, named);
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

// Files up to this size are measured in a scratch file first, in memory
// on Linux; a larger one is converted into its temporary at once.
constexpr std::uintmax_t most_measured = 64 * 1024 * 1024;

// Whether the conversion, of converted bytes from read bytes of the file,
// is worth writing: step_on, or unchanged (nothing to gain) or left.
static file_outcome worth_writing(replacement &r, std::uintmax_t converted, std::streamoff read)
{
    r.converted = converted;
    if (converted == static_cast<std::uintmax_t>(read)) {
        drop(r);
        return file_outcome{step_unchanged, std::string(), false};
    }
    if (read < 0 || static_cast<std::uintmax_t>(read) != r.read.size)
        return left(r, "bytes after its last announced track, which kestrove does not copy, would be lost");
    return file_outcome{};
}

// Converts the open file (through a descriptor of its own: the input stays
// open for the checks after) into output, which the run closes; step_on,
// converted and read filled in, or how the file ends.
static file_outcome convert_into(replacement &r, folder_file &file, platform_file output,
                                 std::uintmax_t &converted, std::streamoff &read)
{
    const platform_file measure = another_descriptor(output);
    int code = run_open_files(measure == no_file ? no_file : another_descriptor(r.input), output, &read);
    file_state written{};
    if (code == result_ok && !state_of(measure, written))
        code = report(result_close_output, "failed to close output file");
    close_file(measure);
    if (code < 0)
        return failed(r, file, code);
    converted = written.size;
    return file_outcome{};
}

// Makes the temporary beside the file; step_on, or how the file ends (its
// folder cannot be written, say).
static file_outcome make_temporary(in_place_folder &place, replacement &r, folder_file &file,
                                   platform_file &output)
{
    file_id id;
    output = create_temporary(*r.folder, r.name, r.temporary, id);
    if (output != no_file) {
        test_hook("temporary", file.name);
        return file_outcome{};
    }
    if (last_failure() != failure_denied) {
        error_text("cannot make a temporary file beside it: " + last_error_text());
        return failed(r, file, report(result_open_output, "failed to open output file"));
    }
    file_outcome outcome;
    folder_denied(place, file, outcome);
    drop(r);
    return outcome;
}

// Converts the open file, then, only if that gains, writes the conversion
// into a new temporary beside it.  A file up to most_measured is converted
// into a scratch file that no folder shows, so that a file with nothing to
// gain changes nothing, not even its folder's times, and is read once.
static file_outcome convert(in_place_folder &place, replacement &r, folder_file &file)
{
    const platform_file scratch = r.read.size <= most_measured ? scratch_file() : no_file;
    std::uintmax_t converted = 0;
    std::streamoff read = 0;
    file_outcome outcome;
    if (scratch != no_file &&
        ((outcome = convert_into(r, file, another_descriptor(scratch), converted, read)).kind != step_on ||
         (outcome = worth_writing(r, converted, read)).kind != step_on)) {
        close_file(scratch);
        return outcome;
    }
    platform_file output;
    if ((outcome = make_temporary(place, r, file, output)).kind != step_on) {
        close_file(scratch);
        return outcome;
    }
    r.output = another_descriptor(output);
    if (scratch == no_file)
        return (outcome = convert_into(r, file, output, converted, read)).kind != step_on
                   ? outcome : worth_writing(r, converted, read);
    const bool copied = copy_start(scratch, output, converted);
    if (!copied)
        error_text("the output file cannot be written: " + last_error_text());
    const bool closed = close_file(output);
    if (copied && !closed)
        error_text("failed to close the output file: " + last_error_text());
    close_file(scratch);
    if (!copied)
        return failed(r, file, report(result_write, "failed to write the output file"));
    if (!closed)
        return failed(r, file, report(result_close_output, "failed to close output file"));
    return file_outcome{};
}

// Gives the temporary what the file keeps beyond its bytes, and with
// flush_each flushes it.
static file_outcome keep(bool keep_times, bool flush_each, replacement &r, folder_file &file)
{
    const keep_result kept_as = keep_metadata(*r.folder, r.input, r.name, r.output, r.temporary);
    if (kept_as == keep_owner_failed)
        return left(r, "its owner, group or ACL cannot be given back: " + last_error_text());
    if (kept_as == keep_attributes_failed)
        return left(r, "its extended attributes cannot be given back: " + last_error_text());
    if (kept_as == keep_not_kept)
        return left(r, "the file system took its owner, group, mode or attributes without keeping them");
    if ((keep_times && !give_times(r.output, r.read.times)) ||
        !give_creation_time(r.output, r.input))
        return left(r, "its times cannot be given back: " + last_error_text());
    if (flush_each && !flush_file(r.output))
        return not_on_disk(r, file, last_error_text());
    return file_outcome{};
}

// True if the file, as its held descriptor shows it, is still the one
// read: of one name, its size, modification and change times as they were
// (a write, a chmod, a chown and a new name each move the change time),
// and still under its name.
static bool unchanged_since_read(const replacement &r)
{
    file_state now, named;
    return state_of(r.input, now) && now.names == 1 && now.size == r.read.size &&
           now.times.modified == r.read.times.modified && now.changed == r.read.changed &&
           entry_in(*r.folder, r.name, named) == entry_file && named.id == r.read.id;
}

// After an exchange: true if what came out under the temporary's name is
// the file that was read, of one name, its size, modification time and
// mode as they were.  (The exchange itself moved its change time.)
static bool read_file_came_out(const replacement &r)
{
    file_state out;
    return entry_in(*r.folder, r.temporary, out) == entry_file && out.id == r.read.id && out.names == 1 &&
           out.size == r.read.size && out.times.modified == r.read.times.modified &&
           out.permissions == r.read.permissions;
}

// Puts the temporary in the file's place: exchanged with it and the file
// that came out checked, then removed; or, where the file system has no
// exchange, renamed over it.  step_on, or how the file ends.
static file_outcome put_in_place(replacement &r, folder_file &file)
{
    const exchange_result swapped = exchange_in(*r.folder, r.temporary, r.name);
    if (swapped == exchange_unsupported && replace_in(*r.folder, r.temporary, r.name)) {
        r.temporary.clear();
        return file_outcome{};
    }
    if (swapped != exchanged) {
        error_text("failed to rename the output file over it: " + last_error_text());
        return failed(r, file, report(result_open_output, "failed to open output file"));
    }
    test_hook("exchanged", file.name);
    if (read_file_came_out(r)) {
        remove_in(*r.folder, r.temporary);
        r.temporary.clear();
        return file_outcome{};
    }
    if (exchange_in(*r.folder, r.temporary, r.name) == exchanged)
        return left(r, "it changed while it was converted");
    // Neither name may go: the file that came out may hold bytes found
    // nowhere else.
    error_text("it changed while it was converted, and could not be put back: what was there is " +
               shown_path(r.temporary) + ": " + last_error_text());
    r.temporary.clear();
    return failed(r, file, report(result_open_output, "failed to open output file"));
}

// Checks the file once more and puts the temporary in its place; its
// folder is flushed with the batch's.
static file_outcome place_over(replacement &r, folder_file &file)
{
    test_hook("placing", file.name);
    if (stop_signal)
        return left(r, "the run was stopped");
    if (!unchanged_since_read(r))
        return left(r, "it changed while it was converted");
    // Windows replaces no file that is open, and renames none that is open
    // without sharing its deletion.
    const bool closed = close_file(r.output);
    close_file(r.input);
    r.output = r.input = no_file;
    if (!closed) {
        error_text("failed to close the output file: " + last_error_text());
        return failed(r, file, report(result_close_output, "failed to close output file"));
    }
    const file_outcome placed = put_in_place(r, file);
    if (placed.kind != step_on)
        return placed;
    test_hook("replaced", file.name);
    drop(r);
    file.converted_size = r.converted;
    return file_outcome{step_replaced, std::string(), false};
}

static void record(folder_file &file, const file_outcome &outcome)
{
    static const file_state_kind kinds[] = {file_pending, file_converted, file_unchanged, file_left,
                                            file_failed};
    file.state = kinds[outcome.kind];
    file.why = outcome.why;
    file.by_folder = outcome.by_folder;
}

void prepare_file(in_place_folder &place, bool keep_times, folder_file &file)
{
    file_outcome outcome;
    replacement r;
    r.folder = folder_of(place, file, outcome);
    r.name = file.relative.filename();
    if (r.folder && (outcome = open_original(r, file)).kind == step_on &&
        (outcome = convert(place, r, file)).kind == step_on &&
        (outcome = keep(keep_times, place.tree.flush_each, r, file)).kind == step_on) {
        const std::lock_guard<std::mutex> hold(*place.hand_lock);
        place.in_hand[file.number] = r;
    }
    record(file, outcome);
}

platform_file temporary_in_hand(in_place_folder &place, const folder_file &file)
{
    const std::lock_guard<std::mutex> hold(*place.hand_lock);
    const auto r = place.in_hand.find(file.number);
    return r == place.in_hand.end() ? no_file : r->second.output;
}

void place_file(in_place_folder &place, folder_file &file, const std::string &flush_error)
{
    replacement r;
    {
        const std::lock_guard<std::mutex> hold(*place.hand_lock);
        const auto in_hand = place.in_hand.find(file.number);
        if (in_hand == place.in_hand.end())
            return;
        r = in_hand->second;
        place.in_hand.erase(in_hand);
    }
    record(file, flush_error.empty() ? place_over(r, file) : not_on_disk(r, file, flush_error));
}

void catch_stops()
{
    catch_stop_signals(on_stop);
}

bool stopped()
{
    return stop_signal != 0;
}

void end_if_stopped()
{
    if (stop_signal)
        end_by_signal(stop_signal);
}
