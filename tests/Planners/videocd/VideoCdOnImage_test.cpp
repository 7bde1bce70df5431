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

    // Our own mount of the image reads every MPEG file whole: the 2,336-byte sectors of its
    // extent as the disc holds them, the tree's file first.
    std::map<std::string, const DiscFile*> byPath;
    for (const DiscFile& file : judged.files)
        byPath[file.path] = &file;
    uint32_t mounted = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&record, &mounted, nullptr, nullptr, &volume), 0);
    uint32_t readOnly = QS_VolumeAccess_ReadOnly;
    ASSERT_EQ(QS_Volume_Mount(&volume, &readOnly, nullptr, nullptr), 0);
    const std::string mpeg = kind.svcd ? "/MPEG2/AVSEQ0" : "/MPEGAV/AVSEQ0";
    const std::string stream = kind.svcd ? ".MPG" : ".DAT";
    for (const std::string& path : {mpeg + "1" + stream, mpeg + "2" + stream}) {
        SCOPED_TRACE(path);
        const std::string given = Slurp(folder / "tree" / path.substr(1));
        ASSERT_EQ(byPath.count(path), 1u);
        const DiscFile& listed = *byPath[path];
        std::string onDisc;
        for (uint64_t i = 0; i < listed.extent / 2048; ++i)
            onDisc.append(reinterpret_cast<const char*>(bin.data()) + (listed.lsn + i) * kRawSector + 16, kMode2Sector);
        ASSERT_EQ(onDisc.compare(0, given.size(), given), 0);
        QS_String name = Text(path);
        uint16_t type = 0;
        uint64_t size = 0;
        ASSERT_EQ(QS_Volume_GetEntryInfo(&volume, &name, &type, &size), 0);
        EXPECT_EQ(size, onDisc.size());
        uint32_t mode = QS_FileMode_Read;
        QS_File file{};
        ASSERT_EQ(QS_Volume_OpenFile(&volume, &name, &mode, &file), 0);
        std::string read;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            uint32_t count = uint32_t(buffer.size());
            uint32_t got = 0;
            const int32_t status = QS_File_Read(&file, &count, buffer.data(), &got);
            read.append(buffer.data(), got);
            if (status != 0 || got == 0)
                break;
        }
        EXPECT_EQ(QS_File_Close(&file), 0);
        EXPECT_EQ(read.size(), onDisc.size());
        EXPECT_TRUE(read == onDisc) << "the file as the disc holds it";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoCdOnImage, kDiscKinds, KindName);

} // namespace
