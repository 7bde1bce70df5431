// Sectors a flushed file that was deleted keeps until the next flush: a file laid at one of them
// takes only what it covers, both calls that place a file at a block take them alike, and the
// flush after the delete writes an image without the file, as small as a second flush leaves it.

#include "VolumeBlocks.h"
#include "imagefiles/QorFile.h"
#include "support/BdTreeWriter.h"

#include <functional>


namespace {

using namespace voltest;

// Through the library's own image devices, as a client opens them: the file is as long as the
// volume the last flush wrote.
class LibraryImages : public ImageFileTest
{
protected:
    void SetUp() override
    {
        VolumeTest::SetUp();
        SetRecorderDevices({});
        InstallImageFileMedia();
    }
    void TearDown() override
    {
        for (QS_Volume& volume : volumes)
            if (volume.handle != 0)
                QS_Volume_Close(&volume);
        CloseDevices();
        VolumeTest::TearDown();
    }

    void CloseDevices()
    {
        for (QS_StorageDevice& device : imageDevices)
            if (device.handle != 0)
                QS_StorageDevice_Close(&device);
    }

    QS_Volume& OpenImage() override
    {
        CloseDevices();
        imagePaths.push_back(std::make_unique<std::string>(image.string()));
        QS_String text = Text(*imagePaths.back());
        imageDevices.push_back(QS_StorageDevice{});
        EXPECT_EQ(QS_OpenStorageDevice(0, &imageDevices.back(), &text), 0);
        volumes.push_back(QS_Volume{0});
        uint32_t found = 0;
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&imageDevices.back(), &found, nullptr, nullptr, &volumes.back()), 0);
        return volumes.back();
    }

    static int32_t ReadFives(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 5, length);
        *bytesRead = int32_t(length);
        return 0;
    }

    // 7z reads the image whole: no descriptor of a larger image before stays past its end.
    void ExpectSevenZipTakesIt()
    {
        int status = 0;
        const std::string test = RunTool("7z t '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << test;
        EXPECT_EQ(test.find("Headers Error"), std::string::npos) << test;
    }

    std::deque<std::unique_ptr<std::string>> imagePaths;
    std::deque<QS_StorageDevice> imageDevices;
};

class KeptSectors : public LibraryImages, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    // A new volume with /keep and /old (`oldBytes`), flushed.
    QS_Volume& Flushed(const std::string& label, uint32_t access, uint32_t& oldBlock)
    {
        image = root / (label + ".iso");
        QS_Volume& volume = OpenImage();
        EXPECT_EQ(Create(volume, GetParam().bits, label, access), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/keep", keep), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/old", oldBytes), 0);
        EXPECT_EQ(Flush(volume), 0);
        oldBlock = FirstBlockOf(volume, "/old");
        return volume;
    }

    static int32_t AtBlock(QS_Volume& volume, const std::string& path, uint32_t block, uint64_t size)
    {
        QS_String name = Text(path);
        return QS_Volume_CreateFileAtBlock(&volume, &name, block, size, ReadFives, nullptr);
    }

    // Sectors the last flushed image lists stay out of a writer's reach until a flush writes an
    // image without them: after `release` a writer writes 64 sectors, and the image closed without
    // a flush still reads every file it listed.
    void ExpectLastImageWholeAfter(const std::string& label, const std::function<int32_t(QS_Volume&)>& release)
    {
        uint32_t oldBlock = 0;
        QS_Volume& volume = Flushed(label, 0x4, oldBlock);
        ASSERT_EQ(release(volume), 0);
        QS_File writer{0};
        ASSERT_EQ(OpenFile(volume, "/w", QS_FileMode_Write, writer), 0);
        ASSERT_EQ(WriteThrough(writer, Pattern(64 * 2048, 43)), 0);
        ASSERT_EQ(QS_File_Close(&writer), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/keep", keep}, {"/old", oldBytes}}));
    }

    const std::string keep = Pattern(3000, 41);
    std::string oldBytes = Pattern(4 * 2048, 42);
};

