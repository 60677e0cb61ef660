// What the fuzz targets share: the engine's registries, a private folder for files, and the seeds our own
// writers make (fuzz_seeds writes them into a corpus folder per target before a run).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/OVPlist.h"

namespace ovfuzz {

using Seeds = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Registers the effects catalogue and the engine archive; keeps the pixel limit small so that a claimed size costs
// a fuzz run no real memory; silences nothing (logs go to the system log only).
void setUp();
// A private file path for targets whose readers take files (made once per process).
std::string scratchFile(const std::string& name);
void writeFile(const std::string& path, const uint8_t* data, size_t size);
// Writes the value in both property-list forms (what the readers gave must be writable).
void writeBothForms(const ov::OVPlistValue& value);
// Removes everything in the folder that holds path (and makes the folder).
void clearFolderOf(const std::string& path);

// Seeds of each reader, made by our writers.
Seeds binaryPlistSeeds();
Seeds xmlPlistSeeds();
Seeds keyedArchiveSeeds();
Seeds documentSeeds();
Seeds presetSeeds();
Seeds userDefaultsSeeds();
Seeds imageSeeds();
// In the build that has the bridges (fuzz_bridges_seeds.cpp).
Seeds exchangeResultSeeds();

}  // namespace ovfuzz
