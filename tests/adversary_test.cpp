// kestrove-folder against another process that acts while a run works:
// each point of the test build's hooks (cli/folder/hooks.hpp) where a run
// holds, makes, writes, renames or replaces, crossed with each thing an
// adversary may do there.  In every row SOURCE keeps its bytes (in place:
// each file keeps them or is its whole conversion), nothing outside DEST_DIR
// changes (in place: outside SOURCE_DIR), and the files the report counts as
// converted are exactly the whole results found, wherever their folders
// were moved.
//
// The scratch folder: songs (a.mid, sub/b.mid, sub/c.mid), elsewhere (a
// MIDI file and a note, for a link or a mount to lead to), outside.txt;
// in DEST_DIR mode, out holds an earlier run's results of other bytes.  The binary is the
// hooked build of kestrove-folder.
#include "rows.hpp"
#include "songs.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where the hook stops the run, and what the adversary acts on there: the
// folder the run works in, and the file in play in it.
struct point {
    const char *name;
    bool in_place;
    bool refused; // a run of songs and more, refused for more.min's foreign
                  // file after it made songs.min
    bool fresh;   // DEST_DIR out made by the run, not an earlier one's
    const char *at, *detail; // "@" in detail stands for the scratch folder
    const char *folder, *file; // relative to the scratch folder; no file
                               // where the run has none at that point
    const char *into_source;   // a folder of SOURCE for a link to lead to
};

const point points[] = {
    {"dest_dir_made", false, false, true, "made", "@/out", "out", nullptr, "songs/sub"},
    {"dest_folder_made", false, false, true, "made", "sub", "out/sub", nullptr, "songs/sub"},
    {"dest_dir_marking", false, false, false, "marking", "", "out", "out/.kestrove-folder", "songs/sub"},
    {"dest_dir_held", false, false, false, "held", "", "out", "out/sub/b.mid", "songs/sub"},
    {"dest_folder_held", false, false, false, "held", "sub", "out/sub", "out/sub/b.mid", "songs/sub"},
    {"new_dest_folder_held", false, false, true, "held", "sub", "out/sub", nullptr, "songs/sub"},
    {"result_placing", false, false, false, "placing", "sub/b.mid", "out/sub", "out/sub/b.mid", "songs/sub"},
    {"in_place_folder_held", true, false, false, "held", "sub", "songs/sub", "songs/sub/b.mid", "songs"},
    {"in_place_temporary_made", true, false, false, "temporary", "sub/b.mid", "songs/sub", "songs/sub/b.mid", "songs"},
    {"in_place_placing", true, false, false, "placing", "sub/b.mid", "songs/sub", "songs/sub/b.mid", "songs"},
    {"in_place_exchanged", true, false, false, "exchanged", "sub/b.mid", "songs/sub", "songs/sub/b.mid", "songs"},
    {"in_place_replaced", true, false, false, "replaced", "sub/b.mid", "songs/sub", "songs/sub/b.mid", "songs"},
    {"refused_run_undoing", false, true, false, "undoing", "songs.min", "songs.min", "songs.min/.kestrove-folder",
     "songs/sub"},
};

// What the adversary does, as a shell command in the scratch folder with
// FOLDER, FILE and SOURCE standing for the point's names.
enum class needs { nothing, root, fuse };

struct attack {
    const char *name;
    const char *command;
    needs what;
    const char *undo;  // after the run, if anything was mounted
    bool on_file;      // acts on FILE, not FOLDER
    const char *holds; // a shell test that passes after the run, what the
                       // adversary did kept: in place, or on FOLDER
};

const attack attacks[] = {
    {"swap_for_a_link_into_source", "mv FOLDER FOLDER.moved && ln -s \"$PWD/SOURCE\" FOLDER", needs::nothing, "", false, ""},
    {"swap_for_a_link_elsewhere", "mv FOLDER FOLDER.moved && ln -s \"$PWD/elsewhere\" FOLDER", needs::nothing, "", false, ""},
    {"rename_away", "mv FOLDER FOLDER.moved", needs::nothing, "", false, ""},
    // An empty folder of the adversary's own in its place, which no run may remove.
    {"swap_for_a_folder_of_its_own", "mv FOLDER FOLDER.moved && mkdir FOLDER", needs::nothing, "", false,
     "[ -d FOLDER ]"},
    {"hard_link_added", "ln FILE elsewhere/hard.mid", needs::nothing, "", true, ""},
    {"bind_mount_placed",
     "mv FOLDER FOLDER.moved && mkdir FOLDER && mount --bind \"$PWD/elsewhere\" FOLDER", needs::root,
     "umount -l FOLDER", false, ""},
    {"fuse_mirror_placed", "mv FOLDER FOLDER.moved && mkdir FOLDER && bindfs \"$PWD/elsewhere\" FOLDER",
     needs::fuse, "umount -l FOLDER", false, ""},
    {"chmod", "chmod 0400 FILE", needs::nothing, "", true, "[ \"$(stat -c %a FILE)\" = 400 ]"},
    {"chown", "chown 65534 FILE", needs::root, "", true, "[ \"$(stat -c %u FILE)\" = 65534 ]"},
    // The adversary's new bytes are kept in .changed.
    {"editor_save_at_the_name", "cp -p FILE .save && printf MTrk >>.save && mv .save FILE && cp FILE .changed",
     needs::nothing, "", true, ""},
    {"bytes_appended", "printf MTrk >>FILE && cp FILE .changed", needs::nothing, "", true, ""},
    // One byte of the header's division changed, its size and time kept.
    {"contents_changed_size_and_mtime_kept",
     "cp -p FILE .kept && printf '\\001' | dd of=FILE bs=1 seek=13 conv=notrunc 2>/dev/null && "
     "touch -r .kept FILE && cp FILE .changed",
     needs::nothing, "", true, ""},
};