// A definition over the first of the deleted file's sectors takes that one: a writer opened before
// the delete finds the others still kept, so the image closed without a flush reads /old whole.
TEST_P(KeptSectors, DefinitionTakesOnlyTheSectorsItCovers)
{
    uint32_t oldBlock = 0;
    QS_Volume& volume = Flushed("DEFINE", 0x4, oldBlock);
    QS_File writer{0};
    ASSERT_EQ(OpenFile(volume, "/w", QS_FileMode_Write, writer), 0);
    ASSERT_EQ(DeletePath(volume, "/old"), 0);
    ASSERT_EQ(Define(volume, "/def", 2048, oldBlock), 0);
    ASSERT_EQ(WriteThrough(writer, Pattern(8 * 2048, 43)), 0);
    ASSERT_EQ(QS_File_Close(&writer), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/keep", keep}, {"/old", oldBytes}}));
}

// A file laid at a deleted file's kept first block but running on into another file's data is
// refused, and leaves the kept sectors kept: a writer opened after it finds them taken, so the
// image closed without a flush still reads both files.
TEST_P(KeptSectors, RefusedLayingAgainLeavesTheSectorsKept)
{
    ExpectLastImageWholeAfter("OVERRUN", [&](QS_Volume& volume) {
        const uint32_t keepBlock = FirstBlockOf(volume, "/keep");
        const uint32_t keepSectors = uint32_t((keep.size() + 2047) / 2048);
        EXPECT_EQ(FirstBlockOf(volume, "/old"), keepBlock + keepSectors);
        const int32_t deleted = DeletePath(volume, "/keep");
        EXPECT_EQ(AtBlock(volume, "/over", keepBlock, keep.size() + 2048), QS_StorageError_NotEnoughFreeStorage);
        return deleted;
    });
}

// The deleted file laid again at its block, also after a prepare planned the image without it: a
// definition and a file made at the block are both accepted, and the flush writes what each names.
TEST_P(KeptSectors, FileLaidAgainAtItsBlockIsAccepted)
{
    for (const auto& [define, prepared] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
        SCOPED_TRACE(std::string(define ? "DefineFile" : "CreateFileAtBlock") + (prepared ? " after a prepare" : ""));
        uint32_t oldBlock = 0;
        QS_Volume& volume =
            Flushed(std::string(define ? "AGAIND" : "AGAINC") + (prepared ? "P" : ""), 0x4, oldBlock);
        ASSERT_EQ(DeletePath(volume, "/old"), 0);
        if (prepared) {
            uint32_t closeMode = 1;
            uint32_t flags = 0;
            ASSERT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags), 0);
        }
        if (define) {
            ASSERT_EQ(Define(volume, "/again", oldBytes.size(), oldBlock), 0);
        } else {
            ASSERT_EQ(AtBlock(volume, "/again", oldBlock, oldBytes.size()), 0);
        }
        EXPECT_EQ(FirstBlockOf(volume, "/again"), oldBlock);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        const std::string expected = define ? oldBytes : std::string(oldBytes.size(), '\5');
        EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/again", expected}, {"/keep", keep}}));
    }
}

// The flush after the delete leaves the image as a second flush would: as small, and without a
// byte of the deleted file.
TEST_P(KeptSectors, FlushAfterDeleteWritesNoneOfTheFile)
{
    oldBytes = Pattern(4 << 20, 44);
    for (const uint32_t access : {0x2u, 0x4u}) {
        SCOPED_TRACE("access " + std::to_string(access));
        uint32_t oldBlock = 0;
        QS_Volume& volume = Flushed("SIZE" + std::to_string(access), access, oldBlock);
        const uintmax_t before = fs::file_size(image);
        ASSERT_EQ(DeletePath(volume, "/old"), 0);
        ASSERT_EQ(Flush(volume), 0);
        const uintmax_t first = fs::file_size(image);
        const std::string written = ReadFile(image);
        ASSERT_EQ(Flush(volume), 0);
        EXPECT_EQ(first, fs::file_size(image));
        EXPECT_LE(first + oldBytes.size(), before);
        EXPECT_EQ(written.find(oldBytes.substr(0, 2048)), std::string::npos) << oldBlock;
        EXPECT_EQ(ReadFile(image).find(oldBytes.substr(0, 2048)), std::string::npos) << "second";
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        CloseDevices();
        ExpectSevenZipTakesIt();
        EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/keep", keep}}));
    }
}

