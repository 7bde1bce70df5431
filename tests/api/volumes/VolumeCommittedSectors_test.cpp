// The sectors the last flushed image records stay as they are until a flush records the change:
// a file deleted since then keeps its bytes on the medium for a writer or a file added after the
// delete, and an append to a recorded file leaves what that image reads for it. Each case closes
// the volume once without a flush (the image still reads as it was flushed) and once after a
// flush (the new content lands, the deleted file is gone), on Joliet, UDF 2.01 and the bridge.

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

// Each file's path, size and a hash of its bytes, so that a mismatch prints short.
std::map<std::string, std::string> Digest(const std::map<std::string, std::string>& files)
{
    std::map<std::string, std::string> digest;
    for (const auto& [path, bytes] : files)
        digest[path] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    return digest;
}

// Volumes on image files of the tests' devices, which read and write the file's bytes as given.
class CommittedSectors : public VolumeTest, public ::testing::WithParamInterface<std::tuple<VolumeTree, uint32_t>>
{
protected:
    const VolumeTree& TreeParam() const { return std::get<0>(GetParam()); }
    uint32_t Access() const { return std::get<1>(GetParam()); }

    QS_Volume& OpenImage() { return OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile)); }
    void CloseImage(QS_Volume& volume) { ASSERT_EQ(QS_Volume_Close(&volume), 0); }

    // A new volume holding the files, flushed.
    QS_Volume& FlushedVolume(const std::string& label, const std::map<std::string, std::string>& files)
    {
        image = root / (label + ".iso");
        QS_Volume& volume = OpenImage();
        EXPECT_EQ(Create(volume, TreeParam().bits, label, Access()), 0);
        // A stream file is read again by every flush: its source lives as long as the test.
        for (const auto& [path, bytes] : files)
            EXPECT_EQ(AddStreamBytes(volume, path, sources.emplace_back(bytes), QS_Create_MakeParents), 0) << path;
        EXPECT_EQ(Flush(volume), 0);
        return volume;
    }

    // Closes the volume and checks that its image holds exactly the files: mounted read only in
    // ours, and as xorriso extracts it (7z for the UDF-only tree).
    void ExpectImageHolds(QS_Volume& volume, const std::map<std::string, std::string>& files)
    {
        CloseImage(volume);
        QS_Volume& mounted = OpenImage();
        ASSERT_EQ(Mount(mounted, 0x1), 0);
        std::map<std::string, std::string> listed = ListTree(mounted, "/");
        std::erase_if(listed, [](const auto& entry) { return entry.first.back() == '/'; });
        EXPECT_EQ(Digest(listed), Digest(files)) << "our mount";
        CloseImage(mounted);
        const fs::path out = root / (image.stem().string() + "_extract");
        int status = 0;
        const std::string log =
            TreeParam().joliet
                ? RunTool("xorriso -osirrox on -indev '" + image.string() + "' -extract / '" + out.string() + "'",
                          &status)
                : RunTool("7z x -y -o'" + out.string() + "' '" + image.string() + "'", &status);
        ASSERT_EQ(status, 0) << log;
        std::map<std::string, std::string> extracted;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                extracted["/" + entry.path().lexically_relative(out).string()] = ReadFile(entry.path());
        EXPECT_EQ(Digest(extracted), Digest(files)) << "the extract";
    }

    fs::path image;
    std::deque<std::string> sources;
};

// What is made after the delete of a recorded file, before the next flush.
enum class After { Writer, WriterOpenedBefore, StreamFile, HostFile };

struct DeleteCase
{
    const char* name;
    After after;
    // The volume mounted again after its flush: the deleted file is one of an earlier session.
    bool mounted;
};

const DeleteCase kDeleteCases[] = {
    {"Writer", After::Writer, false},
    {"WriterOpenedBefore", After::WriterOpenedBefore, false},
    {"StreamFile", After::StreamFile, false},
    {"HostFile", After::HostFile, false},
    {"WriterAfterMount", After::Writer, true},
    {"StreamFileAfterMount", After::StreamFile, true},
};

