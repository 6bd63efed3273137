// End to end: kestrove-folder on trees built in a scratch folder.  Every
// result is compared byte for byte with what the kestrove binary makes of
// the same file, and every failure with kestrove's own lines and code.
//
// The binary is KESTROVE_FOLDER_TOOL if set, else the one this test was
// built against; KESTROVE_WRAPPER runs it (wine for kestrove-folder.exe).
// kestrove itself, the reference, is always the Linux build.  Under Wine
// the trees hold no links: Wine shows a link to a folder as a plain folder.
#include "bytes.hpp"
#include "rows.hpp"
#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset: *tool is then the terminating zero and the built-in path is
// taken. The environment is read again at each call, so the tests and windows_tool agree on one
// binary as long as the variable stays put.
std::string folder_tool()
{
    const char *tool = std::getenv("KESTROVE_FOLDER_TOOL");
    return tool && *tool ? tool : KESTROVE_FOLDER_BINARY;
}

// Goes by the last four characters of the path, in lower case only. The size test comes first
// because size() - 4 is unsigned and would wrap for a shorter name; it also asks for at least one
// character before the suffix.
bool windows_tool()
{
    const std::string name = folder_tool();
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

// The names in args, such as "songs" and "out", are relative to dir, so a test's report lines do
// not depend on where its scratch folder lies.
tool_run run_folder(const std::vector<std::string> &args, const std::string &dir)
{
    return run_tool(folder_tool(), args, dir);
}

// Makes the parent folders first, so name may go down through levels that do not exist yet. Under
// a name already in use the new bytes replace the old ones, which the rerun tests rely on to
// change a source between two runs.
void put(const std::string &root, const std::string &name, const std::string &bytes)
{
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    write_file(root + "/" + name, bytes);
}

// The name as the tool's platform writes it in its report.
std::string shown(std::string name)
{
    // Changes each slash in the string, so a whole report line can be passed in as well as a bare
    // name. With the Linux build the text comes back as it was.
    if (windows_tool())
        std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

const std::string header = mthd(1, 1);
// Files of several kinds: good ones, and broken ones that fail in each
// layer of the conversion.
const std::map<std::string, std::string> contents = {
    {"good", header + mtrk("00 903C40 60 903C00 00 FF2F00")},
    {"chords", mthd(0, 1) + mtrk("00 904040 00 904440 00 904740 60 804000 00 FF2F00")},
    {"two_tracks", mthd(1, 2) + mtrk("00 FF5103 07A120 00 FF2F00") +
                       mtrk("00 C005 00 C005 10 B00740 00 B00A40 00 FF2F00")},
    {"cut_header", hex("4D546864 000000 06 00")},
    {"not_midi", "plain text, not a MIDI file\n"},
    {"bad_track_id", header + hex("4D54726C 00000004 00FF2F00")},
    {"track_too_long", header + mtrk(3, "00 903C40 60 903C00 00 FF2F00")},
    {"text", "notes\n"},
    // For the in-place mode: a file with no status to leave out, and files
    // whose conversion would not keep every byte but the status bytes.
    {"no_status_to_drop", mthd(0, 1) + mtrk("00 903C40 60 803C00 00 FF2F00")},
    {"good_converted", header + mtrk("00 903C40 60 3C00 00 FF2F00")},
    {"bytes_after_last_track", mthd(0, 1) + mtrk("00 903C40 60 903C00 00 FF2F00") + "lyrics\n"},
    {"second_header", mthd(0, 1) + mtrk("00 903C40 60 903C00 00 FF2F00") + mthd(0, 1)},
    {"more_tracks_than_announced",
     mthd(1, 1) + mtrk("00 903C40 60 903C00 00 FF2F00") + mtrk("00 FF2F00")},
    // 2,000 notes, each with its status: over a 512-byte file size limit.
    {"long", mthd(0, 1) + mtrk([] {
         std::string events;
         for (int i = 0; i < 1000; ++i)
             events += "00 903C40 10 903C00 ";
         return events + "00 FF2F00";
     }())},
};

// Both members are bare pointers, so the text must outlive the entry. Literals do; many_files,
// which makes up its names, keeps them in a static vector for this reason.
struct tree_entry {
    const char *name; // relative, with "/"
    const char *kind; // a key of contents; "link:TARGET" (relative to
                      // the entry), "folder-link:TARGET"
};

// The refused and several-folder tests build their trees from this type too. They pass false for
// posix_only, as only tree_test reads it.
struct tree_case {
    const char *name;
    std::vector<tree_entry> entries;
    bool posix_only; // links, or names that are bytes
};

const tree_case tree_cases[] = {
    {"nested_folders_and_every_extension_in_mixed_case",
     {{"a.mid", "good"}, {"SHOUT.MID", "chords"}, {"Mixed.Mid", "two_tracks"},
      {"sub/b.midi", "good"}, {"sub/C.MIDI", "chords"}, {"sub/deeper/d.kar", "two_tracks"},
      {"sub/deeper/E.KAR", "good"}, {"x/y/z/f.smf", "chords"}, {"x/y/z/G.Smf", "good"},
      {"readme.txt", "text"}, {"sub/h.mid.bak", "good"}, {"mid", "good"}},
     false},
    {"names_with_spaces_quotes_and_shell_characters",
     {{"with space.mid", "good"}, {"it's.mid", "chords"}, {"50%.mid", "good"},
      {"bang!.mid", "two_tracks"}, {"rock & roll (live).Midi", "good"}, {"caret^.mid", "chords"},
      {"%PATH% !x! ^&.mid", "good"}, {"folder with space/& more/in it.kar", "good"}},
     false},
    {"names_in_other_scripts",
     {{"曲集/歌.mid", "good"}, {"曲.MID", "chords"}, {"Этюды/Этюд № 2.mid", "two_tracks"},
      {"Этюд.Kar", "good"}, {"Für Elise.smf", "chords"}, {"🎵 song.midi", "good"}},
     false},
    {"broken_files_among_good_ones",
     {{"good.mid", "good"}, {"cut.mid", "cut_header"}, {"live/take 2.mid", "not_midi"},
      {"live/take 3.mid", "good"}, {"bad id.mid", "bad_track_id"},
      {"zz/too long.mid", "track_too_long"}, {"zz/ok.mid", "chords"}},
     false},
    {"links_to_files_and_folders",
     {{"real.mid", "good"}, {"elsewhere/other.kar", "chords"}, {"link.mid", "link:real.mid"},
      {"sub/up.MID", "link:../elsewhere/other.kar"}, {"loop", "folder-link:."},
      {"beside", "folder-link:elsewhere"}, {"dangling.mid", "link:nowhere.mid"},
      {"text-link.mid", "link:notes.txt"}, {"notes.txt", "text"}},
     true},
    {"names_that_are_bytes_not_utf8",
     {{"F\xFCr Elise.mid", "good"}, {"\xC9tudes/\xE9tude 1.MID", "chords"},
      {"\xC9tudes/cut \xE9.mid", "cut_header"}},
     true},
    {"no_midi_file_at_all", {{"notes.txt", "text"}, {"sub/more.txt", "text"}}, false},
    // Folders whose names sort around "/": the report follows the bytes of
    // the whole relative path, not folder by folder.
    {"names_that_sort_around_the_separator",
     {{"a-b.mid", "cut_header"}, {"a.mid", "not_midi"}, {"a/x.mid", "cut_header"},
      {"a/b/z.mid", "bad_track_id"}, {"a/b-c/y.mid", "cut_header"}, {"a/b.mid", "not_midi"},
      {"a0.mid", "cut_header"}, {"a0/a.mid", "good"}, {"a-b/c.mid", "not_midi"}},
     false},
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter;
// without it a failing row would be shown as raw bytes of the struct.
void PrintTo(const tree_case &c, std::ostream *os)
{
    *os << c.name;
}

// The test's own idea of which entries are MIDI files, kept apart from the tool's so that the two
// can disagree. It takes a relative path, and since only the end is compared the folders in it do
// not matter.
bool midi_name(std::string name)
{
    // Only A to Z are changed, 'M' becoming 'm'. Bytes of UTF-8 or Latin-1 names are left alone,
    // whatever the locale and whether or not char is signed.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    // The tail must equal an extension as a whole: the last four characters of "b.midi" are
    // "midi", which is not ".mid", so that name matches through ".midi" alone. The size test keeps
    // the subtraction from wrapping on short names.
    for (const std::string extension : {".mid", ".midi", ".kar", ".smf"})
        if (name.size() >= extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            return true;
    return false;
}

// Builds the tree below root.
void build_tree(const std::string &root, const tree_case &c)
{
    // Made even when no entry follows, so a tree without entries is still a folder that can be
    // given to the tool.
    fs::create_directories(root);
    for (const tree_entry &entry : c.entries) {
        const std::string kind = entry.kind;
        const std::string path = root + "/" + entry.name;
        fs::create_directories(fs::path(path).parent_path());
        // 5 and 12 are the lengths of the two prefixes, which are cut off to leave the target. The
        // target is stored as written, so a relative one counts from the folder that holds the
        // link, and it may point at nothing, as "dangling.mid" does. A kind that is neither a link
        // nor a key of contents makes at() throw, so a misspelt row stops its test.
        if (kind.compare(0, 5, "link:") == 0)
            fs::create_symlink(kind.substr(5), path);
        else if (kind.compare(0, 12, "folder-link:") == 0)
            fs::create_directory_symlink(kind.substr(12), path);
        else
            write_file(path, contents.at(kind));
    }
}

// What kestrove does with each MIDI-named entry, as the folder program is
// to report it: the result's bytes, or the failure lines and code.
struct expected_run {
    // Holds converted files only. A file that failed has no entry here, so comparing this map with
    // DEST_DIR also shows that a failure left nothing under the result's name.
    std::map<std::string, std::string> results; // relative name: bytes
    std::vector<std::string> lines;              // the report, in path order
    long converted = 0, failed = 0, skipped = 0;
    // Sums over the converted files alone; a file that failed adds nothing to either side.
    unsigned long long before = 0, after = 0;
};

// Works out the expected run from c's entries rather than by walking the disk: non-MIDI names and
// folder links are counted as skipped, and the rest go through kestrove one at a time. source must
// already hold the tree that c describes. The results pass through dir/reference, which the caller
// has to leave out when it compares snapshots of dir.
expected_run ask_kestrove(const std::string &dir, const std::string &source, const tree_case &c)
{
    expected_run expected;
    std::vector<std::string> names;
    for (const tree_entry &entry : c.entries) {
        const std::string kind = entry.kind;
        if (kind.compare(0, 12, "folder-link:") == 0 || !midi_name(entry.name))
            ++expected.skipped;
        else
            names.push_back(entry.name);
    }
    // Plain byte order over the whole relative path, so "SHOUT.MID" comes before "a.mid". The
    // failure lines are compared in this order, whichever worker finishes first.
    std::sort(names.begin(), names.end());
    fs::create_directories(dir + "/reference");
    for (const std::string &name : names) {
        const std::string in = source + "/" + name, out = dir + "/reference/out.mid";
        // One output name serves all files, so the last result is removed first; otherwise it
        // could be read back as the result of the next file. Removing a name that is not there is
        // no error.
        fs::remove(out);
        const tool_run run = run_command({KESTROVE_BINARY, in, out}, dir);
        if (run.status == 0) {
            expected.results[name] = read_file(out);
            ++expected.converted;
            // file_size follows links, so a linked file counts with the size of its target.
            expected.before += fs::file_size(in);
            expected.after += expected.results[name].size();
            continue;
        }
        ++expected.failed;
        // A negative exit code reaches the parent as its low eight bits, and taking off 256 brings
        // it back: -8 arrives as 248, and 248 - 256 is -8. Status 0 has been dealt with above, so
        // the result here is below zero.
        expected.lines.push_back("failed (" + std::to_string(run.status - 256) + "): " + shown(name));
        for (const std::string &line : run.lines)
            expected.lines.push_back("  " + line);
    }
    return expected;
}

// The two summary lines, the second up to its time, which varies.
std::vector<std::string> summary(const expected_run &e, const std::string &prefix = "")
{
    char saved[32];
    // The test for zero avoids a division by zero when nothing was converted and prints 0.0. For
    // 135 -> 130 the sum is 100.0 * 5 / 135 = 3.70, printed as "3.7".
    std::snprintf(saved, sizeof saved, "%.1f", e.before ? 100.0 * (e.before - e.after) / e.before : 0.0);
    return {prefix + "converted " + std::to_string(e.converted) + ", failed " +
                std::to_string(e.failed) + ", skipped " + std::to_string(e.skipped),
            prefix + std::to_string(e.before) + " -> " + std::to_string(e.after) + " bytes (" +
                saved + "% saved) in "};
}

// A folder's whole report: its failures, then its summary.
std::vector<std::string> report(const expected_run &e)
{
    std::vector<std::string> lines = e.lines;
    for (const std::string &line : summary(e))
        lines.push_back(line);
    return lines;
}

// The report without the times of its summary lines.
std::vector<std::string> without_time(std::vector<std::string> lines)
{
    // Turns "(3.7% saved) in 0.05 s" into "(3.7% saved) in ", which is how summary ends its second
    // line. The pattern asks for exactly two decimals at the end of the line, so a time in another
    // form stays in and makes the comparison fail. Lines without "bytes (" are passed through
    // whole.
    const std::regex time(" in [0-9]+\\.[0-9]{2} s$");
    for (std::string &line : lines)
        if (line.find("bytes (") != std::string::npos)
            line = std::regex_replace(line, time, " in ");
    return lines;
}

// True if name is ".kestrove-", hexadecimal digits and ".tmp".
bool temporary_looking(const std::string &name)
{
    const std::string base = name.substr(name.rfind('/') + 1), mark = ".kestrove-", suffix = ".tmp";
    const std::size_t digits = base.size() - suffix.size() - 16;
    return base.size() > 2 + mark.size() + 16 + suffix.size() && base[0] == '.' &&
           base.compare(digits - mark.size(), mark.size(), mark) == 0 &&
           base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           base.find_first_not_of("0123456789abcdef", digits) == base.size() - suffix.size();
}

// The marker and lock file that kestrove-folder keeps at the root of a
// DEST_DIR it made.
const char marker[] = ".kestrove-folder";

// The entry of a run's lock, which a killed run leaves.
const char lock_entry[] = ".kestrove-lock";

// Files by relative name with their bytes, which an assertion that fails
// on them prints as hex pairs.
struct file_bytes {
    std::map<std::string, std::string> files;

    // Left open to implicit conversion on purpose: files_below returns plain maps through it, and
    // EXPECT_EQ can take a plain map as its expected side.
    file_bytes(std::map<std::string, std::string> of) : files(std::move(of)) {}
    auto begin() const { return files.begin(); }
    auto end() const { return files.end(); }
};

// A free function, so that a plain map on either side is converted to file_bytes before the
// comparison.
bool operator==(const file_bytes &a, const file_bytes &b)
{
    return a.files == b.files;
}

// Used for the file_bytes side of a failed comparison. An expected side given as a plain map keeps
// its own type, so GoogleTest prints that one in its usual way for maps.
void PrintTo(const file_bytes &f, std::ostream *os)
{
    *os << "{";
    for (const auto &file : f.files) {
        *os << "\n  " << file.first << ": ";
        PrintTo(hex_bytes{file.second}, os);
    }
    *os << "}";
}

// The snapshot without the lock entries that held_lock makes for
// kestrove-folder.exe.
std::map<std::string, std::string> without_lock_entries(std::map<std::string, std::string> files)
{
    for (auto i = files.begin(); i != files.end();) {
        const std::size_t slash = i->first.rfind('/');
        i = i->first.substr(slash == std::string::npos ? 0 : slash + 1) == lock_entry ? files.erase(i)
                                                                                      : std::next(i);
    }
    return files;
}

// Every file below dest, as snapshot lists them, without folders and the
// mark; none if dest is missing.
file_bytes files_below(const std::string &dest)
{
    if (!fs::exists(dest))
        return std::map<std::string, std::string>{};
    std::map<std::string, std::string> files = snapshot(dest);
    for (auto i = files.begin(); i != files.end();)
        i = i->second == "<folder>" || i->first == marker || i->first == lock_entry ? files.erase(i) : std::next(i);
    return files;
}

class tree_test : public testing::TestWithParam<tree_case> {};

// Builds the tree, asks kestrove about each file, runs the folder program and compares report,
// exit status and files. A row needs no expected values of its own, since they come from
// ask_kestrove.
TEST_P(tree_test, converts_every_file_as_kestrove_does)
{
    const tree_case &c = GetParam();
    if (c.posix_only && windows_tool())
        GTEST_SKIP() << "Wine shows a link to a folder as a plain folder, and Windows names are UTF-16";
    const std::string scratch = make_scratch_dir();
    const std::string source = scratch + "/songs";
    build_tree(source, c);
    // Taken before ask_kestrove adds its reference folder, which is why the later snapshot drops
    // both "reference" and "out" before the two are compared.
    const std::map<std::string, std::string> before = snapshot(scratch);
    const expected_run expected = ask_kestrove(scratch, source, c);

    const tool_run run = run_folder({"-o", "out", "songs"}, scratch);

    const std::vector<std::string> lines = report(expected);
    EXPECT_EQ(without_time(run.lines), lines);
    // One failed file is enough for status 1, though the good ones are converted all the same.
    // Skipped entries do not count against the run: a tree without MIDI files ends with 0.
    EXPECT_EQ(run.status, expected.failed ? 1 : 0);
    EXPECT_EQ(files_below(scratch + "/out"), expected.results);
    // SOURCE is as it was.
    std::map<std::string, std::string> after = snapshot(scratch);
    // What remains after this is the songs folder, plus anything the run may have left elsewhere
    // in the scratch folder, so a stray file beside "out" fails the comparison as a changed source
    // does.
    for (auto i = after.begin(); i != after.end();)
        i = i->first.compare(0, 4, "out/") == 0 || i->first == "out" ||
                    i->first.compare(0, 9, "reference") == 0
                ? after.erase(i)
                : std::next(i);
    EXPECT_EQ(after, before);

    // Again over the results: the same report and the same files.
    const tool_run again = run_folder({"-o", "out", "songs"}, scratch);
    EXPECT_EQ(without_time(again.lines), lines);
    EXPECT_EQ(files_below(scratch + "/out"), expected.results);
}

INSTANTIATE_TEST_SUITE_P(trees, tree_test, testing::ValuesIn(tree_cases),
                         row_name());

// A tree of many files, some broken, for the workers to share.
tree_case many_files()
{
    // Static because the entries point into these strings after the function has returned. A
    // second call clears them, so the tree from an earlier call must no longer be in use.
    static std::vector<std::string> names;
    tree_case c{"many", {}, false};
    // Three of the nine kinds are broken. Over 60 files the cycle runs six times and then six
    // kinds further, which gives 20 broken files and 40 good ones. Seven folders against nine
    // kinds spreads the broken ones over all folders.
    const char *kinds[] = {"good", "chords", "two_tracks", "cut_header", "good", "not_midi",
                           "chords", "track_too_long", "good"};
    names.clear();
    for (int i = 0; i < 60; ++i)
        names.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".mid");
    // A loop of its own, after all the names are in place: while the vector still grows it may
    // move its strings, and pointers taken earlier would then dangle.
    for (int i = 0; i < 60; ++i)
        c.entries.push_back({names[i].c_str(), kinds[i % 9]});
    return c;
}

// Both spellings of the option are used, "-j 1" and "-j8". The expected lines are in path order,
// so eight workers have to report in that order and not as they finish.
TEST(workers, one_and_eight_give_the_same_report_and_bytes)
{
    const std::string scratch = make_scratch_dir();
    const tree_case c = many_files();
    build_tree(scratch + "/songs", c);
    const tool_run one = run_folder({"-j", "1", "-o", "one", "songs"}, scratch);
    const tool_run eight = run_folder({"-j8", "-o", "eight", "songs"}, scratch);
    const expected_run expected = ask_kestrove(scratch, scratch + "/songs", c);
    const std::vector<std::string> lines = report(expected);
    EXPECT_EQ(without_time(one.lines), lines);
    EXPECT_EQ(without_time(eight.lines), lines);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(eight.status, 1);
    EXPECT_EQ(files_below(scratch + "/one"), expected.results);
    EXPECT_EQ(files_below(scratch + "/eight"), expected.results);
}

// DEST_DIR left out: the sibling NAME.min of the folder, however it is
// named.
TEST(default_dest, is_the_sibling_folder_dot_min)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/曲集/a b.mid", contents.at("good"));
    const tool_run run = run_folder({"songs"}, scratch);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    // "." has no name of its own, so the sibling's name must come from the folder it stands for:
    // songs/曲集 gives songs/曲集.min. This second run has to follow the first, since it puts a new
    // folder inside songs that the first would otherwise have found.
    const tool_run from_inside = run_folder({"."}, scratch + "/songs/曲集");
    EXPECT_EQ(from_inside.status, 0) << testing::PrintToString(from_inside.lines);

    const tool_run reference = run_command(
        {KESTROVE_BINARY, scratch + "/songs/曲集/a b.mid", scratch + "/ref.mid"},
        scratch);
    ASSERT_EQ(reference.status, 0);
    const std::string bytes = read_file(scratch + "/ref.mid");
    // The same bytes are expected twice under different names, because each result is named
    // relative to its own SOURCE_DIR: with the folder 曲集 in front for songs, without it for the
    // run from inside.
    EXPECT_EQ(files_below(scratch + "/songs.min"),
              (std::map<std::string, std::string>{{"曲集/a b.mid", bytes}}));
    EXPECT_EQ(files_below(scratch + "/songs/曲集.min"),
              (std::map<std::string, std::string>{{"a b.mid", bytes}}));
}

// DEST_DIR typed with a separator at its end, its parents missing, then
// there: the same folder as without it, made, then used again.
TEST(dest_dir, typed_with_a_separator_at_its_end)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    ASSERT_EQ(run_folder({"-o", "plain", "songs"}, scratch).status, 0);
    for (int run = 0; run < 2; ++run) {
        const tool_run ended = run_folder({"-o", "new/deeper/", "songs"}, scratch);
        EXPECT_EQ(ended.status, 0) << testing::PrintToString(ended.lines);
    }
    EXPECT_EQ(files_below(scratch + "/new/deeper"), files_below(scratch + "/plain"));
    EXPECT_EQ(files_below(scratch + "/plain").files.size(), 1u);
}

// The root has no parent to hold a sibling. With -n the run only lists, so the root folder is not
// written to whatever the outcome.
TEST(default_dest, refused_for_a_folder_with_no_parent)
{
    if (windows_tool())
        GTEST_SKIP() << "Z:\\ is the whole Unix file system";
    const std::string scratch = make_scratch_dir();
    const tool_run run = run_folder({"-n", "/"}, scratch);
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0].rfind("kestrove-folder: ", 0), 0u) << run.lines[0];
}

