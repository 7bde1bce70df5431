// Volumes built through the C interface from a host tree, judged by the field's tools and read back
// through the interface: every path, size and byte, the file systems found, the label and the time.

#include <cctype>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

// A tree with a nested folder, a name at the Joliet length limit, a non-ASCII name, an empty file
// and a file one byte over a block.
std::map<std::string, std::string> MakeTree(const fs::path& top)
{
    std::map<std::string, std::string> files = {
        {"/readme.txt", "first file\n"},
        {"/empty.dat", ""},
        {"/docs/nested/deep.bin", Pattern(2049, 1)},
        {"/docs/" + std::string(104, 'n') + ".txt", Pattern(300, 2)},
        {"/caf\xC3\xA9-\xC3\xBC.txt", "non-ASCII name"},
    };
    for (const auto& [path, bytes] : files)
        WriteFile(top / path.substr(1), bytes);
    return files;
}

struct RoundTripCase
{
    const char* name;
    uint32_t fileSystems;
    bool iso;
    bool joliet;
    bool udf;
    const char* udfRevision;
    // 0: an image file; 0x200: a blank DVD+R.
    uint64_t kindBits = 0;
};

class VolumeRoundTrip : public VolumeTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(VolumeRoundTrip, NewImageFromHostTree)
{
    const RoundTripCase& row = GetParam();
    const fs::path tree = root / "tree";
    const std::map<std::string, std::string> files = MakeTree(tree);
    const fs::path image = root / "out.iso";

    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile, row.kindBits, row.kindBits == 0);
    uint32_t found = 0xFFFFFFFF;
    QS_Volume& volume = OpenVolume(device, &found);
    // A new image is blank: nothing is probed.
    EXPECT_EQ(found, 0u);
    ASSERT_EQ(Create(volume, row.fileSystems, "QS_ROUNDTRIP"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    const QS_TimeValue created{2021, 5, 6, 7, 8, 9, 0};
    uint32_t timeId = 8;
    ASSERT_EQ(QS_Volume_SetProperty(&volume, &timeId, 8, &created, 0, 0, nullptr), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    ASSERT_GT(fs::file_size(image), 0u);
    // On an image file the reserve sequence and the end anchors follow the data: the image is
    // not as large as the medium could be. (Not yet with the metadata partition of UDF 2.50.)
    if (row.kindBits == 0 && row.fileSystems != 0x2000) {
        EXPECT_LT(fs::file_size(image), 4u << 20);
    }

    int status = 0;
    if (row.iso) {
        const std::string listing = RunTool("isoinfo -d -i " + image.string(), &status);
        EXPECT_EQ(status, 0) << listing;
        EXPECT_NE(listing.find("Volume id: QS_ROUNDTRIP"), std::string::npos) << listing;
        if (row.joliet) {
            EXPECT_NE(listing.find("Joliet with UCS level"), std::string::npos) << listing;
        }
        const std::string names = RunTool("iso-info -l " + image.string(), &status);
        EXPECT_EQ(status, 0) << names;
    }
    if (row.udf) {
        const std::string info = RunTool("udfinfo " + image.string(), &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find(std::string("udfrev=") + row.udfRevision), std::string::npos) << info;
        if (std::string(row.udfRevision) == "2.50") {
            // The logical volume of the main sequence maps a metadata partition, through which
            // udfinfo walked the whole tree.
            std::string sequence(16 * 2048, '\0');
            std::ifstream in(image, std::ios::binary);
            in.seekg(32 * 2048);
            in.read(sequence.data(), static_cast<std::streamsize>(sequence.size()));
            EXPECT_NE(sequence.find("*UDF Metadata Partition"), std::string::npos);
            EXPECT_NE(info.find("numfiles=" + std::to_string(files.size()) + "\n"), std::string::npos) << info;
            EXPECT_NE(info.find("numdirs=3\n"), std::string::npos) << info;
        }
    }
    // xorriso reads the ISO 9660 trees; 7z the UDF one when there is no ISO tree.
    if (row.iso) {
        std::string find = RunTool("xorriso -indev " + image.string() + " -find /", &status);
        EXPECT_EQ(status, 0) << find;
        for (char& c : find)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(find.find("'/docs/nested/deep.bin'"), std::string::npos) << find;
    }
    // 7z refuses a UDF volume whose reserve sequence follows the data while its end anchors stay
    // at the end of a write-once disc (udfinfo and the remount below read it): it judges the others.
    if (!(row.udf && row.kindBits != 0)) {
        const fs::path extracted = root / "x";
        const std::string sevenZip = RunTool("7z x -y -o" + extracted.string() + " " + image.string(), &status);
        EXPECT_EQ(status, 0) << sevenZip;
        for (const auto& [path, bytes] : files) {
            if (!row.joliet && !row.udf)
                break; // plain ISO 9660 names are shortened
            EXPECT_EQ(ReadFile(extracted / path.substr(1)), bytes) << path;
        }
    }

    // Remounted through the interface: the same tree, byte for byte, and the same label.
    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    uint32_t bits = 0;
    QS_Volume& remounted = OpenVolume(again, &bits);
    EXPECT_EQ(bits & row.fileSystems & 0x8422, row.fileSystems & 0x8422) << std::hex << bits;
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    const std::map<std::string, std::string> listed = ListTree(remounted, "/");
    for (const auto& [path, bytes] : files) {
        if (!row.joliet && !row.udf)
            break;
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << path;
        EXPECT_EQ(it->second, bytes) << path;
    }
    EXPECT_TRUE(listed.count("/docs/nested/"));
    char label[64] = {};
    uint32_t id = 4;
    uint32_t length = 0;
    ASSERT_EQ(QS_Volume_GetProperty(&remounted, &id, sizeof label, label, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_STREQ(label, "QS_ROUNDTRIP");
    QS_TimeValue readBack{};
    ASSERT_EQ(QS_Volume_GetProperty(&remounted, &timeId, 8, &readBack, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(std::memcmp(&readBack, &created, 8), 0)
        << readBack.year << "-" << int(readBack.month) << "-" << int(readBack.day) << " " << int(readBack.hour) << ":"
        << int(readBack.minute) << ":" << int(readBack.second) << " " << int(readBack.zone);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, VolumeRoundTrip,
                         ::testing::Values(RoundTripCase{"IsoJoliet", 0x22, true, true, false, ""},
                                           RoundTripCase{"IsoUdf102", 0x402, true, false, true, "1.02"},
                                           RoundTripCase{"IsoJolietUdf102", 0x422, true, true, true, "1.02"},
                                           RoundTripCase{"Udf201", 0x8000, false, false, true, "2.01"},
                                           RoundTripCase{"Udf250", 0x2000, false, false, true, "2.50"},
                                           RoundTripCase{"IsoJolietDvdPlusR", 0x22, true, true, false, "", 0x200},
                                           RoundTripCase{"IsoJolietUdfDvdPlusR", 0x422, true, true, true, "1.02",
                                                         0x200}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST_F(VolumeTest, FolderDeviceReceivesTheTree)
{
    const fs::path tree = root / "tree";
    const std::map<std::string, std::string> files = MakeTree(tree);
    fs::create_directories(tree / "hollow");
    const fs::path out = root / "out";
    QS_StorageDevice& device = OpenDevice(out, QS_DeviceKind_Folder);
    uint32_t found = 0xFFFFFFFF;
    QS_Volume& volume = OpenVolume(device, &found);
    EXPECT_EQ(found, 0u);
    ASSERT_EQ(Create(volume, 0x22, "FOLDER"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    ASSERT_EQ(Flush(volume), 0);
    for (const auto& [path, bytes] : files) {
        EXPECT_TRUE(fs::is_regular_file(out / path.substr(1))) << path;
        EXPECT_EQ(ReadFile(out / path.substr(1)), bytes) << path;
    }
    EXPECT_TRUE(fs::is_directory(out / "hollow"));
    // A folder is never mounted.
    EXPECT_EQ(Mount(volume, 0x1), QS_StorageError_InvalidOperation);
}

TEST_F(VolumeTest, FormatHandlesShareTheLifecycle)
{
    QS_StorageDevice& device = OpenDevice(root / "format.iso", QS_DeviceKind_ImageFile);
    uint32_t bits = 7;
    QS_Format format{0};
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &bits, nullptr, nullptr, &format), 0);
    EXPECT_EQ(bits, 0u);
    EXPECT_NE(format.handle, 0u);
    uint32_t fileSystems = 0x22;
    uint32_t type = 0;
    uint32_t access = 0x2;
    QS_String label = Text("FORMAT");
    EXPECT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr),
              QS_StorageError_InvalidParameter);
    type = 1;
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    // The format is a volume: the volume exports reach it.
    QS_Volume asVolume{format.handle};
    ASSERT_EQ(CreateEntry(asVolume, "/folder", QS_EntryType_Folder), 0);
    ASSERT_EQ(Flush(asVolume), 0);
    ASSERT_EQ(QS_Format_Close(&format), 0);
    EXPECT_EQ(format.handle, 0u);
    EXPECT_EQ(QS_Format_Close(&format), QS_StorageError_InvalidParameter);
    int status = 0;
    const std::string listing = RunTool("isoinfo -J -l -i " + (root / "format.iso").string(), &status);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("folder"), std::string::npos) << listing;
}

} // namespace
