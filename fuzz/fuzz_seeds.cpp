// Writes the seeds of every fuzz target, made by our own writers, into DIR/<target>/ (fuzz_seeds DIR).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fuzz_support.h"

// Runs each target's seed maker and stores every result as a file of its own in a folder named
// after the target. It returns 2 for a wrong argument count, and 1 at the first target without
// seeds, which leaves the later targets unwritten.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::pair<const char*, std::function<ovfuzz::Seeds()>> targets[] = {
        {"fuzz_plist_binary", ovfuzz::binaryPlistSeeds},
        {"fuzz_plist_xml", ovfuzz::xmlPlistSeeds},
        {"fuzz_keyed_archive", ovfuzz::keyedArchiveSeeds},
        {"fuzz_document", ovfuzz::documentSeeds},
        {"fuzz_preset", ovfuzz::presetSeeds},
        {"fuzz_recorded_preset", ovfuzz::presetSeeds},
        {"fuzz_user_defaults", ovfuzz::userDefaultsSeeds},
        {"fuzz_image", ovfuzz::imageSeeds},
#ifdef CRESTEL_FUZZ_BRIDGES
        {"fuzz_exchange_result", ovfuzz::exchangeResultSeeds},
#endif
    };
    for (const auto& [name, make] : targets) {
        const std::filesystem::path folder = root / name;
        std::filesystem::create_directories(folder);
        size_t count = 0;
        for (const auto& [seed, bytes] : make()) {
            // Truncating replaces a seed of the same name from an earlier run; other files already
            // in the folder stay.
            std::ofstream out(folder / ("seed-" + seed), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            ++count;
        }
        std::printf("%s: %zu seeds\n", name, count);
        // A maker may leave out seeds it could not write, as imageSeeds does, so an empty set is
        // reported as a failure.
        if (count == 0) return 1;
    }
    return 0;
}
