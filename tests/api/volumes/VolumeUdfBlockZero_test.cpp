// A flush of a mounted UDF image keeps the partition's block 0 free of file data, as the field's
// writers do: libudfread takes an allocation at block 0 as unrecorded and reads it as zeros.

#include "VolumeBlocks.h"
#include "support/BdTreeWriter.h"

namespace {

using namespace voltest;

class UdfBlockZero : public ImageFileTest, public ::testing::WithParamInterface<uint32_t>
{
protected:
    QS_Volume& OpenImage() override { return OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile)); }

    // What libudfread reads for every file the tree holds.
    void ExpectLibudfreadReads(const std::map<std::string, std::string>& files)
    {
        for (const auto& [path, bytes] : files) {
            const bdtest::Bytes got = bdtest::UdfFileContent(image, path);
            EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes) << path;
        }
    }

};

// genisoimage lays the first file right where its partition's data begins; after our flush of the
// mounted image, with or without a change, every file reads its bytes in libudfread.
TEST_P(UdfBlockZero, FlushOfMountedGenisoimageUdfImage)
{
    const std::map<std::string, std::string> files = {{"/a.bin", Pattern(5000, 51)}, {"/b.txt", Pattern(300, 52)}};
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "with a new file" : "unchanged");
        const fs::path tree = root / (change ? "changed" : "same");
        for (const auto& [path, bytes] : files)
            WriteFile(tree / path.substr(1), bytes);
        image = root / (change ? "changed.iso" : "same.iso");
        int status = 0;
        const std::string log =
            RunTool("genisoimage -quiet -J -udf -o '" + image.string() + "' '" + tree.string() + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << log;
        ExpectLibudfreadReads(files);
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, GetParam()), 0);
        std::map<std::string, std::string> expected = files;
        if (change) {
            expected["/c.dat"] = Pattern(7000, 53);
            ASSERT_EQ(AddStreamBytes(volume, "/c.dat", expected["/c.dat"]), 0);
        }
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        ExpectLibudfreadReads(expected);
        QS_Volume& mounted = OpenImage();
        ASSERT_EQ(Mount(mounted, 0x1), 0);
        for (const auto& [path, bytes] : expected)
            EXPECT_TRUE(ReadVolumeFile(mounted, path) == bytes) << path << " in our mount";
        ASSERT_EQ(QS_Volume_Close(&mounted), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Access, UdfBlockZero, ::testing::Values(0x2u, 0x4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Access" + std::to_string(info.param);
                         });

} // namespace
