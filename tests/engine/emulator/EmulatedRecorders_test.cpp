// Emulated recorders found in the engine log folder: their identity, the tray that feeds them one
// image of a series after another, their single writer and shared readers, and the file device
// that image paths open on.
#include "engine/RecorderFixture.h"

#include "filesystem/FileSystemStartup.h"
#include "core/QorLog.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "engine/Job.h"
#include "engine/MediaCalls.h"
#include "engine/emulator/EmulatorDevice.h"
#include "api/image/ImageTransfer.h"
#include "filesystem/FileSpec.h"
#include "qs_storage.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

namespace fs = std::filesystem;

// The two values of device property 12 that these tests expect: 2 after an eject, 3 after a load
// and for a recorder that has just been found.
constexpr uint32_t kTrayOpen = 2;
constexpr uint32_t kTrayClosed = 3;

// Widens one byte to one UTF-16 unit with no decoding, so it is right only for ASCII text. The
// temp folder's path goes through here and has to stay ASCII.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Keeps the low byte of each unit and stops at the first zero, so the text must be terminated.
// Enough for the ASCII names used here; other characters would be mangled.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out.push_back(char(*text));
    return out;
}

// Creates the file, or truncates one that exists. With the default argument it leaves zero bytes,
// the state from which the engine makes a fresh ".gi" image when it starts.
void Touch(const fs::path& path, const std::string& bytes = {})
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class EmulatedRecorders : public RecorderTest
{
protected:
    // Points the engine's log folder at a new temp folder but does not start the engine. Recorders
    // are looked for at the start, so a test puts its images in the folder first and calls
    // StartEngine afterwards.
    void SetUp() override
    {
        RecorderTest::SetUp();
        folder = testsupport::MakeUniqueTempFolder("qs_emulator");
        std::u16string wide = Wide(folder.string());
        // The property size is in bytes and counts the terminator: a path of 10 characters is
        // passed as 11 units, 22 bytes.
        wide.push_back(u'\0');
        ASSERT_EQ(Engine::SetEngineProperty(8, uint32_t(wide.size() * sizeof(char16_t)), wide.data()), 0u);
    }
    // Goes from the users of the engine down to the engine: open media, then the device manager's
    // drives, which hold engine device handles, then the base fixture. The log folder is reset
    // before the directory is removed, so that a later test does not inherit a path that is gone.
    void TearDown() override
    {
        for (uint32_t media : opened)
            Engine::CloseMedia(media);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        RecorderTest::TearDown();
        GetEngineLog().SetLogFolder(std::u16string_view(u""), false);
        fs::remove_all(folder);
    }

    // A copy of what the engine reported, so the strings stay usable after the list lock is
    // released. The handle is good only until the engine is released; after a restart, call
    // Recorders() again.
    struct Recorder
    {
        uint32_t handle;
        std::string vendor, product, name;
    };

    // The emulated devices of the list, in list order.
    static std::vector<Recorder> Recorders()
    {
        // Walks the indices until DeviceAt gives null and keeps only devices with the Emulated
        // flag, which leaves out simulated drives and the file device. The property calls run
        // while the list lock is held.
        std::vector<Recorder> out;
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i)
            if ((device->kindFlags & DeviceKind::Emulated) != 0)
                out.push_back({device->handle, Text(device->handle, 1), Text(device->handle, 2),
                               Text(device->handle, 6)});
        return out;
    }

    // Reads a text property: 1 is the vendor, 2 the product, 6 the recorder's name. The zeroed
    // buffer keeps the result terminated, and a failing call records a test failure and yields an
    // empty string.
    static std::string Text(uint32_t device, uint32_t id)
    {
        char16_t buffer[64] = {};
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetDevicePropertyBasic(device, id, sizeof buffer, buffer, &length), 0u);
        return Narrow(buffer);
    }

    static uint32_t DeviceU32(uint32_t device, uint32_t id)
    {
        uint32_t value = 0;
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetDevicePropertyBasic(device, id, sizeof value, &value, &length), 0u);
        return value;
    }

    // The tests expect 17 with an image loaded, and 70 with the tray open or with the tray closed
    // after the series has run out.
    static uint32_t MediumState(uint32_t device)
    {
        uint32_t state = 0;
        EXPECT_EQ(Engine::GetUnitState(device, &state, nullptr), 0u);
        return state;
    }

    // Opens a medium of the device (0 when refused) and remembers it for the tear-down.
    uint32_t OpenKind(uint32_t device, uint32_t kind)
    {
        uint32_t media = kInvalidHandle;
        if (Engine::OpenMedia(device, kind, nullptr, &media) != 0)
            return 0;
        // A reader opened twice gives the same handle twice, and both entries are kept, because
        // one close undoes one open.
        opened.push_back(media);
        return media;
    }

    // Closes once and drops one entry, leaving the other entry of a shared reader in place. The
    // handle must have come from OpenKind or been pushed by the test: erasing the end iterator
    // would be undefined.
    void CloseOpened(uint32_t media)
    {
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
        opened.erase(std::find(opened.begin(), opened.end(), media));
    }

    // The products of every listed device, in list order.
    static std::vector<std::string> ListedProducts()
    {
        std::vector<std::string> out;
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i)
            out.push_back(Text(device->handle, 2));
        return out;
    }

    // The file name of the image the reader of the device opens; empty when it opens none.
    std::string ImageOf(uint32_t device)
    {
        // Kind 3 is the shared reader, so this also works while a writer is open. It is closed
        // again before the return, so the probe leaves no open behind that could affect the next
        // tray step.
        uint32_t media = OpenKind(device, 3);
        if (media == 0)
            return {};
        char16_t path[512] = {};
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetMediaPropertyEx(media, 48, sizeof path, path, &length, 0, 0), 0u);
        CloseOpened(media);
        return fs::path(Narrow(path)).filename().string();
    }

    static uint64_t MediaU64(uint32_t media, uint32_t id)
    {
        uint64_t value = 0;
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetMediaPropertyEx(media, id, sizeof value, &value, &length, 0, 0), 0u);
        return value;
    }

    // One eject and one load through operations 4 and 5. The load is what moves the recorder to
    // the next image of its series; the state is checked as 70 in between, whatever the tray held
    // before.
    static void CycleTray(uint32_t device)
    {
        EXPECT_EQ(Engine::TrayControl(device, 4), 0u);
        EXPECT_EQ(DeviceU32(device, 12), kTrayOpen);
        EXPECT_EQ(MediumState(device), 70u);
        EXPECT_EQ(Engine::TrayControl(device, 5), 0u);
        EXPECT_EQ(DeviceU32(device, 12), kTrayClosed);
    }

    fs::path folder;
    // One entry per successful open that has not been closed. A test clears the list when an eject
    // or the engine's stop has already deleted the media, so that TearDown does not close handles
    // that name nothing.
    std::vector<uint32_t> opened;
};