// A deleted file with a file behind it: the image cannot end before the file behind, and the flush
// after the delete writes zeros where the deleted file lay, so no byte of it stays in the image.
TEST_P(KeptSectors, FlushAfterDeleteOfAFileAmongOthersWritesNoneOfIt)
{
    oldBytes = Pattern(1 << 20, 46);
    const std::string after = Pattern(100000, 47);
    for (const uint32_t access : {0x2u, 0x4u}) {
        SCOPED_TRACE("access " + std::to_string(access));
        uint32_t oldBlock = 0;
        QS_Volume& volume = Flushed("AMONG" + std::to_string(access), access, oldBlock);
        ASSERT_EQ(AddStreamBytes(volume, "/after", after), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_NE(ReadFile(image).find(oldBytes.substr(0, 2048)), std::string::npos);
        ASSERT_EQ(DeletePath(volume, "/old"), 0);
        ASSERT_EQ(Flush(volume), 0);
        const std::string written = ReadFile(image);
        for (size_t at = 0; at < oldBytes.size(); at += 64 * 2048)
            EXPECT_EQ(written.find(oldBytes.substr(at, 2048)), std::string::npos) << "block " << at / 2048;
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        CloseDevices();
        ExpectSevenZipTakesIt();
        EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/after", after}, {"/keep", keep}}));
    }
}

// A cut of blocks out of the flushed file keeps them, as a delete keeps the file's: a writer
// opened after it finds them taken, so the image closed without a flush reads /old whole.
TEST_P(KeptSectors, CutKeepsItsBlocksUntilAFlush)
{
    for (const auto& [first, last] : {std::pair{0u, 1u}, std::pair{2u, 3u}, std::pair{1u, 2u}}) {
        SCOPED_TRACE("blocks " + std::to_string(first) + " to " + std::to_string(last));
        ExpectLastImageWholeAfter("CUT" + std::to_string(first), [&](QS_Volume& volume) {
            QS_String name = Text("/old");
            return QS_Volume_DeletePartOfEntry(&volume, &name, first, last);
        });
    }
}

// A prepare plans the image without the deleted file's sectors but writes nothing: they stay kept
// for the last flushed image until a flush writes, and that flush lets them go.
TEST_P(KeptSectors, PrepareLeavesKeptSectorsKept)
{
    const auto prepare = [](QS_Volume& volume) {
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        return QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags);
    };
    for (const int prepares : {1, 2}) {
        SCOPED_TRACE(std::to_string(prepares) + " prepares");
        ExpectLastImageWholeAfter("PREPARE" + std::to_string(prepares), [&](QS_Volume& volume) {
            int32_t status = DeletePath(volume, "/old");
            for (int i = 0; i < prepares && status == 0; ++i)
                status = prepare(volume);
            return status;
        });
    }
    // After the flush the sectors are the volume's again: the image is as small as a second
    // flush leaves it.
    oldBytes = Pattern(1 << 20, 45);
    uint32_t oldBlock = 0;
    QS_Volume& volume = Flushed("PREPFLUSH", 0x4, oldBlock);
    ASSERT_EQ(DeletePath(volume, "/old"), 0);
    ASSERT_EQ(prepare(volume), 0);
    ASSERT_EQ(Flush(volume), 0);
    const uintmax_t first = fs::file_size(image);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(first, fs::file_size(image));
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/keep", keep}}));
}

// A mounted image (ours of each tree, and genisoimage's with and without UDF) that a delete and a
// flush shrink ends where its new volume does: as small as a second flush leaves it, no byte of
// the deleted file left, and nothing of the old volume past the new end that a reader would take
// for part of it. Judged by 7z, isoinfo, udfinfo, libudfread and our mount.
class MountedImageShrinks : public LibraryImages
{
protected:
    struct Source
    {
        const char* name;
        const char* tool;     // the peer that made the image, or null for our own create
        uint32_t fileSystems; // of our own create
        bool iso;
        bool udf;
    };

    void MakeImage(const Source& source)
    {
        image = root / (std::string(source.name) + ".iso");
        if (source.tool != nullptr) {
            const fs::path tree = root / "tree";
            WriteFile(tree / "keep", keep);
            WriteFile(tree / "old", old);
            int status = 0;
            const std::string log = RunTool(std::string(source.tool) + " -o '" + image.string() + "' '" +
                                                tree.string() + "' 2>&1",
                                            &status);
            ASSERT_EQ(status, 0) << log;
            return;
        }
        QS_Volume& made = OpenImage();
        ASSERT_EQ(Create(made, source.fileSystems, "OWN", 0x2), 0);
        ASSERT_EQ(AddStreamBytes(made, "/keep", keep), 0);
        ASSERT_EQ(AddStreamBytes(made, "/old", old), 0);
        ASSERT_EQ(Flush(made), 0);
        ASSERT_EQ(QS_Volume_Close(&made), 0);
    }

