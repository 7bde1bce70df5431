// The disc copy through the C interface over the real engine and simulated recorders: a disc
// written through raw access is copied to a second recorder and to new image files, and the
// targets are judged by cmp and isoinfo.
#include "engine/RecorderFixture.h"

#include <chrono>
#include <fstream>
#include <list>
#include <thread>

#include "DeviceTestSupport.h"
#include "../enginetransfer/DiscCopyTestSupport.h"
#include "api/DiscCopy.h"
#include "devicemanager/DriveListManager.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "xml/XmlTestSupport.h"

namespace {

// Installed as the pause between two polls of a running copy job. It really sleeps, unlike an
// empty function, so the polling thread gives up the processor while the simulated recorders work.
void ShortPause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class CopySimulated : public enginetest::RecorderTest
{
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        // The image-file media register themselves at load, which a link of the static library
        // leaves out.
        InstallImageFileMedia();
        // The setter hands back the pause it replaces. TearDown puts that one back, so the 5 ms
        // sleep does not reach tests that run later in the same process.
        pause_ = Api::SetCopyPollPause(&ShortPause);
        folder = testsupport::MakeUniqueTempFolder("api_copy");
    }
    // The order matters: the devices are closed while the drive list still exists, then the
    // notifications stop and the list goes. The folder is removed last because the open image
    // files lie in it. A handle of 0 is a record that was never opened or was reset, and
    // 0xFFFFFFFF is what a failed open leaves; neither is closed.
    void TearDown() override
    {
        for (QS_StorageDevice* d : {&source, &target, &image, &second})
            if (d->handle != 0 && d->handle != 0xFFFFFFFF)
                QS_StorageDevice_Close(d);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        Api::SetCopyPollPause(pause_);
        RecorderTest::TearDown();
        std::filesystem::remove_all(folder);
    }

    // Two DVD-R recorders; the first gets the genisoimage image through raw access.
    void StartWithWrittenSource()
    {
        // MakeGenIso also leaves the image as gen.iso in the folder, where SameAsIso and several
        // tests look for it. The bytes are kept in memory because their size sets every later
        // block count.
        iso = enginetest::ReadFileBytes(MakeGenIso(folder));
        ASSERT_FALSE(iso.empty());
        sourceDrive = AddDrive(sim::RecorderConfig({0x11, 0x08}, 0x11), sim::BlankDisc(0x11, 4000), "/dev/sr0", 0);
        targetDrive = AddDrive(sim::RecorderConfig({0x11, 0x08}, 0x11), sim::BlankDisc(0x11, 6000), "/dev/sr1", 1);
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(count, 2u);
        // Devices are numbered from 1 here, so 1 is /dev/sr0 and 2 is /dev/sr1. Number 0 is used
        // with a path, in OpenImage.
        ASSERT_EQ(QS_OpenStorageDevice(1, &source, nullptr), 0);
        ASSERT_EQ(QS_OpenStorageDevice(2, &target, nullptr), 0);
        uint32_t state = 0;
        ASSERT_EQ(QS_StorageDevice_GetState(&source, &state), 0);
        ASSERT_EQ(QS_StorageDevice_GetState(&target, &state), 0);
        uint32_t written = 0;
        // Lengths are counted in blocks of 2048 bytes: an image of 409600 bytes would be written
        // as 200 blocks. The division drops a remainder, so the image has to be a whole number of
        // blocks.
        ASSERT_EQ(QS_StorageDevice_Write(&source, 0, uint32_t(iso.size() / 2048), iso.data(), &written), 0);
        ASSERT_EQ(written, iso.size() / 2048);
        ASSERT_EQ(QS_StorageDevice_CloseRawAccess(&source, nullptr, nullptr), 0);
    }

    // Opens an image file by its path; a path where no file exists yet gets a new one. The
    // QS_String only points at its characters, so the text is stored in texts first and stays
    // there until the fixture is gone.
    int32_t OpenImage(const std::filesystem::path& path, QS_StorageDevice& record)
    {
        texts.push_back(path.string());
        QS_String name{QS_StringType_Utf8, 0, texts.back().size(), texts.back().data()};
        return QS_OpenStorageDevice(0, &record, &name);
    }

    // Only the first iso.size() bytes are compared. A longer file with extra blocks at its end
    // still counts as equal, while a shorter one fails because cmp meets its end too early. A cmp
    // that cannot be run also gives false.
    bool SameAsIso(const std::filesystem::path& file) const
    {
        return std::system(("cmp -s -n " + std::to_string(iso.size()) + " '" + file.string() + "' '" +
                            (folder / "gen.iso").string() + "'")
                               .c_str()) == 0;
    }

