// The version line both programs print.
#pragma once

// Prints the line "PROGRAM version MAJOR.MINOR.PATCH" on standard output,
// with the project's version.
void print_version(const char *program);
