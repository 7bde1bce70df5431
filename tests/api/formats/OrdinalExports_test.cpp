// The exports that have an ordinal and no name of their own: an image file opened as a volume
// handle, and a file whose data comes from a client callback at a fixed block.

#include "Planners/Planner.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"
#include "streams/universal_file_rt_stream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The result points into the string, which must outlive it; the non-const reference keeps
// temporaries out. The size includes the terminating zero.
QS_String Utf8(std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, text.data()};
}

// Every test gets a scratch folder with a small source tree, and handles collects the numbers of
// the contexts it registers. Open and the tests that build a context by hand both add to that
// list, and TearDown depends on it being complete.
class OrdinalExportsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        fs::create_directories(scratch / "tree" / "sub");
        std::ofstream(scratch / "tree" / "sub" / "a.txt") << "some content\n";
    }
    void TearDown() override
    {
        // The contexts go first, while the file system layer still runs and the image files they
        // were opened on still exist.
        for (uint32_t number : handles)
            Api::UnregisterVolumeHandle(&number);
        FileSystem::Shutdown();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // A failing tool is reported as a test failure, but the path is returned all the same and the
    // test goes on.
    fs::path Make(const std::string& name, const std::string& command)
    {
        const std::string line = "cd '" + scratch.string() + "' && " + command + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return scratch / name;
    }

    // The export is expected to return 0 and a nonzero handle even for an image that does not
    // exist, so callers judge the image by the flags.
    uint32_t Open(const fs::path& image, uint32_t* fileSystems)
    {
        std::string path = image.string();
        QS_String record = Utf8(path);
        uint32_t handle = 0xDEAD;
        EXPECT_EQ(QS_OpenVolumeImage(&record, fileSystems, &handle), 0);
        EXPECT_NE(handle, 0u);
        handles.push_back(handle);
        return handle;
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("api_ordinal");
    std::vector<uint32_t> handles;
};

TEST_F(OrdinalExportsTest, OpenVolumeImageFindsTheImagesFileSystems)
{
    struct Case
    {
        const char* name;
        const char* command;
        uint32_t mustHave;
        uint32_t mustNotHave;
    };
    // The masks are in the interface's numbering: 0xFC00 covers the bits from 0x400 to 0x8000, and
    // 0x3E those from 0x2 to 0x20. Each UDF row expects the one bit that belongs to its revision.
    const Case cases[] = {
        {"g.iso", "genisoimage -quiet -J -o g.iso tree", 0x2, 0xFC00},
        {"gu.iso", "genisoimage -quiet -J -udf -o gu.iso tree", 0x2 | 0x400, 0},
        {"x.iso", "xorriso -as mkisofs -quiet -J -o x.iso tree", 0x2, 0xFC00},
        {"u.udf", "mkudffs --new-file -b 2048 -m hd -r 2.01 u.udf 2048", 0x8000, 0x3E},
        {"u150.udf", "mkudffs --new-file -b 2048 -m hd -r 1.50 u150.udf 2048", 0x800, 0x3E},
    };
    const size_t before = Api::GetHandleRegistries().VolumeCount();
    for (const Case& c : cases) {
        // Starts with all bits set, so a value the export never wrote would trip the must-not-have
        // masks.
        uint32_t fileSystems = 0xFFFFFFFF;
        const uint32_t handle = Open(Make(c.name, c.command), &fileSystems);
        EXPECT_EQ(fileSystems & c.mustHave, c.mustHave) << c.name << std::hex << " " << fileSystems;
        EXPECT_EQ(fileSystems & c.mustNotHave, 0u) << c.name << std::hex << " " << fileSystems;
        Api::VolumeContext* context = Api::FindVolumeContext(static_cast<int32_t>(handle));
        ASSERT_NE(context, nullptr) << c.name;
        // Opened only: the client mounts it.
        EXPECT_EQ(context->state, Api::kVolumeStateNone);
        ASSERT_TRUE(context->planner);
        // The planner must hold the same flags that the caller was given.
        EXPECT_EQ(context->planner->GetFileSystemFlags(), fileSystems) << c.name;
    }
    // The handles stay registered until TearDown, so the count grows by one for each case.
    EXPECT_EQ(Api::GetHandleRegistries().VolumeCount(), before + std::size(cases));
}

TEST_F(OrdinalExportsTest, AMissingImageStillRegisters)
{
    uint32_t fileSystems = 0xFFFFFFFF;
    const uint32_t handle = Open(scratch / "missing.iso", &fileSystems);
    // No file systems are reported, and the value set above is overwritten with 0.
    EXPECT_EQ(fileSystems, 0u);
    EXPECT_NE(Api::FindVolumeContext(static_cast<int32_t>(handle)), nullptr);

    uint32_t out = 77;
    EXPECT_EQ(QS_OpenVolumeImage(nullptr, &fileSystems, &out), -97038);
    // Even a refused call clears the caller's handle: 77 becomes 0.
    EXPECT_EQ(out, 0u);
    std::string path = (scratch / "missing.iso").string();
    QS_String record = Utf8(path);
    EXPECT_EQ(QS_OpenVolumeImage(&record, nullptr, &out), -97038);
    EXPECT_EQ(QS_OpenVolumeImage(&record, &fileSystems, nullptr), -97038);
}

// The callback's bytes: a pattern of the position, so that any misplaced byte shows.
int32_t PatternRead(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
{
    // The context is the caller's counter, passed by address, so that int has to live for as long
    // as the volume may still call back.
    ++*static_cast<int*>(context);
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Each byte depends only on its position in the file, so the data comes out the same however
    // the reads are divided. Position 0 gives 3, and position 100 gives 703, which is 191 in a
    // byte.
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((position + i) * 7 + 3);
    *bytesRead = static_cast<int32_t>(length);
    return 0;
}

TEST_F(OrdinalExportsTest, FileAtBlockLandsAtItsBlock)
{
    // This context has a volume but no planner, and is set to the created state by hand, so the
    // export works on it without a mount or a format.
    auto owned = std::make_unique<Api::VolumeContext>();
    StreamFS::VolumeParms parms;
    parms.mediaType = StreamFS::kMediaCdRom;
    owned->volume = std::make_unique<StreamVolume>(40000, 0x4, parms);
    owned->state = Api::kVolumeStateCreated;
    owned->handleNumber = Api::AllocateHandleId();
    // Taken before the move, because the registry owns the context afterwards. The pointer stays
    // good until TearDown unregisters the handle.
    Api::VolumeContext* context = owned.get();
    QS_Volume volume{owned->handleNumber};
    handles.push_back(volume.handle);
    Api::RegisterVolumeContext(std::move(owned));

    int calls = 0;
    std::string noSeparator = "file";
    QS_String rootPath = Utf8(noSeparator);
    // "file" has no separator: it names the root, which exists.
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &rootPath, 700, 5000, PatternRead, &calls), -97080);
    // With the leading separator the name is a child of the root and no longer the root itself.
    std::string name = "/data.bin";
    QS_String path = Utf8(name);
    // A size of 0, a missing callback and a null volume are each refused. The success further down
    // with the same path shows that none of them left an entry behind.
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, 700, 0, PatternRead, &calls), -97038);
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, 700, 5000, nullptr, &calls), -97038);
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(nullptr, &path, 700, 5000, PatternRead, &calls), -97038);
    // Set by hand so that the test can see a successful creation clear it.
    context->prepared = true;
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, 700, 5000, PatternRead, &calls), 0);
    EXPECT_TRUE(context->modified);
    EXPECT_FALSE(context->prepared);
    EXPECT_EQ(calls, 0) << "the callback is read only when the volume is written";
    // The path is taken now, so a different block and size do not help: the code is the same as
    // for the existing root.
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, 800, 10, PatternRead, &calls), -97080);

    // The entry is placed at its block.
    StreamFileSpec entry(StreamFileSpec(context->volume->GetRootFolder()).GetChild("data.bin"));
    ASSERT_TRUE(entry.Exists());
    // Still the block and size of the first call; the refused one with 800 and 10 changed nothing.
    EXPECT_EQ(entry.GetLBA(), 700u);
    EXPECT_EQ(entry.GetSize(), 5000u);
}