// Every spelling of a DEST_DIR that is SOURCE_DIR, lies inside it or holds
// it is refused before anything is written.
struct overlap_case {
    const char *name;
    const char *dest; // "@" stands for the scratch folder's absolute path
    bool posix_only;  // needs a link
    bool windows_only; // names that ignore letter case
};

// The spellings differ in what has to be resolved before paths can be compared.
// "songs/sub/../../songs" climbs out to the scratch folder and back in, "songs/new/deeper" does
// not exist yet, and "link-to-songs/new" has a link in front of a part still to be made. Comparing
// the text of the arguments would let these through.
const overlap_case overlap_cases[] = {
    {"same_folder", "songs", false, false},
    {"same_folder_with_dot", "./songs/.", false, false},
    {"same_folder_with_separator", "songs/", false, false},
    {"same_folder_through_dot_dot", "songs/sub/../../songs", false, false},
    {"absolute_same_folder", "@/songs", false, false},
    {"inside_an_existing_subfolder", "songs/sub", false, false},
    {"inside_a_new_subfolder", "songs/new/deeper", false, false},
    {"holds_it", ".", false, false},
    {"holds_it_absolute", "@", false, false},
    {"through_a_link_to_it", "link-to-songs", true, false},
    {"inside_through_a_link", "link-to-songs/new", true, false},
    {"holds_it_through_a_link", "link-to-scratch", true, false},
    {"inside_in_other_letter_case", "SONGS/New", false, true},
};

void PrintTo(const overlap_case &c, std::ostream *os)
{
    *os << c.name;
}

class overlap_test : public testing::TestWithParam<overlap_case> {};

TEST_P(overlap_test, refused_with_nothing_written)
{
    const overlap_case &c = GetParam();
    if (c.posix_only && windows_tool())
        GTEST_SKIP() << "Wine shows a link to a folder as a plain folder";
    if (c.windows_only && !windows_tool())
        GTEST_SKIP() << "POSIX names tell letter case apart";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "songs/sub/b.mid", contents.at("chords"));
    if (c.posix_only) {
        fs::create_directory_symlink("songs", scratch + "/link-to-songs");
        fs::create_directory_symlink(scratch, scratch + "/link-to-scratch");
    }
    const std::map<std::string, std::string> before = snapshot(scratch);
    std::string dest = c.dest;
    // Wine shows the Unix root as drive Z:, so "@/songs" becomes "Z:" followed by the scratch path
    // and "/songs" there, and just the path for the Linux build.
    if (dest[0] == '@')
        dest = (windows_tool() ? "Z:" : "") + scratch + dest.substr(1);

    // The refusal has to come in list-only mode as well as in a real run. Both passes are held
    // against the one snapshot, so a leftover from the first would show in either.
    for (const char *option : {"-j4", "-n"}) {
        const tool_run run = run_folder({option, "-o", dest, "songs"}, scratch);
        EXPECT_EQ(run.status, 2) << option;
        ASSERT_EQ(run.lines.size(), 1u) << option;
        EXPECT_EQ(run.lines[0].rfind("kestrove-folder: ", 0), 0u) << run.lines[0];
        EXPECT_EQ(snapshot(scratch), before) << option;
    }
}

INSTANTIATE_TEST_SUITE_P(overlaps, overlap_test, testing::ValuesIn(overlap_cases),
                         row_name());

// A failed re-run keeps the earlier result; temporary files that a killed
// run left are removed, and nothing else in DEST_DIR is touched.
TEST(rerun, broken_source_keeps_the_earlier_result)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/sub/a.mid", contents.at("good"));
    // This first run makes the earlier result and also puts the mark into out, without which the
    // next run would refuse the files planted below.
    ASSERT_EQ(run_folder({"-o", "out", "songs"}, scratch).status, 0);
    const std::string earlier = read_file(scratch + "/out/sub/a.mid");

    put(scratch, "songs/sub/a.mid", contents.at("cut_header"));
    // Three neighbours of the result: a name with hexadecimal digits, which goes; one that starts
    // and ends alike but has no such digits, which stays; and a .mid with no source file, which
    // stays too.
    put(scratch, "out/sub/.kestrove-0000002a.tmp", "left by a killed run");
    put(scratch, "out/sub/.kestrove-notes.tmp", "mine");
    put(scratch, "out/sub/other.mid", "mine too");
    const tool_run run = run_folder({"-o", "out", "songs"}, scratch);

    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "failed (-8): " + shown("sub/a.mid"));
    EXPECT_EQ(files_below(scratch + "/out"),
              (std::map<std::string, std::string>{{"sub/a.mid", earlier},
                                                  {"sub/.kestrove-notes.tmp", "mine"},
                                                  {"sub/other.mid", "mine too"}}));
}

