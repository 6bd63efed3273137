// Names compared ignoring letter case on POSIX; what for is in names.hpp.
#include "names.hpp"

#include <cwctype>
#include <string>

#include <locale.h>

// The next character of UTF-8 text at *at (advanced past it), or the byte
// itself, offset beyond Unicode, where the bytes are not UTF-8.
static unsigned long next_character(const unsigned char *&at, const unsigned char *end)
{
    const unsigned lead = *at++;
    const int extra = lead < 0xC2 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF5 ? 3 : 0;
    if (lead < 0x80 || extra == 0 || end - at < extra)
        return lead < 0x80 ? lead : 0x110000UL + lead;
    unsigned long code = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return 0x110000UL + lead;
        code = (code << 6) | (at[i] & 0x3F);
    }
    at += extra;
    return code;
}

// The C library's case mapping for all of Unicode (C.UTF-8's); where that
// locale is missing, only ASCII folds.
// ASCII is folded here, so that names of plain letters never load it.
static unsigned long lower(unsigned long code)
{
    if (code < 0x80 || code >= 0x110000UL)
        return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
    static const locale_t text = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return text ? static_cast<unsigned long>(towlower_l(static_cast<wint_t>(code), text)) : code;
}

// Appends code as UTF-8, or the byte it stands for where it is not text.
static void append(std::string &text, unsigned long code)
{
    if (code >= 0x110000UL) {
        text += static_cast<char>(code - 0x110000UL);
    } else if (code < 0x80) {
        text += static_cast<char>(code);
    } else {
        const int extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
        static const unsigned leads[] = {0, 0xC0, 0xE0, 0xF0};
        text += static_cast<char>(leads[extra] | (code >> (6 * extra)));
        for (int i = extra - 1; i >= 0; --i)
            text += static_cast<char>(0x80 | ((code >> (6 * i)) & 0x3F));
    }
}

std::string folded_name(const std::filesystem::path &name)
{
    const std::string &text = name.native();
    std::string folded;
    folded.reserve(text.size());
    const auto *at = reinterpret_cast<const unsigned char *>(text.data()), *end = at + text.size();
    while (at < end)
        append(folded, lower(next_character(at, end)));
    return folded;
}

bool equal_ignoring_case(const std::filesystem::path &a, const std::filesystem::path &b)
{
    const std::string &x = a.native(), &y = b.native();
    const auto *p = reinterpret_cast<const unsigned char *>(x.data()), *p_end = p + x.size();
    const auto *q = reinterpret_cast<const unsigned char *>(y.data()), *q_end = q + y.size();
    while (p < p_end && q < q_end)
        if (lower(next_character(p, p_end)) != lower(next_character(q, q_end)))
            return false;
    return p == p_end && q == q_end;
}
