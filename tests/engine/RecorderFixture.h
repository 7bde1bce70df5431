// The engine over a simulated recorder: a blank disc of one profile, opened for writing through
// the engine's calls, and the helpers the write tests share (calls, drive log, images).
#pragma once

#include "OpticalFixture.h"
#include "engine/MediaCalls.h"
#include "support/UniqueTempPath.h"

#include <functional>
#include <string>
#include <vector>

namespace enginetest {

class RecorderTest : public OpticalReadTest
{
protected:
    // Starts the engine over a recorder holding the disc and opens it for writing.
    uint32_t OpenBlank(uint16_t profile, uint32_t capacity, uint32_t layer0 = 0,
                       const std::function<void(sim::DriveConfig&, sim::Medium&)>& tweak = {})
    {
        sim::DriveConfig config = sim::RecorderConfig({profile, 0x08}, profile);
        sim::Medium medium = sim::BlankDisc(profile, capacity, layer0);
        if (tweak)
            tweak(config, medium);
        drive_ = AddDrive(config, medium);
        StartEngine();
        device = DeviceFor();
        EXPECT_NE(device, nullptr);
        if (device == nullptr)
            return 0;
        uint32_t media = 0;
        EXPECT_EQ(Engine::OpenMedia(device->handle, 1, nullptr, &media), 0u);
        return media;
    }

    static EngineStatus Open(uint32_t media, uint32_t type, uint32_t dataMode, uint32_t flags,
                             uint32_t* parameter = nullptr)
    {
        const uint64_t words[6] = {type, dataMode, flags, parameter != nullptr ? 4u : 0u,
                                   uint64_t(uintptr_t(parameter)), 0};
        return Engine::OpenWrite(media, words);
    }

    static EngineStatus Put(uint32_t media, uint32_t first, uint32_t count, const void* data, uint32_t flags = 0)
    {
        return Engine::Write(media, flags, first, count, data, 0, 0, 0);
    }

    static EngineStatus Close(uint32_t media, uint32_t flags = 0) { return Engine::CloseWrite(media, flags, 0, 0, 0); }

    static EngineStatus CloseSection(uint32_t media, uint32_t what, uint32_t number, uint32_t flags = 0)
    {
        return Engine::CloseSection(media, what, number, flags, 0);
    }

    // The drive's write log from the first line that starts with `from` (all when empty).
    std::vector<std::string> Log(const std::string& from = "") const
    {
        std::vector<std::string> all = drive_->WriteLog();
        auto it = all.begin();
        if (!from.empty())
            it = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(from, 0) == 0; });
        return std::vector<std::string>(it, all.end());
    }

    // The lines of the log that start with one of the prefixes, in order.
    std::vector<std::string> Only(const std::vector<std::string>& prefixes) const
    {
        std::vector<std::string> out;
        for (const std::string& line : drive_->WriteLog())
            for (const std::string& p : prefixes)
                if (line.rfind(p, 0) == 0) {
                    out.push_back(line);
                    break;
                }
        return out;
    }

    static uint32_t LastStatus(uint32_t* operation, uint32_t* site)
    {
        uint32_t status = 0;
        GetLastEngineStatus(&status, operation, site);
        return status;
    }

    // A small ISO 9660 image made by genisoimage from a generated tree.
    static std::filesystem::path MakeGenIso(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder / "tree/docs");
        std::ofstream(folder / "tree/readme.txt") << "written through the engine\n";
        std::ofstream big(folder / "tree/docs/data.bin", std::ios::binary);
        for (int i = 0; i < 300000; ++i)
            big.put(char((i * 31) ^ (i >> 7)));
        big.close();
        std::filesystem::path iso = folder / "gen.iso";
        std::string command = "genisoimage -quiet -R -J -V ENGINE -o '" + iso.string() + "' '" +
                              (folder / "tree").string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed for this test";
        return iso;
    }

    static std::string Run(const std::string& command)
    {
        std::string out;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return out;
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        int rc = pclose(pipe);
        out += "\nexit=" + std::to_string(WEXITSTATUS(rc));
        return out;
    }
};

} // namespace enginetest