TEST_F(EmulatedRecorders, FirstImagesGiveOneRecorderEachWithItsNameAndMediaType)
{
    Touch(folder / "QS_emulator_CDR_Burner_1.gi");
    Touch(folder / "QS_emulator_DVDPR_Second_1.gi");
    // Later images of a series and other files make no recorder of their own.
    Touch(folder / "QS_emulator_CDR_Burner_2.gi");
    Touch(folder / "notes.txt", "x");
    // A directory whose name fits the pattern of a first image: only a file may become a recorder.
    fs::create_directory(folder / "QS_emulator_CDR_Folder_1.gi");

    // Once over empty files, which become ".gi" images, and again over those images.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The file device is not counted under the default kind mask; emulated optical drives are.
        EXPECT_EQ(StartEngine(), 2u);
        const std::vector<Recorder> recorders = Recorders();
        ASSERT_EQ(recorders.size(), 2u);
        std::vector<std::string> seen;
        // The masks read from media property 30: 0x2 for the CDR prefix and 0x200 for DVDPR, the
        // same value a "DVD+R" image gives further down.
        const std::pair<std::string, uint64_t> expected[] = {{"Burner", 0x2}, {"Second", 0x200}};
        for (size_t i = 0; i < 2; ++i) {
            const Recorder& r = recorders[i];
            seen.push_back(r.product + "/" + r.name);
            EXPECT_EQ(r.vendor, "EMULATE");
            EXPECT_EQ(DeviceU32(r.handle, 7), 2u);
            EXPECT_EQ(DeviceU32(r.handle, 12), kTrayClosed);
            EXPECT_EQ(MediumState(r.handle), 17u);
            const auto& [name, mask] = expected[r.name == "Burner" ? 0 : 1];
            EXPECT_EQ(r.name, name);
            uint32_t media = OpenKind(r.handle, 3);
            ASSERT_NE(media, 0u);
            // Property 31 is read as 64 bits but only its low half is compared; 6 is the ".gi"
            // format, the value set by hand on the file device in a later test.
            EXPECT_EQ(MediaU64(media, 31) & 0xFFFFFFFF, 6u);
            EXPECT_EQ(MediaU64(media, 30), mask);
            CloseOpened(media);
        }
        // Sorted, so this checks only that ordinal and name belong together. The order in the list
        // is checked separately below.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"DEVICE 1/Burner", "DEVICE 2/Second"}));
        // The recorders come first, by ordinal, and the file device after them.
        const std::vector<std::string> order{"DEVICE 1", "DEVICE 2", "FILE"};
        EXPECT_EQ(ListedProducts(), order);
        // A second scan keeps the recorders it found, in their places, instead of adding them again.
        uint32_t count = 0;
        EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(ListedProducts(), order);
        // Stops the engine so that the second round scans again, this time over the images the
        // first round created.
        EngineGuard::Release();
    }
    // The first image was filled when its recorder was set up. The second is still empty because
    // no load ever reached it.
    EXPECT_GT(fs::file_size(folder / "QS_emulator_CDR_Burner_1.gi"), 0u);
    EXPECT_EQ(fs::file_size(folder / "QS_emulator_CDR_Burner_2.gi"), 0u);
}

