// A simulated drive started under the engine, with the medium opened and described as a loader
// would describe it, and an ISO image made by xorriso.
#pragma once

#include "MediaTestSupport.h"
#include "SimulatedDriveFixture.h"
#include "engine/MediaLookup.h"
#include "engine/optical/Optical.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace enginetest {

class OpticalReadTest : public SimulatedDriveTest
{
protected:
    void SetUp() override
    {
        SimulatedDriveTest::SetUp();
        EngineClock::Set(&ReadTestClock);
    }
    void TearDown() override
    {
        SimulatedDriveTest::TearDown();
        EngineClock::Set(nullptr);
    }

    // Opens the drive's medium and describes it as a loader would: one Mode 1 track of `blocks`.
    uint32_t OpenDataDisc(uint64_t mask, uint32_t blocks, uint32_t mode = 3)
    {
        return OpenDisc(mask, {{0, blocks, 1, 0, false}}, mode);
    }

    // The same for a CD layout: one table entry per track.
    uint32_t OpenDisc(uint64_t mask, const std::vector<sim::CdTrack>& layout, uint32_t mode = 3)
    {
        uint32_t media = 0;
        EXPECT_EQ(Engine::OpenMedia(device->handle, mode, nullptr, &media), 0u);
        uint32_t type = 0;
        QorMedia* m = LockMediaByHandle<QorMedia>(media, &type);
        EXPECT_NE(m, nullptr);
        m->mediaType = mask;
        m->ResizeTrackTable(uint32_t(layout.size()));
        for (size_t i = 0; i < layout.size(); ++i) {
            TrackEntry& t = m->tracks[i];
            QorMedia::SetTrackDataMode(t, layout[i].mode);
            t.extentStart[0] = layout[i].start;
            t.extentLength[0] = layout[i].length;
            t.pregap = layout[i].pregap;
            t.session = 1;
        }
        UnlockMedia(m);
        return media;
    }

    Optical* Object(uint32_t media)
    {
        uint32_t type = 0;
        Optical* m = LockMediaByHandle<Optical>(media, &type);
        if (m != nullptr)
            UnlockMedia(m);
        return m;
    }

    // Starts the engine over the drive already added and opens its medium as the recognition
    // does (mode 3); null when the drive did not appear.
    Optical* StartAndOpenRecognised(uint32_t* handle)
    {
        StartEngine();
        device = DeviceFor();
        EXPECT_NE(device, nullptr);
        if (device == nullptr)
            return nullptr;
        EXPECT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, handle), 0u);
        return Object(*handle);
    }

    void StartWith(sim::Medium medium)
    {
        sim::DriveConfig config = CdWriterConfig();
        drive_ = AddDrive(config, std::move(medium));
        StartEngine();
        device = DeviceFor();
        ASSERT_NE(device, nullptr);
    }

    OpticalDevice* device = nullptr;
};

inline std::filesystem::path MakeIso(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "tree/sub");
    std::ofstream(folder / "tree/a.txt") << "first file\n";
    std::ofstream big(folder / "tree/sub/b.bin", std::ios::binary);
    for (int i = 0; i < 70000; ++i)
        big.put(char(i * 7));
    big.close();
    std::filesystem::path iso = folder / "disc.iso";
    std::string command = "xorriso -outdev '" + iso.string() + "' -map '" + (folder / "tree").string() +
                          "' / -commit > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "xorriso is needed for this test";
    return iso;
}

// The image xorriso made, as bytes.
inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace enginetest
