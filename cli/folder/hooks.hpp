// kestrove-folder: the points at which a test build lets a test act, as another process
// would, while the run works (swap a folder for a link, say), without timing anything.  In
// the programs users get, a hook is nothing.
//
// In a test build (KESTROVE_TEST_HOOKS), test_hook runs the shell command KESTROVE_HOOK_RUN
// once, the first time the run reaches the point named by KESTROVE_HOOK_AT with the detail
// KESTROVE_HOOK_DETAIL (any detail where that is unset).  The points:
//
//   made DIR       the folder DIR is made, not yet opened: a result folder (relative, "/"),
//                  or DEST_DIR or one of its missing parents (its whole path)
//   holding DEST   DEST_DIR DEST (as the report shows it) was checked, not yet opened
//   marking        DEST_DIR's new marker is written, not yet renamed into place
//   held DIR       the result folder DIR (relative, "/") is held, before any result is
//                  written in it; "" for DEST_DIR, between the walk that counts and the one
//                  that converts; in place, the folder DIR of SOURCE_DIR, its leftovers removed
//   opening FILE   in place: FILE was looked at (a link, a file of several names, a read-only
//                  one are left), not yet opened
//   temporary FILE in place: FILE's temporary is made, and empty
//   placing FILE   FILE's result is about to be renamed into place (in place: written, given
//                  the file's metadata and flushed, the last check of the file not yet made)
//   exchanged FILE in place: FILE's result and FILE are exchanged, what came out (under the
//                  temporary's name) not yet checked
//   replaced FILE  in place: FILE's result is in its place, its folder not yet flushed
//   undoing DEST   a refused run is about to take back what it made of DEST_DIR DEST (as
//                  the report shows it)
#pragma once

#include <string>

#ifdef KESTROVE_TEST_HOOKS
void test_hook(const char *point, const std::string &detail);
#else
inline void test_hook(const char *, const std::string &) {}
#endif