// Drives found by the scan come first, then the recorders by ordinal, then the file device; the
// engine's device indices and the device manager's drives follow that order, across rescans too.
TEST_F(EmulatedRecorders, TheListHoldsDrivesThenRecordersByOrdinalThenTheFileDevice)
{
    AddDrive(sim::RecorderConfig({0x09}, 0x09));
    Touch(folder / "QS_emulator_CDR_Burner_1.gi");
    Touch(folder / "QS_emulator_DVDPR_Second_1.gi");
    Touch(folder / "QS_emulator_BDR_Third_1.gi");
    StartEngine();
    const std::vector<std::string> order{"RECORDER", "DEVICE 1", "DEVICE 2", "DEVICE 3", "FILE"};
    ASSERT_EQ(ListedProducts(), order);
    // Opens indices from 0 until the first refusal, so it needs no count and would also show an
    // entry too many. A device is closed again once its product is read.
    auto byIndex = [] {
        std::vector<std::string> out;
        for (uint32_t index = 0;; ++index) {
            uint32_t handle = 0;
            if (Engine::OpenDevice(index, &handle) != 0)
                return out;
            out.push_back(Text(handle, 2));
            EXPECT_EQ(Engine::CloseDevice(handle), 0u);
        }
    };
    EXPECT_EQ(byIndex(), order);

    // Two rescans, since a recorder added again or moved behind the file device would show up as a
    // changed sequence.
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan);
        uint32_t count = 0;
        ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
        EXPECT_EQ(ListedProducts(), order);
        EXPECT_EQ(byIndex(), order);
    }

    // The device manager lists its drives in the engine's index order.
    DeviceManager::DriveList* list = DeviceManager::GetDriveList();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> managed;
    for (const CountedPtr<DeviceManager::Drive>& drive : list->CopyDrives())
        managed.push_back(Text(drive->GetEngineDeviceHandle(), 2));
    EXPECT_EQ(managed, order);

    // The C interface counts from 1 over the drives it shows, in the same order.
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    // One less than the engine's five: the file device is not shown. Index 1 is therefore
    // order[0], the simulated drive, and index 4 is order[3], "DEVICE 3".
    ASSERT_EQ(count, 4u);
    for (uint32_t index = 1; index <= count; ++index) {
        QS_StorageDevice record{};
        ASSERT_EQ(QS_OpenStorageDevice(int32_t(index), &record, nullptr), 0);
        CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(&record);
        ASSERT_FALSE(drive.IsNull());
        EXPECT_EQ(Text(drive->GetEngineDeviceHandle(), 2), order[index - 1]);
        drive.Reset(nullptr);
        QS_StorageDevice_Close(&record);
    }
}

