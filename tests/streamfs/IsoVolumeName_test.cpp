// The ISO 9660 volume-name probe through the translator seam, on images genisoimage and xorriso
// make at test time, and on damaged copies of them.

#include "IsoTestSupport.h"
#include "support/MemoryStream.h"
#include "VolumeTestSupport.h"

#include "core/TextConversion.h"
#include "streamfs/Translators/IsoTranslator.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using namespace IsoTesting;
using Testing::Track;

constexpr size_t kSector = 2048;

struct Probe
{
    uint32_t flags = 0;
    std::u16string name;
};

Probe ProbeBytes(const std::vector<uint8_t>& bytes, const TrackList& tracks, uint32_t session = 0,
                 uint32_t flags = 0)
{
    Probe probe;
    probe.flags = flags;
    probe.name = u"left over";
    EXPECT_EQ(ReadVolumeName(TranslatorKind::Iso9660, CountedPtr<rt_stream>(new MemoryStream(bytes)), tracks,
                             probe.flags, probe.name, session),
              0u);
    return probe;
}

TrackList OneSession(const std::vector<uint8_t>& image)
{
    const auto sectors = static_cast<uint32_t>(image.size() / kSector);
    return TrackList{Track(1, 1, 0, sectors, sectors)};
}

// The first sector from 16 on whose descriptor type is the one given.
size_t DescriptorSector(const std::vector<uint8_t>& image, uint8_t type)
{
    for (size_t sector = 16; (sector + 1) * kSector <= image.size(); ++sector)
        if (image[sector * kSector] == type && image[sector * kSector + 1] == 'C')
            return sector;
    return 0;
}

