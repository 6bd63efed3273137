// How kestrove-folder replaces files where they live.
#include "inplace.hpp"

#include "hooks.hpp"
#include "report.hpp"
#include "tree.hpp"
#include "write.hpp"

#include "../platform/keep.hpp"
#include "../run.hpp"

#include "../../smf/results.hpp"

#include <atomic>
#include <mutex>

namespace fs = std::filesystem;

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
        say_no_lock(shown);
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

// Each step below returns true to go on, or ends the file through one of
// these, which return false: left (by_folder: with every file of its
// folder), failed with its code, or unchanged.
static bool left(replacement &r, folder_file &file, const std::string &why, bool by_folder = false)
{
    drop(r);
    file.state = file_left;
    file.why = why;
    file.by_folder = by_folder;
    return false;
}

static bool failed(replacement &r, folder_file &file, int code)
{
    drop(r);
    file.code = code;
    file.state = file_failed;
    return false;
}

// The file's held folder, in r.folder.
static bool reach_folder(in_place_folder &place, replacement &r, folder_file &file)
{
    const fs::path relative = file.relative.parent_path();
    const tree_folder &folder = ready_folder(place.tree, relative);
    if (relative.empty() && !place.root_takes_renames)
        return left(r, file, std::string("it ") + append_only_why, true);
    if (!folder.why.empty())
        return left(r, file, folder_why(folder), true);
    r.folder = &folder.held;
    return true;
}

// What the file is, whether it may be replaced, and it open.
static bool open_original(replacement &r, folder_file &file)
{
    file_state named;
    entry_type type = entry_in(*r.folder, r.name, named);
    test_hook("opening", file.name);
    r.input = type == entry_file ? open_in(*r.folder, r.name) : no_file;
    // A link put in the file's place since is not followed either: the open
    // fails, and the name shows the link.
    if (r.input == no_file && type == entry_file)
        type = entry_in(*r.folder, r.name, named);
    if (type == entry_link)
        return left(r, file, "a link: never followed, never replaced");
    if (type == entry_file && named.names > 1)
        return left(r, file, "a file of more than one name: replacing it would part them");
    if (type == entry_file && named.read_only)
        return left(r, file, "a read-only file");
    if (r.input == no_file || !state_of(r.input, r.read))
        return failed(r, file, report(result_open_input, "failed to open input file"));
    if (!(r.read.id == named.id) || r.read.names != 1)
        return left(r, file, "it changed while it was opened");
    return true;
}

// Files up to this size are measured in a scratch file first, in memory
// on Linux; a larger one is converted into its temporary at once.
constexpr std::uintmax_t most_measured = 64 * 1024 * 1024;

// Converts the open file (through a descriptor of its own: the input stays
// open for the checks after) into output, which this closes; then tells
// whether that is worth writing: not where nothing is gained (unchanged) or
// bytes would be lost (left).
static bool convert_into(replacement &r, folder_file &file, platform_file output)
{
    platform_file measure;
    std::streamoff read = 0;
    const int code = convert_kept(another_descriptor(r.input), output, measure, r.converted, &read);
    close_file(measure);
    if (code < 0)
        return failed(r, file, code);
    if (r.converted == static_cast<std::uintmax_t>(read)) {
        drop(r);
        file.state = file_unchanged;
        return false;
    }
    if (read < 0 || static_cast<std::uintmax_t>(read) != r.read.size)
        return left(r, file,
                    "bytes after its last announced track, which kestrove does not copy, would be lost");
    return true;
}

// The temporary beside the file, in output and r.output.
static bool make_temporary(in_place_folder &place, replacement &r, folder_file &file, platform_file &output)
{
    file_id id;
    output = create_temporary(*r.folder, r.name, r.temporary, id);
    if (output != no_file) {
        r.output = another_descriptor(output);
        test_hook("temporary", file.name);
        return true;
    }
    if (last_failure() != failure_denied) {
        error_text("cannot make a temporary file beside it: " + last_error_text());
        return failed(r, file, report(result_open_output, "failed to open output file"));
    }
    std::string why; // the folder's, unless another of its files told first
    {
        const std::lock_guard<std::mutex> hold(*place.tree.lock);
        tree_folder &folder = place.tree.folders[file.relative.parent_path()];
        if (folder.why.empty()) {
            folder.why = "cannot be written by this run: " + last_error_text();
            folder.why_at = file.relative.parent_path();
        }
        why = folder_why(folder);
    }
    return left(r, file, why, true);
}

