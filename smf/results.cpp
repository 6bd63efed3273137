// Where error lines go; what they are is in results.hpp.
#include "results.hpp"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

// The sink of the calling thread, or null for standard output.  Each thread
// has its own, so calls converting files side by side never share one.
static thread_local const error_sink *thread_sink = nullptr;

const error_sink *send_errors_to(const error_sink *sink)
{
    const error_sink *before = thread_sink;
    thread_sink = sink;
    return before;
}

// Appends line to the log, as much as fits with room left for a line feed,
// which ends it whatever was cut.
static void append_to_log(void *context, const char *line, std::size_t length)
{
    error_log &log = *static_cast<error_log *>(context);
    if (log.length >= static_cast<int>(sizeof log.text))
        return;
    const std::size_t room = sizeof log.text - 1 - static_cast<std::size_t>(log.length);
    const std::size_t size = std::min(length - 1, room);
    std::memcpy(log.text + log.length, line, size);
    log.length += static_cast<int>(size);
    log.text[log.length++] = '\n';
}

// The sink of the thread's log, named by log_errors_to.
static thread_local error_sink log_sink = {append_to_log, nullptr};

void log_errors_to(error_log *log)
{
    if (!log) {
        send_errors_to(nullptr);
        return;
    }
    log->length = 0;
    log_sink.context = log;
    send_errors_to(&log_sink);
}

void error_line(const char *format, ...)
{
    // Every step's text is a fixed phrase, or one with a track number.
    char step[128];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(step, sizeof step, format, arguments);
    va_end(arguments);

    char line[sizeof step + 8];
    const int length = std::snprintf(line, sizeof line, "error: %s\n", step);
    if (!thread_sink) {
        std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
        return;
    }
    if (thread_sink->line)
        thread_sink->line(thread_sink->context, line, static_cast<std::size_t>(length));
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
