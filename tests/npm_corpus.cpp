// npm_corpus DIR: writes the files on which the npm package's test compares
// the package with kestrove (tests/npm/corpus.test.mjs) into DIR, which it
// creates: the SOURCE of every row of the end-to-end table (file_cases.hpp),
// every kind of refused file (refused_files.hpp), generated files in every
// spelling of the format, and the same generated files cut short at a
// point of their own, which fail inside a track after much was written.
#include "file_cases.hpp"
#include "refused_files.hpp"
#include "smf_generator.hpp"

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

static bool write_source(const std::string &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (file)
        return true;
    std::fprintf(stderr, "npm_corpus: cannot write %s\n", path.c_str());
    return false;
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: npm_corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);

    bool ok = true;
    for (const file_case &c : file_cases)
        ok = write_source(dir + "/case-" + c.name + ".mid", c.source) && ok;
    int refused = 0;
    for (const std::string &bytes : refused_files())
        ok = write_source(dir + "/refused-" + std::to_string(refused++) + ".mid", bytes) && ok;
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        const std::string bytes = generate_midi(seed).bytes;
        const std::string name = dir + "/generated-" + std::to_string(seed);
        ok = write_source(name + ".mid", bytes) && ok;
        ok = write_source(name + "-cut.mid", bytes.substr(0, bytes.size() * (seed % 7 + 1) / 8)) && ok;
    }
    return ok ? 0 : 1;
}