TEST_F(EmulatedRecorders, FirstImagesThatCannotServeGiveNoRecorderAndStayUntouched)
{
    const std::string notAnImage(4096, 'z');
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"QS_emulator_TAPE_Unknown_1.gi", ""},    // prefix outside the table
        {"QS_emulator_CDR_Full_1.gi", notAnImage}, // holds something that is no ".gi" image
        {"QS_emulator_CDR_Link_1.gi", ""},         // a link, made below
        {"QS_emulator_CDR_Pipe_1.gi", ""},         // a FIFO, made below
    };
    Touch(folder / cases[0].name);
    Touch(folder / cases[1].name, cases[1].bytes);
    // The target of the link is an empty file, which the engine would turn into an image if it
    // followed the link. Its size is checked at the end to show that it did not.
    const fs::path outside = folder / "outside.bin";
    Touch(outside);
    fs::create_symlink(outside, folder / cases[2].name);
    // Opening a FIFO for reading normally blocks until a writer appears, so a scan that opened
    // this one could hang the start instead of failing.
    ASSERT_EQ(mkfifo((folder / cases[3].name).c_str(), 0600), 0);

    // The second start shows that the refused files are refused again and that the first scan left
    // nothing that would make a recorder.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(StartEngine(), 0u);
        EXPECT_TRUE(Recorders().empty());
        EngineGuard::Release();
    }
    EXPECT_EQ(fs::file_size(folder / cases[0].name), 0u);
    EXPECT_EQ(fs::file_size(folder / cases[1].name), notAnImage.size());
    EXPECT_EQ(fs::file_size(outside), 0u);
}