// A recorded file deleted, new content made: without a flush the image still holds the deleted
// file and its bytes, and none of the new content; after a flush it holds the new content alone.
TEST_P(CommittedSectors, DeletedRecordedFileKeepsItsSectorsUntilTheFlush)
{
    for (const bool flush : {false, true}) {
        for (const DeleteCase& c : kDeleteCases) {
            SCOPED_TRACE(std::string(c.name) + (flush ? " flushed" : " not flushed"));
            const std::string old = Pattern(2048, 1);
            const std::string keep = Pattern(3000, 2);
            const std::map<std::string, std::string> recorded = {{"/d/old.txt", old}, {"/keep", keep}};
            QS_Volume* volume = &FlushedVolume(std::string("D") + c.name + (flush ? "F" : "N"), recorded);
            if (c.mounted) {
                CloseImage(*volume);
                volume = &OpenImage();
                ASSERT_EQ(Mount(*volume, Access()), 0);
            }
            const std::string fresh = Pattern(6000, 3);
            QS_File writer{0};
            if (c.after == After::WriterOpenedBefore) {
                ASSERT_EQ(OpenFile(*volume, "/new", QS_FileMode_Write, writer), 0);
            }
            ASSERT_EQ(DeletePath(*volume, "/d/old.txt"), 0);
            if (c.after == After::Writer) {
                ASSERT_EQ(OpenFile(*volume, "/new", QS_FileMode_Write, writer), 0);
            }
            if (writer.handle != 0) {
                ASSERT_EQ(WriteThrough(writer, fresh.substr(0, 2048)), 0);
                ASSERT_EQ(WriteThrough(writer, fresh.substr(2048)), 0);
                ASSERT_EQ(QS_File_Close(&writer), 0);
            } else if (c.after == After::StreamFile) {
                ASSERT_EQ(AddStreamBytes(*volume, "/new", sources.emplace_back(fresh), QS_Create_MakeParents), 0);
            } else {
                const fs::path host = root / (std::string(c.name) + (flush ? "F" : "N") + ".bin");
                WriteFile(host, fresh);
                ASSERT_EQ(AddHost(*volume, "/new", host), 0);
            }
            if (c.after == After::Writer || c.after == After::WriterOpenedBefore) {
                EXPECT_TRUE(ReadVolumeFile(*volume, "/new") == fresh);
            }
            EXPECT_TRUE(ReadVolumeFile(*volume, "/keep") == keep);
            if (flush) {
                ASSERT_EQ(Flush(*volume), 0);
                ExpectImageHolds(*volume, {{"/keep", keep}, {"/new", fresh}});
            } else {
                ExpectImageHolds(*volume, recorded);
            }
        }
    }
}

uint32_t FirstBlock(QS_File& file)
{
    uint32_t id = 20;
    uint32_t block = 0;
    uint32_t length = 0;
    EXPECT_EQ(QS_File_GetProperty(&file, &id, sizeof block, &block, &length, 0, 0, nullptr, nullptr), 0);
    return block;
}

// Once a flush has written the image without the deleted file, its sectors serve again: a writer
// opened after that flush starts where the file lay, and the image holds the writer's bytes.
TEST_P(CommittedSectors, DeletedFileSectorsServeAgainAfterTheFlush)
{
    const std::string old = Pattern(4096, 7);
    const std::string keep = Pattern(2048, 8);
    QS_Volume& volume = FlushedVolume("REUSE", {{"/old", old}, {"/keep", keep}});
    QS_File reader{0};
    ASSERT_EQ(OpenFile(volume, "/old", QS_FileMode_Read, reader), 0);
    const uint32_t oldBlock = FirstBlock(reader);
    ASSERT_EQ(QS_File_Close(&reader), 0);
    ASSERT_EQ(DeletePath(volume, "/old"), 0);

    QS_File before{0};
    ASSERT_EQ(OpenFile(volume, "/before", QS_FileMode_Write, before), 0);
    const std::string first = Pattern(2048, 9);
    ASSERT_EQ(WriteThrough(before, first), 0);
    EXPECT_NE(FirstBlock(before), oldBlock);
    ASSERT_EQ(QS_File_Close(&before), 0);
    ASSERT_EQ(Flush(volume), 0);

    QS_File after{0};
    ASSERT_EQ(OpenFile(volume, "/after", QS_FileMode_Write, after), 0);
    const std::string second = Pattern(4096, 10);
    ASSERT_EQ(WriteThrough(after, second), 0);
    EXPECT_EQ(FirstBlock(after), oldBlock);
    ASSERT_EQ(QS_File_Close(&after), 0);
    ASSERT_EQ(Flush(volume), 0);
    ExpectImageHolds(volume, {{"/after", second}, {"/before", first}, {"/keep", keep}});
}

// An append to a recorded file, through a writer: without a flush the image reads the file as it
// was flushed; after a flush it reads the appended bytes behind the recorded ones.
TEST_P(CommittedSectors, AppendLeavesTheRecordedFileAsFlushed)
{
    for (const bool flush : {false, true}) {
        for (const size_t size : {size_t{2048}, size_t{6144}}) {
            SCOPED_TRACE(std::to_string(size) + (flush ? " flushed" : " not flushed"));
            const std::string first = Pattern(size, 4);
            const std::string other = Pattern(2048, 5);
            const std::map<std::string, std::string> recorded = {{"/a/s.txt", first}, {"/other", other}};
            QS_Volume& volume = FlushedVolume("A" + std::to_string(size) + (flush ? "F" : "N"), recorded);
            QS_File writer{0};
            ASSERT_EQ(OpenFile(volume, "/a/s.txt", QS_FileMode_Write, writer), 0);
            const std::string appended = Pattern(2100, 6);
            ASSERT_EQ(WriteThrough(writer, appended), 0);
            ASSERT_EQ(QS_File_Close(&writer), 0);
            EXPECT_TRUE(ReadVolumeFile(volume, "/a/s.txt") == first + appended);
            if (flush) {
                ASSERT_EQ(Flush(volume), 0);
                ExpectImageHolds(volume, {{"/a/s.txt", first + appended}, {"/other", other}});
            } else {
                ExpectImageHolds(volume, recorded);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, CommittedSectors,
                         ::testing::Combine(::testing::ValuesIn(kVolumeTrees), ::testing::Values(0x4u, 0x8u)),
                         [](const ::testing::TestParamInfo<std::tuple<VolumeTree, uint32_t>>& info) {
                             return std::string(std::get<0>(info.param).name) + "Access" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