// A run killed in the middle of a file leaves no half-written file under
// the result's name, only its temporary file, which the next run removes.
TEST(rerun, killed_run_leaves_no_half_written_result)
{
    if (windows_tool())
        GTEST_SKIP() << "killed through coreutils' timeout";
    const std::string scratch = make_scratch_dir();
    // 32 MiB of notes, each repeating its status: some 60 ms of work, in
    // which the run is killed at 10 ms.
    const std::string pair = hex("00 903C40 00 903C00");
    std::string events;
    events.reserve(32u << 20);
    while (events.size() < (32u << 20))
        events += pair;
    events += hex("00 FF2F00");
    put(scratch, "songs/big.mid",
        mthd(0, 1) + hex("4D54726B") + big_endian(static_cast<std::uint32_t>(events.size()), 4) + events);
    events.clear();
    put(scratch, "songs/small.mid", contents.at("good"));
    const tool_run reference = run_command(
        {KESTROVE_BINARY, scratch + "/songs/big.mid", scratch + "/big.min.mid"}, scratch);
    ASSERT_EQ(reference.status, 0);
    const std::string big = read_file(scratch + "/big.min.mid");
    const std::string small = hex("4D546864 00000006 0001 0001 0060 4D54726B 0000000B 00903C40 603C00 00FF2F00");

    const tool_run killed =
        run_command({"timeout", "-s", "KILL", "0.01", folder_tool(), "-j", "1", "-o", "out", "songs"},
                    scratch);
    // timeout kills its own process group, itself included.
    EXPECT_EQ(killed.status, 1000 + 9) << "the run ended before it was killed";
    // At most the temporary file of the first file, whatever it holds,
    // and the lock's entry.
    std::map<std::string, std::string> left = files_below(scratch + "/out").files;
    left.erase(lock_entry);
    EXPECT_LE(left.size(), 1u);
    for (const auto &file : left)
        EXPECT_TRUE(temporary_looking(file.first)) << file.first;

    const tool_run again = run_folder({"-o", "out", "songs"}, scratch);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(files_below(scratch + "/out"),
              (std::map<std::string, std::string>{{"big.mid", big}, {"small.mid", small}}));
}

// What kestrove makes of one of the contents.
std::string result_of(const std::string &kind)
{
    static std::map<std::string, std::string> results;
    if (!results.count(kind)) {
        const std::string scratch = make_scratch_dir();
        write_file(scratch + "/in.mid", contents.at(kind));
        const tool_run run =
            run_command({KESTROVE_BINARY, scratch + "/in.mid", scratch + "/out.mid"}, scratch);
        results[kind] = run.status == 0 ? read_file(scratch + "/out.mid") : "<failed>";
    }
    return results.at(kind);
}

#ifndef _WIN32
// Holds the lock of a folder as another run would, in either mode: flock
// on its own descriptor and, for kestrove-folder.exe (whose named mutex no
// Linux process can hold), a POSIX record lock on its entry, which is what
// Wine's LockFileEx meets.
struct held_lock {
    int file, entry = -1;
    explicit held_lock(const std::string &folder) : file(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (file < 0 || flock(file, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + folder);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (windows_tool() && ((entry = open((folder + "/.kestrove-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                                             0666)) < 0 || fcntl(entry, F_SETLK, &whole) != 0))
            throw std::runtime_error("cannot lock the entry of " + folder);
    }
    ~held_lock()
    {
        close(file);
        if (entry >= 0)
            close(entry);
    }
};
#endif

// A run in a setup that someone else prepared in DEST_DIR (out) or around
// it, beside SOURCE_DIR (songs: a.mid, sub/b.mid, sub/deeper/c.mid).  In
// every row SOURCE stays as it was, byte for byte, links too, and nothing
// changes outside DEST_DIR.
struct attack_case {
    const char *name;
    bool posix_only;           // links, or names Windows does not allow
    // Null if the row has nothing to plant. The rows give lambdas without captures, which convert
    // to this plain pointer, so all they can use is the scratch path and names at file level.
    void (*plant)(const std::string &scratch); // after a first run into out, if marked
    bool marked;               // out is made by a first run before plant
    std::vector<std::string> args; // -o out songs are appended
    // 2 stands for a refusal. The test then compares out with its own state before the run and
    // does not read results, so those rows list the files only for the reader.
    int status;
    std::vector<std::string> lines; // the report, the summary without its
                                    // time (or a refusal)
    std::map<std::string, std::string> results; // out's files after the run,
                                    // as files_below lists them; kinds in "{}"
};

// These and all_results must stay above attack_cases: objects in one file are initialised in the
// order they are written, and the table copies their values.
const std::string b_mid = "sub/b.mid", c_mid = "sub/deeper/c.mid";

void put_source(const std::string &scratch)
{
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "songs/" + b_mid, contents.at("chords"));
    put(scratch, "songs/" + c_mid, contents.at("two_tracks"));
}

const std::map<std::string, std::string> all_results = {
    {"a.mid", "{good}"}, {b_mid, "{chords}"}, {c_mid, "{two_tracks}"}};

const attack_case attack_cases[] = {
    {"links_planted_under_temporary_names", true,
     [](const std::string &s) {
         // Each link stands where a temporary file might be made. A run that opened such a name
         // through the link would overwrite a source file or outside.txt. The row also expects the
         // links to be there afterwards, since links are not leftovers to clear away.
         for (const char *name : {".kestrove-00000000.tmp", ".kestrove-00000001.tmp",
                                  ".kestrove-0000000000000000.tmp", "sub/.kestrove-00000000.tmp"})
             fs::create_symlink(s + "/songs/" + b_mid, s + "/out/" + name);
         fs::create_symlink(s + "/outside.txt", s + "/out/.kestrove-00000002.tmp");
         // Here the link has the result's own name. The run must put a new file in place of the
         // link; writing through it would change songs/sub/b.mid, which the comparison outside out
         // would show.
         fs::remove(s + "/out/a.mid");
         fs::create_symlink(s + "/songs/" + b_mid, s + "/out/a.mid");
     },
     true, {"-j", "1"}, 0, {"converted 3, failed 0, skipped 0",
      "135 -> 130 bytes (3.7% saved) in "},
     {{"a.mid", "{good}"}, {b_mid, "{chords}"}, {c_mid, "{two_tracks}"},
      {".kestrove-00000000.tmp", "<link to @/songs/sub/b.mid>"},
      {".kestrove-00000001.tmp", "<link to @/songs/sub/b.mid>"},
      {".kestrove-0000000000000000.tmp", "<link to @/songs/sub/b.mid>"},
      {"sub/.kestrove-00000000.tmp", "<link to @/songs/sub/b.mid>"},
      {".kestrove-00000002.tmp", "<link to @/outside.txt>"}}},
    {"old_temporary_files_are_removed_not_counted", false,
     [](const std::string &s) {
         put(s, "out/.kestrove-0000002a.tmp", "left by a killed run");
         put(s, "out/.kestrove-0123456789abcdef.tmp", "left by a killed run");
         put(s, "out/sub/.kestrove-00000003.tmp", "left by version 1.0.0");
         put(s, "out/.kestrove-notes.tmp", "mine");
         // A folder, not a file, under a temporary name. The run must get past it without a
         // failure; files_below lists no folders, so the row leaves open whether it stays.
         fs::create_directories(s + "/out/.kestrove-00000004.tmp");
     },
     true, {}, 0, {"converted 3, failed 0, skipped 0",
      "135 -> 130 bytes (3.7% saved) in "},
     {{"a.mid", "{good}"}, {b_mid, "{chords}"}, {c_mid, "{two_tracks}"},
      {".kestrove-notes.tmp", "mine"}}},
    {"dest_subfolder_is_a_link_into_source", true,
     [](const std::string &s) {
         // The target counts from out, where the link lies, so out/sub leads to the real
         // songs/sub. Both files below it fail, each naming the link "sub" even for the deeper
         // file, while a.mid is still converted: 34 -> 33.
         fs::remove_all(s + "/out/sub");
         fs::create_directory_symlink("../songs/sub", s + "/out/sub");
     },
     true, {"-j", "4"}, 1,
     {"failed (-4): sub/b.mid", "  error: DEST folder sub is a link: nothing is written through it",
      "  error: failed to open output file", "failed (-4): sub/deeper/c.mid",
      "  error: DEST folder sub is a link: nothing is written through it",
      "  error: failed to open output file", "converted 1, failed 2, skipped 0",
      "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "{good}"}, {"sub", "<link to ../songs/sub>"}}},
    {"dest_subfolder_is_a_link_elsewhere", true,
     [](const std::string &s) {
         // Only the lower level is a link, so sub/b.mid still goes through and the totals are 76
         // -> 73. The folder elsewhere lies outside out and must still be empty afterwards.
         fs::remove_all(s + "/out/sub/deeper");
         fs::create_directories(s + "/elsewhere");
         fs::create_directory_symlink(s + "/elsewhere", s + "/out/sub/deeper");
     },
     true, {}, 1,
     {"failed (-4): sub/deeper/c.mid",
      "  error: DEST folder sub/deeper is a link: nothing is written through it",
      "  error: failed to open output file", "converted 2, failed 1, skipped 0",
      "76 -> 73 bytes (3.9% saved) in "},
     {{"a.mid", "{good}"}, {b_mid, "{chords}"}, {"sub/deeper", "<link to @/elsewhere>"}}},
    {"second_run_while_the_lock_is_held", false, nullptr, true, {"-j", "2"}, 2,
     {"kestrove-folder: DEST_DIR out is in use by another kestrove-folder run: refused, nothing written"},
     all_results},
    {"marker_of_two_names_is_replaced_not_written_through", true,
     [](const std::string &s) {
         fs::remove(s + "/out/" + marker);
         fs::create_hard_link(s + "/songs/a.mid", s + "/out/" + marker);
     },
     true, {}, 0, {"converted 3, failed 0, skipped 0", "135 -> 130 bytes (3.7% saved) in "}, all_results},
    {"marker_is_a_link_into_source", true,
     [](const std::string &s) {
         // The mark is also the lock file. Opened through this link it would be the source file
         // songs/a.mid, so the run has to refuse before it uses it.
         fs::remove(s + "/out/" + marker);
         fs::create_symlink(s + "/songs/a.mid", s + "/out/" + marker);
     },
     true, {}, 2,
     {"kestrove-folder: DEST_DIR out: its .kestrove-folder is not a plain file: refused, nothing written"},
     all_results},
    {"foreign_file_without_marker", false,
     [](const std::string &s) { put(s, "out/notes.txt", "mine"); }, false, {}, 2,
     {"kestrove-folder: DEST_DIR out holds files that kestrove-folder did not make: give a new or empty folder"},
     {{"notes.txt", "mine"}}},
    {"only_explorer_files_count_as_empty", false,
     [](const std::string &s) { put(s, "out/desktop.ini", "x"); put(s, "out/Thumbs.db", "y"); },
     false, {}, 0, {"converted 3, failed 0, skipped 0",
      "135 -> 130 bytes (3.7% saved) in "},
     {{"a.mid", "{good}"}, {b_mid, "{chords}"}, {c_mid, "{two_tracks}"},
      {"desktop.ini", "x"}, {"Thumbs.db", "y"}}},
    {"failed_file_leaves_no_empty_folder", false,
     [](const std::string &s) { put(s, "songs/broken/deep/cut.mid", contents.at("cut_header")); },
     false, {}, 1,
     {"failed (-8): broken/deep/cut.mid", "  error: failed to fgetc",
      "  error: failed to output SMF format", "  error: failed to output header",
      "converted 3, failed 1, skipped 0",
      "135 -> 130 bytes (3.7% saved) in "},
     all_results},
    {"source_folder_named_like_a_temporary_name", false,
     [](const std::string &s) {
         // These names fit the pattern of temporary files but are folders with real sources in
         // them. Their results must be kept, and the second name has sixteen digits, so both
         // lengths are covered.
         put(s, "songs/.kestrove-00000000.tmp/d.mid", contents.at("good"));
         put(s, "songs/.kestrove-0000000000000001.tmp/e.mid", contents.at("good"));
     },
     false, {"-j", "1"}, 0, {"converted 5, failed 0, skipped 0",
      "203 -> 196 bytes (3.4% saved) in "},
     {{"a.mid", "{good}"}, {b_mid, "{chords}"}, {c_mid, "{two_tracks}"},
      {".kestrove-00000000.tmp/d.mid", "{good}"},
      {".kestrove-0000000000000001.tmp/e.mid", "{good}"}}},
    {"line_with_a_long_name_in_another_script_is_whole", true,
     [](const std::string &s) {
         const std::string folder = "songs/" + std::string(40, 'x') + "/Этюды для фортепиано, тетрадь вторая";
         put(s, folder + "/d.mid", contents.at("good"));
         fs::create_directories(s + "/elsewhere");
         fs::create_directories(s + "/out/" + std::string(40, 'x'));
         fs::create_directory_symlink(s + "/elsewhere", s + "/out/" + folder.substr(6));
     },
     true, {}, 1,
     {"failed (-4): " + std::string(40, 'x') + "/Этюды для фортепиано, тетрадь вторая/d.mid",
      "  error: DEST folder " + std::string(40, 'x') +
          "/Этюды для фортепиано, тетрадь вторая is a link: nothing is written through it",
      "  error: failed to open output file", "converted 3, failed 1, skipped 0",
      "135 -> 130 bytes (3.7% saved) in "},
     {{"a.mid", "{good}"}, {b_mid, "{chords}"}, {c_mid, "{two_tracks}"},
      {std::string(40, 'x') + "/Этюды для фортепиано, тетрадь вторая", "<link to @/elsewhere>"}}},
    {"name_with_control_characters_on_one_line", true,
     [](const std::string &s) {
         // The name holds a line feed, quotes, a backslash, a tab and an escape character. The
         // report must show it in quotes with these written as escapes; a raw line feed would
         // split the failure into two lines.
         put(s, "songs/two\nlines \"\\\t\x1b.mid", contents.at("not_midi"));
     },
     false, {}, 1,
     {"failed (-5): \"two\\nlines \\\"\\\\\\t\\x1b.mid\"", "  error: unsupported file",
      "  error: failed to output header", "converted 3, failed 1, skipped 0",
      "135 -> 130 bytes (3.7% saved) in "},
     all_results},
};

void PrintTo(const attack_case &c, std::ostream *os)
{
    *os << c.name;
}

class attack_test : public testing::TestWithParam<attack_case> {};

// Every entry below scratch but those below out.
std::map<std::string, std::string> outside_dest(const std::string &scratch)
{
    // Takes out "out" itself and what begins with "out/", but not a neighbour whose name merely
    // starts with "out", so a file dropped beside DEST_DIR is still seen.
    std::map<std::string, std::string> entries = snapshot(scratch);
    for (auto i = entries.begin(); i != entries.end();)
        i = i->first == "out" || i->first.compare(0, 4, "out/") == 0 ? entries.erase(i) : std::next(i);
    return entries;
}

TEST_P(attack_test, writes_nothing_outside_its_own_results)
{
    const attack_case &c = GetParam();
    if (c.posix_only && windows_tool())
        GTEST_SKIP() << "Wine shows a link to a folder as a plain folder; Windows names hold no control characters";
    const std::string scratch = make_scratch_dir();
    put_source(scratch);
    put(scratch, "outside.txt", "not for writing");
    if (c.marked) {
        ASSERT_EQ(run_folder({"-o", "out", "songs"}, scratch).status, 0);
    }
    if (c.plant)
        c.plant(scratch);
    const std::map<std::string, std::string> before = outside_dest(scratch);
    const std::map<std::string, std::string> dest_before =
        fs::exists(scratch + "/out") ? snapshot(scratch + "/out") : std::map<std::string, std::string>{};
    // Taken after the snapshot: closing any descriptor of the file, as
    // reading it does, drops a process's record locks on it.
    std::unique_ptr<held_lock> lock;
    if (c.status == 2 && c.marked && !c.plant)
        lock.reset(new held_lock(scratch + "/out"));

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out", "songs"});
    const tool_run run = run_folder(args, scratch);

    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> lines = without_time(run.lines);
    std::vector<std::string> expected_lines;
    for (const std::string &line : c.lines)
        expected_lines.push_back(line.compare(0, 6, "failed") == 0 ? shown(line) : line);
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(outside_dest(scratch), before);
    if (c.status == 2) {
        EXPECT_EQ(without_lock_entries(snapshot(scratch + "/out")), dest_before);
        return;
    }
    std::map<std::string, std::string> expected;
    for (const auto &result : c.results) {
        std::string bytes = result.second;
        if (bytes.compare(0, 1, "{") == 0)
            bytes = result_of(bytes.substr(1, bytes.size() - 2));
        else if (bytes.compare(0, 10, "<link to @") == 0)
            bytes = "<link to " + scratch + bytes.substr(10);
        expected[result.first] = bytes;
    }
    EXPECT_EQ(files_below(scratch + "/out"), expected);
    EXPECT_TRUE(file_exists(scratch + "/out/" + marker));
    // Each folder the run made holds a result.
    for (const auto &entry : snapshot(scratch + "/out")) {
        if (entry.second == "<folder>" && !dest_before.count(entry.first)) {
            EXPECT_FALSE(fs::is_empty(scratch + "/out/" + entry.first)) << entry.first;
        }
    }
}

// The row's name becomes part of the test's name, so names must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(attacks, attack_test, testing::ValuesIn(attack_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Another process acting on DEST while a run works, at a point the test
// build's hook chooses (no timing): a folder of DEST swapped for a link,
// DEST_DIR moved away.  SOURCE (songs: a.mid, sub/b.mid, sub/deeper/c.mid)
// keeps its bytes, nothing is written through a link or outside the
// folders the run made, and every file counted as converted is there, in
// the folder the run made, wherever that was moved.
struct race_case {
    const char *name;
    const char *at, *detail; // the hook's point and its detail
    const char *command;     // the other process, in the scratch folder
    std::vector<std::string> args; // -o out songs are appended
};

const race_case race_cases[] = {
    {"dest_folder_swapped_for_a_link_into_source", "held", "sub",
     "mv out/sub out/moved && ln -s \"$PWD/songs/sub\" out/sub", {"-j", "1"}},
    {"dest_folder_swapped_for_a_link_elsewhere", "held", "sub",
     "mv out/sub out/moved && ln -s \"$PWD/elsewhere\" out/sub", {"-j", "8"}},
    {"upper_folder_swapped_while_a_lower_one_is_held", "held", "sub/deeper",
     "mv out/sub out/moved && ln -s \"$PWD/songs/sub\" out/sub", {"-j", "1"}},
    {"dest_dir_moved_and_a_link_put_in_its_place", "held", "sub",
     "mv out moved && ln -s \"$PWD/songs\" out", {"-j", "2"}},
    {"dest_folder_swapped_before_a_result_is_placed", "placing", "sub/b.mid",
     "mv out/sub out/moved && ln -s \"$PWD/songs/sub\" out/sub", {"-j", "1"}},
    {"link_planted_before_a_dest_folder_is_made", "held", "",
     "ln -s \"$PWD/songs/sub\" out/sub", {"-j", "4"}},
    {"folder_just_made_swapped_for_a_link_into_source", "made", "sub",
     "rmdir out/sub && ln -s \"$PWD/songs/sub\" out/sub", {"-j", "1"}},
    {"folder_just_made_swapped_for_a_link_elsewhere", "made", "sub/deeper",
     "rmdir out/sub/deeper && ln -s \"$PWD/elsewhere\" out/sub/deeper", {"-j", "4"}},
};

void PrintTo(const race_case &c, std::ostream *os)
{
    *os << c.name;
}

class race_test : public testing::TestWithParam<race_case> {};

// The results below folder (none through links), by name as in SOURCE.
std::map<std::string, std::string> results_in(const std::string &folder)
{
    std::map<std::string, std::string> found;
    if (fs::is_symlink(folder) || !fs::is_directory(folder))
        return found;
    for (const auto &entry : snapshot(folder))
        if (entry.second != "<folder>" && entry.second.rfind("<link to", 0) != 0 &&
            entry.first != marker)
            found[entry.first] = entry.second;
    return found;
}

TEST_P(race_test, nothing_reaches_source_and_every_converted_file_is_in_place)
{
    const race_case &c = GetParam();
    if (windows_tool())
        GTEST_SKIP() << "the hooks are in the Linux test build";
    const std::string scratch = make_scratch_dir();
    put_source(scratch);
    fs::create_directories(scratch + "/elsewhere");
    const std::map<std::string, std::string> source = snapshot(scratch + "/songs");

    setenv("KESTROVE_HOOK_AT", c.at, 1);
    setenv("KESTROVE_HOOK_DETAIL", c.detail, 1);
    setenv("KESTROVE_HOOK_RUN", c.command, 1);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out", "songs"});
    const tool_run run = run_tool(KESTROVE_FOLDER_HOOKS_BINARY, args, scratch);
    unsetenv("KESTROVE_HOOK_AT");
    unsetenv("KESTROVE_HOOK_DETAIL");
    unsetenv("KESTROVE_HOOK_RUN");

    EXPECT_EQ(snapshot(scratch + "/songs"), source);
    EXPECT_TRUE(fs::is_empty(scratch + "/elsewhere"));
    // The results, wherever the folders the run made went: out, or moved.
    std::map<std::string, std::string> found = results_in(scratch + "/moved");
    for (const auto &result : results_in(scratch + "/out"))
        found[result.first.rfind("moved/", 0) == 0 ? "sub/" + result.first.substr(6)
                                                   : result.first] = result.second;
    for (const auto &result : found)
        EXPECT_EQ(file_bytes(std::map<std::string, std::string>{result}),
                  file_bytes(std::map<std::string, std::string>{{result.first, result_of(
                      result.first == "a.mid" ? "good" : result.first == b_mid ? "chords" : "two_tracks")}}));
    const std::vector<std::string> lines = without_time(run.lines);
    ASSERT_GE(lines.size(), 2u);
    const std::string counts = lines[lines.size() - 2];
    EXPECT_EQ(counts.rfind("converted " + std::to_string(found.size()) + ", failed " +
                               std::to_string(3 - found.size()) + ",", 0), 0u) << counts;
    EXPECT_EQ(run.status, found.size() == 3 ? 0 : 1);
    for (const std::string &line : lines)
        if (line.rfind("  error: DEST folder", 0) == 0) {
            EXPECT_NE(line.find("is a link: nothing is written through it"), std::string::npos) << line;
        }
}

INSTANTIATE_TEST_SUITE_P(races, race_test, testing::ValuesIn(race_cases),
                         [](const auto &info) { return std::string(info.param.name); });

#ifndef _WIN32
// A run whose DEST_DIR lies inside one that another run holds, or holds
// one that another run holds below it, is refused before it writes.
struct nested_case {
    const char *name;
    const char *held;  // the folder whose lock another run holds
    const char *dest;  // this run's DEST_DIR
    const char *says;
};

const nested_case nested_cases[] = {
    {"dest_inside_a_folder_another_run_holds", "out", "out/new/deeper",
     "kestrove-folder: DEST_DIR out/new/deeper lies inside "},
    {"dest_holding_a_folder_another_run_holds", "out/sub", "out",
     "kestrove-folder: DEST_DIR out holds sub, which another kestrove-folder run holds: refused, nothing written"},
};

class nested_test : public testing::TestWithParam<nested_case> {};

TEST_P(nested_test, refused_with_nothing_written)
{
    const nested_case &c = GetParam();
    const std::string scratch = make_scratch_dir();
    put_source(scratch);
    ASSERT_EQ(run_folder({"-o", "out", "songs"}, scratch).status, 0);
    const std::map<std::string, std::string> before = snapshot(scratch);
    const held_lock lock(scratch + "/" + c.held);
    const tool_run run = run_folder({"-o", c.dest, "songs"}, scratch);
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0].rfind(shown(c.says), 0), 0u) << run.lines[0];
    EXPECT_EQ(without_lock_entries(snapshot(scratch)), before);
}

INSTANTIATE_TEST_SUITE_P(nested, nested_test, testing::ValuesIn(nested_cases),
                         [](const auto &info) { return std::string(info.param.name); });
#endif

TEST(command_line, empty_dest_dir_is_refused)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    const std::map<std::string, std::string> before = snapshot(scratch);
    const tool_run run = run_folder({"-o", "", "songs"}, scratch);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.lines, std::vector<std::string>{"kestrove-folder: DEST_DIR is empty: give a folder"});
    EXPECT_EQ(snapshot(scratch), before);
}

// The MIDI file is listed with the path it would get, but out itself must not appear either: the
// snapshot would show even an empty folder.
TEST(command_line, list_only_writes_nothing)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "songs/b.txt", contents.at("text"));
    const std::map<std::string, std::string> before = snapshot(scratch);
    const tool_run run = run_folder({"-n", "-o", "out", "songs"}, scratch);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{shown("songs/a.mid -> out/a.mid"),
                                                   "would convert 1, cannot examine 0, skipped 1"}));
    EXPECT_EQ(snapshot(scratch), before);
}