TEST_F(EmulatedRecorders, LoadsFeedTheSeriesOneImageAfterAnother)
{
    struct Case
    {
        std::vector<std::string> images;
        std::vector<std::string> afterEachLoad; // "" for no medium
    };
    // The first case starts on image 1; the loads give 2, then 3, then nothing, and a further load
    // still gives nothing, so the series does not wrap. A later image may have another media
    // prefix. A series of one image is different: it comes back on every load. In the last case
    // number 3 is missing, so 4 is never reached.
    const Case cases[] = {
        {{"QS_emulator_CDR_Feed_1.gi", "QS_emulator_CDR_Feed_2.gi", "QS_emulator_DVDR_Feed_3.gi"},
         {"QS_emulator_CDR_Feed_2.gi", "QS_emulator_DVDR_Feed_3.gi", "", ""}},
        {{"QS_emulator_CDR_Single_1.gi"},
         {"QS_emulator_CDR_Single_1.gi", "QS_emulator_CDR_Single_1.gi", "QS_emulator_CDR_Single_1.gi"}},
        // A gap ends the series; another drive's images are not this one's.
        {{"QS_emulator_CDR_Gap_1.gi", "QS_emulator_CDR_Gap_2.gi", "QS_emulator_CDR_Gap_4.gi",
          "QS_emulator_CDR_Other_3.gi"},
         {"QS_emulator_CDR_Gap_2.gi", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.images.front());
        // The images of the previous case would otherwise make recorders of their own. The folder
        // is recreated under the same path because the engine's property was set once, in SetUp.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& image : c.images)
            Touch(folder / image);
        StartEngine();
        std::vector<Recorder> recorders = Recorders();
        ASSERT_EQ(recorders.size(), 1u);
        const uint32_t device = recorders[0].handle;
        EXPECT_EQ(ImageOf(device), c.images.front());
        for (const std::string& expected : c.afterEachLoad) {
            CycleTray(device);
            EXPECT_EQ(ImageOf(device), expected);
            EXPECT_EQ(MediumState(device), expected.empty() ? 70u : 17u);
        }
        EngineGuard::Release();
    }
}

TEST_F(EmulatedRecorders, TrayOperationsWhileRemovalIsPreventedAndUnknownOnes)
{
    Touch(folder / "QS_emulator_BD-RE_Tray_1.gi");
    Touch(folder / "QS_emulator_BD-RE_Tray_2.gi");
    StartEngine();
    const uint32_t device = Recorders().at(0).handle;
    const uint32_t writer = OpenKind(device, 1);
    ASSERT_NE(writer, 0u);

    // Operation 0 prevents removal and 1 allows it again. While it is prevented, the opens (2 and
    // 4) and the loads (3 and 5) report success but do nothing: the tray stays closed, the writer
    // lives and the series stays at image 1.
    EXPECT_EQ(Engine::TrayControl(device, 0), 0u);
    for (uint32_t operation : {2u, 4u, 3u, 5u})
        EXPECT_EQ(Engine::TrayControl(device, operation), 0u);
    EXPECT_EQ(DeviceU32(device, 12), kTrayClosed);
    EXPECT_EQ(MediaU64(writer, 30), 0x8000u); // the writer is still there
    EXPECT_EQ(ImageOf(device), "QS_emulator_BD-RE_Tray_1.gi");

    // An operation beyond 5 is refused with 0x20003, and the last status names the place:
    // operation 14, site 6. The refused eject in the next test shares the operation but has site
    // 7.
    EXPECT_EQ(Engine::TrayControl(device, 6), 0x20003u);
    uint32_t status = 0, operation = 0, site = 0;
    GetLastEngineStatus(&status, &operation, &site);
    EXPECT_EQ(std::vector<uint32_t>({status, operation, site}), (std::vector<uint32_t>{0x20003, 14, 6}));

    EXPECT_EQ(Engine::TrayControl(device, 1), 0u);
    EXPECT_EQ(Engine::TrayControl(device, 2), 0u);
    EXPECT_EQ(DeviceU32(device, 12), kTrayOpen);
    // The eject took the writer away: its handle names nothing now, and nothing opens.
    uint64_t value = 0;
    uint32_t length = 0;
    EXPECT_NE(Engine::GetMediaPropertyEx(writer, 30, sizeof value, &value, &length, 0, 0), 0u);
    // The writer went with the eject, so nothing is left for TearDown to close.
    opened.clear();
    EXPECT_EQ(OpenKind(device, 1), 0u);
    EXPECT_EQ(OpenKind(device, 3), 0u);
    // Opening an open tray again changes nothing; the load feeds image 2.
    EXPECT_EQ(Engine::TrayControl(device, 2), 0u);
    EXPECT_EQ(Engine::TrayControl(device, 3), 0u);
    EXPECT_EQ(ImageOf(device), "QS_emulator_BD-RE_Tray_2.gi");
    // Only a load that closes an open tray advances the series. The one before did so, from image
    // 1 to image 2; this one finds the tray closed.
    EXPECT_EQ(Engine::TrayControl(device, 3), 0u); // closed already: no advance
    EXPECT_EQ(ImageOf(device), "QS_emulator_BD-RE_Tray_2.gi");
}

TEST_F(EmulatedRecorders, NoEjectWhileAJobWorksOnTheMedium)
{
    Touch(folder / "QS_emulator_CDRW_Busy_1.gi");
    StartEngine();
    const uint32_t device = Recorders().at(0).handle;
    const uint32_t writer = OpenKind(device, 1);
    ASSERT_NE(writer, 0u);
    uint32_t job = 0;
    ASSERT_EQ(Engine::OpenJob(1, &writer, &job), 0u);
    // The open job holds its medium, so the eject is refused with 0x20001 and changes nothing: the
    // tray stays closed and the writer still answers with its CD-RW mask, 0x4. Once the job is
    // closed, the same call succeeds and deletes the writer.
    EXPECT_EQ(Engine::TrayControl(device, 2), 0x20001u);
    uint32_t status = 0, operation = 0, site = 0;
    GetLastEngineStatus(&status, &operation, &site);
    EXPECT_EQ(std::vector<uint32_t>({status, operation, site}), (std::vector<uint32_t>{0x20001, 14, 7}));
    EXPECT_EQ(DeviceU32(device, 12), kTrayClosed);
    EXPECT_EQ(MediaU64(writer, 30), 0x4u);
    EXPECT_EQ(Engine::CloseJob(job), 0u);
    EXPECT_EQ(Engine::TrayControl(device, 2), 0u);
    EXPECT_EQ(DeviceU32(device, 12), kTrayOpen);
    opened.clear();
}

TEST_F(EmulatedRecorders, OneWriterAtATimeAndReadersShareOneMedium)
{
    Touch(folder / "QS_emulator_DVD+RW_Share_1.gi");
    StartEngine();
    const uint32_t device = Recorders().at(0).handle;

    const uint32_t writer = OpenKind(device, 1);
    ASSERT_NE(writer, 0u);
    EXPECT_EQ(OpenKind(device, 1), 0u);
    // Kinds 1 and 2 both count as the writer, so one keeps the other out. Kind 3 below is not
    // affected and gets a medium of its own.
    EXPECT_EQ(OpenKind(device, 2), 0u);

    const uint32_t first = OpenKind(device, 3);
    const uint32_t second = OpenKind(device, 3);
    ASSERT_NE(first, 0u);
    // Both opens give one medium with two opens counted on it, so the handle must outlive the
    // first close and is gone only after the second.
    EXPECT_EQ(second, first);
    EXPECT_NE(first, writer);
    CloseOpened(second);
    EXPECT_EQ(MediaU64(first, 30), 0x400u); // one close of two: the reader stays
    CloseOpened(first);
    uint64_t value = 0;
    uint32_t length = 0;
    EXPECT_NE(Engine::GetMediaPropertyEx(first, 30, sizeof value, &value, &length, 0, 0), 0u);

    CloseOpened(writer);
    EXPECT_NE(OpenKind(device, 2), 0u);
    // The engine stops with the recorder's writer and reader open: the recorder deletes both.
    EXPECT_NE(OpenKind(device, 3), 0u);
    // Cleared before the release, because both handles are deleted with the recorder and must not
    // be closed again in TearDown.
    opened.clear();
    EngineGuard::Release();
}

TEST_F(EmulatedRecorders, ImagePathsOpenOnTheFileDeviceNotOnARecorder)
{
    const fs::path image = folder / "QS_emulator_CDR_Bound_1.gi";
    Touch(image);
    StartEngine();
    ASSERT_EQ(Recorders().size(), 1u);
    // Taken after the start, which has already turned the empty file into an image; a size read
    // earlier would be 0 and the comparison below would fail.
    const uintmax_t imageSize = fs::file_size(image);
    {
        // A recorder linked after the file device stands ahead of it in the list.
        DeviceListLock lock;
        ASSERT_NE(CreateEmulatorDevice(Wide(folder.string()), u"QS_emulator_CDR_Bound_1.gi", 9), nullptr);
        ASSERT_NE(DeviceAt(0)->kindFlags & DeviceKind::Emulated, 0u);
    }
    uint32_t fileDevice = 0;
    ASSERT_EQ(Engine::OpenFileDevice(0, 0, &fileDevice), 0u);
    EXPECT_EQ(Text(fileDevice, 2), "FILE");
    EXPECT_EQ(Engine::CloseDevice(fileDevice), 0u);
    // A recorder's kindFlags are 0xB, which contain 2 as well as 8. Asking for 2 must still give
    // the file device although a recorder stands ahead of it; only 8, further down, gives the
    // recorder.
    ASSERT_EQ(Engine::OpenFileDevice(2, 0, &fileDevice), 0u);
    EXPECT_EQ(Text(fileDevice, 2), "FILE");

    const fs::path other = folder / "other.gi";
    const std::u16string otherPath = Wide(other.string());
    uint32_t media = 0;
    ASSERT_EQ(Engine::OpenMedia(fileDevice, 1, otherPath.c_str(), &media), 0u);
    opened.push_back(media);
    const uint32_t gi = 6;
    EXPECT_EQ(Engine::SetMediaPropertyEx(media, 31, sizeof gi, &gi, 0, 0), 0u);
    const uint64_t cdr = 0x2;
    EXPECT_EQ(Engine::SetMediaPropertyEx(media, 30, sizeof cdr, &cdr, 0, 0), 0u);
    CloseOpened(media);
    EXPECT_GT(fs::file_size(other), 0u);
    // Together with the size of other.gi this shows where the medium was written: to the path that
    // was passed in, not to the image the recorder holds.
    EXPECT_EQ(fs::file_size(image), imageSize);
    EXPECT_EQ(Engine::CloseDevice(fileDevice), 0u);

    // Asked for by its kind, a recorder is what opens.
    uint32_t recorder = 0;
    ASSERT_EQ(Engine::OpenFileDevice(8, 0, &recorder), 0u);
    EXPECT_EQ(Text(recorder, 1), "EMULATE");
    EXPECT_EQ(Engine::CloseDevice(recorder), 0u);
}

TEST_F(EmulatedRecorders, AnImageWrittenComparedAndReadBackAfterAReload)
{
    FileSystem::Initialize(nullptr);
    const fs::path iso = MakeIso(folder / "source");
    const uintmax_t isoBytes = fs::file_size(iso);
    // The block count below is an exact division only for whole 2048-byte blocks; a remainder
    // would be lost from the read-back and the comparison.
    ASSERT_EQ(isoBytes % 2048, 0u);
    const uint32_t blocks = uint32_t(isoBytes / 2048);
    const fs::path image = folder / "QS_emulator_DVD+R_Writer_1.gi";
    Touch(image);
    StartEngine();
    const uint32_t device = Recorders().at(0).handle;
    {
        DeviceManager::MediaInfo info(device);
        ASSERT_TRUE(info.Refresh(false));
        const auto tracks = info.CopyTracks();
        ASSERT_FALSE(tracks.empty());
        CountedPtr<DeviceManager::media_rt_stream> stream(new DeviceManager::drive_media_rt_stream(&info, device));
        // Opens a new channel per call, so the comparing pass reads the source from its beginning
        // and not from where the writing pass stopped.
        const auto open = [&] { return FileSpec(iso.string()).OpenFileChannel(FileSystem::kOpenRead); };
        ASSERT_EQ(TransferImage(tracks, stream, open(), 1, nullptr, nullptr), 0);
        // Mode 1 above records and mode 3 compares. The tracks are copied from the info again
        // instead of reusing the list taken before the write.
        EXPECT_EQ(TransferImage(info.CopyTracks(), stream, open(), 3, nullptr, nullptr), 0);
    }
    // The info and the stream have left their scope by now, so nothing here still uses the drives
    // when the list goes, ahead of the tray cycle and the engine's release.
    DeviceManager::DestroyDriveList();
    // The image is what the recorder holds: kept over a reload and over a new engine.
    CycleTray(device);
    EngineGuard::Release();
    StartEngine();
    const uint32_t again = Recorders().at(0).handle;
    const uint32_t reader = OpenKind(again, 3);
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(MediaU64(reader, 30), 0x200u);
    std::vector<uint8_t> read(size_t(blocks) * 2048);
    ASSERT_EQ(Engine::Read(reader, 0, 0, blocks, read.data(), 0, nullptr, 0), 0u);
    EXPECT_TRUE(read == ReadFileBytes(iso));
    const fs::path dump = folder / "dump.iso";
    std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char*>(read.data()), std::streamsize(read.size()));
    // Needs the isoinfo tool on the machine. The output returned by Run also carries the exit
    // code, which is why "exit=0" is searched for in the text.
    const std::string listed = Run("isoinfo -R -f -i '" + dump.string() + "'");
    EXPECT_NE(listed.find("/sub/b.bin"), std::string::npos) << listed;
    EXPECT_NE(listed.find("exit=0"), std::string::npos) << listed;
}

