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

void plan_in_place(in_place_folder &place, const folder_listing &listing)
{
    if (place.locked) {
        place.tree.clean = place.tree.in_place = true;
        // The lines of the conversions that judge leftovers are not the run's.
        error_log quiet;
        log_errors_to(&quiet);
        clean_folder(place.tree.folders[fs::path()].held, true, place.tree.kept);
        log_errors_to(nullptr);
    }
    plan_tree(place.tree, listing);
}

// Why a folder's files are left, naming the folder that why is of.
static std::string folder_why(const tree_folder &folder)
{
    return (folder.why_at.empty() ? std::string("it") : shown_path(folder.why_at)) + " " + folder.why;
}

// The held folder of file number index, or null with the reason in
// outcome; thread-safe.
static const held_folder *folder_of(in_place_folder &place, const folder_listing &listing,
                                    std::size_t index, file_outcome &outcome)
{
    const fs::path relative = listing.files[index].relative.parent_path();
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
static void folder_denied(in_place_folder &place, const folder_listing &listing, std::size_t index,
                          file_outcome &outcome)
{
    const std::lock_guard<std::mutex> hold(*place.tree.lock);
    tree_folder &folder = place.tree.folders[listing.files[index].relative.parent_path()];
    if (folder.why.empty()) {
        folder.why = "cannot be written by this run: " + last_error_text();
        folder.why_at = listing.files[index].relative.parent_path();
    }
    outcome = file_outcome{step_left, folder_why(folder), true};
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
    return file_outcome{step_left, why, false};
}

static file_outcome failed(replacement &r, folder_file &file, int code)
{
    drop(r);
    file.code = code;
    return file_outcome{step_failed, std::string(), false};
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

// Converts the open file into a new temporary beside it; the input's
// position after the conversion is how many bytes it read.
static file_outcome convert(in_place_folder &place, const folder_listing &listing, std::size_t index,
                            replacement &r, folder_file &file)
{
    file_id id;
    const platform_file output = create_temporary(*r.folder, r.name, r.temporary, id);
    if (output == no_file) {
        if (last_failure() == failure_denied) {
            file_outcome outcome;
            folder_denied(place, listing, index, outcome);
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
    std::streamoff read = 0;
    int code = in.fd() < 0 || r.output == no_file
                   ? report(result_open_output, "failed to open output file")
                   : run(in, out, &read);
    file_state written{};
    if (code == result_ok && !state_of(r.output, written))
        code = report(result_close_output, "failed to close output file");
    if (code < 0)
        return failed(r, file, code);
    r.converted = written.size;
    if (r.converted == static_cast<std::uintmax_t>(read)) {
        drop(r);
        return file_outcome{step_unchanged, std::string(), false};
    }
    if (read < 0 || static_cast<std::uintmax_t>(read) != r.read.size)
        return left(r, "bytes after its last announced track, which kestrove does not copy, would be lost");
    return file_outcome{};
}

// Gives the temporary what the file keeps beyond its bytes, and flushes it.
static file_outcome keep(bool keep_times, replacement &r, folder_file &file)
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
    if (!flush_file(r.output)) {
        error_text("failed to write the output file to disk: " + last_error_text());
        return failed(r, file, report(result_close_output, "failed to close output file"));
    }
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

// Checks the file once more, puts the temporary in its place and flushes
// the folder.
static file_outcome place_over(replacement &r, folder_file &file)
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
    const file_outcome placed = put_in_place(r, file);
    if (placed.kind != step_on)
        return placed;
    test_hook("replaced", file.name);
    const bool flushed = flush_folder(*r.folder);
    drop(r);
    if (!flushed) {
        error_text("the file holds its conversion, but its folder could not be written to disk: " +
                   last_error_text());
        file.code = result_close_output;
        return file_outcome{step_failed, std::string(), false};
    }
    file.converted_size = r.converted;
    return file_outcome{step_replaced, std::string(), false};
}

void replace_file(in_place_folder &place, bool keep_times, folder_listing &listing, std::size_t index)
{
    folder_file &file = listing.files[index];
    file_outcome outcome;
    replacement r;
    r.folder = folder_of(place, listing, index, outcome);
    r.name = file.relative.filename();
    if (r.folder && (outcome = open_original(r, file)).kind == step_on &&
        (outcome = convert(place, listing, index, r, file)).kind == step_on &&
        (outcome = keep(keep_times, r, file)).kind == step_on)
        outcome = place_over(r, file);
    static const file_state_kind kinds[] = {file_pending, file_converted, file_unchanged, file_left,
                                            file_failed};
    file.state = kinds[outcome.kind];
    file.why = outcome.why;
    file.by_folder = outcome.by_folder;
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