    std::filesystem::path folder;
    std::vector<uint8_t> iso;
    std::shared_ptr<sim::SimulatedDrive> sourceDrive;
    std::shared_ptr<sim::SimulatedDrive> targetDrive;
    QS_StorageDevice source{};
    QS_StorageDevice target{};
    QS_StorageDevice image{};
    QS_StorageDevice second{};
    // A list rather than a vector: adding an element never moves the earlier strings, so the data
    // pointers already given out in QS_String values stay valid.
    std::list<std::string> texts;
    Api::CopyPollPause pause_ = nullptr;
};

TEST_F(CopySimulated, ADiscCopiedToASecondRecorderReadsBackEqualAndComparesBack)
{
    // An ASSERT inside the helper returns from the helper alone. The wrapper ends the test too,
    // which would otherwise go on with records that were not opened.
    ASSERT_NO_FATAL_FAILURE(StartWithWrittenSource());
    devicetest::ProgressLog progress;
    // The arguments after the source are the read mode, the copy kind, the copy option and the
    // number of targets. Kind 1 copies; kind 3, used at the end of this test, compares the target
    // with the source.
    ASSERT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &target, &devicetest::ProgressLog::Callback, &progress), 0);
    ASSERT_FALSE(progress.entries.empty());
    EXPECT_EQ(progress.entries.back().record.device, target.handle);
    const std::filesystem::path dump = folder / "dump.iso";
    // The dump is taken from the simulated drive itself, not through the C interface, so the check
    // does not depend on the read path that the copy uses.
    ASSERT_TRUE(targetDrive->DumpImage(dump.string(), uint32_t(iso.size() / 2048)));
    EXPECT_TRUE(SameAsIso(dump));
    const std::string info = Run("isoinfo -d -i '" + dump.string() + "'");
    EXPECT_NE(info.find("Volume id: ENGINE"), std::string::npos) << info;
    EXPECT_EQ(QS_StorageDevice_Copy(&source, 0, 3, 0, 1, &target, nullptr, nullptr), 0) << "compared back";
}

TEST_F(CopySimulated, AnImageFileCopiedToARecorder)
{
    ASSERT_NO_FATAL_FAILURE(StartWithWrittenSource());
    // The source is the very file the first disc was written from, so the dump of the target can
    // be judged by the same comparison as a disc copy.
    ASSERT_EQ(OpenImage(folder / "gen.iso", image), 0);
    ASSERT_EQ(QS_StorageDevice_Copy(&image, 0, 1, 0, 1, &target, nullptr, nullptr), 0);
    const std::filesystem::path dump = folder / "dump.iso";
    ASSERT_TRUE(targetDrive->DumpImage(dump.string(), uint32_t(iso.size() / 2048)));
    EXPECT_TRUE(SameAsIso(dump));
    const std::string info = Run("isoinfo -d -i '" + dump.string() + "'");
    EXPECT_NE(info.find("Volume id: ENGINE"), std::string::npos) << info;
}

