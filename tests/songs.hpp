// Small MIDI files for the folder program's attack tests, what kestrove
// makes of them, and a helper that lays files out below a folder.
#pragma once

#include "bytes.hpp"
#include "tool_runner.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

// Each has statuses to leave out, so that its conversion differs from it.
inline const std::string song = mthd(0, 1) + mtrk("00 903C40 60 903C00 00 FF2F00");
inline const std::string chords = mthd(1, 1) + mtrk("00 904040 00 904440 00 904740 60 804000 00 FF2F00");
inline const std::string longer = mthd(0, 1) + mtrk("00 C005 00 C005 10 B00740 00 B00A40 00 FF2F00");

// bytes written below root under name, its folders made.
inline void put(const std::string &root, const std::string &name, const std::string &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
    write_file(root + "/" + name, bytes);
}

// What the kestrove binary makes of bytes.
inline std::string converted(const std::string &kestrove, const std::string &bytes)
{
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.mid", bytes);
    if (run_command({kestrove, "in.mid", "out.mid"}, dir).status != 0)
        throw std::runtime_error("kestrove failed on a test file");
    return read_file(dir + "/out.mid");
}