// The same through the C interface: the recorder is a storage device like a drive, and the image
// write records into its image and compares it back.
TEST_F(EmulatedRecorders, TheCInterfaceWritesAnImageToARecorder)
{
    const fs::path iso = MakeGenIso(folder / "source");
    const uint32_t blocks = uint32_t(fs::file_size(iso) / 2048);
    Touch(folder / "QS_emulator_DVD-R_Client_1.gi");
    // The library sets the engine's log folder to its own.
    const std::string logFolder = folder.string();
    // The structure only points into logFolder, so that string has to stay alive and unchanged
    // during the call.
    const QS_String logFolderText{QS_StringType_Utf8, 0, logFolder.size() + 1, const_cast<char*>(logFolder.c_str())};
    uint32_t id = QS_StorageProperty_LogFolder;
    // Set before the devices are first counted, so that the recorder in this test's folder is the
    // one found.
    ASSERT_EQ(QS_Storage_SetProperty(&id, sizeof logFolderText, &logFolderText, 0, 0, nullptr), 0);
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    QS_StorageDevice record{};
    ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
    uint32_t state = 0;
    EXPECT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    EXPECT_EQ(state, 17u);
    const std::string text = iso.string();
    QS_String path{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.c_str())};
    EXPECT_EQ(QS_StorageDevice_WriteImage(&record, 1, 0, path, nullptr, nullptr), 0);
    // The same call with 3 in place of 0 compares the recorded image with the source instead of
    // recording it.
    EXPECT_EQ(QS_StorageDevice_WriteImage(&record, 1, 3, path, nullptr, nullptr), 0) << "compared back";
    QS_StorageDevice_Close(&record);
    DeviceManager::StopClientNotifications();
    DeviceManager::DestroyDriveList();

    // Read back by the engine on its own, started anew over the same folder.
    EngineGuard::Release();
    StartEngine();
    const uint32_t reader = OpenKind(Recorders().at(0).handle, 3);
    ASSERT_NE(reader, 0u);
    std::vector<uint8_t> read(size_t(blocks) * 2048);
    ASSERT_EQ(Engine::Read(reader, 0, 0, blocks, read.data(), 0, nullptr, 0), 0u);
    EXPECT_TRUE(read == ReadFileBytes(iso));
}

