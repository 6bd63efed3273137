// The test build's hooks; what they are is in hooks.hpp.
#include "../cli/folder/hooks.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

// Runs the shell command named in the environment once per process, at the first call whose point,
// and detail if one is set, match.
void test_hook(const char *point, const std::string &detail)
{
    static std::mutex once;
    static bool done = false;
    // Held until return, so other threads calling this wait while the command runs.
    const std::lock_guard<std::mutex> hold(once);
    const char *at = std::getenv("KESTROVE_HOOK_AT");
    const char *want = std::getenv("KESTROVE_HOOK_DETAIL");
    const char *command = std::getenv("KESTROVE_HOOK_RUN");
    if (done || !at || !command || std::strcmp(at, point) != 0 || (want && detail != want))
        return;
    done = true;
    if (std::system(command) != 0)
        std::abort();
}
