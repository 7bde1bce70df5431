// A fresh, private folder under the temporary folder for one test.
//
// Tests run in parallel (ctest -j) and several build trees may run the same suites at once, so a
// folder named only after the test would be shared, and one run would delete another's files. The
// name carries a random part and the folder is created exclusively: an existing one is never reused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::filesystem::path MakeUniqueTempFolder(std::string prefix)
{
    for (char& c : prefix)
        if (c == '/' || c == '\\')
            c = '_';
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (prefix + "_" + std::to_string(random()));
        if (std::filesystem::create_directory(folder))
            return folder;
    }
    throw std::runtime_error("no fresh temporary folder for " + prefix);
}

} // namespace testsupport
