// The folder program's platform calls on POSIX, where a fault shows only
// with a file that cannot be set up end to end without racing the run: a
// listed file that has become a FIFO, and names planted where a new file
// is to be made.
#include "../cli/platform/folder.hpp"

#include "tool_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A FIFO with no writer: opening it for reading the plain way waits
// forever (ctest's timeout for this test then fails it).
TEST(open_listed_file, refuses_a_fifo_a_device_and_a_folder_without_waiting)
{
    const std::string scratch = make_scratch_dir();
    ASSERT_EQ(mkfifo((scratch + "/song.mid").c_str(), 0600), 0);
    for (const std::string &path : {scratch + "/song.mid", std::string("/dev/null"), scratch,
                                   scratch + "/missing.mid"})
        EXPECT_EQ(open_listed_file(path), no_file) << path;

    write_file(scratch + "/real.mid", "MThd");
    fs::create_symlink("real.mid", scratch + "/link.mid");
    for (const char *name : {"real.mid", "link.mid"}) {
        const platform_file file = open_listed_file(scratch + "/" + name);
        ASSERT_NE(file, no_file) << name;
        char first = 0;
        EXPECT_EQ(read(file, &first, 1), 1) << name;
        EXPECT_EQ(first, 'M') << name;
        close_file(file);
    }
}

// A name that exists, as any kind of entry, is never opened: not a link to
// SOURCE, not a dangling link (which would create its target), not a file.
TEST(create_in, passes_over_every_existing_name_and_makes_a_private_file)
{
    const std::string scratch = make_scratch_dir();
    write_file(scratch + "/source.mid", "original");
    fs::create_symlink(scratch + "/source.mid", scratch + "/to-source");
    fs::create_symlink(scratch + "/created-through-link", scratch + "/dangling");
    write_file(scratch + "/file", "planted");
    fs::create_directory(scratch + "/folder");
    held_folder folder;
    ASSERT_EQ(hold_folder(scratch, folder), reached);
    file_id id;
    for (const char *name : {"to-source", "dangling", "file", "folder"}) {
        platform_file file = no_file;
        EXPECT_EQ(create_in(folder, name, file, id), name_taken) << name;
        EXPECT_EQ(file, no_file);
    }
    EXPECT_EQ(read_file(scratch + "/source.mid"), "original");
    EXPECT_EQ(read_file(scratch + "/file"), "planted");
    EXPECT_FALSE(file_exists(scratch + "/created-through-link"));

    const mode_t mask = umask(022);
    platform_file file = no_file;
    ASSERT_EQ(create_in(folder, "new", file, id), created);
    umask(mask);
    close_file(file);
    release_folder(folder);
    struct stat status;
    ASSERT_EQ(stat((scratch + "/new").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace
