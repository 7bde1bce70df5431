// Several flushes of one mount of a UDF image: after each, the image holds the volume descriptors,
// anchors, integrity sequence and file set the last flush wrote, at the places its anchors and
// descriptors name, and no other. A reader that walks the medium (7z) takes a descriptor left by an
// earlier flush of the same mount for part of the volume.

#include "LibraryImageVolumeTest.h"
#include "support/BdTreeWriter.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace voltest;

constexpr uint32_t kSector = 2048;

uint32_t Le16(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
}

uint32_t Le32(const std::string& bytes, size_t at)
{
    return Le16(bytes, at) | Le16(bytes, at + 2) << 16;
}

// CRC-CCITT (x^16 + x^12 + x^5 + 1, initial 0) of a descriptor's body (ECMA-167 3/7.2.6).
uint16_t BodyCrc(const std::string& bytes, size_t at, size_t count)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = uint16_t(crc ^ (uint16_t(uint8_t(bytes[at + i])) << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The tag identifier of a sector that opens with a whole descriptor tag (checksum and body CRC
// right, ECMA-167 3/7.2), or 0.
uint32_t TagAt(const std::string& image, uint64_t sector)
{
    const size_t at = size_t(sector * kSector);
    if (at + kSector > image.size())
        return 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum = uint8_t(sum + uint8_t(image[at + i]));
    const uint32_t crcLength = Le16(image, at + 10);
    if (sum != uint8_t(image[at + 4]) || image[at + 5] != 0 || 16 + crcLength > kSector)
        return 0;
    if (BodyCrc(image, at + 16, crcLength) != Le16(image, at + 8))
        return 0;
    return Le16(image, at);
}

// The descriptors of the volume structure: the volume descriptor sequences' kinds, the anchor,
// the integrity descriptor and the file set descriptor.
bool IsVolumeStructureTag(uint32_t tag)
{
    return (tag >= 1 && tag <= 9) || tag == 256;
}

struct Range
{
    uint64_t start;
    uint64_t sectors;
};

bool Holds(const std::vector<Range>& ranges, uint64_t sector)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& r) { return sector >= r.start && sector - r.start < r.sectors; });
}

// Every sector of the image that holds a volume-structure descriptor and lies outside what the
// image's anchors name: the anchors, the two sequences, and what their partition and logical
// volume descriptors name (the integrity extent, the file set and its terminator; our file set
// lies at the block it names from the partition's start, also with a metadata partition, whose
// first chunk opens the partition). Empty when the image is clean; `why` lists them.
std::vector<uint64_t> StrayDescriptors(const std::string& image, std::string& why)
{
    const uint64_t sectors = image.size() / kSector;
    std::vector<Range> named;
    for (const uint64_t at : {uint64_t{256}, sectors - 257, sectors - 1}) {
        if (at >= sectors || TagAt(image, at) != 2)
            continue;
        const size_t anchor = size_t(at * kSector);
        named.push_back({at, 1});
        named.push_back({Le32(image, anchor + 20), Le32(image, anchor + 16) / kSector});
        named.push_back({Le32(image, anchor + 28), Le32(image, anchor + 24) / kSector});
    }
    if (named.empty()) {
        why = "no anchor";
        return {0};
    }
    const auto sequenceSectors = [&](uint32_t tag) {
        std::vector<size_t> found;
        for (const Range& range : named)
            for (uint64_t s = range.start; s < range.start + range.sectors && s < sectors; ++s)
                if (TagAt(image, s) == tag)
                    found.push_back(size_t(s * kSector));
        return found;
    };
    uint64_t partitionStart = 0;
    for (const size_t pd : sequenceSectors(5))
        partitionStart = Le32(image, pd + 188);
    for (const size_t lvd : sequenceSectors(6)) {
        const uint32_t fileSetBytes = Le32(image, lvd + 248) & 0x3FFFFFFFu;
        named.push_back({partitionStart + Le32(image, lvd + 252), fileSetBytes / kSector + 1});
        named.push_back({Le32(image, lvd + 436), Le32(image, lvd + 432) / kSector});
    }
    std::vector<uint64_t> stray;
    std::ostringstream text;
    for (uint64_t s = 0; s < sectors; ++s)
        if (const uint32_t tag = TagAt(image, s); IsVolumeStructureTag(tag) && !Holds(named, s)) {
            stray.push_back(s);
            text << " tag " << tag << " at " << s;
        }
    text << " (" << sectors << " sectors, partition at " << partitionStart << ")";
    why = text.str();
    return stray;
}

