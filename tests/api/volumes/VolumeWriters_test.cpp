// Files written through file handles on a UDF volume: several writers, each continuing where it
// stopped; what a writer may not do; a volume that runs full; a file's copy-management record
// stored on the disc.

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

// Writes the bytes in one call and returns the status for the caller to judge. The byte count is
// compared only on success, so a refused write raises no test failure here; the full-volume test
// depends on that to receive its error code.
int32_t Write(QS_File& file, const std::string& bytes)
{
    uint32_t count = static_cast<uint32_t>(bytes.size());
    uint32_t done = 0;
    const int32_t status = QS_File_Write(&file, &count, bytes.data(), &done);
    if (status == 0) {
        EXPECT_EQ(done, count);
    }
    return status;
}

// Interleaves two open writers, a then b then a again, and checks the result with udfinfo, with 7z
// and by mounting the image again. Neither 5000 nor 7000 is a multiple of 2048, so a has to resume
// in the middle of a block after b has written.
TEST_F(VolumeTest, WritersKeepTheirPlace)
{
    const fs::path image = root / "writers.img";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x8000, "WRITERS", 0x4), 0);

    const std::string firstA = Pattern(5000, 11);
    const std::string onlyB = Pattern(7000, 12);
    const std::string secondA = Pattern(3000, 13);
    QS_File a{0};
    QS_File b{0};
    // Opening for writing creates the file.
    ASSERT_EQ(OpenFile(volume, "/a.bin", QS_FileMode_Write, a), 0);
    ASSERT_EQ(Write(a, firstA), 0);
    ASSERT_EQ(OpenFile(volume, "/dir/b.bin", QS_FileMode_Write, b), 0);
    ASSERT_EQ(Write(b, onlyB), 0);
    ASSERT_EQ(Write(a, secondA), 0);

    // A writer neither seeks nor reads.
    uint64_t position = 0;
    EXPECT_EQ(QS_File_Seek(&a, &position), QS_StorageError_InvalidOperation);
    char buffer[16];
    uint32_t count = sizeof buffer;
    uint32_t got = 0;
    EXPECT_EQ(QS_File_Read(&a, &count, buffer, &got), QS_StorageError_InvalidOperation);
    // The position of a file that is not the current writer is the one it kept.
    uint32_t id = 22;
    // The last write went to a, so b is the handle that is not current. The expected position is
    // its own 7000 bytes, not the 8000 that a has reached.
    uint64_t kept = 0;
    uint32_t length = 0;
    ASSERT_EQ(QS_File_GetProperty(&b, &id, 8, &kept, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(kept, onlyB.size());

    // Closing the first writer leaves the other's role alone.
    ASSERT_EQ(QS_File_Close(&b), 0);
    // The write goes through a handle opened before b was closed. File a then holds 5000 + 3000 +
    // 4 = 8004 bytes, the length compared after extraction.
    ASSERT_EQ(Write(a, "tail"), 0);
    ASSERT_EQ(QS_File_Close(&a), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    int status = 0;
    const std::string info = RunTool("udfinfo " + image.string(), &status);
    EXPECT_EQ(status, 0) << info;
    const fs::path out = root / "x";
    // The extraction folder follows -o without a space, as 7z requires, and -y answers its prompts
    // so that the run cannot wait for input.
    const std::string listing = RunTool("7z x -y -o" + out.string() + " " + image.string(), &status);
    EXPECT_EQ(status, 0) << listing;
    const std::string aBytes = ReadFile(out / "a.bin");
    const std::string bBytes = ReadFile(out / "dir" / "b.bin");
    EXPECT_TRUE(aBytes == firstA + secondA + "tail");
    EXPECT_TRUE(bBytes == onlyB);

    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& remounted = OpenVolume(again);
    // Mounting reads the closed image through a newly opened device, so the comparison rests on
    // what was recorded rather than on the state of the volume object that wrote it.
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    EXPECT_TRUE(ReadVolumeFile(remounted, "/a.bin") == aBytes);
}

TEST_F(VolumeTest, OpenForWritingRules)
{
    QS_StorageDevice& device = OpenDevice(root / "rules.img", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x8000, "RULES", 0x4), 0);
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/odd.bin", QS_FileMode_Write, file), 0);
    // 3000 bytes end 952 bytes into a second block of 2048, while the 4096 of the other file fill
    // two blocks exactly. The two lengths are what decides which reopening succeeds below.
    ASSERT_EQ(Write(file, Pattern(3000, 1)), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    ASSERT_EQ(OpenFile(volume, "/even.bin", QS_FileMode_Write, file), 0);
    ASSERT_EQ(Write(file, Pattern(4096, 2)), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    // An existing file is reopened for writing only at a whole block.
    EXPECT_EQ(OpenFile(volume, "/odd.bin", QS_FileMode_Write, file), QS_StorageError_InvalidOperation);
    EXPECT_EQ(OpenFile(volume, "/even.bin", QS_FileMode_Write, file), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);

    // After a file fed by a callback, no file opens for writing until the next flush.
    QS_String path = Text("/s/fed.bin");
    // The declared size is what the volume takes from the callback. The callback fills whatever
    // length it is asked for with the same letter, so the expected 100 bytes do not depend on how
    // the reads are divided.
    uint64_t size = 100;
    uint32_t flags = QS_Create_MakeParents;
    ASSERT_EQ(QS_Volume_CreateFileFromStream(
                  &volume, &path, &size,
                  [](uint64_t, void* buffer, uint32_t length, int32_t* read, void*) {
                      std::memset(buffer, 'f', length);
                      *read = static_cast<int32_t>(length);
                      return 0;
                  },
                  nullptr, &flags),
              0);
    // Only the pending stream file stands in the way: the same open with the same path succeeds
    // after the flush, once the callback's content has been stored.
    EXPECT_EQ(OpenFile(volume, "/later.bin", QS_FileMode_Write, file), QS_StorageError_FileDefinitionPending);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(ReadVolumeFile(volume, "/s/fed.bin"), std::string(100, 'f'));
    EXPECT_EQ(OpenFile(volume, "/later.bin", QS_FileMode_Write, file), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
}

TEST_F(VolumeTest, FullVolumeRefusesTheWrite)
{
    QS_StorageDevice& device = OpenDevice(root / "small.img", QS_DeviceKind_ImageFile, 0, true, 700);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x8000, "SMALL", 0x4), 0);
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/big.bin", QS_FileMode_Write, file), 0);
    const std::string chunk = Pattern(64 * 1024, 5);
    int32_t status = 0;
    // At most 64 chunks of 64 KiB, 4 MiB in total, are offered, and the loop stops at the first
    // error. Should the volume accept them all, status stays 0 and the comparison below fails
    // instead of the loop running on.
    for (int i = 0; i < 64 && status == 0; ++i)
        status = Write(file, chunk);
    EXPECT_EQ(status, QS_StorageError_NotEnoughFreeStorage);
    // The handle stays open after the refused write and still has to be closed, which must
    // succeed.
    ASSERT_EQ(QS_File_Close(&file), 0);
}

// A file given a copy-generation record makes the volume store copy-management attributes on its
// entries; the record reads back from the mounted disc, and a volume with no such file has none.
TEST_F(VolumeTest, CopyGenerationRecordIsStoredOnTheDisc)
{
    const std::string marker = "*UDF DVD CGMS Info";
    const uint8_t record[6] = {0xA5, 0x30, 0x44, 0x33, 0x22, 0x11};
    // The second pass builds the same two files without setting the record. It is the control for
    // the marker search and for the zeros read back.
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked);
        const fs::path image = root / (marked ? "marked.img" : "plain.img");
        QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        ASSERT_EQ(Create(volume, 0x8000, "CGMS", 0x4), 0);
        const std::string bytes = Pattern(3000, 7);
        for (const char* name : {"/marked.bin", "/plain.bin"}) {
            QS_File file{0};
            ASSERT_EQ(OpenFile(volume, name, QS_FileMode_Write, file), 0);
            ASSERT_EQ(Write(file, bytes), 0);
            uint32_t id = 21;
            if (marked && std::string(name) == "/marked.bin") {
                // The record is set while the writer is still open and before the flush, so it is
                // known by the time the volume is written out.
                ASSERT_EQ(QS_File_SetProperty(&file, &id, sizeof record, record, 0, 0, nullptr), 0);
            }
            ASSERT_EQ(QS_File_Close(&file), 0);
        }
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);

        int status = 0;
        const std::string info = RunTool("udfinfo " + image.string(), &status);
        EXPECT_EQ(status, 0) << info;
        const fs::path out = root / (marked ? "xm" : "xp");
        const std::string listing = RunTool("7z x -y -o" + out.string() + " " + image.string(), &status);
        EXPECT_EQ(status, 0) << listing;
        EXPECT_TRUE(ReadFile(out / "marked.bin") == bytes);
        EXPECT_TRUE(ReadFile(out / "plain.bin") == bytes);
        // The raw image is searched, since the extracted files show content only. The marker must
        // be present in the first pass and absent in the second.
        EXPECT_EQ(ReadFile(image).find(marker) != std::string::npos, marked);

        QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
        QS_Volume& remounted = OpenVolume(again);
        ASSERT_EQ(Mount(remounted, 0x1), 0);
        for (const char* name : {"/marked.bin", "/plain.bin"}) {
            SCOPED_TRACE(name);
            QS_File file{0};
            ASSERT_EQ(OpenFile(remounted, name, QS_FileMode_Read, file), 0);
            uint32_t id = 21;
            // The 0xFF filling makes a getter that leaves the buffer untouched visible. A file
            // without a record is no error: the call succeeds, reports a length of 6 and delivers
            // six zeros, which also holds for the plain file beside the marked one.
            uint8_t read[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            uint32_t length = 0;
            ASSERT_EQ(QS_File_GetProperty(&file, &id, sizeof read, read, &length, 0, 0, nullptr, nullptr), 0);
            EXPECT_EQ(length, 6u);
            const bool expected = marked && std::string(name) == "/marked.bin";
            const std::vector<uint8_t> want = expected ? std::vector<uint8_t>(record, record + 6)
                                                       : std::vector<uint8_t>(6, 0);
            EXPECT_EQ(std::vector<uint8_t>(read, read + 6), want);
            ASSERT_EQ(QS_File_Close(&file), 0);
        }
        EXPECT_TRUE(ReadVolumeFile(remounted, "/marked.bin") == bytes);
    }
}

} // namespace