TEST_F(EmulatedRecorders, FolderSeparatorDriveNameAndProductOfANewRecorder)
{
    StartEngine();
    const std::u16string longName = u"QS_emulator_CDR_" + std::u16string(40, u'n') + u"_1.gi";
    struct Case
    {
        std::u16string folder, image;
        uint32_t ordinal;
        std::u16string storedFolder;
        std::string name, product;
    };
    // An empty folder becomes "./", a missing slash is added and an existing one is not doubled.
    // The name is the part between the media prefix and the number, possibly empty, cut to 30
    // characters while imageName keeps the whole text. The product is cut to 16 characters:
    // "DEVICE 4294967295" has 17 and loses its last digit.
    const Case cases[] = {
        {u"", u"QS_emulator_CDR_Here_1.gi", 1, u"./", "Here", "DEVICE 1"},
        {u"some/where", u"QS_emulator_CDR_A_1.gi", 12, u"some/where/", "A", "DEVICE 12"},
        {u"/abs/", u"QS_emulator_CDR__1.gi", 3, u"/abs/", "", "DEVICE 3"},
        {u"x", longName, 4294967295u, u"x/", std::string(30, 'n'), "DEVICE 429496729"},
    };
    DeviceListLock lock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        // The object is built in memory from AllocateDevice, so it must go back through FreeDevice
        // and not through delete.
        void* memory = AllocateDevice(sizeof(EmulatorDevice));
        ASSERT_NE(memory, nullptr);
        uint32_t handle = 0;
        auto* device = new (memory) EmulatorDevice(&handle, c.folder, c.image, c.ordinal);
        EXPECT_EQ(device->imageFolder, c.storedFolder);
        EXPECT_EQ(device->imageName, c.image);
        EXPECT_EQ(Narrow(device->name), c.name);
        EXPECT_EQ(std::string(device->product), c.product);
        EXPECT_EQ(device->kindFlags, 0xBu);
        EXPECT_EQ(device->trayState, kTrayClosed);
        EXPECT_EQ(device->mediaCapabilities, 0x1FFFFFu);
        EXPECT_EQ(device->bufferSize, 0x100000u);
        EXPECT_EQ(device->deviceValue1 + device->deviceValue2, 0u);
        EXPECT_EQ(device->peripheralType, 5u);
        FreeDevice(device);
    }
}

