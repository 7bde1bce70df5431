// A host folder made at test time is imported into a stream volume, planned with a translator
// that lays out a descriptor, flushed to an image file and verified; every file is compared with
// its source by cmp at the sector the volume gave it. Host files that shrink after planning.

#include "support/FolderVolume.h"
#include "../support/UniqueTempPath.h"
#include "VolumePlanSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "core/Messages.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "filesystem/Volume.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using Testing::PlacedDataByte;
using Testing::PlacedDataExtent;
using Testing::ThrownNumber;

// Fills the file from a generator started at seed, so the same size and seed give the same content
// again. An existing file is truncated and replaced, which lets a test restore one it has cut
// short. The stream is a temporary that closes within its statement, so the file is complete
// before the function returns.
void WriteFile(const fs::path& path, uint64_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (char& b : bytes)
        b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Hands back the raw status of std::system. The tests compare it only with 0, which cmp yields
// when the two ranges are identical; a difference or an unreadable file gives another value.
int RunCommand(const std::string& command)
{
    return std::system(command.c_str());
}

// Loads the whole file into memory. A file that cannot be opened gives an empty vector and no
// error, so callers check the size before they index.
std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

constexpr uint32_t kDescriptorSectors = 2;

class VolumeEndToEndTest : public Testing::ScriptedTranslatorsTest
{
protected:
    void SetUp() override
    {
        ScriptedTranslatorsTest::SetUp();
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("volume_e2e");
        source = folder / "source";
        image = folder / "volume.img";
        fs::create_directories(source / "docs" / "deep" / "deeper");
        fs::create_directories(source / "Ünïcødé");
        // The descriptor a file system would write: laid out while planning, released by a rebuild.
        script.planFile[TranslatorKind::Iso9660] = [this](StreamVolume_Impl& volume) {
            // The start of 0 is provisional: the extent is not fixed, so the allocation below
            // decides where it lands. The pointer is kept so that a test can ask for that place
            // afterwards. Nothing here deletes the extent, and a further plan overwrites the
            // pointer with a new one.
            descriptor = new PlacedDataExtent(0, kDescriptorSectors, false);
            descriptor->planned = true;
            volume.AllocateWithRetryAnywhere(volume.GetWriteZone(), descriptor, 0);
        };
    }
    // Undoes SetUp in reverse order. The volumes are locals of the test bodies, so they are gone
    // before their folder is removed and the file system is shut down.
    void TearDown() override
    {
        fs::remove_all(folder);
        FileSystem::Shutdown();
        ScriptedTranslatorsTest::TearDown();
    }

    // A CD-ROM volume holding the source folder.
    std::unique_ptr<::StreamVolume> Import(uint8_t writeOption64 = 0)
    {
        VolumeParms parms;
        // Planning adds no minimum-size fill for this medium, so the image stays small enough to
        // be read into memory whole.
        parms.mediaType = kMediaCdRom;
        // Decides how Write reports a host file it cannot read in full: nonzero makes it carry on
        // and return the error number, zero makes it throw.
        parms.writeOption64 = writeOption64;
        auto volume = std::make_unique<::StreamVolume>(40000, kVolumeIso9660, parms);
        volume->ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        return volume;
    }
    StreamFS::StreamVolume_Impl& Impl(::StreamVolume& volume)
    {
        // The cast is to a reference, so an implementation of another type ends the test with
        // std::bad_cast instead of yielding a null pointer.
        return dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
    }
    StreamFileSpec SpecOf(::StreamVolume& volume, const std::string& relative)
    {
        return StreamFileSpec(StreamFileSpec(volume.GetRootFolder()).GetChild(relative));
    }
    void WriteTo(::StreamVolume& volume)
    {
        // Has to run before Flush or Write, since the image they produce goes to this stream. Each
        // call uses the same path, so only the latest image can be inspected.
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
    }

    fs::path folder;
    fs::path source;
    fs::path image;
    // Null until a plan has run the hook set in SetUp. It points into the planned volume, so it is
    // of use only while that volume lives.
    PlacedDataExtent* descriptor = nullptr;
};

TEST_F(VolumeEndToEndTest, ImportedFolderIsFlushedVerifiedAndEveryFileSitsAtItsSector)
{
    // The sizes cover the sector edges: no data at all, 5000 bytes that end inside a third sector,
    // exactly one sector, and a large file that spills 123 bytes into its last sector. The last
    // path needs non-ASCII names and a space to survive the import.
    const std::vector<std::pair<std::string, uint64_t>> files = {
        {"empty.bin", 0},
        {"five.txt", 5000},
        {"docs/one_sector.dat", 2048},
        {"docs/deep/deeper/large.bin", 3 * 1024 * 1024 + 123},
        {"Ünïcødé/naïve résumé.txt", 777},
    };
    // Each file gets its own seed, so two files swapped in the image would fail the comparison.
    uint32_t seed = 1;
    for (const auto& [path, size] : files)
        WriteFile(source / fs::u8path(path), size, seed++);

    std::unique_ptr<::StreamVolume> volume = Import();
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    volume->GetCounts(&fileCount, &folderCount);
    EXPECT_EQ(fileCount, files.size());
    // docs, deep, deeper and the non-ASCII folder; the root is not counted.
    EXPECT_EQ(folderCount, 4u);

    WriteTo(*volume);
    std::string detail;
    // Starts at -1 so that the 0 expected below can only come from a Flush that returned.
    int32_t flushed = -1;
    EXPECT_EQ(ThrownNumber([&] { flushed = volume->Flush(nullptr); }, &detail), 0) << detail;
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(ThrownNumber([&] { volume->Verify(nullptr); }, &detail), 0) << detail;

    const std::vector<uint8_t> bytes = ReadAll(image);
    ASSERT_NE(descriptor, nullptr);
    // Read after the flush, because planning chose the place. The bytes are derived from the
    // sector number, so a descriptor written anywhere else would not match.
    const uint32_t at = descriptor->getStart();
    ASSERT_GE(bytes.size(), uint64_t{at + kDescriptorSectors} * 2048);
    for (uint32_t i = 0; i < kDescriptorSectors * 2048; ++i)
        ASSERT_EQ(bytes[uint64_t{at} * 2048 + i], PlacedDataByte(at + i / 2048, i % 2048)) << i;

    for (const auto& [path, size] : files) {
        SCOPED_TRACE(path);
        StreamFileSpec spec = SpecOf(*volume, "/" + path);
        ASSERT_TRUE(spec.Exists());
        if (size == 0)
            continue;
        // Widened before the multiplication, since a byte offset passes 32 bits from sector
        // 2097152 on.
        const uint64_t offset = uint64_t{spec.GetLBA()} * 2048;
        // Skips offset bytes of the image and none of the source, then compares exactly size
        // bytes. The quotes keep a path with a space in one argument.
        const std::string command = "cmp --ignore-initial=" + std::to_string(offset) + ":0 --bytes=" +
                                    std::to_string(size) + " '" + image.string() + "' '" +
                                    (source / fs::u8path(path)).string() + "'";
        EXPECT_EQ(RunCommand(command), 0) << command;
        // The rest of the file's last sector is zeros.
        const uint64_t end = (offset + size + 2047) / 2048 * 2048;
        // For the 5000-byte file, end is offset + 6144, so 1144 bytes are checked for zero; for
        // the 2048-byte file, end equals offset + size and the loop has nothing to do.
        ASSERT_LE(end, bytes.size());
        for (uint64_t i = offset + size; i < end; ++i)
            ASSERT_EQ(bytes[i], 0) << i;
    }
}

TEST_F(VolumeEndToEndTest, HostFileShrunkAfterPlanning)
{
    WriteFile(source / "keep.bin", 6000, 1);
    WriteFile(source / "shrinks.bin", 10000, 2);
    for (const uint8_t tolerate : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(int{tolerate});
        // The previous round left this file at 3000 bytes, so it has to be whole again before the
        // next import records its size.
        WriteFile(source / "shrinks.bin", 10000, 2);
        std::unique_ptr<::StreamVolume> volume = Import(tolerate);
        WriteTo(*volume);
        // Planning comes before the cut, so the layout is made for 10000 bytes while only 3000 can
        // be read when the write gets there.
        volume->Plan(nullptr);
        fs::resize_file(source / "shrinks.bin", 3000);
        if (tolerate != 0) {
            EXPECT_EQ(volume->Write(nullptr, false), -69015);
            const uint64_t offset = uint64_t{SpecOf(*volume, "/shrinks.bin").GetLBA()} * 2048;
            const std::vector<uint8_t> bytes = ReadAll(image);
            // Guards the iterators below: the image must reach the end of the planned 10000 bytes,
            // not just of the 3000 that were left.
            ASSERT_GE(bytes.size(), offset + 10000);
            // What could not be read is zeros; the other file is whole.
            EXPECT_TRUE(std::all_of(bytes.begin() + offset + 3000, bytes.begin() + offset + 10000,
                                    [](uint8_t b) { return b == 0; }));
            const uint64_t keep = uint64_t{SpecOf(*volume, "/keep.bin").GetLBA()} * 2048;
            EXPECT_EQ(RunCommand("cmp --ignore-initial=" + std::to_string(keep) + ":0 --bytes=6000 '" + image.string() +
                          "' '" + (source / "keep.bin").string() + "'"),
                      0);
            DirEntry* entry = nullptr;
            Impl(*volume).FindEntryByPath(entry, "/shrinks.bin");
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(static_cast<int32_t>(entry->ErrorStatus), -69015);
            char listed[4096] = {};
            volume->GetFilesInError(listed, sizeof listed);
            EXPECT_NE(std::string(listed).find("shrinks.bin"), std::string::npos) << listed;
            EXPECT_EQ(std::string(listed).find("keep.bin"), std::string::npos) << listed;
        } else {
            std::string detail;
            // Without tolerance the same error number arrives as an exception, and its text names
            // the host file and the size found during the write.
            EXPECT_EQ(ThrownNumber([&] { volume->Write(nullptr, false); }, &detail), -69015);
            EXPECT_EQ(detail, "Read Error: cannot read " + (source / "shrinks.bin").string() +
                                  ": it changed size while the image was written (now 3000 bytes)");
        }
    }
}

} // namespace
} // namespace StreamFS
