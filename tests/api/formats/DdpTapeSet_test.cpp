// A DDP 2.00 set written onto a tape the way a client writes one: the tape drive's device record,
// a format opened on it and created as type 12, a dvdauthor VIDEO_TS tree and a host file added,
// the flush with its verify pass. The tape's labelled files come in the set's order, and the image file read off the tape
// is a disc image the tools of the field read.

#include "devicemanager/DriveListManager.h"
#include "devicemanager/Pause.h"
#include "engine/Engine.h"
#include "engine/devices/QorDevice.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "support/SetTestFiles.h"
#include "support/DvdAuthorTree.h"
#include "support/SimulatedTape.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using settest::Text;
using settest::RunTool;

// The phases the flush's progress records named.
int32_t NotePhase(uint32_t* event, uint32_t, void* record, void* context)
{
    if (*event == QS_ProgressEvent_Progress && record != nullptr)
        static_cast<std::vector<uint32_t>*>(context)->push_back(
            static_cast<QS_VolumeProgress*>(record)->phase);
    return 0;
}

class DdpTapeSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DeviceManager::SetPauseFunction([](uint32_t) {});
        FileSystem::Initialize(nullptr);
    }
    void TearDown() override
    {
        if (format.handle != 0)
            QS_Format_Close(&format);
        if (record.handle != 0 && record.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        while (Engine::IsStarted())
            Engine::Stop();
        FileSystem::Shutdown();
        DeviceManager::SetPauseFunction(nullptr);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("ddp_tape_set");
    sim::ScopedTapeBus bus;
    QS_StorageDevice record{};
    QS_Format format{0};
};

TEST_F(DdpTapeSet, HostFilesBecomeALabelledSetOnTape)
{
    const fs::path source = scratch / "source";
    // The set is laid out as a DVD-Video disc, so it needs a real VIDEO_TS tree.
    const dvdtest::DvdTree& tree = dvdtest::PalTitleTree();
    fs::create_directories(source);
    fs::copy(tree.videoTs, source / "VIDEO_TS", fs::copy_options::recursive);
    std::ofstream(source / "readme.txt") << "from the host\n";
    auto tape = bus.bus().AddTape("/dev/nst0", std::make_shared<sim::SimulatedTape>(), 0, 1, 0);
    uint32_t mask = DeviceKind::Optical | DeviceKind::Tape;
    ASSERT_EQ(Engine::SetEngineProperty(4, sizeof(mask), &mask), 0u);
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t found = 0;
    ASSERT_EQ(Engine::RefreshDevices(&found), 0u);
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);

    uint32_t bits = 0;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&record, &bits, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = 0x402;
    uint32_t type = 12;
    uint32_t access = QS_VolumeAccess_Mode2;
    const std::string labelText = "ONTAPE";
    QS_String label = Text(labelText);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    QS_Volume volume{format.handle};
    for (const char* entry : {"VIDEO_TS", "readme.txt"}) {
        const std::string volumePath = std::string("/") + entry;
        const std::string host = (source / entry).string();
        QS_String vp = Text(volumePath);
        QS_String hp = Text(host);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &vp, &hp, &flags), 0) << entry;
    }
    uint32_t closeMode = 1;
    uint32_t flags = 1;
    std::vector<uint32_t> phases;
    ASSERT_EQ(QS_Volume_Flush(&volume, NotePhase, &phases, &closeMode, &flags), 0);
    // The client hears the second pass as a verify.
    EXPECT_NE(std::find(phases.begin(), phases.end(), 6u), phases.end());

    // The header labels name the set's files in order, numbered from 0001; the data between a
    // header's mark and the next mark is the file.
    std::vector<std::string> names;
    std::vector<std::string> numbers;
    std::string main;
    const std::vector<sim::TapeObject>& objects = tape->objects;
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(std::string(objects[0].data.begin(), objects[0].data.begin() + 4), "VOL1");
    for (size_t i = 0; i + 2 < objects.size(); ++i) {
        const std::string text(objects[i].data.begin(), objects[i].data.end());
        if (text.rfind("HDR1", 0) != 0)
            continue;
        std::string name = text.substr(4, 17);
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
        numbers.push_back(text.substr(31, 4));
        if (name != "MAIN.DAT")
            continue;
        for (size_t j = i + 3; j < objects.size() && !objects[j].filemark; ++j)
            main.append(objects[j].data.begin(), objects[j].data.end());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DDPID", "CONTROL.DAT", "MAIN.DAT", "CHECKSUM.CHK"}));
    EXPECT_EQ(numbers, (std::vector<std::string>{"0001", "0002", "0003", "0004"}));

    ASSERT_FALSE(main.empty());
    const fs::path mainPath = scratch / "MAIN.DAT";
    std::ofstream(mainPath, std::ios::binary) << main;
    int status = 0;
    std::string out = RunTool("isoinfo -d -i " + mainPath.string(), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Volume id: ONTAPE"), std::string::npos) << out;
    EXPECT_NE(out.find("Volume size is: " + std::to_string(main.size() / 2048)), std::string::npos) << out;
    out = RunTool("xorriso -indev " + mainPath.string() + " -lsl /VIDEO_TS", status);
    EXPECT_EQ(status, 0) << out;
    const uint64_t vobBytes = fs::file_size(tree.videoTs / "VTS_01_1.VOB");
    EXPECT_NE(out.find(" " + std::to_string(vobBytes) + " "), std::string::npos) << out;
    size_t treeFiles = 0;
    for (const auto& entry : fs::directory_iterator(tree.videoTs))
        treeFiles += entry.is_regular_file() ? 1 : 0;
    out = RunTool("udfinfo " + mainPath.string(), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("numfiles=" + std::to_string(treeFiles + 1) + "\n"), std::string::npos) << out;
    out = RunTool("lsdvd " + mainPath.string(), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Chapters: 02"), std::string::npos) << out;
}

} // namespace
