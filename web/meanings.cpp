// What the page's worker calls to word a code: the meaning from the tool's
// one list of codes (smf/results.hpp), under a name the module exports.
#include "smf/results.hpp"

extern "C" const char *kestrove_result_meaning(int code)
{
    return result_meaning(code);
}
