// Names compared ignoring letter case on Windows; what for is in names.hpp.
#include "names.hpp"

#include <windows.h>

// The comparison NTFS itself makes: each UTF-16 unit upper-cased by the
// system's invariant table, then compared as numbers.
std::wstring folded_name(const std::filesystem::path &name)
{
    std::wstring folded = name.native();
    const int length = static_cast<int>(folded.size());
    if (length > 0)
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.c_str(), length, &folded[0], length);
    return folded;
}

bool equal_ignoring_case(const std::filesystem::path &a, const std::filesystem::path &b)
{
    return a.native().size() == b.native().size() && folded_name(a) == folded_name(b);
}
