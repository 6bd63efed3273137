// One file of each kind the tool refuses: not a MIDI file, a wrong header,
// a file cut short in the header or a track, a foreign chunk, a track length
// that disagrees with its events, running status where none is in force, an
// unsupported system status, a quantity of five bytes.
#pragma once

#include "bytes.hpp"

#include <string>
#include <vector>

inline std::vector<std::string> refused_files()
{
    const std::string head = mthd(0, 1);
    return {
        "",
        hex("52494646 00000006 0000 0000 0060"),
        hex("4D546864 0000000A 0000 0000 0060 0000 0000"),
        mthd(2, 0),
        hex("4D546864 00000006 0000 00"),
        mthd(0, 2) + mtrk("00 903C40"),
        head + hex("4D54726C 00000000"),
        head + mtrk(3, "00 903C40"),
        head + mtrk(8, "00 903C40"),
        head + mtrk(6, "00 F0 05 0102"),
        head + mtrk("00 3C40"),
        head + mtrk("00 903C40 00 FF0100 00 3C00"),
        head + mtrk("00 F2 0000"),
        head + mtrk("00 F8"),
        head + mtrk("80808080 00 903C40"),
        head + mtrk("00 F0 80808080 00"),
    };
}
