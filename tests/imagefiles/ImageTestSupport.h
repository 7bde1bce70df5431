// The engine started over an empty simulated bus with the file device open, image files served
// by QorFile, and a private folder for the images of one test; helpers to make files and to run
// the tools of the field on them.
#pragma once

#include "engine/EngineTestSupport.h"
#include "engine/MediaCalls.h"
#include "engine/devices/DeviceCalls.h"
#include "imagefiles/QorFile.h"
#include "support/SimulatedDrive.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace imagetest {

namespace fs = std::filesystem;

inline std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; its standard output (and error) and its exit status.
inline int RunTool(const std::string& command, std::string* output = nullptr)
{
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        text.append(chunk, n);
    int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    return status;
}

// Track list of cd-info: LSN of every track and of the lead-out.
inline std::vector<uint32_t> CdInfoStarts(const std::string& output)
{
    std::vector<uint32_t> starts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned number = 0, m = 0, s = 0, f = 0, lsn = 0;
        if (std::sscanf(line.c_str(), " %u: %u:%u:%u %u", &number, &m, &s, &f, &lsn) == 5)
            starts.push_back(lsn);
    }
    return starts;
}

inline std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// A pattern of bytes that differs from block to block.
inline std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> data(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return data;
}

class ImageFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enginetest::EngineGuard::Release();
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        uint32_t count = 0;
        ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
        ASSERT_EQ(Engine::OpenFileDevice(0, 0, &fileDevice), 0u);
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("imagefiles");
    }
    void TearDown() override
    {
        for (uint32_t handle : opened)
            Engine::CloseMedia(handle);
        enginetest::EngineGuard::Release();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    uint32_t Open(const fs::path& path, uint32_t mode = 1)
    {
        uint32_t handle = 0;
        std::u16string wide = Wide(path.string());
        EXPECT_EQ(Engine::OpenMedia(fileDevice, mode, wide.c_str(), &handle), 0u) << path;
        opened.push_back(handle);
        return handle;
    }
    void Close(uint32_t handle)
    {
        Engine::CloseMedia(handle);
        std::erase(opened, handle);
    }
    // The QorFile behind a media handle, for the calls the engine does not export.
    QorFile* Medium(uint32_t handle)
    {
        uint32_t type = 0;
        return dynamic_cast<QorFile*>(LookupHandle(handle, &type, false));
    }

    uint32_t MediaU32(uint32_t handle, uint32_t id)
    {
        uint32_t value = 0, length = 0;
        EXPECT_EQ(Engine::GetMediaProperty(handle, id, 4, &value, &length), 0u) << "media property " << id;
        return value;
    }
    uint32_t TrackU32(uint32_t handle, uint32_t track, uint32_t id)
    {
        uint32_t value = 0, length = 0;
        EXPECT_EQ(Engine::GetTrackProperty(handle, track, id, 4, &value, &length), 0u)
            << "track " << track << " property " << id;
        return value;
    }
    EngineStatus SetU32(uint32_t handle, uint32_t id, uint32_t value)
    {
        return Engine::SetMediaProperty(handle, id, 4, &value);
    }
    std::vector<uint8_t> ReadBlocks(uint32_t handle, uint32_t block, uint32_t count, uint32_t blockSize,
                                    EngineStatus* status = nullptr)
    {
        std::vector<uint8_t> data(size_t(count) * blockSize, 0xEE);
        uint32_t word = 0;
        EngineStatus s = Engine::Read(handle, 0, block, count, data.data(), 0, &word, 0);
        if (status != nullptr)
            *status = s;
        else
            EXPECT_EQ(s, 0u) << "read at " << block;
        return data;
    }
    // The engine's write takes a block count, as for a drive.
    EngineStatus WriteBlocks(uint32_t handle, uint32_t block, const std::vector<uint8_t>& data,
                             uint32_t blockSize = 2048)
    {
        return Engine::Write(handle, 0, block, uint32_t(data.size() / blockSize), data.data(), 0, 0, 0);
    }

    uint32_t fileDevice = 0;
    fs::path folder;
    std::vector<uint32_t> opened;
    sim::ScopedSimulatedBus bus_;
};

} // namespace imagetest
