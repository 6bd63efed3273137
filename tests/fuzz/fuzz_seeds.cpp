// fuzz_seeds DIR: writes the fuzzer's seed corpus into DIR (which it
// creates): small generated files, valid in every spelling, and one file of
// each kind of broken input the end-to-end fixtures cover, so that the
// fuzzer starts from both sides of every check.
#include "bytes.hpp"
#include "refused_files.hpp"
#include "smf_generator.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);

    const std::string head = mthd(0, 1);
    std::vector<std::string> seeds = {
        head + mtrk("00 903C40 60 903C00 00 FF2F00"),
        hex("4D546864 00000006 0001 0000 01E0"),
        mthd(1, 2) + mtrk("00 C005 00 C007 00 D040 00 D041") + mtrk("") + hex("DEADBEEF"),
        head + mtrk("00 B00740 00 F00343 12F7 00 B00740 00 F7 01 F8 00 FF5103 07A120"),
        head + mtrk("FFFFFF7F 903C40 8080807F 903C00 00 E00040 8100 E00140"),
        head + mtrk("00 903CFF 60 903E40 00 3F40 60 803C40 00 803E40 00 C085 00 C005 00 C006"),
    };
    for (const std::string &refused : refused_files())
        seeds.push_back(refused);
    for (std::uint32_t seed = 1; seeds.size() < 80; ++seed) {
        const generated_file gen = generate_midi(seed);
        if (gen.bytes.size() <= 2048)
            seeds.push_back(gen.bytes);
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = dir + "/seed-" + std::to_string(i) + ".mid";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << seeds[i];
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