TEST(IsoVolumeName, ImagesOfTheTools)
{
    Scratch scratch("IsoVolumeName");
    WriteBytes(scratch / "tree" / "readme.txt", Pattern(3000));
    WriteBytes(scratch / "tree" / "Mixed Case Folder" / "file.bin", Pattern(10));
    const std::string tree = Quote(scratch / "tree");
    const std::string longName = "A_VOLUME_NAME_OF_30_CHARACTERS";
    const struct
    {
        const char* name;
        std::string command;
        uint32_t flags;
        std::u16string volumeName;
    } cases[] = {
        {"genisoimage", "genisoimage -quiet -V " + longName + " -o %s " + tree, 0x401, u"A_VOLUME_NAME_OF_30_CHARACTERS"},
        // The Joliet tree's name is cut to 16 characters: the probe gives that one.
        {"genisoimage -J", "genisoimage -quiet -J -V " + longName + " -o %s " + tree, 0x403, u"A_VOLUME_NAME_OF"},
        {"genisoimage -J level 3", "genisoimage -quiet -J -iso-level 3 -V 'Vol 3' -o %s " + tree, 0x403, u"Vol 3"},
        {"xorriso", "xorriso -as mkisofs -quiet -V XORRISO_VOL -o %s " + tree, 0x401, u"XORRISO_VOL"},
        {"xorriso -J", "xorriso -as mkisofs -quiet -J -V 'Joliet Name' -o %s " + tree, 0x403, u"Joliet Name"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto image = scratch / ("image" + std::to_string(index++) + ".iso");
        std::string command = c.command;
        command.replace(command.find("%s"), 2, Quote(image));
        std::string output;
        ASSERT_TRUE(RunTool(command, &output, scratch.Path())) << c.name << ": " << output;
        const std::vector<uint8_t> bytes = ReadBytes(image);

        Probe probe = ProbeBytes(bytes, OneSession(bytes));
        EXPECT_EQ(probe.flags, c.flags) << c.name;
        EXPECT_EQ(WideToUtf8(probe.name), WideToUtf8(c.volumeName)) << c.name;

        // The tool's own reading agrees: the primary name, or a Joliet tree beside it.
        std::string info;
        ASSERT_TRUE(RunTool("isoinfo -d -i " + Quote(image), &info, scratch.Path()));
        if ((c.flags & 2) != 0)
            EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
        else
            EXPECT_NE(info.find("Volume id: " + WideToUtf8(c.volumeName) + "\n"), std::string::npos) << info;

        // Flags already found by other probes stay.
        probe = ProbeBytes(bytes, OneSession(bytes), 1, 0x4000);
        EXPECT_EQ(probe.flags, c.flags | 0x4000) << c.name;

        // The same session recorded behind 300 sectors of an earlier one, read as session 2.
        std::vector<uint8_t> later(300 * kSector, 0);
        later.insert(later.end(), bytes.begin(), bytes.end());
        // Sector numbers inside the descriptors are the tool's, but the probe reads only names.
        const auto sectors = static_cast<uint32_t>(bytes.size() / kSector);
        probe = ProbeBytes(later, TrackList{Track(1, 1, 0, 300, 300), Track(2, 2, 300, sectors, sectors)}, 2);
        EXPECT_EQ(probe.flags, c.flags) << c.name;
        EXPECT_EQ(probe.name, c.volumeName) << c.name;
        // Session 1 holds no descriptors.
        probe = ProbeBytes(later, TrackList{Track(1, 1, 0, 300, 300), Track(2, 2, 300, sectors, sectors)}, 1);
        EXPECT_EQ(probe.flags, 0u) << c.name;
        EXPECT_TRUE(probe.name.empty());
    }
}

TEST(IsoVolumeName, DamagedAndMissingDescriptors)
{
    Scratch scratch("IsoVolumeNameDamaged");
    WriteBytes(scratch / "tree" / "a.txt", Pattern(10));
    const auto image = scratch / "joliet.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -J -V PRIMARY_NAME -o " + Quote(image) + " " + Quote(scratch / "tree")));
    const std::vector<uint8_t> bytes = ReadBytes(image);
    const size_t supplementary = DescriptorSector(bytes, 2);
    ASSERT_GT(supplementary, 16u);

    // A supplementary descriptor without an escape sequence is not Joliet: the primary name stays.
    std::vector<uint8_t> noEscape = bytes;
    std::fill(noEscape.begin() + supplementary * kSector + 88, noEscape.begin() + supplementary * kSector + 120, 0);
    Probe probe = ProbeBytes(noEscape, OneSession(noEscape));
    EXPECT_EQ(probe.flags, 0x401u);
    EXPECT_EQ(probe.name, u"PRIMARY_NAME");

    // Sequences at the last position that can hold one, in both separator forms and all levels.
    for (const uint8_t separator : {uint8_t{0x2F}, uint8_t{0x5C}}) {
        for (const uint8_t level : {uint8_t{0x40}, uint8_t{0x43}, uint8_t{0x45}}) {
            std::vector<uint8_t> moved = noEscape;
            uint8_t* escapes = moved.data() + supplementary * kSector + 88;
            escapes[29] = 0x25;
            escapes[30] = separator;
            escapes[31] = level;
            EXPECT_EQ(ProbeBytes(moved, OneSession(moved)).flags, 0x403u) << int(separator) << " " << int(level);
        }
    }
    std::vector<uint8_t> cut = noEscape;
    cut[supplementary * kSector + 88 + 30] = 0x25;
    cut[supplementary * kSector + 88 + 31] = 0x2F;
    EXPECT_EQ(ProbeBytes(cut, OneSession(cut)).flags, 0x401u) << "two bytes start no sequence";

    // No "CD001" at sector 16: nothing found.
    std::vector<uint8_t> blank = bytes;
    blank[16 * kSector + 1] = 'X';
    probe = ProbeBytes(blank, OneSession(blank));
    EXPECT_EQ(probe.flags, 0u);
    EXPECT_TRUE(probe.name.empty());

    // An image cut after the primary descriptor: the unreadable rest ends the set.
    const std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 17 * kSector + 100);
    probe = ProbeBytes(truncated, OneSession(bytes));
    EXPECT_EQ(probe.flags, 0x401u);
    EXPECT_EQ(probe.name, u"PRIMARY_NAME");

    // A medium of nothing but primary descriptors: the probe stops on its own.
    std::vector<uint8_t> endless(16 * kSector, 0);
    for (int i = 0; i < 400; ++i)
        endless.insert(endless.end(), bytes.begin() + 16 * kSector, bytes.begin() + 17 * kSector);
    probe = ProbeBytes(endless, OneSession(endless));
    EXPECT_EQ(probe.flags, 0x401u);

    // A root record whose identifier would run past the sector: the descriptor is read within its
    // sector (the sanitizer watches), and the names before the record still count.
    std::vector<uint8_t> badRoot(bytes.begin(), bytes.begin() + (supplementary + 1) * kSector);
    badRoot[16 * kSector + 156 + 32] = 0xFF;
    badRoot[supplementary * kSector + 156 + 32] = 0xFF;
    probe = ProbeBytes(badRoot, OneSession(bytes));
    EXPECT_EQ(probe.flags, 0x403u);
    EXPECT_EQ(probe.name, u"PRIMARY_NAME");

    // No recorded session: nothing is read, the flags stay as they were.
    TrackList unrecorded{Track(1, 1, 0, 100, 0)};
    probe = ProbeBytes(bytes, unrecorded, 0, 0x10);
    EXPECT_EQ(probe.flags, 0x10u);
    EXPECT_TRUE(probe.name.empty());
    // No track list at all is the volume's error.
    uint32_t flags = 0;
    std::u16string name;
    EXPECT_EQ(Testing::ThrownNumber([&] {
                  IsoTranslator::ReadVolumeName(CountedPtr<rt_stream>(new MemoryStream(bytes)), TrackList{}, flags,
                                                name, 0);
              }),
              -69003);
}

} // namespace
} // namespace StreamFS
