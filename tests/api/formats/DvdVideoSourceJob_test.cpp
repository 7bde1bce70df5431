// A DVD-Video format whose source disc comes from a job description: the job's source, a
// genisoimage DVD-Video image made at test time, is opened as an image volume and handed to the
// planner, which copies the files the client did not add onto the new image at their own sector
// plus the first file sector. isoinfo reads the written extents and contents, lsdvd the titles.
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/DvdAuthorTree.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace xmltest;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

TEST(DvdVideoSourceJob, JobSourceFilesLandPastTheFirstFileSector)
{
    PluginLayout layout{{{kRealPlugin, XmlPlugin::kSystemParserName, Place::Beside}}};
    TempFolder files;
    InstallImageFileMedia();
    const dvdtest::DvdTree& tree = dvdtest::PalTitleTree();

    // The source disc: the tree with a folder of its own, as genisoimage lays out a DVD-Video.
    const fs::path sourceRoot = files.path / "source";
    fs::create_directories(sourceRoot / "EXTRA");
    fs::copy(tree.root, sourceRoot, fs::copy_options::recursive);
    const std::string notes(3000, 'n');
    std::ofstream(sourceRoot / "EXTRA" / "notes.txt") << notes;
    const fs::path sourceImage = files.path / "source.iso";
    dvdtest::RunCapture("genisoimage -quiet -dvd-video -V DVD -o '" + sourceImage.string() + "' '" +
                        sourceRoot.string() + "' 2>&1");
    const std::map<std::string, uint32_t> source = dvdtest::IsoPathExtents(sourceImage);
    ASSERT_TRUE(source.count("/EXTRA/NOTES.TXT"));

    const std::string imagePath = (files.path / "out.iso").string();
    QS_String imageText = Text(imagePath);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
    QS_Format format{};
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = 0x402, type = 5, access = QS_VolumeAccess_Mode2;
    const std::string name = "DVDVIDEO";
    QS_String label = Text(name);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    QS_Volume volume{format.handle};
    const std::string folder = "/VIDEO_TS", host = tree.videoTs.string();
    QS_String folderText = Text(folder), hostText = Text(host);
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &folderText, &hostText, &flags), 0);

    const fs::path job = files.Write(
        "job.xml", "<?xml version=\"1.0\"?>\n<job>\n  <source><source_path>" + sourceImage.string() +
                       "</source_path></source>\n  <ISO/>\n  <output></output>\n</job>\n");
    std::string jobPath = job.string();
    QS_String jobText{QS_StringType_Utf8, 0, jobPath.size() + 1, jobPath.data()};
    ASSERT_EQ(QS_Format_SetProjectProperties(&format, &jobText), 0);
    // The planner holds the job's source volume and the offset the job gave: the first file sector.
    uint32_t id = 2, handle = 0, offset = 0, length = 0;
    EXPECT_EQ(QS_Format_GetProperty(&format, &id, 4, &handle, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(handle, format.handle);
    id = 4098;
    EXPECT_EQ(QS_Format_GetProperty(&format, &id, 4, &offset, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(offset, 1504u);

    uint32_t closeMode = 1, flushFlags = 0;
    EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
    EXPECT_EQ(QS_Format_Close(&format), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&device), 0);

    const std::map<std::string, uint32_t> written = dvdtest::IsoPathExtents(imagePath);
    ASSERT_TRUE(written.count("/EXTRA/NOTES.TXT"));
    EXPECT_EQ(written.at("/EXTRA/NOTES.TXT"), source.at("/EXTRA/NOTES.TXT") + 1504);
    EXPECT_EQ(dvdtest::RunCapture("isoinfo -i '" + imagePath + "' -x '/EXTRA/NOTES.TXT;1' 2>/dev/null"),
              notes);
    // The client's tree is the disc's video: at the first file sector and read as the tree.
    EXPECT_EQ(written.at("/VIDEO_TS/VIDEO_TS.IFO"), 1504u);
    EXPECT_EQ(dvdtest::Titles(imagePath), dvdtest::Titles(tree.root));
}

} // namespace
