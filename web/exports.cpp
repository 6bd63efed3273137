// What the page's worker calls besides the conversion, under names the
// module exports: the meaning of a code from the tool's one list of codes
// (smf/results.hpp), and kestrove-folder's rule for MIDI names
// (cli/midi_names.hpp), which the page applies to the files of a folder.
#include "cli/midi_names.hpp"
#include "smf/results.hpp"

#include <cstddef>

extern "C" const char *kestrove_result_meaning(int code)
{
    return result_meaning(code);
}

// name[0..length) is a file name in UTF-8: 1 if kestrove-folder would take
// it as a MIDI file, else 0.
extern "C" int kestrove_midi_name(const char *name, std::size_t length)
{
    return midi_file_name(name, length) ? 1 : 0;
}