    // The volume's own size, as the field's tools read it, against the file's.
    void ExpectVolumeFillsTheFile(const Source& source)
    {
        const uintmax_t sectors = fs::file_size(image) / 2048;
        if (source.iso) {
            const std::string info = RunTool("isoinfo -d -i '" + image.string() + "' 2>&1");
            const size_t at = info.find("Volume size is: ");
            ASSERT_NE(at, std::string::npos) << info;
            EXPECT_EQ(std::strtoull(info.c_str() + at + 16, nullptr, 10), sectors) << info;
        }
        if (source.udf) {
            const std::string info = RunTool("udfinfo '" + image.string() + "' 2>&1");
            const size_t at = info.find("\nblocks=");
            ASSERT_NE(at, std::string::npos) << info;
            EXPECT_EQ(std::strtoull(info.c_str() + at + 8, nullptr, 10), sectors) << info;
            const bdtest::Bytes got = bdtest::UdfFileContent(image, "/keep");
            EXPECT_TRUE(std::string(got.begin(), got.end()) == keep) << "libudfread";
        }
    }

    // Peers' images and our own, each made with /keep and /old.
    static constexpr Source kSources[] = {
        {"genisoimage-udf", "genisoimage -quiet -J -udf", 0, true, true},
        {"genisoimage", "genisoimage -quiet -J -R", 0, true, false},
        {"joliet", nullptr, 0x22, true, false},
        {"udf", nullptr, 0x8000, false, true},
        {"bridge", nullptr, 0x422, true, true},
    };

    const std::string keep = Pattern(3000, 61);
    const std::string old = Pattern(4 << 20, 62);
};

TEST_F(MountedImageShrinks, ToWhatASecondFlushLeaves)
{
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        MakeImage(source);
        if (HasFatalFailure())
            return;
        const uintmax_t before = fs::file_size(image);
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, 0x4), 0);
        ASSERT_EQ(DeletePath(volume, "/old"), 0);
        ASSERT_EQ(Flush(volume), 0);
        const uintmax_t first = fs::file_size(image);
        // Our layout of a peer's tree may take more than the peer's, never the deleted file's room.
        EXPECT_LT(first + old.size() / 2, before);
        EXPECT_EQ(ReadFile(image).find(old.substr(0, 2048)), std::string::npos);
        ASSERT_EQ(Flush(volume), 0);
        EXPECT_EQ(fs::file_size(image), first);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        CloseDevices();
        ExpectSevenZipTakesIt();
        ExpectVolumeFillsTheFile(source);
        EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/keep", keep}}));
        // Mounted again, the image it left shrinks no further.
        QS_Volume& again = OpenImage();
        ASSERT_EQ(Mount(again, 0x4), 0);
        ASSERT_EQ(Flush(again), 0);
        ASSERT_EQ(QS_Volume_Close(&again), 0);
        CloseDevices();
        EXPECT_EQ(fs::file_size(image), first);
    }
}


