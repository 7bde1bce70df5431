// Every close mode of a format flushed onto a plain image file writes the whole file system: a
// plain image keeps no open session, so leaving one open must not leave the volume's descriptors
// unwritten. Judged by udfinfo, 7z, libudfread and our own mount.
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// The result points into the caller's string, so that string must outlive it and stay unmodified;
// this is why the callers below keep each text in a named variable. The length leaves out the
// terminating zero.
QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

struct CloseModeCase
{
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // letters, digits or underscores.
    const char* name;
    uint32_t formatType;
    bool movie; // a BD movie tree; else a recordable-video tree
    uint32_t closeMode;
};

class FormatCloseModes : public ::testing::TestWithParam<CloseModeCase>
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        root = testsupport::MakeUniqueTempFolder("format_close_modes");
    }
    void TearDown() override
    {
        // The error code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root;
};

TEST_P(FormatCloseModes, PlainImageHoldsTheWholeFileSystem)
{
    const CloseModeCase& c = GetParam();
    bdtest::BdTree tree = c.movie ? bdtest::StereoMovieTree(root / "tree") : bdtest::RecordableVideoTree(root / "tree");
    bdtest::WriteTree(tree);
    const fs::path image = root / "bd.iso";
    const std::string imagePath = image.string();
    QS_String imageText = Text(imagePath);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
    QS_Format format{};
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = 1, type = c.formatType, access = QS_VolumeAccess_Mode2;
    const std::string name = "CLOSEMODE";
    QS_String label = Text(name);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    // The volume shares the format's handle, so closing the format below ends both.
    QS_Volume volume{format.handle};
    // The tree's distinct top entries: "/BDMV/index.bdmv" gives "/BDMV", as the search starts past
    // the leading slash. A file directly in the root has no second slash and stays whole.
    std::set<std::string> tops;
    for (const auto& [path, bytes] : tree.files)
        tops.insert(path.substr(0, path.find('/', 1)));
    for (const std::string& top : tops) {
        // The leading slash is dropped because joining an absolute path would replace the tree's
        // root.
        const std::string host = (tree.root / top.substr(1)).string();
        QS_String entryText = Text(top), hostText = Text(host);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &entryText, &hostText, &flags), 0) << top;
    }
    uint32_t closeMode = c.closeMode, flushFlags = 0;
    ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
    // The format is closed before the mount, while the device stays open to serve it.
    ASSERT_EQ(QS_Format_Close(&format), 0);

    // Our own mount of the image finds the tree.
    QS_Volume mounted{0};
    found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &mounted), 0);
    uint32_t readOnly = 0x1;
    EXPECT_EQ(QS_Volume_Mount(&mounted, &readOnly, nullptr, nullptr), 0);
    EXPECT_EQ(QS_Volume_Close(&mounted), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&device), 0);

    int status = 0;
    const std::string udf = bdtest::RunStatus("udfinfo '" + imagePath + "' 2>&1", status);
    EXPECT_EQ(status, 0) << udf;
    const std::string listing = bdtest::RunStatus("7z l '" + imagePath + "' 2>&1", status);
    EXPECT_EQ(status, 0) << listing;
    // Gathers the absent paths, so that one failure names them all. The listing is searched for
    // paths without their leading slash.
    std::string missing;
    for (const auto& [path, bytes] : tree.files)
        if (listing.find(path.substr(1)) == std::string::npos)
            missing += " " + path;
    EXPECT_EQ(missing, "") << listing;
    // And libudfread reads every file's bytes back.
    for (const auto& [path, bytes] : tree.files) {
        bdtest::Bytes read;
        // A throw is recorded as a failure and the loop goes on to the remaining files.
        EXPECT_NO_THROW(read = bdtest::UdfFileContent(image, path)) << path;
        EXPECT_TRUE(read == bytes) << path;
    }
}

// Types 9 and 18 take the recordable-video tree, 10 and 17 the movie tree. All four run with close
// mode 1; mode 2 runs on type 10 and mode 3 on type 9.
INSTANTIATE_TEST_SUITE_P(
    BdFormats, FormatCloseModes,
    ::testing::Values(CloseModeCase{"BdavLeaveOpen", 9, false, 1}, CloseModeCase{"BdmvLeaveOpen", 10, true, 1},
                      CloseModeCase{"Bdmv2LeaveOpen", 17, true, 1}, CloseModeCase{"Bdav2LeaveOpen", 18, false, 1},
                      CloseModeCase{"BdmvCloseSession", 10, true, 2}, CloseModeCase{"BdavCloseDisc", 9, false, 3}),
    [](const ::testing::TestParamInfo<CloseModeCase>& info) { return std::string(info.param.name); });

} // namespace
