// Video CDs and Super Video CDs onto a new CD-R ".gi" image: the planner's disc from the reference
// tree, made through the C interface on an image opened by path, is read back through the library
// as 2352-byte raw blocks of every track, with a cue sheet from the medium's own track table, and
// judged against the reference disc as the recorder's dump is.

#include "VideoCdDiscSupport.h"

#include "imagefiles/QorFile.h"
#include "support/MediumDump.h"

namespace {

using namespace videocdtest;

class VideoCdOnImage : public VideoCdDiscTest
{
};

TEST_P(VideoCdOnImage, FromTheReferenceTreeOntoANewCdRImage)
{
    const DiscKind& kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(PrepareReference(kind));

    // The test links the library's objects one by one: the image-file media's registration
    // comes only with a call into their object.
    InstallImageFileMedia();
    const std::string imagePath = (folder / "videocd.gi").string();
    QS_String imageText = Text(imagePath);
    ASSERT_EQ(QS_OpenStorageDevice(0, &record, &imageText), 0);
    const uint64_t cdR = 0x2;
    ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&record, 30, sizeof cdR, &cdR, 0), 0);
    auto* format = reinterpret_cast<QS_Format*>(&volume);
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&record, &found, nullptr, nullptr, format), 0);
    uint32_t fileSystems = 0x2;
    uint32_t formatType = kind.svcd ? 4 : 3;
    uint32_t access = QS_VolumeAccess_Mode2;
    const std::string name = "VIDEOCD";
    QS_String label = Text(name);
    ASSERT_EQ(QS_Format_Create(format, &fileSystems, &formatType, &label, &access, nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(WriteTree());
    ASSERT_EQ(QS_Format_Close(format), 0);

    const std::vector<testsupport::MediumTrack> tracks = testsupport::MediumTracks(&record);
    ASSERT_EQ(tracks.size(), 3u) << "the data track and the two sequences";
    for (const testsupport::MediumTrack& track : tracks) {
        EXPECT_EQ(track.dataMode, 2u);
        EXPECT_EQ(track.blockSize, kMode2Sector);
    }
    std::vector<uint8_t> blocks;
    ASSERT_EQ(testsupport::ReadMediumBlocks(&record, tracks, blocks), 0);
    const std::vector<uint8_t> bin = testsupport::RawMode2Sectors(blocks);
    std::ofstream(folder / "ours.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    std::ofstream(folder / "ours.cue") << testsupport::MediumCueSheet(&record, "ours.bin", true);
    JudgeOurs(kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoCdOnImage, kDiscKinds, KindName);

} // namespace
