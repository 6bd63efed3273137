// Where error lines go; what they are is in results.hpp.
#include "results.hpp"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

// The log of the calling thread, or null for standard output.  Each thread
// has its own, so workers converting files side by side never share one.
static thread_local error_log *thread_log = nullptr;

void log_errors_to(error_log *log)
{
    if (log)
        log->length = 0;
    thread_log = log;
}

// Appends text to log, as much as fits with room left for a line feed.
static void append(error_log &log, const char *text)
{
    const std::size_t room = sizeof log.text - 1 - static_cast<std::size_t>(log.length);
    const std::size_t size = std::min(std::strlen(text), room);
    std::memcpy(log.text + log.length, text, size);
    log.length += static_cast<int>(size);
}

void error_line(const char *format, ...)
{
    // Every step's text is a fixed phrase, or one with a track number.
    char step[128];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(step, sizeof step, format, arguments);
    va_end(arguments);

    if (!thread_log) {
        std::printf("error: %s\n", step);
        return;
    }
    error_log &log = *thread_log;
    if (log.length >= static_cast<int>(sizeof log.text))
        return;
    append(log, "error: ");
    append(log, step);
    log.text[log.length++] = '\n';
}

const char *result_meaning(int code)
{
    switch (code) {
#define KESTROVE_RESULT_CASE(name, value, meaning) \
    case name:                                     \
        return meaning;
        KESTROVE_RESULTS(KESTROVE_RESULT_CASE)
#undef KESTROVE_RESULT_CASE
    }
    return nullptr;
}
