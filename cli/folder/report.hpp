// kestrove-folder: what a run prints, in the man page's format: on
// standard output each failed or left file's lines in path order whatever
// the number of workers, then the summary lines (", not reached N" after a
// stop, so that the counts add up to every file of the tree); on a
// terminal, a progress line on standard error, rewritten in place.  Every
// line but those that hold names fits 79 columns, for up to a million
// files and a terabyte, so that none wraps in an 80-column console.
#pragma once

#include "tree.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

// The relative name as the platform writes it; a name holding a control
// character (U+0001 to U+001F, U+007F) in double quotes with C escapes
// (\n, \t, \r, \\, \", \xHH), as ls --quoting-style=c writes it, so that
// one name is always on one line.
std::string shown_name(const std::string &name);

// A path as the platform writes it, in UTF-8, quoted as shown_name quotes.
std::string shown_path(const std::filesystem::path &path);

// The folder program's refusals of a run as a whole (exit status 2), each
// named once with its text, which follows the folder it is about ("%"
// takes the detail given); those marked 1 end in ": refused, nothing
// written", the others tell what to do instead.
#define KESTROVE_FOLDER_REFUSALS                                                                          \
    X(refused_in_use, " is in use by another kestrove-folder run", 1)                                    \
    X(refused_inside_held, " lies inside %, which another kestrove-folder run holds", 1)                 \
    X(refused_holds_held, " holds %, which another kestrove-folder run holds", 1)                        \
    X(refused_is_source, " is SOURCE_DIR %, lies inside it or holds it", 1)                               \
    X(refused_source_folder, " is a folder of SOURCE_DIR %", 1)                                           \
    X(refused_another_name, " is another name of %", 1)                                                   \
    X(refused_another_dest, " is another name of a DEST_DIR of this run", 1)                              \
    X(refused_marker_not_file, ": its .kestrove-folder is not a plain file", 1)                           \
    X(refused_marker_unmade, ": its .kestrove-folder cannot be made: %", 1)                               \
    X(refused_append_only, " is append-only or immutable: nothing in it can be renamed", 1)               \
    X(refused_chosen_link, " is a link, and kestrove-folder chose that name, not you", 1)                 \
    X(refused_link, " is a link: nothing is written through it", 1)                                       \
    X(refused_foreign, " holds files that kestrove-folder did not make: give a new or empty folder", 0)  \
    X(refused_not_folder, " is not a folder", 0)                                                          \
    X(refused_unopened, " cannot be opened: %", 0)                                                        \
    X(refused_unmade, " cannot be made: %", 0)                                                            \
    X(refused_unreachable, " is on the network share %, which cannot be reached", 0)

enum refusal_kind {
#define X(name, text, nothing_written) name,
    KESTROVE_FOLDER_REFUSALS
#undef X
};

// The line of a refusal without "kestrove-folder: " and its end: who (the
// folder as shown, "DEST_DIR " before it for one), then the text.
std::string refusal(refusal_kind kind, const std::string &who, const std::string &detail = std::string());

// Sends the calling thread's error lines of the folder program's own steps
// to errors from now on (the file in hand), or nowhere when it is null.
// Unlike the conversion's fixed phrases, these lines carry names, and are
// kept whole.
void errors_to(std::string *errors);

// Appends the line "error: TEXT" to the thread's errors.
void error_text(const std::string &text);

// The lines of a file in the report, in path order: a failed one's name
// line and error lines; a left one's "left: NAME" and "  why: ..." (or
// once for its folder, "left, every file in the folder: FOLDER", where
// every file of that folder is left; folders_shown keeps which were).
std::string outcome_lines(const folder_file &file, const std::filesystem::path &given,
                          std::set<std::filesystem::path> &folders_shown);

struct run_totals {
    long files[file_not_reached + 1] = {}; // by state (file_converted: replaced, in place)
    long skipped = 0, kept = 0;            // kept: leftovers of a killed run, each with its lines
    std::uintmax_t bytes_before = 0, bytes_after = 0; // of the converted files
    double seconds = 0;
};

// Counts the file in totals; adds the counts and bytes of more to totals
// (the time aside).
void count_file(run_totals &totals, const folder_file &file);
void add_totals(run_totals &totals, const run_totals &more);

// The two summary lines, each starting with prefix and ending in a line
// feed; in place, the first counts replaced, unchanged and left files too,
// and after a stop, in either mode, ", not reached N" ends it.
std::string summary_lines(const run_totals &totals, const std::string &prefix, bool in_place);

// The line before the report of folder number (from 1) of count; dest
// empty in place.
std::string folder_heading(std::size_t number, std::size_t count, const std::string &source,
                           const std::string &dest);

// The progress line, without a line end: files and bytes done of the
// total, the rate so far and the time left at that rate, "?" until a
// second has passed or a twentieth of the bytes is done.
std::string progress_line(long files_done, long files, std::uintmax_t bytes_done,
                          std::uintmax_t bytes, double seconds);