TEST(command_line, version_help_and_usage)
{
    const std::string scratch = make_scratch_dir();
    const tool_run version = run_folder({"--version"}, scratch);
    EXPECT_EQ(version.lines, std::vector<std::string>{"kestrove-folder version 1.3.0"});
    EXPECT_EQ(version.status, 0);
    const std::string usage = "usage: kestrove-folder [-j N] [-n] [-p] [-o DEST_DIR] SOURCE_DIR...";
    const std::string usage_in_place = "       kestrove-folder --in-place [-j N] [-n] [-p] SOURCE_DIR...";
    for (const char *help : {"-h", "--help"}) {
        const tool_run run = run_folder({help}, scratch);
        EXPECT_EQ(run.status, 0) << help;
        ASSERT_FALSE(run.lines.empty()) << help;
        EXPECT_EQ(run.lines[0], usage) << help;
    }
    // "/?" asks for help on Windows only; elsewhere it is a path.
    const tool_run slash = run_folder({"/?"}, scratch);
    EXPECT_EQ(slash.status, windows_tool() ? 0 : 2);
    ASSERT_FALSE(slash.lines.empty());
    EXPECT_EQ(slash.lines[0], windows_tool() ? usage : "kestrove-folder: /? is not a folder");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"-o"}, {"-j", "0", "a"}, {"-x", "a"}, {"-o", "a", "-o", "b", "c"}}) {
        const tool_run run = run_folder(args, scratch);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), usage_in_place);
    }
    EXPECT_EQ(snapshot(scratch), (std::map<std::string, std::string>{}));
}

// A run refused as a whole: exit 2, nothing written, and a line that says
// why.  Each folder holds a good file; "mine" marks a file the user made.
struct refused_case {
    const char *name;
    std::vector<tree_entry> entries; // below the scratch folder
    std::vector<std::string> args;
    // Looked for in the printed form of all the lines together, where quotes and backslashes are
    // escaped, so the text given here should hold neither.
    const char *says; // part of the refusal's line
};

const refused_case refused_cases[] = {
    {"not_a_folder_among_good_ones",
     {{"songs/a.mid", "good"}, {"other/b.mid", "good"}},
     {"songs", "missing", "other"},
     "kestrove-folder: missing is not a folder"},
    {"a_file_among_good_ones",
     {{"songs/a.mid", "good"}, {"notes.txt", "text"}},
     {"songs", "notes.txt"},
     "kestrove-folder: notes.txt is not a folder"},
    {"dest_of_one_named_as_another",
     {{"songs/a.mid", "good"}, {"songs.min/a.mid", "good"}},
     {"songs", "songs.min"},
     "songs.min is the DEST_DIR of songs"},
    {"dest_of_a_later_one_named_before_it",
     {{"songs/a.mid", "good"}, {"songs.min/a.mid", "good"}},
     {"songs.min", "songs"},
     "songs.min is the DEST_DIR of songs"},
    {"one_inside_another",
     {{"songs/a.mid", "good"}, {"songs/sub/b.mid", "good"}},
     {"songs", "songs/sub"},
     "overlap"},
    {"one_folder_spelled_twice",
     {{"songs/a.mid", "good"}},
     {"songs", "./songs"},
     "the same folder"},
    {"dest_with_two_folders",
     {{"songs/a.mid", "good"}, {"other/b.mid", "good"}},
     {"-o", "out", "songs", "other"},
     "-o DEST_DIR takes one SOURCE_DIR"},
    {"dest_holding_a_file_it_did_not_make",
     {{"songs/a.mid", "good"}, {"out/a.mid", "not_midi"}},
     {"-o", "out", "songs"},
     "give a new or empty folder"},
    {"dest_holding_a_folder_it_did_not_make",
     {{"songs/a.mid", "good"}, {"out/keep/notes.txt", "text"}},
     {"-o", "out", "songs"},
     "give a new or empty folder"},
    {"sibling_of_the_second_holding_a_file_it_did_not_make",
     {{"songs/a.mid", "good"}, {"other/b.mid", "good"}, {"other.min/b.mid", "not_midi"}},
     {"songs", "other"},
     "give a new or empty folder"},
    {"dest_is_a_file",
     {{"songs/a.mid", "good"}, {"notes.txt", "text"}},
     {"-o", "notes.txt", "songs"},
     "notes.txt is not a folder"},
    {"empty_argument_among_good_ones",
     {{"songs/a.mid", "good"}},
     {"songs", ""},
     "kestrove-folder: an empty argument names no folder"},
    {"empty_dest",
     {{"songs/a.mid", "good"}},
     {"-o", "", "songs"},
     "kestrove-folder: DEST_DIR is empty: give a folder"},
    {"in_place_with_a_dest",
     {{"songs/a.mid", "good"}},
     {"--in-place", "-o", "out", "songs"},
     "kestrove-folder: --in-place replaces the files where they are: it takes no -o DEST_DIR"},
    {"in_place_one_inside_another",
     {{"songs/a.mid", "good"}, {"songs/sub/b.mid", "good"}},
     {"--in-place", "songs/sub", "songs"},
     "kestrove-folder: songs/sub and songs overlap: one holds the other"},
    {"in_place_one_folder_spelled_twice",
     {{"songs/a.mid", "good"}},
     {"--in-place", "songs", "./songs"},
     "the same folder"},
    {"in_place_not_a_folder_among_good_ones",
     {{"songs/a.mid", "good"}, {"notes.txt", "text"}},
     {"--in-place", "songs", "notes.txt"},
     "kestrove-folder: notes.txt is not a folder"},
};

