// The npm package's one call into the library, built by emscripten: the
// conversion of one buffer, with each error line handed to the module's
// JavaScript as it is reported (index.js gathers them).  No rule of the
// conversion is here or in the JavaScript: the library converts, and this
// only carries its lines out.
#include <kestrove.h>

#include <emscripten.h>

#include <cstddef>

// Pushes one line, without its line feed, onto the array that index.js
// put on the module for the current call.
EM_JS(void, take_line, (const char *line, std::size_t length), {
    Module["kestroveLines"].push(UTF8ToString(line, length - 1));
});

static void keep_line(void *, const char *line, std::size_t length)
{
    take_line(line, length);
}

// Converts source[0..source_size) into dest, which holds source_size bytes
// (enough: the output is never longer than the input), as
// kestrove_convert_buffer does.  Returns its code; *dest_size gets the
// bytes written, also after a failure.
extern "C" EMSCRIPTEN_KEEPALIVE int kestrove_npm_convert(const unsigned char *source,
                                                         std::size_t source_size,
                                                         unsigned char *dest,
                                                         std::size_t *dest_size)
{
    return kestrove_convert_buffer(source, source_size, dest, source_size, dest_size,
                                   keep_line, nullptr);
}