// Written out, the callback's bytes sit at the file's block, its last sector's tail is zeros, and
// the tools of the field find the file there and read the same bytes (the volume's 40000 sectors
// bound the image).
TEST_F(OrdinalExportsTest, FileAtBlockIsWrittenAtItsBlock)
{
    struct Case
    {
        const char* name;
        uint32_t volumeBits;
        uint32_t block;
        uint64_t size;
    };
    // The sizes cover the cases of the last sector: 5000 leaves 1144 bytes of tail in the third
    // sector, 4096 fills two sectors exactly, and 2049 puts a single byte into the second.
    const Case cases[] = {
        {"joliet", 0x1 | 0x2, 700, 5000},
        {"udf", 0x4, 900, 4096},
        {"bridge", 0x1 | 0x2 | 0x20, 1200, 2049},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<Api::VolumeContext>();
        // As the data planner sets them for an image file.
        StreamFS::VolumeParms parms;
        parms.mediaType = StreamFS::kMediaDvdMinusR;
        parms.identity.udfNoSparing = 1;
        parms.zoneSize = 20000;
        owned->volume = std::make_unique<StreamVolume>(40000, c.volumeBits, parms);
        owned->state = Api::kVolumeStateCreated;
        owned->handleNumber = Api::AllocateHandleId();
        Api::VolumeContext* context = owned.get();
        QS_Volume volume{owned->handleNumber};
        handles.push_back(volume.handle);
        Api::RegisterVolumeContext(std::move(owned));

        // A host file beside it, so that the layout holds movable extents too.
        std::ofstream(scratch / "tree" / "host.txt") << std::string(10000, 'h');
        // The stream above was a temporary and is already closed, so the host file holds all 10000
        // bytes that the entry is created with.
        StreamFileSpec(StreamFileSpec(context->volume->GetRootFolder()).GetChild("host.txt"))
            .CreateFromFile(FileSpec((scratch / "tree" / "host.txt").string()), 10000, 0, 2048, 0);

        // The callback gets this address during the flush, so the counter must still be in scope
        // when Flush runs.
        int calls = 0;
        std::string name = "/data.bin";
        QS_String path = Utf8(name);
        ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, c.block, c.size, PatternRead, &calls), 0);

        const fs::path image = scratch / (std::string(c.name) + ".img");
        // The stream is attached after the entries are made and before the flush, which writes the
        // image through it.
        context->volume->SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        EXPECT_EQ(context->volume->Flush(nullptr), 0);
        EXPECT_GT(calls, 0);
        StreamFileSpec entry(StreamFileSpec(context->volume->GetRootFolder()).GetChild("data.bin"));
        ASSERT_TRUE(entry.Exists());
        // Checked again after the flush: laying out the host file beside it must not have moved
        // the entry.
        EXPECT_EQ(entry.GetLBA(), c.block);

        std::ifstream in(image, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // For block 700 and 5000 bytes the data starts at 1433600, and the range rounded up to
        // three sectors ends at 1439744. The arithmetic is done in 64 bits.
        const uint64_t at = uint64_t{c.block} * 2048;
        const uint64_t end = at + (c.size + 2047) / 2048 * 2048;
        // Has to stop the test here, since the loops below index the bytes without a check of
        // their own.
        ASSERT_GE(bytes.size(), end);
        for (uint64_t i = 0; i < c.size; ++i)
            ASSERT_EQ(bytes[at + i], static_cast<uint8_t>(i * 7 + 3)) << i;
        // With a size of 4096 there is no tail and this loop does not run.
        for (uint64_t i = at + c.size; i < end; ++i)
            ASSERT_EQ(bytes[i], 0) << i;

        // The tools read the file back from its block.
        std::vector<uint8_t> expected(c.size);
        for (uint64_t i = 0; i < c.size; ++i)
            expected[i] = static_cast<uint8_t>(i * 7 + 3);
        const fs::path out = scratch / (std::string(c.name) + "_out");
        // The bridge row has bit 0x1 as well, so its file is extracted through the ISO structures;
        // just the udf row is read as UDF.
        const std::string type = (c.volumeBits & 0x1) != 0 ? "iso" : "udf";
        // Called for its check of the exit status. The name and the returned path are not needed,
        // since 7z gets its output folder in full.
        Make(out.filename().string(), "7z x -y -t" + type + " -o'" + out.string() + "' '" + image.string() + "'");
        std::ifstream extracted(out / "data.bin", std::ios::binary);
        const std::vector<uint8_t> read((std::istreambuf_iterator<char>(extracted)), std::istreambuf_iterator<char>());
        // Compared as a plain truth value so that a mismatch prints the size read and not
        // thousands of bytes.
        EXPECT_TRUE(read == expected) << read.size();
        if ((c.volumeBits & 0x1) != 0) {
            const std::string listing = scratch.string() + "/listing.txt";
            // Make adds a redirect to /dev/null after the command. The braces keep the inner
            // redirect separate; without them the later one would win and the listing would stay
            // empty.
            Make("listing.txt", "{ isoinfo -l -i '" + image.string() + "' > '" + listing + "'; }");
            std::ifstream text(listing);
            const std::string lines((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
            // The listing gives the start block before the name, as in " 700 00]  DATA.BIN", with
            // the name in upper case although it was created as data.bin.
            EXPECT_NE(lines.find(" " + std::to_string(c.block) + " 00]  DATA.BIN"), std::string::npos) << lines;
        }
    }
}

} // namespace