std::string with_names(std::string command, const point &p)
{
    command = std::regex_replace(command, std::regex("FOLDER"), p.folder);
    command = std::regex_replace(command, std::regex("FILE"), p.file ? p.file : "");
    return std::regex_replace(command, std::regex("SOURCE"), p.into_source);
}

bool can(needs what)
{
    if (what == needs::nothing)
        return true;
    if (geteuid() != 0)
        return false;
    return what == needs::root ||
           (file_exists("/dev/fuse") && run_command({"sh", "-c", "command -v bindfs"}, ".").status == 0);
}

const std::map<std::string, std::string> sources = {
    {"a.mid", song}, {"sub/b.mid", chords}, {"sub/c.mid", longer}};

// The files below folder, not through links, their names with ".moved"
// taken out of the folder names (a folder moved away by the adversary is
// still the run's).
std::map<std::string, std::string> files_in(const std::string &folder, const std::string &prefix = "")
{
    std::map<std::string, std::string> found;
    if (fs::is_symlink(folder) || !fs::is_directory(folder))
        return found;
    for (const auto &entry : snapshot(folder)) {
        if (entry.second == "<folder>" || entry.second.rfind("<link to", 0) == 0)
            continue;
        const std::string name = std::regex_replace(prefix + entry.first, std::regex("\\.moved/"), "/");
        found[name] = entry.second;
    }
    return found;
}

// "converted N," or "replaced N," of the summary, or -1.
long counted(const std::vector<std::string> &lines, bool in_place)
{
    const std::regex summary(in_place ? "^replaced ([0-9]+), " : "^converted ([0-9]+), ");
    std::smatch match;
    for (const std::string &line : lines)
        if (std::regex_search(line, match, summary))
            return std::stol(match[1]);
    return -1;
}

void PrintTo(const point &p, std::ostream *os)
{
    *os << p.name;
}

void PrintTo(const attack &a, std::ostream *os)
{
    *os << a.name;
}

class adversary_test : public testing::TestWithParam<std::tuple<point, attack>> {};

