/*
 * Tests the lockable memory buffer, small memory helpers, the stack walker and the folder search.
 * The buffer tests follow one block through allocation, resizing, locking and release, checking
 * status, size and contents after the steps. The search tests run against a fresh temporary folder
 * per test and compare names in UTF-8, although the finder itself takes and returns UTF-16. Its
 * sizes are counted in bytes, go in as the capacity and come back as the length used, so they must
 * be set again before each further call.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/TextConversion.h"
#include "core/Utilities.h"
#include "support/UniqueTempPath.h"

namespace fs = std::filesystem;

namespace {

// An empty buffer also gives true, since there is no byte to fail the test, so callers that care
// check the size as well.
bool AllZero(const LockedBuffer& buffer)
{
    return std::all_of(buffer.GetData(), buffer.GetData() + buffer.GetSize(),
                       [](uint8_t b) { return b == 0; });
}

TEST(LockedBufferTest, AllocateZeroedThenResizeToNothing)
{
    LockedBuffer buffer;
    EXPECT_EQ(buffer.GetSize(), 0u);
    // With no block allocated there is nothing to clear, and the call reports that as false.
    EXPECT_FALSE(buffer.ZeroFill());
    // The arguments are the size, whether to clear the block, and whether to lock it in memory.
    ASSERT_EQ(buffer.Allocate(100, true, false), kLockedBufferSuccess);
    EXPECT_EQ(buffer.GetSize(), 100u);
    EXPECT_FALSE(buffer.IsLocked());
    EXPECT_TRUE(AllZero(buffer));
    // Resizing to zero releases the block, so the pointer becomes null instead of pointing to an
    // empty block.
    EXPECT_EQ(buffer.Resize(0), kLockedBufferSuccess);
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST(LockedBufferTest, ResizeKeepsContentsAndLockState)
{
    LockedBuffer buffer;
    ASSERT_EQ(buffer.Resize(8), kLockedBufferSuccess); // no data yet: allocates
    std::fill_n(buffer.GetData(), 8, uint8_t{0xAB});
    ASSERT_EQ(buffer.Resize(4096), kLockedBufferSuccess);
    EXPECT_EQ(buffer.GetSize(), 4096u);
    // Only the eight old bytes are checked, because nothing here fixes the contents of the bytes
    // added by growing.
    EXPECT_TRUE(std::all_of(buffer.GetData(), buffer.GetData() + 8, [](uint8_t b) { return b == 0xAB; }));
    ASSERT_EQ(buffer.Resize(3), kLockedBufferSuccess);
    // Index 2 is the last byte that remains after shrinking to three.
    EXPECT_EQ(buffer.GetData()[2], 0xAB);
    EXPECT_TRUE(buffer.ZeroFill());
    EXPECT_TRUE(AllZero(buffer));
}

TEST(LockedBufferTest, LockedBufferStaysLockedAcrossResize)
{
    LockedBuffer buffer;
    // Small enough for the default limit on locked memory.
    ASSERT_EQ(buffer.Allocate(1024, false, true), kLockedBufferSuccess);
    EXPECT_TRUE(buffer.IsLocked());
    EXPECT_EQ(buffer.Lock(), kLockedBufferSuccess); // already locked
    ASSERT_EQ(buffer.Resize(2048), kLockedBufferSuccess);
    EXPECT_TRUE(buffer.IsLocked());
    // Passing true clears the block as well as unlocking it. The allocation asked for no clearing,
    // so the zeros checked below are owed to this call.
    EXPECT_TRUE(buffer.Unlock(true));
    EXPECT_FALSE(buffer.IsLocked());
    EXPECT_TRUE(AllZero(buffer));
    EXPECT_TRUE(buffer.Unlock(false)); // not locked: nothing to do
}

TEST(LockedBufferTest, AllocateAgainReplacesTheBlock)
{
    LockedBuffer buffer;
    ASSERT_EQ(buffer.Allocate(16, false, false), kLockedBufferSuccess);
    // No Free is needed in between: the second call takes the place of the first block, with the
    // new size and settings.
    ASSERT_EQ(buffer.Allocate(32, true, false), kLockedBufferSuccess);
    EXPECT_EQ(buffer.GetSize(), 32u);
    EXPECT_TRUE(AllZero(buffer));
    buffer.Free();
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST(UtilitiesTest, ZeroBytesAndFreeOwnedBuffer)
{
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // Starts one byte in and stops one short of the end, so the untouched 1 and 5 on either side
    // show that the range is kept exactly.
    ZeroBytes(bytes + 1, 3);
    EXPECT_EQ(bytes[0], 1);
    // The OR of the three bytes is zero only if each of them is.
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
    EXPECT_EQ(bytes[4], 5);

    void* holder = std::malloc(10);
    // The holder is passed by reference and set to null, which is what makes the second call below
    // harmless.
    FreeOwnedBuffer(holder);
    EXPECT_EQ(holder, nullptr);
    FreeOwnedBuffer(holder); // an empty holder is harmless
}

TEST(UtilitiesTest, StackWalkerIsOneObjectThatRecordsNothing)
{
    StackWalker::StackWalker_IF* walker = GetStackWalker();
    ASSERT_NE(walker, nullptr);
    EXPECT_EQ(walker, GetStackWalker());
    // The cast succeeds only if the object really is the dummy walker, so Capture has nothing to
    // record.
    EXPECT_NE(dynamic_cast<StackWalker::DummyStackWalker*>(walker), nullptr);
    walker->Capture();
}

class FileFinderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::MakeUniqueTempFolder(
            "qs_finder_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A folder with a file-like ending shows that patterns select folders too and that only
        // the flag tells them apart.
        fs::create_directories(folder / "Sub.gi");
        for (const char* name :
             {"QS_emulator_CD_0_1.gi", "QS_emulator_DVD_2_1.GI", "other.txt", "QS_emulator_x_1.gi"})
            std::ofstream(folder / name) << "x";
        wideFolder = Utf8ToWide(folder.string());
    }
    void TearDown() override { fs::remove_all(folder); }

    // Every name the finder reports for the pattern, with its folder flag.
    std::set<std::pair<std::string, bool>> FindAll(const char16_t* pattern)
    {
        std::set<std::pair<std::string, bool>> found;
        char16_t name[64];
        uint32_t size = sizeof(name);
        bool isFolder = false;
        uint32_t result = finder.FindFirst(wideFolder.c_str(), pattern, name, size, isFolder);
        while (result == kFileFinderSuccess) {
            // The size counts bytes including the terminator: "other.txt" has 9 characters, so (9
            // + 1) * 2 = 20.
            EXPECT_EQ(size, (std::char_traits<char16_t>::length(name) + 1) * 2);
            found.insert({WideToUtf8(name), isFolder});
            // The last call left the length of its name here; without the reset, a longer next
            // name would be cut to it.
            size = sizeof(name);
            result = finder.FindNext(name, size, isFolder);
        }
        // The loop also ends on an error, so this makes sure that it stopped because the entries
        // ran out.
        EXPECT_EQ(result, kFileFinderNoEntry);
        return found;
    }

    fs::path folder;
    std::u16string wideFolder;
    FileFinder finder;
};

TEST_F(FileFinderTest, PatternsSelectEntries)
{
    using Found = std::set<std::pair<std::string, bool>>;
    // The pattern needs two more underscores after "QS_emulator_", and "x_1.gi" has just one, so
    // that file is left out. The match on ".GI" shows that case is ignored.
    EXPECT_EQ(FindAll(u"QS_emulator_*_*_1.gi"),
              (Found{{"QS_emulator_CD_0_1.gi", false}, {"QS_emulator_DVD_2_1.GI", false}}));
    EXPECT_EQ(FindAll(u"*.gi"), (Found{{"QS_emulator_CD_0_1.gi", false},
                                       {"QS_emulator_DVD_2_1.GI", false},
                                       {"QS_emulator_x_1.gi", false},
                                       {"Sub.gi", true}}));
    EXPECT_EQ(FindAll(u"othe?.txt"), (Found{{"other.txt", false}}));
    // Four files, one folder and the two dot entries make seven.
    EXPECT_EQ(FindAll(u"*").size(), 7u); // with "." and ".."
}

TEST_F(FileFinderTest, MissingFolderNoMatchAndEndOfEnumeration)
{
    char16_t name[64];
    uint32_t size = sizeof(name);
    bool isFolder = false;
    const std::u16string missing = wideFolder + u"/missing";
    // A missing folder counts as a bad argument, while an existing folder without a match gives
    // "no entry".
    EXPECT_EQ(finder.FindFirst(missing.c_str(), nullptr, name, size, isFolder), kFileFinderBadArguments);
    EXPECT_EQ(finder.FindFirst(wideFolder.c_str(), u"*.none", name, size, isFolder), kFileFinderNoEntry);
    // The same finder can begin a new search after failed ones. Just one file matches, so the next
    // call already reaches the end.
    EXPECT_EQ(finder.FindFirst(wideFolder.c_str(), u"other.txt", name, size, isFolder), kFileFinderSuccess);
    EXPECT_EQ(finder.FindNext(name, size, isFolder), kFileFinderNoEntry);
    EXPECT_EQ(finder.FindNext(name, size, isFolder), kFileFinderNoEntry); // closed
    EXPECT_EQ(finder.FindNext(nullptr, size, isFolder), kFileFinderBadArguments);
    EXPECT_EQ(finder.FindFirst(wideFolder.c_str(), nullptr, nullptr, size, isFolder),
              kFileFinderBadArguments);
    // A folder name of 300 characters is answered in the same way as a missing folder.
    const std::u16string tooLong(300, u'a');
    EXPECT_EQ(finder.FindFirst(tooLong.c_str(), nullptr, name, size, isFolder), kFileFinderBadArguments);
}

TEST_F(FileFinderTest, NameIsCutToTheBufferAndFullPathReported)
{
    // Four units are 8 bytes, enough for three characters and the terminator. The name is cut to
    // "oth", the call still succeeds, and the size reports the 8 bytes used, not the 20 that the
    // full name needs.
    char16_t name[4];
    uint32_t size = sizeof(name);
    // Starts as true so that the check for false proves the finder wrote it.
    bool isFolder = true;
    char16_t full[512];
    uint32_t fullSize = sizeof(full);
    const std::u16string withSlash = wideFolder + u"/";
    ASSERT_EQ(finder.FindFirst(withSlash.c_str(), u"other.txt", name, size, isFolder, full, &fullSize),
              kFileFinderSuccess);
    EXPECT_EQ(std::u16string(name), u"oth");
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(isFolder);
    // The path reported is that of the folder searched, without the trailing slash and without the
    // file name.
    EXPECT_EQ(std::u16string(full), wideFolder);
    EXPECT_EQ(fullSize, (wideFolder.size() + 1) * 2);
}

TEST_F(FileFinderTest, DeleteAndAccess)
{
    const fs::path file = folder / "other.txt";
    const fs::path readOnly = folder / "QS_emulator_x_1.gi";
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Case
    {
        fs::path path;
        uint32_t flags;
    };
    const Case cases[] = {
        {file, kAccessExists | kAccessRead | kAccessWrite},
        {readOnly, kAccessExists | kAccessRead},
        {folder / "absent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // A value that no case expects, so the 0 for the absent file must have been written by the
        // call. The return value is 0 even then: absence shows in the flags, not as an error.
        uint32_t flags = 99;
        EXPECT_EQ(FileFinder::GetAccess(Utf8ToWide(c.path.string()), flags), 0u);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(FileFinder::TestAccess(Utf8ToWide(c.path.string())), c.flags);
    }
    // The file is deleted only after the access checks, which need it. The result is 0 on success
    // and 1 on failure, as for a file already gone or a folder.
    EXPECT_EQ(FileFinder::DeleteFile(Utf8ToWide(file.string())), 0u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(FileFinder::DeleteFile(Utf8ToWide(file.string())), 1u);
    EXPECT_EQ(FileFinder::DeleteFile(Utf8ToWide((folder / "Sub.gi").string())), 1u); // a folder
}

} // namespace