TEST_F(CopySimulated, AMissingSourceImageIsTheOneTheFirstTargetsJobDescriptionNames)
{
    ASSERT_NO_FATAL_FAILURE(StartWithWrittenSource());
    const auto missing = folder / "missing.iso";
    // The device's image goes away after the open (which made it).
    ASSERT_EQ(OpenImage(missing, image), 0);
    // The handle stays open while its path leads nowhere, so the copy has to find its source
    // through the job description.
    std::filesystem::remove(missing);
    xmltest::PluginLayout plugin({{xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
    const auto job = folder / "job.xml";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before xmllint and the copy read it.
    std::ofstream(job) << "<?xml version=\"1.0\"?>\n<job>\n  <source><source_path>" << (folder / "gen.iso").string()
                       << "</source_path></source>\n  <ISO/>\n  <output/>\n</job>\n";
    ASSERT_EQ(std::system(("xmllint --noout '" + job.string() + "'").c_str()), 0) << "xmllint is needed for this test";
    texts.push_back(job.string());
    // The copied record shares the target's handle and differs in its job path alone. TearDown
    // closes the handle once, through target.
    QS_StorageDevice request = target;
    request.jobPath = QS_String{QS_StringType_Utf8, 0, texts.back().size(), texts.back().data()};
    // Read mode 2: the named image's format is detected.
    ASSERT_EQ(QS_StorageDevice_Copy(&image, 2, 1, 0, 1, &request, nullptr, nullptr), 0);
    const std::filesystem::path dump = folder / "dump.iso";
    ASSERT_TRUE(targetDrive->DumpImage(dump.string(), uint32_t(iso.size() / 2048)));
    EXPECT_TRUE(SameAsIso(dump));
    EXPECT_FALSE(std::filesystem::exists(missing));

    // No job description there, or one naming no existing image: file not found, nothing copied.
    for (const std::string& text : {(folder / "nojob.xml").string(), std::string()}) {
        SCOPED_TRACE(text);
        // The empty entry is not passed on as a path. It selects the second case, where job.xml is
        // rewritten to name the removed image; the first case passes the path of a file that was
        // never written.
        if (text.empty()) {
            std::ofstream(job) << "<?xml version=\"1.0\"?>\n<job><source><source_path>" << missing.string()
                               << "</source_path></source><ISO/><output/></job>\n";
            texts.push_back(job.string());
        } else {
            texts.push_back(text);
        }
        request.jobPath = QS_String{QS_StringType_Utf8, 0, texts.back().size(), texts.back().data()};
        EXPECT_EQ(QS_StorageDevice_Copy(&image, 2, 1, 0, 1, &request, nullptr, nullptr), QS_StorageError_FileNotFound);
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
}

TEST_F(CopySimulated, ADiscAndAnImageCopiedToNewImageFilesAreEqualToTheSource)
{
    ASSERT_NO_FATAL_FAILURE(StartWithWrittenSource());
    const std::filesystem::path fromDisc = folder / "from_disc.iso";
    const std::filesystem::path fromImage = folder / "from_image.iso";
    ASSERT_EQ(OpenImage(fromDisc, second), 0);
    ASSERT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &second, nullptr, nullptr), 0);
    // The image is closed before its file is judged. The record is then reset so that it can be
    // opened again and TearDown does not close the old handle a second time.
    ASSERT_EQ(QS_StorageDevice_Close(&second), 0);
    second = {};
    EXPECT_TRUE(SameAsIso(fromDisc));
    EXPECT_GE(std::filesystem::file_size(fromDisc), iso.size());

    ASSERT_EQ(OpenImage(folder / "gen.iso", image), 0);
    ASSERT_EQ(OpenImage(fromImage, second), 0);
    ASSERT_EQ(QS_StorageDevice_Copy(&image, 0, 1, 0, 1, &second, nullptr, nullptr), 0);
    EXPECT_EQ(QS_StorageDevice_Copy(&image, 0, 3, 0, 1, &second, nullptr, nullptr), 0) << "compared back";
    ASSERT_EQ(QS_StorageDevice_Close(&second), 0);
    second = {};
    EXPECT_TRUE(SameAsIso(fromImage));
    const std::string info = Run("isoinfo -d -i '" + fromImage.string() + "'");
    EXPECT_NE(info.find("Volume id: ENGINE"), std::string::npos) << info;
}

// Each track starts 252 blocks after the one before: 100 data blocks, 2 run-out blocks and 150 gap
// blocks, giving starts at 0, 252 and 504. The flat image has no track table, so the gaps must
// appear in it as ordinary blocks or all later data would shift.
TEST_F(CopySimulated, AThreeTrackCdOntoANewSectorImageIsOneTrackEqualBlockForBlock)
{
    // Three Mode 1 tracks written at once: 2 run-out blocks and a 150-block gap before the next.
    const sim::Medium cd = copytest::PressedCd({{0, 100, 1}, {252, 100, 1}, {504, 100, 1}});
    AddDrive(enginetest::CdWriterConfig(), cd, "/dev/sr0", 0);
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(QS_OpenStorageDevice(1, &source, nullptr), 0);
    uint32_t state = 0;
    ASSERT_EQ(QS_StorageDevice_GetState(&source, &state), 0);
    // A new .iso device is an image of 2048-byte sectors.
    const std::filesystem::path flat = folder / "flat.iso";
    ASSERT_EQ(OpenImage(flat, second), 0);
    ASSERT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &second, nullptr, nullptr), 0);
    ASSERT_EQ(QS_StorageDevice_Close(&second), 0);
    second = {};
    // The expected file: each block's user bytes up to the lead-out, the gaps (zeros on this disc,
    // read as the next track's pregap) included; the last track's run-out blocks read as data
    // here, so the table counts them to the track.
    const std::filesystem::path expected = folder / "expected.img";
    {
        std::ofstream out(expected, std::ios::binary);
        // The disc image holds 2352 bytes for each block, with the 2048 user bytes at the front.
        // Block 1 is therefore read from offset 2352 and lands at offset 2048 of the expected
        // file.
        for (uint32_t b = 0; b < cd.blockCount; ++b)
            out.write(reinterpret_cast<const char*>(cd.image.data()) + size_t(b) * 2352, 2048);
    }
    // Unlike SameAsIso, this check allows no extra blocks at the end: the sizes must match and cmp
    // runs over the whole files.
    EXPECT_EQ(std::filesystem::file_size(flat), std::filesystem::file_size(expected));
    EXPECT_EQ(std::system(("cmp '" + flat.string() + "' '" + expected.string() + "'").c_str()), 0);
}

} // namespace