TEST(EmulatorMediaPrefixes, ComparedWithoutCaseOverThePrefixLengthInTableOrder)
{
    // The text starts after "QS_emulator_". The underscore after the prefix counts: "CDR" and
    // "CDRX_" give 0, and "CDROM_" is not taken for CDR. The dash is optional, but the plus
    // matters: "DVD+R9" gives 0x1000 and "DVDR9" 0x2000.
    const std::pair<const char16_t*, uint64_t> cases[] = {
        {u"CDR_x_1.gi", 0x2},          {u"cd-rw_x_1.gi", 0x4},       {u"CDROM_x_1.gi", 0x1},
        {u"DDCD-R_x_1.gi", 0x10},      {u"DVD+R9_x_1.gi", 0x1000},   {u"DVDR9_x_1.gi", 0x2000},
        {u"dvdprw_x_1.gi", 0x400},     {u"BD-ROM_x_1.gi", 0x80000},  {u"BDRE_x_1.gi", 0x8000},
        {u"HD-DVD-RAM_x_1.gi", 0x100000}, {u"hddvd-rw_x_1.gi", 0x40000}, {u"HD-DVDR_x_1.gi", 0x20000},
        {u"CDR", 0},                   {u"CDRX_x_1.gi", 0},           {u"_CDR_x_1.gi", 0},
        {u"", 0},
    };
    for (const auto& [text, mask] : cases)
        EXPECT_EQ(EmulatorMediaTypeMask(text), mask) << std::string(text, text + std::char_traits<char16_t>::length(text));
}

} // namespace
} // namespace enginetest