// Converts the open file, then, only if that gains, writes the conversion
// into its temporary: a file up to most_measured through a scratch file
// that no folder shows, so that one with nothing to gain changes nothing,
// not even its folder's times, and is read once.
static bool convert(in_place_folder &place, replacement &r, folder_file &file)
{
    const platform_file scratch = r.read.size <= most_measured ? scratch_file() : no_file;
    platform_file output = no_file;
    bool on = (scratch == no_file || convert_into(r, file, another_descriptor(scratch))) &&
              make_temporary(place, r, file, output);
    if (on && scratch == no_file)
        return convert_into(r, file, output);
    if (on) {
        const bool copied = copy_start(scratch, output, r.converted);
        const std::string why = last_error_text();
        const bool closed = close_file(output);
        if (!copied || !closed)
            error_text((copied ? "failed to close the output file: " + last_error_text()
                               : "the output file cannot be written: " + why));
        on = copied ? closed || failed(r, file, report(result_close_output, "failed to close output file"))
                    : failed(r, file, report(result_write, "failed to write the output file"));
    }
    close_file(scratch);
    return on;
}

// Gives the temporary what the file keeps beyond its bytes, and with
// flush_each flushes it.
static bool keep(bool keep_times, bool flush_each, replacement &r, folder_file &file)
{
    const keep_result kept_as = keep_metadata(*r.folder, r.input, r.name, r.output, r.temporary);
    if (kept_as == keep_owner_failed)
        return left(r, file, "its owner, group or ACL cannot be given back: " + last_error_text());
    if (kept_as == keep_attributes_failed)
        return left(r, file, "its extended attributes cannot be given back: " + last_error_text());
    if (kept_as == keep_not_kept)
        return left(r, file,
                    "the file system took its owner, group, mode or attributes without keeping them");
    if ((keep_times && !give_times(r.output, r.read.times)) || !give_creation_time(r.output, r.input))
        return left(r, file, "its times cannot be given back: " + last_error_text());
    return !flush_each || flush_file(r.output) || failed(r, file, not_on_disk(last_error_text()));
}

// True if state shows the file as read: its identity, one name, its size,
// modification time and mode, and, before the exchange (which moves it),
// its change time, which a write, a chmod, a chown and a new name move.
static bool as_read(const file_state &state, const replacement &r, bool exchanged)
{
    return state.id == r.read.id && state.names == 1 && state.size == r.read.size &&
           state.times.modified == r.read.times.modified && state.permissions == r.read.permissions &&
           (exchanged || state.changed == r.read.changed);
}

// Before the exchange: the file as read, through its held descriptor, and
// still under its name.
static bool unchanged_since_read(const replacement &r)
{
    file_state now, named;
    return state_of(r.input, now) && as_read(now, r, false) &&
           entry_in(*r.folder, r.name, named) == entry_file && named.id == r.read.id;
}

// Checks the file once more and puts the temporary in its place: exchanged
// with it and what came out checked, then removed; or, where the file
// system has no exchange, renamed over it.  Its folder is flushed with the
// batch's.
static bool place_over(replacement &r, folder_file &file)
{
    test_hook("placing", file.name);
    if (stop_signal)
        return left(r, file, "the run was stopped");
    if (!unchanged_since_read(r))
        return left(r, file, "it changed while it was converted");
    // Windows replaces no file that is open, and renames none that is open
    // without sharing its deletion.
    const bool closed = close_file(r.output);
    close_file(r.input);
    r.output = r.input = no_file;
    if (!closed) {
        error_text("failed to close the output file: " + last_error_text());
        return failed(r, file, report(result_close_output, "failed to close output file"));
    }
    const exchange_result swapped = exchange_in(*r.folder, r.temporary, r.name);
    if (swapped == exchange_unsupported && replace_in(*r.folder, r.temporary, r.name)) {
        r.temporary.clear();
    } else if (swapped != exchanged) {
        error_text("failed to rename the output file over it: " + last_error_text());
        return failed(r, file, report(result_open_output, "failed to open output file"));
    } else {
        test_hook("exchanged", file.name);
        // What came out must be the file that was read.
        file_state out;
        if (entry_in(*r.folder, r.temporary, out) != entry_file || !as_read(out, r, true)) {
            if (exchange_in(*r.folder, r.temporary, r.name) == exchanged)
                return left(r, file, "it changed while it was converted");
            // Neither name may go: what came out may hold bytes found
            // nowhere else.
            error_text("it changed while it was converted, and could not be put back: what was there is " +
                       shown_path(r.temporary) + ": " + last_error_text());
            r.temporary.clear();
            return failed(r, file, report(result_open_output, "failed to open output file"));
        }
        remove_in(*r.folder, r.temporary);
        r.temporary.clear();
    }
    test_hook("replaced", file.name);
    return true;
}

void prepare_file(in_place_folder &place, bool keep_times, folder_file &file)
{
    replacement r;
    r.name = file.relative.filename();
    if (reach_folder(place, r, file) && open_original(r, file) && convert(place, r, file) &&
        keep(keep_times, place.tree.flush_each, r, file)) {
        file.state = file_pending;
        const std::lock_guard<std::mutex> hold(*place.hand_lock);
        place.in_hand[file.number] = r;
    }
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
    if (flush_error.empty() ? place_over(r, file) : failed(r, file, not_on_disk(flush_error))) {
        file.state = file_converted;
        file.converted_size = r.converted;
    }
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
