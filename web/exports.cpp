// What the page's worker calls, under names the module exports, besides
// the library's own (include/kestrove.h): the conversion with its error
// lines handed to the worker's script, and kestrove-folder's rule for
// MIDI names (cli/midi_names.hpp), which the page applies to the files of
// a folder.
#include "cli/midi_names.hpp"

#include <kestrove.h>

#include <cstddef>
#include <emscripten.h>

// Each error line goes to the worker's list for the current file.
EM_JS(void, page_line, (const char *line, std::size_t length), {
    Module.page_lines.push(UTF8ToString(line, length));
});

static void hand_line(void *, const char *line, std::size_t length)
{
    page_line(line, length);
}

// kestrove_convert_buffer, the lines to the worker.
extern "C" int kestrove_page_convert(const unsigned char *source, std::size_t source_size,
                                     unsigned char *dest, std::size_t dest_capacity,
                                     std::size_t *dest_size)
{
    return kestrove_convert_buffer(source, source_size, dest, dest_capacity, dest_size, hand_line,
                                   nullptr);
}

// name[0..length) is a file name in UTF-8: 1 if kestrove-folder would take
// it as a MIDI file, else 0.
extern "C" int kestrove_midi_name(const char *name, std::size_t length)
{
    return midi_file_name(name, length) ? 1 : 0;
}