class StaleDescriptors : public LibraryImageVolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    QS_Volume& OpenImage()
    {
        QS_StorageDevice& device = OpenImageDevice(image);
        volumes.push_back(QS_Volume{0});
        uint32_t found = 0;
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volumes.back()), 0);
        return volumes.back();
    }

    void CloseAll()
    {
        for (QS_Volume& volume : volumes)
            if (volume.handle != 0)
                CloseVolume(volume);
        for (QS_StorageDevice& device : imageDevices)
            if (device.handle != 0)
                QS_StorageDevice_Close(&device);
    }

    // Our own image of a small tree whose last file in the data area lies in /d.
    void MakeImage(const std::string& name)
    {
        image = root / (name + ".iso");
        QS_Volume& made = OpenImage();
        ASSERT_EQ(Create(made, GetParam().bits, "STALE", 0x2), 0);
        for (const char* folder : {"/b", "/d"})
            ASSERT_EQ(CreateEntry(made, folder, QS_EntryType_Folder), 0) << folder;
        for (const auto& [path, bytes] : files)
            ASSERT_EQ(AddStreamBytes(made, path, bytes), 0) << path;
        ASSERT_EQ(Flush(made), 0);
        CloseAll();
    }

    // The image as the field's readers and our mount take it: its files are `files`.
    void ExpectSoundImage(const std::string& when)
    {
        SCOPED_TRACE(when);
        std::string why;
        EXPECT_TRUE(StrayDescriptors(ReadFile(image), why).empty()) << why;
        int status = 0;
        const std::string test = RunTool("7z t -tudf '" + image.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << test;
        EXPECT_EQ(test.find("Error"), std::string::npos) << test;
        const std::string info = RunTool("udfinfo '" + image.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << info;
        for (const auto& [path, content] : files) {
            const bdtest::Bytes got = bdtest::UdfFileContent(image, path);
            EXPECT_TRUE(std::string(got.begin(), got.end()) == content) << "libudfread " << path;
        }
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, 0x1), 0);
        std::map<std::string, std::string> listed = ListTree(volume, "/");
        std::erase_if(listed, [](const auto& entry) { return entry.first.back() == '/'; });
        EXPECT_TRUE(listed == files) << listed.size() << " files";
        CloseAll();
    }

    fs::path image;
    std::map<std::string, std::string> files;
};

// Flushes of one writable mount with a change between them: the image the last one leaves is
// sound, and so is the one a flush of a later mount leaves. Deleting /d shrinks the partition by
// one sequence's length, so that the first flush's reserve sequence lies between the new one and
// the end area; the filler 16 sectors longer moves the sequences by half an end-area boundary, so
// that one of the two sizes meets that case should the layout shift. An added file grows the
// partition over the first flush's reserve sequence.
TEST_P(StaleDescriptors, EveryFlushOfOneMountLeavesOnlyItsOwnDescriptors)
{
    struct Case
    {
        const char* name;
        uint32_t access;
        int flushesBefore;      // flushes with nothing changed before the change
        bool add;               // a file added, else /d deleted with its contents
        uint32_t fillerSectors; // of /a.bin, laid before /d
        size_t lastBytes;       // of /d/last.bin
    };
    const Case cases[] = {
        {"delete", 0x4, 1, false, 26, 20000},     {"delete-longer", 0x4, 1, false, 42, 20000},
        {"delete-0x2", 0x2, 1, false, 26, 20000}, {"delete-three", 0x4, 2, false, 26, 20000},
        {"add", 0x4, 1, true, 9, 100 * 1024},     {"add-0x2", 0x2, 1, true, 9, 100 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files = {{"/a.bin", Pattern(c.fillerSectors * kSector + 100, 71)},
                 {"/b/c.bin", Pattern(5000, 72)},
                 {"/d/last.bin", Pattern(c.lastBytes, 73)}};
        MakeImage(c.name);
        if (HasFatalFailure())
            return;
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, c.access), 0);
        for (int i = 0; i < c.flushesBefore; ++i)
            ASSERT_EQ(Flush(volume), 0);
        if (c.add) {
            files["/new.bin"] = Pattern(5000, 74);
            ASSERT_EQ(AddStreamBytes(volume, "/new.bin", files["/new.bin"]), 0);
        } else {
            files.erase("/d/last.bin");
            ASSERT_EQ(DeletePath(volume, "/d", 1), 0);
        }
        ASSERT_EQ(Flush(volume), 0);
        CloseAll();
        ExpectSoundImage("after the change");
        if (HasFatalFailure())
            return;
        QS_Volume& again = OpenImage();
        ASSERT_EQ(Mount(again, c.access), 0);
        ASSERT_EQ(Flush(again), 0);
        CloseAll();
        ExpectSoundImage("mounted again and flushed");
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, StaleDescriptors,
                         ::testing::Values(kVolumeTrees[1], kVolumeTrees[2],
                                           VolumeTree{"Udf250", 0x2000, false},
                                           VolumeTree{"Udf260", 0x4000, false}),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

} // namespace