void PrintTo(const refused_case &c, std::ostream *os)
{
    *os << c.name;
}

class refused_test : public testing::TestWithParam<refused_case> {};

TEST_P(refused_test, exits_2_with_nothing_written)
{
    const refused_case &c = GetParam();
    const std::string scratch = make_scratch_dir();
    build_tree(scratch, tree_case{c.name, c.entries, false});
    const std::map<std::string, std::string> before = snapshot(scratch);
    const tool_run run = run_folder(c.args, scratch);
    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(run.lines.empty());
    for (const std::string &line : run.lines)
        EXPECT_EQ(line.rfind("kestrove-folder: ", 0), 0u) << line;
    std::string said;
    for (const std::string &line : run.lines)
        said += line + "\n";
    EXPECT_NE(said.find(shown(c.says)), std::string::npos)
        << testing::PrintToString(run.lines);
    EXPECT_EQ(snapshot(scratch), before);
}

INSTANTIATE_TEST_SUITE_P(refused, refused_test, testing::ValuesIn(refused_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The second folder's DEST_DIR cannot be made (a link to nothing stands
// under its name): the first one's, made already, is taken back.
TEST(refused, a_dest_that_cannot_be_made_undoes_those_before_it)
{
    if (windows_tool())
        GTEST_SKIP() << "needs a link";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "more/b.mid", contents.at("good"));
    // A link to nothing: the name is taken, yet there is no folder behind it. The final snapshot
    // must show this link still in place and no songs.min.
    fs::create_symlink("nowhere", scratch + "/more.min");
    const std::map<std::string, std::string> before = snapshot(scratch);
    const tool_run run = run_folder({"songs", "more"}, scratch);
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.lines.size(), 1u) << testing::PrintToString(run.lines);
    EXPECT_EQ(run.lines[0].rfind("kestrove-folder: ", 0), 0u) << run.lines[0];
    EXPECT_EQ(snapshot(scratch), before);
}

// The second folder's DEST_DIR is held by another run: the first one's,
// made already, is taken back, and the held one is left as it was.
TEST(refused, a_locked_dest_undoes_those_before_it)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "more/b.mid", contents.at("good"));
    ASSERT_EQ(run_folder({"more"}, scratch).status, 0);
    const std::map<std::string, std::string> before = snapshot(scratch);
    // Taken after the snapshot, which closes the files it reads.
    const held_lock lock(scratch + "/more.min");
    const tool_run run = run_folder({"songs", "more"}, scratch);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.lines, std::vector<std::string>{"kestrove-folder: DEST_DIR more.min is in use by "
                                                  "another kestrove-folder run: refused, nothing written"});
    EXPECT_EQ(without_lock_entries(snapshot(scratch)), before);
}

// Each folder into its own sibling, in the order given, each report under
// a line that names the folder and its DEST_DIR, and a total.
TEST(several_folders, each_into_its_sibling_with_a_report_each)
{
    const std::string scratch = make_scratch_dir();
    const tree_case songs{"songs", {{"a.mid", "good"}, {"live/cut.mid", "cut_header"}}, false};
    const tree_case other{"other", {{"B.MID", "chords"}, {"notes.txt", "text"}}, false};
    build_tree(scratch + "/songs", songs);
    build_tree(scratch + "/other", other);
    const std::map<std::string, std::string> other_before = snapshot(scratch + "/other");
    // Both references are made before the run under test. They share the folder scratch/reference,
    // which lies outside songs and other and so is no part of either tree.
    const expected_run first = ask_kestrove(scratch, scratch + "/songs", songs);
    const expected_run second = ask_kestrove(scratch, scratch + "/other", other);

    const tool_run run = run_folder({"songs", "other"}, scratch);

    std::vector<std::string> lines{"folder 1 of 2: songs -> songs.min"};
    for (const std::string &line : report(first))
        lines.push_back(line);
    lines.push_back("folder 2 of 2: other -> other.min");
    for (const std::string &line : report(second))
        lines.push_back(line);
    // Starts as a copy of the first folder's figures. It carries that folder's failure lines too,
    // but summary reads only the numbers, so they are not repeated. The percentage is worked out
    // anew from the sums, 76 -> 73 giving 3.9%, and is not an average of the folders' 2.9% and
    // 4.8%.
    expected_run total = first;
    total.converted += second.converted;
    total.failed += second.failed;
    total.skipped += second.skipped;
    total.before += second.before;
    total.after += second.after;
    for (const std::string &line : summary(total, "total: "))
        lines.push_back(line);
    EXPECT_EQ(without_time(run.lines), lines);
    // The broken file in songs decides the status for the whole run, though other is still
    // converted and reported after it.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(files_below(scratch + "/songs.min"), first.results);
    EXPECT_EQ(files_below(scratch + "/other.min"), second.results);
    EXPECT_EQ(snapshot(scratch + "/other"), other_before);
}

// A DEST_DIR that this program made, or one that is empty to its user, is
// written into: results under their names replaced, nothing else touched.
TEST(own_dest, rerun_replaces_the_results)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    ASSERT_EQ(run_folder({"-o", "out", "songs"}, scratch).status, 0);
    // The source changes kind between the runs, so a result left over from the first run would
    // have the wrong bytes. notes.txt is added after out has its mark; in a folder without one the
    // same file leads to a refusal.
    put(scratch, "songs/a.mid", contents.at("chords"));
    put(scratch, "out/notes.txt", "mine");
    const tool_run run = run_folder({"-o", "out", "songs"}, scratch);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    const tree_case chords{"chords", {{"a.mid", "chords"}}, false};
    std::map<std::string, std::string> expected = ask_kestrove(scratch, scratch + "/songs", chords).results;
    expected["notes.txt"] = "mine";
    EXPECT_EQ(files_below(scratch + "/out"), expected);
}

TEST(own_dest, one_holding_only_what_explorer_leaves_is_empty)
{
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "out/desktop.ini", "[.ShellClassInfo]\r\n");
    put(scratch, "out/Thumbs.db", "thumbs");
    const tool_run run = run_folder({"-o", "out", "songs"}, scratch);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    const std::map<std::string, std::string> files = files_below(scratch + "/out").files;
    EXPECT_EQ(files.size(), 3u) << testing::PrintToString(files);
    EXPECT_EQ(files.at("desktop.ini"), "[.ShellClassInfo]\r\n");
    EXPECT_EQ(files.at("Thumbs.db"), "thumbs");
}

#ifndef _WIN32
// --in-place on songs, built from entries, with what the row's prepare
// adds (modes, attributes, times, locks).  Every file the row does not
// name as replaced keeps its bytes, its identity and its times; every
// replaced file holds kestrove's result with the original's mode, owner,
// group and extended attributes, and its times only with -p; no other
// entry appears (no temporary is left) unless the row expects a kill.
struct in_place_case {
    const char *name;
    bool posix_only;                 // links, modes, attributes, hooks, limits
    std::vector<tree_entry> entries; // below songs
    void (*prepare)(const std::string &scratch); // after the tree, or null
    std::vector<std::string> args;   // "--in-place" and args, then "songs"
    std::vector<std::string> hook;   // at, detail, command: a first run so hooked
    int hooked_status;               // its status; 0: that run is the one checked
    int status;
    std::vector<std::string> lines;  // the report, the summary without its time;
                                     // "@" is the scratch folder
    std::map<std::string, std::string> replaced; // below songs: the kind converted
    std::vector<std::string> runner; // runs the tool (a shell with a limit), or empty
    std::vector<std::string> removed; // below songs: what the run removes
};

// A lock entry as a run writes it, for the process given: the boot id, the
// process id, its start time (field 22 of /proc/PID/stat; 0 for none).
std::string lock_entry_of(long process)
{
    std::string boot = read_file("/proc/sys/kernel/random/boot_id");
    boot = boot.substr(0, boot.find('\n'));
    std::string started = "0";
    if (fs::exists("/proc/" + std::to_string(process))) {
        std::string stat = read_file("/proc/" + std::to_string(process) + "/stat");
        stat = stat.substr(stat.rfind(')') + 2);
        for (int field = 3; field < 22; ++field)
            stat = stat.substr(stat.find(' ') + 1);
        started = stat.substr(0, stat.find(' '));
    }
    return boot + " " + std::to_string(process) + " " + started + "\n";
}

// The times every file of a row is given first: far enough in the past
// that a rewritten file's are not these.
constexpr long long planted_seconds = 1000000000; // 2001

struct file_facts {
    ino_t inode;
    mode_t mode;
    uid_t owner;
    gid_t group;
    nlink_t names;
    long long accessed, modified; // nanoseconds
    std::map<std::string, std::string> attributes;
};

long long nanoseconds(const timespec &t)
{
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

file_facts facts_of(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path);
    file_facts facts{status.st_ino, status.st_mode, status.st_uid, status.st_gid, status.st_nlink,
                     nanoseconds(status.st_atim), nanoseconds(status.st_mtim), {}};
    char names[4096];
    const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[1024];
        const ssize_t got = lgetxattr(path.c_str(), names + at, value, sizeof value);
        facts.attributes[names + at] = std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return facts;
}

// The facts of every entry below dir, by relative name.
std::map<std::string, file_facts> facts_below(const std::string &dir)
{
    std::map<std::string, file_facts> facts;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        facts.emplace(entry.path().lexically_relative(dir).generic_string(), facts_of(entry.path().string()));
    return facts;
}