namespace {

// Adds nothing to the fixture; it gives the mount tests a suite name of their own with the same
// helpers and clean-up.
class MountFolderTest : public OrdinalExportsTest
{
};

TEST_F(MountFolderTest, AnImageVolumeMountsReadOnlyOnce)
{
    // The second folder is added before the image is made, so that the image holds a branch the
    // mount is expected to leave out.
    fs::create_directories(scratch / "tree" / "other");
    std::ofstream(scratch / "tree" / "other" / "b.txt") << "b\n";
    uint32_t fileSystems = 0;
    const uint32_t handle = Open(Make("m.iso", "genisoimage -quiet -J -o m.iso tree"), &fileSystems);
    QS_Volume volume{handle};
    std::string folder = "/sub";
    QS_String path = Utf8(folder);
    EXPECT_EQ(QS_Volume_MountFolder(&volume, &path, nullptr, nullptr), 0);
    Api::VolumeContext* context = Api::FindVolumeContext(static_cast<int32_t>(handle));
    ASSERT_NE(context, nullptr);
    // Open left the context in state none; the mount moves it to mounted and sets access 0x1,
    // though the caller asked for no access mode.
    EXPECT_EQ(context->state, Api::kVolumeStateMounted);
    EXPECT_EQ(context->accessFlags, 0x1u);
    ASSERT_TRUE(context->volume);
    EXPECT_TRUE(StreamFileSpec(context->volume->GetRootFolder()).GetChild("sub/a.txt").Exists());
    // Only the folder's branch is mounted.
    EXPECT_FALSE(StreamFileSpec(context->volume->GetRootFolder()).GetChild("other/b.txt").Exists());
    // Once mounted, a second mount is refused.
    EXPECT_EQ(QS_Volume_MountFolder(&volume, &path, nullptr, nullptr), -97037);

    // A folder the image lacks.
    const uint32_t second = Open(scratch / "m.iso", &fileSystems);
    // A new handle on the same image starts in state none again, so the refusal below comes from
    // the folder and not from an earlier mount.
    QS_Volume again{second};
    std::string missing = "/nothing";
    QS_String missingPath = Utf8(missing);
    EXPECT_EQ(QS_Volume_MountFolder(&again, &missingPath, nullptr, nullptr), -97083);

    // No file systems (a missing image), no context, no path.
    QS_Volume empty{Open(scratch / "none.iso", &fileSystems)};
    // An image with no file systems gets the same code as a volume that is already mounted.
    EXPECT_EQ(QS_Volume_MountFolder(&empty, &path, nullptr, nullptr), -97037);
    QS_Volume unknown{0x7777};
    EXPECT_EQ(QS_Volume_MountFolder(&unknown, &path, nullptr, nullptr), -97038);
}

} // namespace