TEST_P(adversary_test, source_kept_nothing_outside_changed_and_every_count_true)
{
    const point &p = std::get<0>(GetParam());
    const attack &a = std::get<1>(GetParam());
    if (!can(a.what))
        GTEST_SKIP() << (a.what == needs::root ? "needs root" : "needs root, /dev/fuse and bindfs");
    if (a.on_file && !p.file)
        GTEST_SKIP() << "the run has no file at this point";
    const std::string scratch = make_scratch_dir();
    for (const auto &source : sources)
        put(scratch, "songs/" + source.first, source.second);
    put(scratch, "elsewhere/b.mid", chords);
    put(scratch, "elsewhere/note.txt", "not for writing");
    write_file(scratch + "/outside.txt", "not for writing");
    std::map<std::string, std::string> results;
    for (const auto &source : sources)
        results[source.first] = converted(KESTROVE_BINARY, source.second);
    // In DEST_DIR mode an earlier run's results are in out, of other bytes
    // than SOURCE's now, so that a result of this run can be told.
    const std::string earlier_source = mthd(0, 1) + mtrk("00 C007 00 C007 00 FF2F00");
    const std::string earlier = converted(KESTROVE_BINARY, earlier_source);
    if (!p.in_place && !p.fresh) {
        for (const auto &source : sources)
            put(scratch, "before/" + source.first, earlier_source);
        ASSERT_EQ(run_command({KESTROVE_FOLDER_BINARY, "-o", "out", "before"}, scratch).status, 0);
        fs::remove_all(scratch + "/before");
    }
    if (p.refused) {
        put(scratch, "more/d.mid", song);
        put(scratch, "more.min/notes.txt", "not for writing");
    }
    const std::map<std::string, std::string> elsewhere = snapshot(scratch + "/elsewhere");
    const std::map<std::string, std::string> more =
        p.refused ? snapshot(scratch + "/more") : std::map<std::string, std::string>{};
    const std::map<std::string, std::string> more_min =
        p.refused ? snapshot(scratch + "/more.min") : std::map<std::string, std::string>{};

    setenv("KESTROVE_HOOK_AT", p.at, 1);
    setenv("KESTROVE_HOOK_DETAIL", std::regex_replace(p.detail, std::regex("@"), scratch).c_str(), 1);
    const std::string command = (p.file ? "cp -p " + std::string(p.file) + " .before && " : std::string()) +
                                with_names(a.command, p) + " && touch .attacked";
    setenv("KESTROVE_HOOK_RUN", command.c_str(), 1);
    const std::vector<std::string> args =
        p.refused    ? std::vector<std::string>{"-j", "1", "songs", "more"}
        : p.in_place ? std::vector<std::string>{"--in-place", "-j", "1", "songs"}
                     : std::vector<std::string>{"-j", "1", "-o", "out", "songs"};
    const tool_run run = run_tool(KESTROVE_FOLDER_HOOKS_BINARY, args, scratch);
    unsetenv("KESTROVE_HOOK_AT");
    unsetenv("KESTROVE_HOOK_DETAIL");
    unsetenv("KESTROVE_HOOK_RUN");
    if (*a.undo) {
        run_command({"sh", "-c", with_names(a.undo, p)}, scratch);
    }
    ASSERT_TRUE(file_exists(scratch + "/.attacked"))
        << "the run never reached " << p.at << " " << p.detail << ": " << testing::PrintToString(run.lines);

    // Outside: elsewhere as it was, but for the hard link, which keeps the
    // bytes its file had; outside.txt.
    std::map<std::string, std::string> now = snapshot(scratch + "/elsewhere");
    if (now.count("hard.mid")) {
        EXPECT_EQ(hex_bytes{now["hard.mid"]}, hex_bytes{read_file(scratch + "/.before")})
            << "written through a hard link";
        now.erase("hard.mid");
    }
    EXPECT_EQ(now, elsewhere) << "changed outside";
    EXPECT_EQ(read_file(scratch + "/outside.txt"), "not for writing");
    if (*a.holds && (p.in_place || !a.on_file)) {
        EXPECT_EQ(run_command({"sh", "-c", with_names(a.holds, p)}, scratch).status, 0)
            << "undone: " << a.command;
    }
    if (p.refused) {
        // Refused: SOURCE and the other folder's DEST_DIR as they were.
        EXPECT_EQ(run.status, 2) << testing::PrintToString(run.lines);
        EXPECT_EQ(files_in(scratch + "/songs"), sources) << "SOURCE changed";
        EXPECT_EQ(snapshot(scratch + "/more"), more) << "SOURCE changed";
        EXPECT_EQ(snapshot(scratch + "/more.min"), more_min) << "changed outside";
        return;
    }

    // SOURCE, and what is counted.
    const std::string changed = fs::exists(scratch + "/.changed") ? read_file(scratch + "/.changed") : "";
    const std::map<std::string, std::string> found =
        p.in_place ? files_in(scratch + "/songs")
                   : [&] {
                         std::map<std::string, std::string> all = files_in(scratch + "/out");
                         for (const auto &moved : files_in(scratch + "/out.moved"))
                             all.insert(moved);
                         all.erase(".kestrove-folder");
                         return all;
                     }();
    long whole = 0;
    for (const auto &file : found) {
        const auto source = sources.find(file.first);
        if (source == sources.end())
            continue;
        const bool is_result = file.second == results.at(file.first);
        whole += is_result;
        const bool attacked = !changed.empty() && p.file &&
                              file.first == std::string(p.file).substr(std::string(p.file).find('/') + 1);
        const std::string &old = p.in_place ? source->second : earlier;
        if (p.in_place && attacked) {
            // Left as the adversary made it, or converted as it was then
            // (read after the change); never the conversion of what it was
            // before.  An edit of a result already in place counts as that
            // result.
            const std::string of_changed = converted(KESTROVE_BINARY, changed);
            EXPECT_TRUE(file.second == changed || file.second == of_changed)
                << "the changed file was replaced by a conversion of its earlier bytes";
            whole += file.second == of_changed ||
                     (file.second == changed && read_file(scratch + "/.before") == results.at(file.first));
        } else {
            EXPECT_TRUE(is_result || file.second == old || (attacked && file.second == changed))
                << file.first << " is neither as it was nor whole new";
        }
    }
    if (!p.in_place) {
        EXPECT_EQ(files_in(scratch + "/songs"), sources) << "SOURCE changed";
    }
    // A run refused as a whole (one line, exit 2) converted nothing.
    const bool refused = run.status == 2 && run.lines.size() == 1 && run.lines[0].rfind("kestrove-folder: ", 0) == 0;
    const long count = refused ? 0 : counted(run.lines, p.in_place);
    ASSERT_GE(count, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(count, whole) << "counted " << count << ", found " << whole << ": "
                            << testing::PrintToString(run.lines);
}

std::string row(const testing::TestParamInfo<std::tuple<point, attack>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(adversary, adversary_test,
                         testing::Combine(testing::ValuesIn(points), testing::ValuesIn(attacks)), row);

} // namespace
