// Checks that a fuzz target's seed corpus still reaches the records its seeds were taken from:
// the first byte of a seed chooses what it is read as, and a seed that chooses the wrong record
// or is refused would leave the fuzzer without a real start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace support {

struct FuzzSeed
{
    const char* file;
    const char* record;
};

inline std::vector<std::uint8_t> ReadSeed(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::size_t CountCorpusFiles(const std::filesystem::path& corpus)
{
    std::size_t listed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        listed += entry.is_regular_file() ? 1 : 0;
    return listed;
}

// Every file of the corpus has a row, each seed's first byte names its row's record, and the
// target takes the seed (run returns true).
template <class RecordName, class Run>
void ExpectSeedsReachTheirRecords(const std::filesystem::path& corpus, std::span<const FuzzSeed> seeds,
                                  RecordName recordName, Run run)
{
    EXPECT_EQ(CountCorpusFiles(corpus), seeds.size()) << "every seed has its row";
    for (const FuzzSeed& seed : seeds) {
        SCOPED_TRACE(seed.file);
        const std::vector<std::uint8_t> bytes = ReadSeed(corpus / seed.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::string(recordName(bytes[0])), seed.record);
        EXPECT_TRUE(run(bytes.data(), bytes.size()));
    }
}

} // namespace support
