// The names kestrove-folder takes as MIDI files, and the page too for the
// files inside a folder it is given: those ending in .mid, .midi, .kar or
// .smf, in any letter case (ASCII letters only), with nothing after the
// extension (so "song.mid." and "song.mid " are not).  One rule, over the
// name's code units, for a native path (char or wchar_t) and for UTF-8.
#pragma once

#include <cstddef>

template <typename Char>
bool midi_file_name(const Char *name, std::size_t length)
{
    static const char *const extensions[] = {".mid", ".midi", ".kar", ".smf"};
    for (const char *extension : extensions) {
        std::size_t size = 0;
        while (extension[size])
            ++size;
        if (length < size)
            continue;
        std::size_t i = 0;
        for (; i < size; ++i) {
            Char c = name[length - size + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<Char>(c - 'A' + 'a');
            if (c != static_cast<Char>(extension[i]))
                break;
        }
        if (i == size)
            return true;
    }
    return false;
}
