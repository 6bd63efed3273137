/* kestrove: Standard MIDI Files made smaller by leaving out the channel
   status bytes that repeat the running status, as a C library.

   Every call converts the way `kestrove SOURCE DEST` does: the same DEST
   bytes, the same result code, the same "error: " lines.  The lines are
   never printed: each call hands them, one at a time, to the line sink
   its caller gives (or drops them when the sink is NULL).

   The library keeps no state between calls and shares none between them:
   any number of threads may call it at once, each call with buffers and
   streams of its own.  The manual page kestrove(3) describes every call,
   with a complete example.

   C99 and C++. */
#ifndef KESTROVE_H
#define KESTROVE_H

#include <stddef.h>
#include <stdio.h>
#ifdef _WIN32
#include <wchar.h>
#endif

#if defined(_WIN32) && defined(KESTROVE_SHARED_BUILD)
#define KESTROVE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KESTROVE_API __attribute__((visibility("default")))
#else
#define KESTROVE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; kestrove_version() gives the library's. */
#define KESTROVE_VERSION_MAJOR 1
#define KESTROVE_VERSION_MINOR 3
#define KESTROVE_VERSION_PATCH 0
#define KESTROVE_VERSION_STRING "1.3.0"

/* The codes of a misuse of the API: never a code of the tool (-1 to -22),
   never an exit status of kestrove, and below -255, beyond every code a
   byte of exit status holds.  A call that returns one has read and
   written nothing and handed no line to its sink. */
#define KESTROVE_E_NULL (-1001)    /* a pointer the call needs is NULL */
#define KESTROVE_E_OVERLAP (-1002) /* source and dest share bytes */
#define KESTROVE_E_SIZE (-1003)    /* a size beyond what the call can address */
#define KESTROVE_E_WORK (-1004)    /* a work area smaller than KESTROVE_WORK_MIN */
#define KESTROVE_E_MEMORY (-1005)  /* no memory for the work area or a path */
#define KESTROVE_E_PATH (-1006)    /* a path the system cannot take (not UTF-8, on Windows) */

/* One error line, as kestrove prints it: "error: ...", ending in '\n';
   length counts the '\n'.  Called in order, innermost step first. */
typedef void (*kestrove_line_fn)(void *context, const char *line, size_t length);

/* Converts the Standard MIDI File source[0..source_size) into dest, as
   `kestrove SOURCE DEST` would write DEST: *dest_size gets the number of
   bytes written (also after a failure: the bytes written up to it, as
   DEST keeps them).  dest_capacity >= source_size always suffices: the
   output is never longer than the input.  Returns 0, or the tool's
   negative code of the first failure (-5 to -20; -9 where dest is full),
   or one of the API's own misuse codes (KESTROVE_E_*, documented in
   kestrove(3), never -1..-22).  lines may be NULL (lines dropped).
   source may be NULL when source_size is 0, dest when dest_capacity is 0;
   the two must not overlap (KESTROVE_E_OVERLAP). */
KESTROVE_API int kestrove_convert_buffer(const unsigned char *source, size_t source_size,
                                         unsigned char *dest, size_t dest_capacity,
                                         size_t *dest_size, kestrove_line_fn lines,
                                         void *context);

/* The streaming calls read and write through a work area of a fixed size,
   whatever the size of the file: work (at least KESTROVE_WORK_MIN bytes,
   work_size of them, half for each direction), or, where work is NULL,
   KESTROVE_WORK_SIZE bytes that the call allocates and frees. */
#define KESTROVE_WORK_SIZE (256 * 1024) /* what kestrove itself uses */
#define KESTROVE_WORK_MIN 64

/* The input of a streaming conversion.  read stores up to size bytes at
   buffer and returns how many (1 to size), 0 at the end of the input, or
   a negative number for a read error; a read error is taken as the end. */
typedef struct kestrove_reader {
    long (*read)(void *context, unsigned char *buffer, size_t size);
    void *context;
} kestrove_reader;

/* The output of a streaming conversion.  write writes all size bytes of
   buffer at the current position and returns 0, or a negative number if
   it could not.  seek moves the position to offset bytes from where the
   output was when the call began and returns 0, or a negative number;
   each track's length is patched that way, so an output whose seek is
   NULL (a pipe) fails at the first track, as kestrove does on a pipe.
   The conversion only ever seeks back to bytes it wrote, and then to the
   end of what it wrote. */
typedef struct kestrove_writer {
    int (*write)(void *context, const unsigned char *buffer, size_t size);
    int (*seek)(void *context, long long offset);
    void *context;
} kestrove_writer;

/* Converts what source reads into dest, in constant memory (the work
   area).  Bytes after the file's last announced track may be read, but
   are not written.  Returns 0, the tool's code of the first failure
   (-5 to -20, or -22 with the line "error: failed to flush output" where
   the last write fails), or a misuse code. */
KESTROVE_API int kestrove_convert_stream(const kestrove_reader *source,
                                         const kestrove_writer *dest, void *work,
                                         size_t work_size, kestrove_line_fn lines,
                                         void *context);

/* The same for two streams of the C library: source open for reading,
   dest for writing at a position it can seek back to (a regular file,
   not opened for appending, where every write goes to the end), both in
   binary mode.  Neither is closed; dest is flushed.  Returns as
   kestrove_convert_stream does. */
KESTROVE_API int kestrove_convert_file(FILE *source, FILE *dest, void *work,
                                       size_t work_size, kestrove_line_fn lines,
                                       void *context);

/* What `kestrove SOURCE DEST` does, on two paths: DEST is opened (created
   or emptied) only once SOURCE is known to be a different file that can
   be read, converted, both closed.  Returns 0, the tool's code of the
   first failure (-2 to -22), or a misuse code.  On Windows the paths are
   UTF-8; kestrove_run_w takes them as Windows holds them. */
KESTROVE_API int kestrove_run(const char *source, const char *dest, void *work,
                              size_t work_size, kestrove_line_fn lines, void *context);
#ifdef _WIN32
KESTROVE_API int kestrove_run_w(const wchar_t *source, const wchar_t *dest, void *work,
                                size_t work_size, kestrove_line_fn lines, void *context);
#endif

/* The meaning of a result code as the tool's documentation words it
   (KESTROVE_RESULTS), or of a misuse code; NULL for any other number. */
KESTROVE_API const char *kestrove_result_meaning(int code);

/* The library's version, "MAJOR.MINOR.PATCH". */
KESTROVE_API const char *kestrove_version(void);

#ifdef __cplusplus
}
#endif

#endif
