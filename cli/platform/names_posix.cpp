// Two names of one file, and letter case, on POSIX; what for is in names.hpp.
#include "names.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

// True if the folder at path lists name, exactly.  A folder that cannot
// be listed tells nothing: false.
static bool lists(const char *folder, const char *name)
{
    DIR *const listing = opendir(*folder ? folder : "/");
    if (!listing)
        return false;
    bool found = false;
    while (const dirent *entry = readdir(listing))
        if (std::strcmp(entry->d_name, name) == 0) {
            found = true;
            break;
        }
    closedir(listing);
    return found;
}

// True if dest, resolved, is not listed by its own folder under its own
// name: the file system found it by folding.
static bool found_by_folding(const char *dest)
{
    static char resolved[PATH_MAX];
    if (!realpath(dest, resolved))
        return true;
    char *const slash = std::strrchr(resolved, '/');
    if (!slash)
        return true;
    *slash = '\0';
    return !lists(resolved, slash + 1);
}

// One size and modification time to the nanosecond.
static bool alike(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// One device and inode or, across devices, one inode number and alike: what
// a FUSE mirror such as bindfs shows of the file it mirrors.  Refusing a
// true copy that matches costs a run; writing through a mirror costs SOURCE.
static bool one_file(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && (a.st_dev == b.st_dev || alike(a, b));
}

bool names_one_file(const std::filesystem::path &source, const std::filesystem::path &dest)
{
    struct stat from, to;
    if (stat(source.c_str(), &from) != 0 || stat(dest.c_str(), &to) != 0)
        return false;
    return one_file(from, to) ||
           (from.st_dev == to.st_dev && alike(from, to) && found_by_folding(dest.c_str()));
}

bool standard_output_is(const std::filesystem::path &source)
{
    struct stat output, from;
    return fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) &&
           stat(source.c_str(), &from) == 0 && one_file(output, from);
}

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

// ASCII is mapped here, so that names of plain letters never load the
// locale.
static unsigned long upper(unsigned long code)
{
    if (code < 0x80 || code >= 0x110000UL)
        return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
    static const locale_t text = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return text ? static_cast<unsigned long>(towupper_l(static_cast<wint_t>(code), text)) : code;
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
        append(folded, upper(next_character(at, end)));
    return folded;
}
