// Runs a checksum's tests once per engine (portable and processor) and tells whether the processor
// offers the instructions an engine needs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace support {

// Selects the test's engine and puts back the one chosen at start-up afterwards.
template <class Engine, Engine (*Current)(), Engine (*Select)(Engine)>
class ChecksumEngineTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override { Select(this->GetParam()); }
    void TearDown() override { Select(initial); }

    const Engine initial = Current();
};

template <class Engine>
std::string EngineName(const ::testing::TestParamInfo<Engine>& info)
{
    return info.param == Engine::Processor ? "Processor" : "Portable";
}

// Whether the processor's flags line in /proc/cpuinfo names flag.
inline bool CpuInfoHasFlag(const std::string& flag)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            if (word == flag)
                return true;
        return false;
    }
    return false;
}

} // namespace support