// A file one flush added at the image's end and the next flush let go of: the volume the second
// flush wrote ends where the file does, as its descriptors say.
TEST_F(MountedImageShrinks, ToItsDataWhenTheLastFileAddedGoes)
{
    for (const Source& source : kSources)
        for (const uint32_t access : {0x2u, 0x4u}) {
            SCOPED_TRACE(std::string(source.name) + ", access " + std::to_string(access));
            MakeImage(source);
            if (HasFatalFailure())
                return;
            QS_Volume& volume = OpenImage();
            ASSERT_EQ(Mount(volume, access), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/x/new", Pattern(6000, 63), QS_Create_MakeParents), 0);
            ASSERT_EQ(Flush(volume), 0);
            ASSERT_EQ(DeletePath(volume, "/x/new"), 0);
            ASSERT_EQ(Flush(volume), 0);
            ASSERT_EQ(QS_Volume_Close(&volume), 0);
            CloseDevices();
            ExpectSevenZipTakesIt();
            ExpectVolumeFillsTheFile(source);
            EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/keep", keep}, {"/old", old}}));
        }
}

// A handle's run past the image's end, closed without a flush, that the next flush lets go of (its
// file deleted) lies where the new volume's end area is rounded up behind the data: a reader that
// looks for the end area from the file's end takes stale bytes there for a damaged volume, so the
// flush leaves zeros. The sizes of /keep put that gap over the run.
TEST_F(MountedImageShrinks, OverAWritersRunTheFlushLetGoOf)
{
    for (const uint32_t fileSystems : {0x8000u, 0x422u})
        for (const uint32_t sectors : {14u, 20u, 27u}) {
            SCOPED_TRACE(std::to_string(fileSystems) + ", /keep of " + std::to_string(sectors) + " sectors");
            image = root / ("run" + std::to_string(fileSystems) + "-" + std::to_string(sectors) + ".iso");
            const std::string kept = Pattern(sectors * 2048, 72);
            QS_Volume& made = OpenImage();
            ASSERT_EQ(Create(made, fileSystems, "RUN", 0x2), 0);
            ASSERT_EQ(AddStreamBytes(made, "/w.bin", Pattern(8192, 71)), 0);
            ASSERT_EQ(AddStreamBytes(made, "/keep", kept), 0);
            ASSERT_EQ(Flush(made), 0);
            ASSERT_EQ(QS_Volume_Close(&made), 0);
            CloseDevices();
            QS_Volume& writing = OpenImage();
            ASSERT_EQ(Mount(writing, 0x4), 0);
            QS_File file{0};
            ASSERT_EQ(OpenFile(writing, "/w.bin", QS_FileMode_Write, file), 0);
            // In two writes, as a client's buffer cuts them: the second claims a run of its own.
            ASSERT_EQ(WriteThrough(file, Pattern(32 * 2048, 73)), 0);
            ASSERT_EQ(WriteThrough(file, Pattern(8 * 2048, 74)), 0);
            ASSERT_EQ(QS_File_Close(&file), 0);
            ASSERT_EQ(QS_Volume_Close(&writing), 0);
            CloseDevices();
            QS_Volume& volume = OpenImage();
            ASSERT_EQ(Mount(volume, 0x4), 0);
            ASSERT_EQ(DeletePath(volume, "/w.bin"), 0);
            ASSERT_EQ(Flush(volume), 0);
            ASSERT_EQ(QS_Volume_Close(&volume), 0);
            CloseDevices();
            ExpectSevenZipTakesIt();
            EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/keep", kept}}));
        }
}

// A peer's hard-link image (two names over one extent) mounted with 0x4: one name deleted and
// flushed, files made, the other name deleted. Our flush began the partition at the shared
// extent; the file laid again at its first block is accepted, and the image holds it.
TEST_F(LibraryImages, HardLinkLaidAgainAtItsBlockIsAccepted)
{
    const fs::path tree = root / "tree";
    const std::string bytes = Pattern(6000, 11);
    WriteFile(tree / "a.bin", bytes);
    fs::create_hard_link(tree / "a.bin", tree / "b.bin");
    const std::string made = Pattern(3000, 12);
    for (const int flushes : {1, 3}) {
        SCOPED_TRACE(std::to_string(flushes) + " flushes");
        image = root / ("links" + std::to_string(flushes) + ".iso");
        int status = 0;
        const std::string log = RunTool(
            "genisoimage -quiet -J -R -udf -cache-inodes -o '" + image.string() + "' '" + tree.string() + "'", &status);
        ASSERT_EQ(status, 0) << log;
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, 0x4), 0);
        ASSERT_EQ(DeletePath(volume, "/a.bin"), 0);
        for (int i = 0; i < flushes; ++i)
            ASSERT_EQ(Flush(volume), 0);
        const uint32_t block = FirstBlockOf(volume, "/b.bin");
        ASSERT_EQ(AddStreamBytes(volume, "/c.bin", made), 0);
        ASSERT_EQ(CreateEntry(volume, "/d", QS_EntryType_Folder), 0);
        ASSERT_EQ(DeletePath(volume, "/b.bin"), 0);
        QS_String name = Text("/again.bin");
        ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &name, block, bytes.size(), ReadFives, nullptr), 0);
        EXPECT_EQ(FirstBlockOf(volume, "/again.bin"), block);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        CloseDevices();
        const std::string fives(bytes.size(), '\5');
        const std::string info = RunTool("udfinfo '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << info;
        const bdtest::Bytes read = bdtest::UdfFileContent(image, "/again.bin");
        EXPECT_TRUE(std::string(read.begin(), read.end()) == fives) << "libudfread";
        EXPECT_TRUE(Files() == (std::map<std::string, std::string>{{"/again.bin", fives}, {"/c.bin", made}}));
        // A writable mount takes the image again.
        QS_Volume& again = OpenImage();
        ASSERT_EQ(Mount(again, 0x4), 0);
        EXPECT_EQ(FirstBlockOf(again, "/again.bin"), block);
        ASSERT_EQ(QS_Volume_Close(&again), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, KeptSectors, ::testing::ValuesIn(kVolumeTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

} // namespace
