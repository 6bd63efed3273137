// The run on two paths behind kestrove_run and, on Windows, kestrove_run_w
// (lib/run_windows.cpp), once each call has made its paths.
#pragma once

#include "kestrove.h"

#include <cstddef>
#include <filesystem>

// What kestrove_run does, on two paths.  Returns as it does.
int run_paths(const std::filesystem::path &source, const std::filesystem::path &dest,
              void *work, std::size_t work_size, kestrove_line_fn lines, void *context);
