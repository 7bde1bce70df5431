// A file just over 4 GiB needs more than one directory record: xorriso writes it as a multi-extent
// file. The image is kept from the head of xorriso's output and extended sparse, since the source
// and hence the file's data are zeros.

#include "IsoMountSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace StreamFS {
namespace {

using namespace IsoTesting;

class IsoMountLarge : public HostFilesTest
{
};

TEST_F(IsoMountLarge, AMultiExtentFileMountsAsOneEntry)
{
    Scratch scratch("IsoMountLarge");
    const uint64_t hugeSize = (uint64_t{4} << 30) + 5000;
    std::filesystem::create_directories(scratch / "tree");
    {
        std::ofstream create(scratch / "tree" / "HUGE.BIN");
    }
    std::filesystem::resize_file(scratch / "tree" / "HUGE.BIN", hugeSize);
    WriteBytes(scratch / "tree" / "A.TXT", Pattern(700, 3));
    const auto image = scratch / "huge.iso";
    // Only the head holds anything but zeros: the descriptors, the directory and A.TXT.
    ASSERT_TRUE(RunTool("xorriso -as mkisofs -quiet -iso-level 3 -o - " + Quote(scratch / "tree") +
                        " 2>/dev/null | head -c 1048576 > " + Quote(image) + "; true"));
    std::vector<uint8_t> head = ReadBytes(image);
    ASSERT_EQ(head.size(), 1048576u);
    const uint64_t spaceSize = Le32(head, 16 * 2048 + 80);
    std::filesystem::resize_file(image, spaceSize * 2048);
    std::string listing;
    ASSERT_TRUE(RunTool("isoinfo -i " + Quote(image) + " -l", &listing, scratch.Path()));

    CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(image);
    ASSERT_TRUE(volume->SV_Mount(nullptr));
    DirEntry* entry = nullptr;
    volume->FindEntryByPath(entry, "/HUGE.BIN");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Size, hugeSize);
    EXPECT_EQ(entry->RecordedSize, hugeSize);
    ASSERT_GE(entry->GetNumFileExtents(), 2u);
    // The runs isoinfo lists for the file's records, in record order.
    std::string runs;
    for (const Extent* extent : entry->FileExtents)
        runs += "[" + std::to_string(extent->getStart()) + " ";
    std::string expected;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.find("HUGE.BIN") != std::string::npos) {
            const size_t open = line.find('[');
            const size_t at = line.find_first_not_of(' ', open + 1);
            expected += "[" + line.substr(at, line.find(' ', at) - at) + " ";
        }
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(volume->GetRootEntry()->GetNumChildren(), 2u);

    // The first bytes, the bytes across the records' border and the last bytes read as zeros.
    const FileSpec root = Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
    StreamFileSpec file(root.GetChild("/HUGE.BIN"));
    FileChannel channel = file.OpenFileChannel(FileSystem::kOpenRead);
    EXPECT_EQ(channel.GetSize(), hugeSize);
    const uint64_t border = uint64_t{entry->FileExtents[0]->getSize()} * 2048;
    for (const uint64_t at : {uint64_t{0}, border - 3000, hugeSize - 6000}) {
        std::vector<uint8_t> bytes(6000, 0xEE);
        uint64_t done = 0;
        channel.Seek(at);
        channel.Read(bytes.data(), bytes.size(), done);
        EXPECT_EQ(done, bytes.size()) << at;
        EXPECT_EQ(bytes, std::vector<uint8_t>(6000, 0)) << at;
    }
    channel.Close();
    EXPECT_EQ(ReadThroughVolume(volume, "/A.TXT"), Pattern(700, 3));
}

} // namespace
} // namespace StreamFS