void set_times(const std::string &path)
{
    const timespec times[2] = {{planted_seconds, 0}, {planted_seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void set_attribute(const std::string &path, const char *name, const std::string &value)
{
    if (setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0)
        throw std::runtime_error(std::string("setxattr ") + name + " on " + path + ": " + std::strerror(errno));
}

// True if name is ".NAME.kestrove-", sixteen hexadecimal digits and
// ".tmp", beside a NAME that is among names.
bool temporary_beside(const std::string &name, const std::map<std::string, std::string> &names)
{
    const std::string folder = name.find('/') == std::string::npos ? "" : name.substr(0, name.rfind('/') + 1);
    const std::string base = name.substr(folder.size());
    const std::string mark = ".kestrove-", suffix = ".tmp";
    const std::size_t fixed = mark.size() + 16 + suffix.size();
    if (base.size() < fixed + 2 || base[0] != '.' ||
        base.compare(base.size() - fixed, mark.size(), mark) != 0 ||
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        base.find_first_not_of("0123456789abcdef", base.size() - fixed + mark.size()) != base.size() - suffix.size())
        return false;
    return names.count(folder + base.substr(1, base.size() - fixed - 1)) != 0;
}


const std::vector<tree_entry> three_songs = {
    {"a.mid", "good"}, {"sub/b.mid", "chords"}, {"sub/deeper/c.mid", "two_tracks"}, {"notes.txt", "text"}};
const std::map<std::string, std::string> three_replaced = {
    {"a.mid", "good"}, {"sub/b.mid", "chords"}, {"sub/deeper/c.mid", "two_tracks"}};
const std::vector<std::string> three_lines = {"replaced 3, unchanged 0, left 0, failed 0, skipped 1",
                                              "135 -> 130 bytes (3.7% saved) in "};

// A lock the row's prepare takes, held until the run is over.
std::unique_ptr<held_lock> row_lock;

// A lock entry as a run has it between making it and writing its line:
// empty, and flocked.
struct held_entry {
    int file;
    explicit held_entry(const std::string &path) : file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600))
    {
        if (file < 0 || flock(file, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    ~held_entry() { close(file); }
};
std::unique_ptr<held_entry> row_entry;

// Modes and an attribute of the user's, which a replacement keeps.
void modes_and_attributes(const std::string &s)
{
    fs::permissions(s + "/songs/a.mid", fs::perms(0640));
    fs::permissions(s + "/songs/sub/b.mid", fs::perms(0604));
    set_attribute(s + "/songs/a.mid", "user.comment", "take 2");
    set_attribute(s + "/songs/sub/b.mid", "user.empty", "");
}

const in_place_case in_place_cases[] = {
    {"replaced_with_mode_and_attributes_kept_and_new_times", true, three_songs, modes_and_attributes,
     {"--in-place"}, {}, 0, 0, three_lines, three_replaced, {}, {}},
    {"times_kept_with_p", true, three_songs, modes_and_attributes, {"--in-place", "-p", "-j", "2"}, {}, 0, 0,
     three_lines, three_replaced, {}, {}},
    {"no_status_to_leave_out_is_not_rewritten", false,
     {{"a.mid", "no_status_to_drop"}, {"b.mid", "good"}}, nullptr, {"--in-place"}, {}, 0, 0,
     {"replaced 1, unchanged 1, left 0, failed 0, skipped 0", "34 -> 33 bytes (2.9% saved) in "},
     {{"b.mid", "good"}}, {}, {}},
    {"no_status_to_leave_out_with_p_is_not_rewritten", false,
     {{"a.mid", "no_status_to_drop"}}, nullptr, {"--in-place", "-p"}, {}, 0, 0,
     {"replaced 0, unchanged 1, left 0, failed 0, skipped 0", "0 -> 0 bytes (0.0% saved) in "}, {}, {}, {}},
    {"links_and_files_of_two_names_left", true,
     {{"a.mid", "good"}, {"link.mid", "link:a.mid"}, {"up.mid", "link:../outside.mid"},
      {"sub/two.mid", "chords"}},
     [](const std::string &s) {
         write_file(s + "/outside.mid", contents.at("good"));
         fs::create_hard_link(s + "/songs/sub/two.mid", s + "/songs/sub/other name.MID");
         set_times(s + "/outside.mid");
     },
     {"--in-place"}, {}, 0, 1,
     {"left: link.mid", "  why: a link: never followed, never replaced",
      "left: sub/other name.MID", "  why: a file of more than one name: replacing it would part them",
      "left: sub/two.mid", "  why: a file of more than one name: replacing it would part them",
      "left: up.mid", "  why: a link: never followed, never replaced",
      "replaced 1, unchanged 0, left 4, failed 0, skipped 0", "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "good"}}, {}, {}},
    {"read_only_file_left", false, {{"a.mid", "good"}, {"b.mid", "good"}},
     [](const std::string &s) { fs::permissions(s + "/songs/b.mid", fs::perms(0444)); }, {"--in-place"}, {},
     0, 1,
     {"left: b.mid", "  why: a read-only file", "replaced 1, unchanged 0, left 1, failed 0, skipped 0",
      "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "good"}}, {}, {}},
    {"bytes_kestrove_does_not_copy_left", false,
     {{"after.mid", "bytes_after_last_track"}, {"header.mid", "second_header"},
      {"tracks.mid", "more_tracks_than_announced"}, {"good.mid", "good"}},
     nullptr, {"--in-place"}, {}, 0, 1,
     {"left: after.mid", "  why: bytes after its last announced track, which kestrove does not copy, would be lost",
      "left: header.mid", "  why: bytes after its last announced track, which kestrove does not copy, would be lost",
      "left: tracks.mid", "  why: bytes after its last announced track, which kestrove does not copy, would be lost",
      "replaced 1, unchanged 0, left 3, failed 0, skipped 0", "34 -> 33 bytes (2.9% saved) in "},
     {{"good.mid", "good"}}, {}, {}},
    {"broken_file_fails_as_in_dest_mode", false, {{"a.mid", "good"}, {"cut.mid", "cut_header"}}, nullptr,
     {"--in-place"}, {}, 0, 1,
     {"failed (-8): cut.mid", "  error: failed to fgetc", "  error: failed to output SMF format",
      "  error: failed to output header", "replaced 1, unchanged 0, left 0, failed 1, skipped 0",
      "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "good"}}, {}, {}},
    {"leftovers_of_a_killed_run_removed_only_beside_their_file", true, {{"a.mid", "good"}, {"notes.txt", "text"}},
     [](const std::string &s) {
         // Cut short: the start of a.mid's conversion.
         write_file(s + "/songs/.a.mid.kestrove-0123456789abcdef.tmp", contents.at("good").substr(0, 20));
         write_file(s + "/songs/.gone.mid.kestrove-0123456789abcdef.tmp", "no file beside it");
         write_file(s + "/songs/.a.mid.kestrove-0123.tmp", "not the pattern");
         write_file(s + "/songs/.a.mid.kestrove-1111111111111111.tmp", "someone else's");
         if (chown((s + "/songs/.a.mid.kestrove-1111111111111111.tmp").c_str(), 12345, 12345) != 0)
             fs::remove(s + "/songs/.a.mid.kestrove-1111111111111111.tmp");
         write_file(s + "/songs/x", "two names");
         fs::create_hard_link(s + "/songs/x", s + "/songs/.a.mid.kestrove-2222222222222222.tmp");
         fs::create_symlink("a.mid", s + "/songs/.a.mid.kestrove-3333333333333333.tmp");
     },
     {"--in-place"}, {}, 0, 0,
     {"replaced 1, unchanged 0, left 0, failed 0, skipped 8", "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "good"}}, {}, {".a.mid.kestrove-0123456789abcdef.tmp"}},
    // A root run gives its temporary the file's owner: a leftover of such a
    // run that is provably its own is removed too (as root; otherwise both
    // are the run's user's).
    {"leftover_owned_by_the_files_owner_removed", true, {{"a.mid", "good"}},
     [](const std::string &s) {
         const std::string leftover = s + "/songs/.a.mid.kestrove-0123456789abcdef.tmp";
         write_file(leftover, contents.at("good").substr(0, 20));
         if (chown((s + "/songs/a.mid").c_str(), 12345, 12345) == 0 && chown(leftover.c_str(), 12345, 12345) != 0)
             fs::remove(leftover);
     },
     {"--in-place"}, {}, 0, 0,
     {"replaced 1, unchanged 0, left 0, failed 0, skipped 1", "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "good"}}, {}, {".a.mid.kestrove-0123456789abcdef.tmp"}},
    // Killed between an exchange and its check: NAME holds the new bytes,
    // the temporary what was there.  That is removed only where it
    // converts to NAME's bytes; anything else may be an editor's newer
    // save, and stays, with a line.
    {"leftover_that_converts_to_its_file_removed", true, {{"a.mid", "good_converted"}},
     [](const std::string &s) {
         write_file(s + "/songs/.a.mid.kestrove-0123456789abcdef.tmp", contents.at("good"));
     },
     {"--in-place"}, {}, 0, 0,
     {"replaced 0, unchanged 1, left 0, failed 0, skipped 1", "0 -> 0 bytes (0.0% saved) in "}, {}, {},
     {".a.mid.kestrove-0123456789abcdef.tmp"}},
    {"leftover_that_may_hold_other_bytes_kept_with_a_line", true, {{"a.mid", "good"}, {"notes.txt", "text"}},
     [](const std::string &s) {
         write_file(s + "/songs/.a.mid.kestrove-0123456789abcdef.tmp", "an editor's newer save");
         write_file(s + "/songs/.notes.txt.kestrove-00000000000000ff.tmp", "not MIDI beside not MIDI");
     },
     {"--in-place"}, {}, 0, 1,
     {"kept: @/songs/.a.mid.kestrove-0123456789abcdef.tmp",
      "  why: it may hold bytes found nowhere else: it is neither the start of the conversion of the file beside it "
      "nor a file that converts to it",
      "kept: @/songs/.notes.txt.kestrove-00000000000000ff.tmp",
      "  why: it may hold bytes found nowhere else: it is neither the start of the conversion of the file beside it "
      "nor a file that converts to it",
      "replaced 1, unchanged 0, left 0, failed 0, skipped 3", "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "good"}}, {}, {}},
    // A kill leaves the temporaries of the batch in hand (b.mid's and
    // c.mid's), which the next run lists as skipped and removes.
    {"killed_before_the_rename_leaves_the_file_and_a_temporary", true, three_songs, modes_and_attributes,
     {"--in-place", "-j", "1"}, {"placing", "sub/b.mid", "kill -9 $PPID"}, 1000 + 9, 0,
     {"replaced 2, unchanged 1, left 0, failed 0, skipped 3", "101 -> 97 bytes (4.0% saved) in "},
     three_replaced, {}, {}},
    {"killed_after_the_rename_leaves_the_whole_conversion", true, three_songs, modes_and_attributes,
     {"--in-place", "-j", "1"}, {"replaced", "sub/b.mid", "kill -9 $PPID"}, 1000 + 9, 0,
     {"replaced 1, unchanged 2, left 0, failed 0, skipped 2", "59 -> 57 bytes (3.4% saved) in "},
     three_replaced, {}, {}},
    {"killed_with_an_empty_temporary", true, three_songs, modes_and_attributes,
     {"--in-place", "-j", "4"}, {"temporary", "sub/b.mid", "kill -9 $PPID"}, 1000 + 9, 0,
     {}, three_replaced, {}, {}},
    {"stopped_by_sigterm_leaves_nothing_of_its_own", true, three_songs, nullptr, {"--in-place", "-j", "1"},
     {"placing", "sub/b.mid", "kill -TERM $PPID"}, 0, 1000 + 15,
     // c.mid is in hand, in b.mid's batch: left too.
     {"left: sub/b.mid", "  why: the run was stopped", "left: sub/deeper/c.mid", "  why: the run was stopped",
      "replaced 1, unchanged 0, left 2, failed 0, skipped 1", "34 -> 33 bytes (2.9% saved) in "},
     {{"a.mid", "good"}}, {}, {}},
    {"file_size_limit_fails_that_file_alone", true, {{"a.mid", "good"}, {"long.mid", "long"}, {"z.mid", "chords"}},
     nullptr, {"--in-place", "-j", "1"}, {}, 0, 1,
     {"failed (-15): long.mid", "  error: the output file cannot be written: File too large",
      "  error: failed to set initial data position",
      "  error: failed to output track 0", "  error: failed to close output file",
      "replaced 2, unchanged 0, left 0, failed 1, skipped 0", "76 -> 73 bytes (3.9% saved) in "},
     {{"a.mid", "good"}, {"z.mid", "chords"}}, {"sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""}, {}},
    {"second_run_on_a_held_folder_refused", true, three_songs,
     [](const std::string &s) { row_lock.reset(new held_lock(s + "/songs")); }, {"--in-place"}, {}, 0,
     2, {"kestrove-folder: songs is in use by another kestrove-folder run: refused, nothing written"}, {}, {}, {}},
    {"run_inside_a_held_folder_refused", true, three_songs,
     [](const std::string &s) { row_lock.reset(new held_lock(s)); }, {"--in-place"}, {}, 0, 2,
     {"kestrove-folder: songs lies inside @, which another kestrove-folder run holds: refused, nothing written"},
     {}, {}, {}},
    {"run_holding_a_held_folder_refused", true, three_songs,
     [](const std::string &s) { row_lock.reset(new held_lock(s + "/songs/sub/deeper")); },
     {"--in-place"}, {}, 0, 2,
     {"kestrove-folder: songs holds sub/deeper, which another kestrove-folder run holds: refused, nothing written"},
     {}, {}, {}},
    // "sub" < "sub-x" < "sub-x/deeper" < "sub/deeper" in the bytes of their
    // paths: the held folder is found below its parent all the same.
    {"run_holding_a_held_folder_beside_names_that_sort_around_the_separator", true,
     {{"a.mid", "good"}, {"sub/deeper/c.mid", "good"}, {"sub-x/deeper/d.mid", "good"}},
     [](const std::string &s) { row_lock.reset(new held_lock(s + "/songs/sub/deeper")); },
     {"--in-place"}, {}, 0, 2,
     {"kestrove-folder: songs holds sub/deeper, which another kestrove-folder run holds: refused, nothing written"},
     {}, {}, {}},
    {"run_on_a_folder_a_dest_dir_run_holds_refused", true, three_songs,
     [](const std::string &s) { row_lock.reset(new held_lock(s + "/songs")); },
     {"--in-place"}, {}, 0, 2,
     {"kestrove-folder: songs is in use by another kestrove-folder run: refused, nothing written"}, {}, {}, {}},
    {"dest_dir_run_into_a_held_folder_refused", true, three_songs,
     [](const std::string &s) { row_lock.reset(new held_lock(s)); }, {"-o", "out"}, {}, 0, 2,
     {"kestrove-folder: DEST_DIR out lies inside @, which another kestrove-folder run holds: "
      "refused, nothing written"},
     {}, {}, {}},
    // The lock's entry names a run by its boot, process and start time: this
    // test's own is a live run's; a process that is gone left a stale one.
    {"a_live_lock_entry_refuses_the_run", true, three_songs,
     [](const std::string &s) { write_file(s + "/songs/.kestrove-lock", lock_entry_of(getpid())); },
     {"--in-place"}, {}, 0, 2,
     {"kestrove-folder: songs is in use by another kestrove-folder run: refused, nothing written"}, {}, {}, {}},
    {"a_lock_entry_being_made_refuses_the_run", true, three_songs,
     [](const std::string &s) { row_entry.reset(new held_entry(s + "/songs/.kestrove-lock")); },
     {"--in-place"}, {}, 0, 2,
     {"kestrove-folder: songs is in use by another kestrove-folder run: refused, nothing written"}, {}, {}, {}},
    {"a_stale_lock_entry_is_replaced_and_removed", true, three_songs,
     [](const std::string &s) { write_file(s + "/songs/.kestrove-lock", lock_entry_of(999999999)); },
     {"--in-place"}, {}, 0, 0, three_lines, three_replaced, {}, {".kestrove-lock"}},
    {"list_only_writes_nothing", false, three_songs, nullptr, {"--in-place", "-n"}, {}, 0, 0,
     {"songs/a.mid", "songs/sub/b.mid", "songs/sub/deeper/c.mid", "would consider 3, cannot examine 0, skipped 1"},
     {}, {}, {}},
};

void PrintTo(const in_place_case &c, std::ostream *os)
{
    *os << c.name;
}

class in_place_test : public testing::TestWithParam<in_place_case> {};

std::string with_scratch(std::string line, const std::string &scratch)
{
    const std::size_t at = line.find('@');
    return at == std::string::npos ? line : line.replace(at, 1, scratch);
}

tool_run run_in_place(const in_place_case &c, const std::string &scratch, bool hooked)
{
    std::vector<std::string> args = c.args;
    args.push_back("songs");
    if (hooked) {
        setenv("KESTROVE_HOOK_AT", c.hook[0].c_str(), 1);
        setenv("KESTROVE_HOOK_DETAIL", c.hook[1].c_str(), 1);
        setenv("KESTROVE_HOOK_RUN", c.hook[2].c_str(), 1);
        const tool_run run = run_tool(KESTROVE_FOLDER_HOOKS_BINARY, args, scratch);
        for (const char *name : {"KESTROVE_HOOK_AT", "KESTROVE_HOOK_DETAIL", "KESTROVE_HOOK_RUN"})
            unsetenv(name);
        return run;
    }
    if (c.runner.empty())
        return run_folder(args, scratch);
    std::vector<std::string> command = c.runner;
    command.push_back(folder_tool());
    command.insert(command.end(), args.begin(), args.end());
    return run_command(command, scratch);
}

// After a kill: each file is its original bytes or its whole conversion,
// and the only other entries are temporaries beside their file.
void expect_whole_files(const std::map<std::string, std::string> &before,
                        const std::map<std::string, std::string> &now, const in_place_case &c)
{
    for (const auto &entry : now) {
        const auto was = before.find(entry.first);
        if (was == before.end() && entry.first == lock_entry)
            continue;
        if (was == before.end()) {
            EXPECT_TRUE(temporary_beside(entry.first, before)) << entry.first;
            continue;
        }
        const auto kind = c.replaced.find(entry.first);
        const std::string &whole = entry.second != was->second && kind != c.replaced.end()
                                       ? result_of(kind->second)
                                       : was->second;
        EXPECT_EQ(hex_bytes{entry.second}, hex_bytes{whole}) << entry.first;
    }
    for (const auto &entry : before)
        EXPECT_TRUE(now.count(entry.first)) << entry.first << " is gone";
}

TEST_P(in_place_test, each_file_is_its_whole_conversion_or_as_it_was)
{
    const in_place_case &c = GetParam();
    if (windows_tool() && (c.posix_only || !c.hook.empty()))
        GTEST_SKIP() << "links, modes, attributes and hooks are the Linux build's";
    const std::string scratch = make_scratch_dir();
    build_tree(scratch + "/songs", tree_case{c.name, c.entries, c.posix_only});
    for (const auto &entry : fs::recursive_directory_iterator(scratch))
        set_times(entry.path().string());
    if (c.prepare)
        c.prepare(scratch);
    // Reading a file may give it a new access time: the facts are taken
    // after the bytes before the run, and before them after it.
    std::map<std::string, std::string> before = snapshot(scratch + "/songs");
    const std::map<std::string, file_facts> facts = facts_below(scratch + "/songs");

    tool_run run = run_in_place(c, scratch, !c.hook.empty());
    if (c.hooked_status) {
        EXPECT_EQ(run.status, c.hooked_status) << testing::PrintToString(run.lines);
        expect_whole_files(before, snapshot(scratch + "/songs"), c);
        run = run_in_place(c, scratch, false);
    }
    row_lock.reset();
    row_entry.reset();

    const std::map<std::string, file_facts> facts_after = facts_below(scratch + "/songs");
    EXPECT_EQ(run.status, c.status);
    std::vector<std::string> lines;
    for (const std::string &line : c.lines)
        lines.push_back(shown(with_scratch(line, scratch)));
    if (!lines.empty() || !c.hooked_status) {
        EXPECT_EQ(without_time(run.lines), lines);
    }
    std::map<std::string, std::string> expected = before;
    for (const std::string &name : c.removed)
        expected.erase(name);
    for (const auto &file : c.replaced)
        expected[file.first] = result_of(file.second);
    EXPECT_EQ(file_bytes(snapshot(scratch + "/songs")), file_bytes(expected));
    if (windows_tool())
        return;
    const bool keeps_times = std::find(c.args.begin(), c.args.end(), "-p") != c.args.end();
    for (const auto &entry : facts) {
        if (!expected.count(entry.first) || S_ISDIR(entry.second.mode))
            continue;
        const file_facts &was = entry.second, &now = facts_after.at(entry.first);
        EXPECT_EQ(now.mode, was.mode) << entry.first;
        EXPECT_EQ(now.owner, was.owner) << entry.first;
        EXPECT_EQ(now.group, was.group) << entry.first;
        EXPECT_EQ(now.attributes, was.attributes) << entry.first;
        EXPECT_EQ(now.names, was.names) << entry.first;
        if (!c.replaced.count(entry.first) || c.status == 2) {
            EXPECT_EQ(now.inode, was.inode) << entry.first << " was rewritten";
            EXPECT_EQ(now.modified, was.modified) << entry.first;
        } else if (!c.hooked_status) {
            EXPECT_NE(now.inode, was.inode) << entry.first;
            EXPECT_EQ(now.modified == was.modified && now.accessed == was.accessed, keeps_times) << entry.first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(in_place, in_place_test, testing::ValuesIn(in_place_cases), row_name());

// -p with a DEST_DIR: each result takes its SOURCE's access and
// modification times; without it, a result's are new.
TEST(dest_times, kept_with_p_only)
{
    const std::string scratch = make_scratch_dir();
    put_source(scratch);
    for (const auto &entry : fs::recursive_directory_iterator(scratch + "/songs"))
        set_times(entry.path().string());
    ASSERT_EQ(run_folder({"-p", "-o", "kept", "songs"}, scratch).status, 0);
    ASSERT_EQ(run_folder({"-o", "new", "songs"}, scratch).status, 0);
    for (const std::string name : {"a.mid", "sub/b.mid", "sub/deeper/c.mid"}) {
        const file_facts kept = facts_of(scratch + "/kept/" + name), made = facts_of(scratch + "/new/" + name);
        EXPECT_EQ(kept.modified, planted_seconds * 1000000000LL) << name;
        // Wine does not keep an access time it is given.
        if (!windows_tool()) {
            EXPECT_EQ(kept.accessed, planted_seconds * 1000000000LL) << name;
        }
        EXPECT_NE(made.modified, planted_seconds * 1000000000LL) << name;
    }
}

// -p keeps the access time of every file the run reads but does not
// replace: SOURCE's into a DEST_DIR, and in place a file with nothing to
// gain or one that fails.  Its times are planted equal, so that a read
// under relatime would move the access time.
TEST(source_times, read_without_moving_the_access_time_with_p)
{
    if (windows_tool())
        GTEST_SKIP() << "Wine does not keep an access time it is given";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "songs/same.mid", contents.at("no_status_to_drop"));
    put(scratch, "songs/broken.mid", contents.at("track_too_long"));
    for (const std::string name : {"a.mid", "same.mid", "broken.mid"})
        set_times(scratch + "/songs/" + name);
    EXPECT_EQ(run_folder({"-p", "-o", "out", "songs"}, scratch).status, 1);
    for (const std::string name : {"a.mid", "same.mid", "broken.mid"})
        EXPECT_EQ(facts_of(scratch + "/songs/" + name).accessed, planted_seconds * 1000000000LL) << name;
    EXPECT_EQ(run_folder({"--in-place", "-p", "songs"}, scratch).status, 1);
    for (const std::string name : {"same.mid", "broken.mid"})
        EXPECT_EQ(facts_of(scratch + "/songs/" + name).accessed, planted_seconds * 1000000000LL) << name;
    EXPECT_EQ(read_file(scratch + "/songs/a.mid"), contents.at("good_converted"));
}

// In place, a file changed at the last moment is left as the change left
// it: before the exchange (its change time tells, even where its size and
// modification time are kept), or just after it (what came out is not the
// file read: it is put back).
struct last_moment_case {
    const char *name;
    const char *at;      // the hook point
    const char *command; // what another process does there, in the scratch folder
    std::map<std::string, std::string> after; // below songs: the bytes ("{good}" for good's)
    mode_t mode;         // a.mid's permission bits after
};

const last_moment_case last_moment_cases[] = {
    {"mode_changed_and_back_before_the_exchange", "placing",
     "chmod u-w songs/a.mid && chmod u+w songs/a.mid", {{"a.mid", "{good}"}}, 0644},
    {"bytes_changed_with_size_and_time_kept", "placing",
     "printf XXXX | dd of=songs/a.mid conv=notrunc 2>/dev/null && touch -m -d @1000000000 songs/a.mid",
     {{"a.mid", "XXXX"}}, 0644},
    {"bytes_appended_at_the_exchange", "exchanged", "for f in songs/.a.mid.kestrove-*.tmp; do printf x >> \"$f\"; done",
     {{"a.mid", "{good}x"}}, 0644},
    // Each of what came out's size, modification time and identity alone.
    {"bytes_appended_time_kept_at_the_exchange", "exchanged",
     "for f in songs/.a.mid.kestrove-*.tmp; do touch -r \"$f\" ref && printf x >> \"$f\" && touch -r ref \"$f\"; done",
     {{"a.mid", "{good}x"}}, 0644},
    {"bytes_changed_size_kept_at_the_exchange", "exchanged",
     "for f in songs/.a.mid.kestrove-*.tmp; do printf XXXX | dd of=\"$f\" conv=notrunc 2>/dev/null; done",
     {{"a.mid", "XXXX"}}, 0644},
    {"replaced_by_a_copy_at_the_exchange", "exchanged",
     "for f in songs/.a.mid.kestrove-*.tmp; do cp -p \"$f\" copy && mv copy \"$f\"; done",
     {{"a.mid", "{good}"}}, 0644},
    {"a_name_added_at_the_exchange", "exchanged", "ln songs/.a.mid.kestrove-*.tmp songs/other",
     {{"a.mid", "{good}"}, {"other", "{good}"}}, 0644},
    {"mode_changed_at_the_exchange", "exchanged", "chmod 400 songs/.a.mid.kestrove-*.tmp",
     {{"a.mid", "{good}"}}, 0400},
};

void PrintTo(const last_moment_case &c, std::ostream *os)
{
    *os << c.name;
}

class last_moment_test : public testing::TestWithParam<last_moment_case> {};

TEST_P(last_moment_test, left_as_the_change_left_it)
{
    const last_moment_case &c = GetParam();
    if (windows_tool())
        GTEST_SKIP() << "hooks are the Linux build's";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    chmod((scratch + "/songs/a.mid").c_str(), 0644);
    set_times(scratch + "/songs/a.mid");
    const in_place_case run_case{c.name, true, {}, nullptr, {"--in-place"}, {c.at, "a.mid", c.command}, 0, 1,
                                 {}, {}, {}, {}};
    const tool_run run = run_in_place(run_case, scratch, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(without_time(run.lines),
              (std::vector<std::string>{"left: a.mid", "  why: it changed while it was converted",
                                        "replaced 0, unchanged 0, left 1, failed 0, skipped 0",
                                        "0 -> 0 bytes (0.0% saved) in "}));
    std::map<std::string, std::string> expected;
    for (const auto &file : c.after) {
        std::string bytes = file.second;
        if (bytes.compare(0, 6, "{good}") == 0)
            bytes = contents.at("good") + bytes.substr(6);
        else
            bytes += contents.at("good").substr(bytes.size());
        expected[file.first] = bytes;
    }
    EXPECT_EQ(file_bytes(snapshot(scratch + "/songs")), file_bytes(expected));
    EXPECT_EQ(facts_of(scratch + "/songs/a.mid").mode & 07777, c.mode);
}

INSTANTIATE_TEST_SUITE_P(in_place, last_moment_test, testing::ValuesIn(last_moment_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// DEST_DIR swapped for a link to a folder of SOURCE_DIR after it was
// checked and before it is opened: the folder opened is found to be
// SOURCE's before anything is written in it.
TEST(refused, dest_dir_swapped_for_a_link_into_source_before_it_is_opened)
{
    if (windows_tool())
        GTEST_SKIP() << "hooks are the Linux build's";
    const std::string scratch = make_scratch_dir();
    put_source(scratch);
    fs::create_directory(scratch + "/out");
    const std::map<std::string, std::string> before = snapshot(scratch + "/songs");
    setenv("KESTROVE_HOOK_AT", "holding", 1);
    setenv("KESTROVE_HOOK_RUN", "rmdir out && ln -s \"$PWD/songs/sub\" out", 1);
    const tool_run run = run_tool(KESTROVE_FOLDER_HOOKS_BINARY, {"-o", "out", "songs"}, scratch);
    unsetenv("KESTROVE_HOOK_AT");
    unsetenv("KESTROVE_HOOK_RUN");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "kestrove-folder: DEST_DIR out is a folder of SOURCE_DIR " +
                             shown(fs::canonical(scratch + "/songs").string()) + ": refused, nothing written"}));
    EXPECT_EQ(snapshot(scratch + "/songs"), before);
}

// A file swapped for a link after it was looked at and before it is
// opened: the link is not followed, and what it leads to is not read.
TEST(in_place_opening, put_in_place_of_a_file_before_it_is_opened_left_unfollowed)
{
    if (windows_tool())
        GTEST_SKIP() << "hooks are the Linux build's";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "outside.mid", contents.at("good"));
    const in_place_case run_case{"link", true, {}, nullptr, {"--in-place"},
                                 {"opening", "a.mid",
                                  "mv songs/a.mid moved.mid && ln -s \"$PWD/outside.mid\" songs/a.mid"},
                                 0, 1, {}, {}, {}, {}};
    const tool_run run = run_in_place(run_case, scratch, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(without_time(run.lines),
              (std::vector<std::string>{"left: a.mid", "  why: a link: never followed, never replaced",
                                        "replaced 0, unchanged 0, left 1, failed 0, skipped 0",
                                        "0 -> 0 bytes (0.0% saved) in "}));
    EXPECT_EQ(read_file(scratch + "/outside.mid"), contents.at("good"));
    EXPECT_EQ(read_file(scratch + "/moved.mid"), contents.at("good"));
    EXPECT_TRUE(fs::is_symlink(scratch + "/songs/a.mid"));
}

// A file swapped, between that look and the open, for a read-only one: what
// was looked at is not what is open, and the read-only file is left.
TEST(in_place_opening, a_file_swapped_before_it_is_opened_is_left)
{
    if (windows_tool())
        GTEST_SKIP() << "hooks are the Linux build's";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    const in_place_case run_case{"swap", true, {}, nullptr, {"--in-place"},
                                 {"opening", "a.mid", "cp songs/a.mid new && chmod 444 new && mv new songs/a.mid"},
                                 0, 1, {}, {}, {}, {}};
    const tool_run run = run_in_place(run_case, scratch, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(without_time(run.lines),
              (std::vector<std::string>{"left: a.mid", "  why: it changed while it was opened",
                                        "replaced 0, unchanged 0, left 1, failed 0, skipped 0",
                                        "0 -> 0 bytes (0.0% saved) in "}));
    EXPECT_EQ(read_file(scratch + "/songs/a.mid"), contents.at("good"));
    EXPECT_EQ(facts_of(scratch + "/songs/a.mid").mode & 07777, 0444u);
}

// A report that cannot be written fails the run, in both modes, with a
// line on standard error; the run converts all the same.
TEST(report, that_cannot_be_written_exits_1_with_a_line)
{
    if (windows_tool())
        GTEST_SKIP() << "/dev/full";
    for (const std::string mode : {"-o out", "--in-place"}) {
        SCOPED_TRACE(mode);
        const std::string scratch = make_scratch_dir();
        put_source(scratch);
        const tool_run run = run_command(
            {"sh", "-c", "exec \"$0\" " + mode + " songs 2>&1 >/dev/full", folder_tool()}, scratch);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.lines, std::vector<std::string>{
                                 "kestrove-folder: the report could not be written to standard output"});
        const std::string results = scratch + (mode == "--in-place" ? "/songs" : "/out");
        EXPECT_EQ(file_bytes(snapshot(results)).files.at("a.mid"),
                  header + mtrk("00 903C40 60 3C00 00 FF2F00"));
    }
}

// Only what gains is written: a second run in place over a converted tree
// replaces nothing and makes no file, so that no folder below SOURCE_DIR
// changes its times (SOURCE_DIR's own lock entry aside) and no file its
// change time.
TEST(in_place_rerun, over_a_converted_tree_writes_nothing)
{
    if (windows_tool())
        GTEST_SKIP() << "change times";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "songs/sub/b.mid", contents.at("chords"));
    put(scratch, "songs/sub/deeper/c.mid", contents.at("no_status_to_drop"));
    ASSERT_EQ(run_folder({"--in-place", "songs"}, scratch).status, 0);
    std::map<std::string, std::pair<long long, long long>> before; // modification, change
    const auto times = [&](std::map<std::string, std::pair<long long, long long>> &of) {
        for (const auto &entry : fs::recursive_directory_iterator(scratch + "/songs")) {
            struct stat status;
            ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
            of[entry.path().string()] = {nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
        }
    };
    times(before);
    const tool_run run = run_folder({"--in-place", "songs"}, scratch);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_time(run.lines), (std::vector<std::string>{"replaced 0, unchanged 3, left 0, failed 0, skipped 0",
                                                                 "0 -> 0 bytes (0.0% saved) in "}));
    std::map<std::string, std::pair<long long, long long>> after;
    times(after);
    EXPECT_EQ(after, before);
}

// A file size limit (ulimit -f) fails the file that meets it, with the
// system's reason, and the run goes on: SIGXFSZ does not end it, and no
// temporary is left.
TEST(limits, file_size_limit_fails_that_file_alone_into_a_dest_dir)
{
    if (windows_tool())
        GTEST_SKIP() << "ulimit";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    put(scratch, "songs/long.mid", contents.at("long"));
    put(scratch, "songs/z.mid", contents.at("chords"));
    const tool_run run = run_command(
        {"sh", "-c", "ulimit -f 1 && exec \"$0\" -j 1 -o out songs", folder_tool()}, scratch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(without_time(run.lines),
              (std::vector<std::string>{"failed (-15): long.mid",
                                        "  error: the output file cannot be written: File too large",
                                        "  error: failed to set initial data position",
                                        "  error: failed to output track 0", "  error: failed to close output file",
                                        "converted 2, failed 1, skipped 0", "76 -> 73 bytes (3.9% saved) in "}));
    std::vector<std::string> names;
    for (const auto &file : snapshot(scratch + "/out"))
        names.push_back(file.first);
    EXPECT_EQ(names, (std::vector<std::string>{".kestrove-folder", "a.mid", "z.mid"}));
}

// Under a descriptor limit of 64, more files than that in one folder all
// convert, in both modes: a batch keeps its files open, so it is sized to
// the descriptors to spare.
TEST(limits, few_descriptors_for_many_files)
{
    if (windows_tool())
        GTEST_SKIP() << "ulimit";
    const std::string scratch = make_scratch_dir();
    for (int i = 0; i < 1500; ++i)
        put(scratch, "songs/" + std::to_string(i) + ".mid", contents.at("good"));
    for (const std::string mode : {"-o out", "--in-place"}) {
        SCOPED_TRACE(mode);
        const tool_run run = run_command(
            {"sh", "-c", "ulimit -n 64 && exec \"$0\" -j 4 " + mode + " songs", folder_tool()}, scratch);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(without_time(run.lines).back(), "51000 -> 49500 bytes (2.9% saved) in ");
    }
    EXPECT_EQ(read_file(scratch + "/out/1499.mid"), contents.at("good_converted"));
    EXPECT_EQ(read_file(scratch + "/songs/1499.mid"), contents.at("good_converted"));
}

// Stopped in the middle (SIGTERM into a DEST_DIR, SIGHUP in place, sent
// as the second of ten folders is reached), a run of either mode finishes the files
// in hand, prints its report, counts every file of the tree (those never
// begun as not reached), leaves no temporary and ends by the signal.
TEST(stops, the_report_adds_up_to_every_file)
{
    if (windows_tool())
        GTEST_SKIP() << "the hooks are in the Linux test build";
    // Not SIGINT: the hook's system() ignores it while its command runs.
    const std::map<std::string, int> signals = {{"-o", 15}, {"--in-place", 1}};
    for (const auto &mode : signals) {
        SCOPED_TRACE(mode.first);
        const std::string scratch = make_scratch_dir();
        for (int i = 0; i < 2000; ++i)
            put(scratch, "songs/" + std::to_string(i % 10) + "/" + std::to_string(i) + ".mid", contents.at("long"));
        setenv("KESTROVE_HOOK_AT", "held", 1);
        setenv("KESTROVE_HOOK_DETAIL", "1", 1);
        setenv("KESTROVE_HOOK_RUN", ("kill -" + std::to_string(mode.second) + " $PPID").c_str(), 1);
        std::vector<std::string> args = {"-j", "1", mode.first};
        if (mode.first == "-o")
            args.push_back("out");
        args.push_back("songs");
        const tool_run run = run_tool(KESTROVE_FOLDER_HOOKS_BINARY, args, scratch);
        for (const char *name : {"KESTROVE_HOOK_AT", "KESTROVE_HOOK_DETAIL", "KESTROVE_HOOK_RUN"})
            unsetenv(name);
        EXPECT_EQ(run.status, 1000 + mode.second); // ended by the signal
        ASSERT_GE(run.lines.size(), 2u);
        const std::string counts = run.lines[run.lines.size() - 2];
        const std::regex count("[a-z]+ ([0-9]+)");
        long total = 0;
        for (std::sregex_iterator i(counts.begin(), counts.end(), count), end; i != end; ++i)
            total += std::stol((*i)[1]);
        EXPECT_EQ(total, 2000) << counts;
        EXPECT_NE(counts.find(", not reached "), std::string::npos) << counts;
        // One worker: every file before the stop is done, the one whose
        // folder the stop came at too, and every file after it never begun.
        const std::regex not_reached(", not reached ([0-9]+)$");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(counts, found, not_reached)) << counts;
        const long done = total - std::stol(found[1]);
        EXPECT_GE(done, 201) << counts;
        EXPECT_NE(counts.find("failed 0, skipped 0, not reached"), std::string::npos) << counts;
        if (mode.first == "-o") {
            EXPECT_EQ(counts.rfind("converted " + std::to_string(done) + ", failed 0", 0), 0u) << counts;
            EXPECT_EQ(files_below(scratch + "/out").files.size(), static_cast<std::size_t>(done));
        }
        for (const std::string folder : {"/songs", "/out"})
            for (const auto &file : fs::exists(scratch + folder) ? snapshot(scratch + folder)
                                                                 : std::map<std::string, std::string>())
                EXPECT_FALSE(temporary_looking(fs::path(file.first).filename().string())) << file.first;
    }
}

// Files added and removed between the walk that plans the run and the one
// that converts it are converted or missed as the second walk finds them,
// and the counts add up.
TEST(stops, a_tree_changed_after_the_run_is_planned)
{
    if (windows_tool())
        GTEST_SKIP() << "the hooks are in the Linux test build";
    for (const char *workers : {"1", "8"}) {
        SCOPED_TRACE(workers);
        const std::string scratch = make_scratch_dir();
        put_source(scratch);
        put(scratch, "songs/gone.mid", contents.at("good"));
        setenv("KESTROVE_HOOK_AT", "held", 1);
        setenv("KESTROVE_HOOK_DETAIL", "", 1);
        setenv("KESTROVE_HOOK_RUN", "rm songs/gone.mid && mkdir songs/new && cp songs/a.mid songs/new/n.mid"
                                    " && cp songs/a.mid songs/sub/deeper/b.mid && rm songs/sub/b.mid", 1);
        const tool_run run =
            run_tool(KESTROVE_FOLDER_HOOKS_BINARY, {"-j", workers, "-o", "out", "songs"}, scratch);
        for (const char *name : {"KESTROVE_HOOK_AT", "KESTROVE_HOOK_DETAIL", "KESTROVE_HOOK_RUN"})
            unsetenv(name);
        EXPECT_EQ(files_below(scratch + "/out"),
                  file_bytes({{"a.mid", result_of("good")}, {"new/n.mid", result_of("good")},
                              {"sub/deeper/b.mid", result_of("good")}, {c_mid, result_of("two_tracks")}}));
        const std::vector<std::string> lines = without_time(run.lines);
        EXPECT_EQ(lines, (std::vector<std::string>{"converted 4, failed 0, skipped 0",
                                                   lines.empty() ? "" : lines.back()}));
        EXPECT_EQ(run.status, 0);
    }
}

// The bytes of the file name below folder, 25 levels of 200-character
// names down (deeper than PATH_MAX), each reached from the one above;
// written first if bytes is given.
std::string deep_file(const std::string &folder, const std::string &name, const std::string *bytes = nullptr)
{
    int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; at >= 0 && level < 25; ++level) {
        const std::string part = std::string(197, '0') + std::to_string(100 + level);
        if (bytes)
            mkdirat(at, part.c_str(), 0755);
        const int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
    }
    const int file = at < 0 ? -1 : openat(at, name.c_str(), bytes ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0644);
    std::string got;
    char chunk[4096];
    ssize_t count;
    if (file >= 0 && bytes && write(file, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size()))
        got = "<short write>";
    while (file >= 0 && !bytes && (count = read(file, chunk, sizeof chunk)) > 0)
        got.append(chunk, static_cast<std::size_t>(count));
    if (file >= 0)
        close(file);
    if (at >= 0)
        close(at);
    return file < 0 ? "<missing>" : got;
}

// Files deeper than PATH_MAX convert in both modes: every step is relative
// to a held folder.
TEST(depth, beyond_path_max_in_both_modes)
{
    if (windows_tool())
        GTEST_SKIP() << "Windows spells long paths in their \\\\?\\ form: .ci/windows.sh";
    const std::string scratch = make_scratch_dir();
    fs::create_directory(scratch + "/songs");
    deep_file(scratch + "/songs", "a.mid", &contents.at("good"));
    const tool_run into = run_folder({"-o", "out", "songs"}, scratch);
    EXPECT_EQ(into.status, 0) << testing::PrintToString(into.lines);
    EXPECT_EQ(hex_bytes{deep_file(scratch + "/out", "a.mid")}, hex_bytes{result_of("good")});
    const tool_run in_place = run_folder({"--in-place", "songs"}, scratch);
    EXPECT_EQ(in_place.status, 0) << testing::PrintToString(in_place.lines);
    EXPECT_EQ(hex_bytes{deep_file(scratch + "/songs", "a.mid")}, hex_bytes{result_of("good")});
}

// A result is never readable by more users than its SOURCE: each file
// gets its SOURCE's permission bits, each folder made its SOURCE folder's
// (and its owner's), both less the umask, as cp does.
TEST(dest_modes, no_wider_than_source)
{
    if (windows_tool())
        GTEST_SKIP() << "Windows files inherit their folder's security";
    const std::string scratch = make_scratch_dir();
    put_source(scratch);
    chmod((scratch + "/songs/a.mid").c_str(), 0600);
    chmod((scratch + "/songs/sub/b.mid").c_str(), 0664);
    chmod((scratch + "/songs/sub").c_str(), 0750);
    chmod((scratch + "/songs/sub/deeper").c_str(), 0500);
    chmod((scratch + "/songs").c_str(), 0710);
    const tool_run run = run_command({"sh", "-c", "umask 002 && exec \"$0\" -o made/out songs", folder_tool()},
                                     scratch);
    chmod((scratch + "/songs/sub/deeper").c_str(), 0700);
    EXPECT_EQ(run.status, 0);
    const std::map<std::string, mode_t> modes = {
        {"made", 0710}, {"made/out", 0710}, {"made/out/a.mid", 0600}, {"made/out/sub", 0750},
        {"made/out/sub/b.mid", 0664}, {"made/out/sub/deeper", 0700}, {"made/out/sub/deeper/c.mid", 0644}};
    for (const auto &mode : modes)
        EXPECT_EQ(facts_of(scratch + "/" + mode.first).mode & 07777, mode.second) << mode.first;
    chmod((scratch + "/songs/sub").c_str(), 0777);
    const tool_run masked = run_command({"sh", "-c", "umask 027 && exec \"$0\" -o masked songs", folder_tool()},
                                        scratch);
    EXPECT_EQ(masked.status, 0);
    EXPECT_EQ(facts_of(scratch + "/masked/sub").mode & 07777, 0750u);
    EXPECT_EQ(facts_of(scratch + "/masked/sub/b.mid").mode & 07777, 0640u);
}

// The .min folder is a name the program chose: a link planted there (in a
// shared folder, say) is refused, and nothing lands where it leads.
TEST(refused, a_link_planted_at_the_sibling)
{
    if (windows_tool())
        GTEST_SKIP() << "Wine shows a link to a folder as a plain folder";
    const std::string scratch = make_scratch_dir();
    put(scratch, "songs/a.mid", contents.at("good"));
    fs::create_directory(scratch + "/elsewhere");
    fs::create_directory_symlink(scratch + "/elsewhere", scratch + "/songs.min");
    const tool_run run = run_folder({"songs"}, scratch);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.lines, std::vector<std::string>{"kestrove-folder: DEST_DIR songs.min is a link, and "
                                                  "kestrove-folder chose that name, not you: refused, nothing written"});
    EXPECT_TRUE(fs::is_empty(scratch + "/elsewhere"));
}

// A name as long as a name may be: its temporaries take a shortened stem,
// in both modes, and none is left.
TEST(long_names, converted_in_both_modes)
{
    if (windows_tool())
        GTEST_SKIP() << "Windows names are UTF-16";
    const std::string scratch = make_scratch_dir();
    const std::string name = std::string(251, 'x') + ".mid";
    put(scratch, "songs/" + name, contents.at("good"));
    EXPECT_EQ(run_folder({"-o", "out", "songs"}, scratch).status, 0);
    EXPECT_EQ(files_below(scratch + "/out").files, (std::map<std::string, std::string>{{name, result_of("good")}}));
    const tool_run in_place = run_folder({"--in-place", "songs"}, scratch);
    EXPECT_EQ(in_place.status, 0);
    EXPECT_EQ(files_below(scratch + "/songs").files, (std::map<std::string, std::string>{{name, result_of("good")}}));
}
#endif

} // namespace
