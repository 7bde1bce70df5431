// What a record cannot hold whole: identifiers longer than their fields are cut before a character
// that does not fit, never inside a surrogate pair (Joliet descriptor texts judged by libblkid, UDF
// d-strings by udfinfo), and times past a record's last year are that record's last moment
// (ISO 9660 directory records judged by isoinfo, and the descriptor's 17-byte dates).

#include "HostTreeImage.h"
#include "IsoMountSupport.h"
#include "UdfMountSupport.h"
#include "core/TextConversion.h"
#include "streamfs/Translators/UdfRecordPacking.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using namespace IsoTesting;

const std::u16string kEmoji = u"\U0001F600";

std::u16string Repeat(const std::u16string& unit, size_t count)
{
    std::u16string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Images `source` under the label, with the parameters and entries changed before the write.
fs::path WriteImage(const fs::path& source, uint32_t flags, const fs::path& image, const std::u16string& label,
                    const std::function<void(VolumeParms&)>& parameters,
                    const std::function<void(StreamVolume_Impl&)>& edit = [](StreamVolume_Impl&) {})
{
    WriteHostTreeImage(source, flags, image, parameters, [&](StreamVolume_Impl& volume) {
        volume.GetVolumeInfoPtr()->volumeName = label;
        edit(volume);
    });
    return image;
}

class WholeIdentifiersAndDates : public HostFilesTest
{
};

TEST_F(WholeIdentifiersAndDates, JolietDescriptorTextsAreCutBeforeASurrogatePair)
{
    Scratch scratch("WholeJolietTexts");
    WriteBytes(scratch / "source" / "f.txt", Pattern(100));
    // Each one unit too long for its field with its last pair split by a cut at the field's width:
    // 16 units for the volume and system ids, 64 for the others.
    const std::u16string label = u"a" + Repeat(kEmoji, 8);
    const fs::path image =
        WriteImage(scratch / "source", kVolumeIso9660 | kVolumeIsoSecondTree, scratch / "texts.iso", label,
                   [](VolumeParms& parms) {
                       parms.systemIdentifier = u"s" + Repeat(kEmoji, 8);
                       // Past the primary descriptor's 128 bytes too, where a cut pair would leave
                       // nothing to convert.
                       parms.publisherIdentifier = u"p" + Repeat(kEmoji, 64);
                       parms.dataPreparerIdentifier = u"d" + Repeat(kEmoji, 40);
                       parms.applicationIdentifier = u"x" + Repeat(kEmoji, 32);
                   });
    // libblkid reads the texts of the Joliet descriptor (libcdio and isoinfo read them as UCS-2,
    // which has no pairs). It gives each as recorded, the blank after the last whole character
    // included, and then what the primary descriptor holds past that length, if anything.
    const std::map<std::string, std::u16string> expected = {
        {"LABEL", u"a" + Repeat(kEmoji, 7)},
        {"SYSTEM_ID", u"s" + Repeat(kEmoji, 7)},
        {"PUBLISHER_ID", u"p" + Repeat(kEmoji, 31)},
        {"DATA_PREPARER_ID", u"d" + Repeat(kEmoji, 31)},
        {"APPLICATION_ID", u"x" + Repeat(kEmoji, 31)},
    };
    for (const auto& [key, text] : expected) {
        std::string out;
        ASSERT_TRUE(RunTool("LC_ALL=C.UTF-8 blkid -p -o value -s " + key + " " + Quote(image), &out, scratch.Path()))
            << out;
        const std::string whole = WideToUtf8(text);
        EXPECT_EQ(out.rfind(whole, 0), 0u) << key << "=" << out;
        EXPECT_TRUE(out.size() > whole.size() && (out[whole.size()] == ' ' || out[whole.size()] == '\n'))
            << key << "=" << out;
    }
    // The volume set id is the time stamp, then the volume id as recorded.
    std::string set;
    ASSERT_TRUE(RunTool("LC_ALL=C.UTF-8 blkid -p -o value -s VOLUME_SET_ID " + Quote(image), &set, scratch.Path()))
        << set;
    const std::string volumeId = WideToUtf8(u"a" + Repeat(kEmoji, 7)) + "\n";
    ASSERT_GE(set.size(), volumeId.size()) << set;
    EXPECT_EQ(set.substr(set.size() - volumeId.size()), volumeId) << set;

    // The primary descriptor holds a-characters: each unit it cannot hold is a "_".
    std::string primary;
    ASSERT_TRUE(RunTool("isoinfo -d -i " + Quote(image), &primary, scratch.Path())) << primary;
    EXPECT_NE(primary.find("Publisher id: P" + std::string(127, '_') + "\n"), std::string::npos) << primary;

    // The bytes: after the last whole character only blanks, no lone high surrogate.
    const std::vector<uint8_t> bytes = ReadBytes(image);
    size_t joliet = 0;
    for (size_t sector = 16; sector < 32 && joliet == 0; ++sector)
        if (bytes[sector * 2048] == 2)
            joliet = sector * 2048;
    ASSERT_NE(joliet, 0u);
    for (const auto& [at, units] : {std::pair<size_t, size_t>{8, 16}, {40, 16}, {190, 64}, {318, 64}, {446, 64}, {574, 64}})
        for (size_t i = 0; i < units; ++i) {
            const size_t unit = joliet + at + 2 * i;
            if (bytes[unit] >= 0xD8 && bytes[unit] < 0xDC) {
                EXPECT_TRUE(i + 1 < units && bytes[unit + 2] >= 0xDC && bytes[unit + 2] < 0xE0)
                    << "field at " << at << " unit " << i;
            }
        }
}

TEST_F(WholeIdentifiersAndDates, UdfIdentifiersAreCutBeforeASurrogatePair)
{
    Scratch scratch("WholeUdfTexts");
    WriteBytes(scratch / "source" / "f.txt", Pattern(100));
    struct Case
    {
        size_t emoji;
        // Whole characters udfinfo must show: the volume id (15 units of 16 bits), the logical
        // volume id (63), and the volume set id after its 8-character time stamp (55).
        size_t volume, logical, set;
    };
    for (const Case& c : {Case{9, 7, 9, 9}, Case{10, 7, 10, 10}, Case{40, 7, 31, 27}}) {
        SCOPED_TRACE(c.emoji);
        const fs::path image = WriteImage(scratch / "source", kVolumeUdf201, scratch / "texts.udf",
                                          Repeat(kEmoji, c.emoji), [](VolumeParms& parms) {
                                              parms.identity.fileSetIdentifier = u"f" + Repeat(kEmoji, 8);
                                              parms.identity.logicalVolumeInfo1 = u"oo" + Repeat(kEmoji, 32);
                                          });
        std::map<std::string, std::string> values = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(values.empty()) << "udfinfo cannot read the image";
        EXPECT_EQ(values["vid"], WideToUtf8(Repeat(kEmoji, c.volume)));
        EXPECT_EQ(values["lvid"], WideToUtf8(Repeat(kEmoji, c.logical)));
        // The volume set id: the time stamp's hexadecimal digits, then the label.
        const std::string set = values["fullvsid"];
        const size_t label = std::min(set.find('\xF0'), set.size());
        EXPECT_EQ(set.substr(label), WideToUtf8(Repeat(kEmoji, c.set))) << set;
        EXPECT_EQ(label, 8u) << set;
        EXPECT_EQ(values["fsid"], WideToUtf8(u"f" + Repeat(kEmoji, 7)));
        EXPECT_EQ(values["owner"], WideToUtf8(u"oo" + Repeat(kEmoji, 7))); // 17 units
        // Nothing of a cut character is left for udfinfo to show as U+FFFD.
        for (const auto& [key, value] : values)
            EXPECT_EQ(value.find("\xEF\xBF\xBD"), std::string::npos) << key << "=" << value;
        fs::remove(image);
    }
}

// Sets a host file's modification time, in seconds since 1970 (UTC).
void SetModified(const fs::path& file, int64_t seconds)
{
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST_F(WholeIdentifiersAndDates, ATimeOutsideARecordsYearsIsItsNearestMoment)
{
    Scratch scratch("RecordDates");
    const fs::path source = scratch / "source";
    WriteBytes(source / "late.txt", Pattern(100, 1));
    WriteBytes(source / "last.txt", Pattern(200, 2));
    WriteBytes(source / "early.txt", Pattern(300, 3));
    SetModified(source / "late.txt", 15032347200); // 2446-05-10 12:00:00
    SetModified(source / "last.txt", 5846819696);  // 2155-04-12 12:34:56: within the record's years
    const fs::path image = WriteImage(
        source, kVolumeIso9660 | kVolumeIsoSecondTree, scratch / "dates.iso", u"DATES",
        [](VolumeParms&) {},
        [](StreamVolume_Impl& volume) {
            // Past the descriptor's year 9999, 2 hours east.
            volume.SetVolumeCreateTime(DateTime(TimeOfDay(10, 20, 30, 300), Date(2, 3, 12000), TimeZoneOffset(2, 0, 0)));
            // Before 1900, which no host file here can hold: 1850-07-04 05:06:07, 3 hours west.
            DirEntry* early = nullptr;
            volume.FindEntryByPath(early, "/early.txt");
            ASSERT_NE(early, nullptr);
            early->ModificationTime = DateTime(TimeOfDay(5, 6, 7, 0), Date(4, 7, 1850), TimeZoneOffset(3, 0, 1));
        });
    for (const bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "Joliet" : "primary");
        std::string out;
        ASSERT_TRUE(RunTool("TZ=UTC isoinfo -l " + std::string(joliet ? "-J " : "") + "-i " + Quote(image), &out,
                            scratch.Path()))
            << out;
        const auto lineOf = [&out](const std::string& name) {
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);)
                if (line.find(name) != std::string::npos)
                    return line;
            return std::string();
        };
        EXPECT_NE(lineOf(joliet ? "late.txt" : "LATE.TXT;1").find("Dec 31 2155"), std::string::npos) << out;
        EXPECT_NE(lineOf(joliet ? "last.txt" : "LAST.TXT;1").find("Apr 12 2155"), std::string::npos) << out;
        EXPECT_NE(lineOf(joliet ? "early.txt" : "EARLY.TXT;1").find("Jan  1 1900"), std::string::npos) << out;
    }

    // The records themselves, in the time's own offset from Greenwich.
    const std::vector<uint8_t> bytes = ReadBytes(image);
    const auto dateOf = [&bytes](const std::string& identifier) {
        const size_t at = FindRecord(bytes, identifier);
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at + 18),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 25));
    };
    const std::vector<uint8_t> last = {255, 12, 31, 23, 59, 59, 0};
    const std::vector<uint8_t> first = {0, 1, 1, 0, 0, 0, static_cast<uint8_t>(-12)};
    EXPECT_EQ(dateOf("LATE.TXT;1"), last);
    EXPECT_EQ(dateOf(std::string("\0l\0a\0t\0e\0.\0t\0x\0t\0;\0" "1", 20)), last);
    EXPECT_EQ(dateOf("EARLY.TXT;1"), first);
    EXPECT_EQ(dateOf(std::string("\0e\0a\0r\0l\0y\0.\0t\0x\0t\0;\0" "1", 22)), first);

    // The creation date of both descriptors: the last moment of year 9999, the offset kept.
    for (const size_t sector : {16, 17}) {
        const size_t at = sector * 2048 + 813;
        EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 16)),
                  "9999123123595999")
            << sector;
        EXPECT_EQ(bytes[at + 16], 8) << sector;
    }
}

// The d-string characters that both the descriptors and the VAT's logical volume id take.
TEST(UdfDStringCharacters, CutsBeforeASurrogatePairThatDoesNotFit)
{
    struct Case
    {
        std::u16string text;
        size_t room;
        uint8_t compression;
        std::u16string kept;
    };
    const Case cases[] = {
        {std::u16string(200, u'x'), 126, 8, std::u16string(126, u'x')},
        {u"ab" + Repeat(kEmoji, 40), 126, 16, u"ab" + Repeat(kEmoji, 30)},
        {u"a" + Repeat(kEmoji, 40), 126, 16, u"a" + Repeat(kEmoji, 31)},
        {Repeat(kEmoji, 10), 30, 16, Repeat(kEmoji, 7)},
    };
    for (const Case& c : cases) {
        uint8_t compression = 0;
        const std::string bytes = UdfDStringCharacters(c.text, c.room, compression);
        EXPECT_EQ(compression, c.compression);
        const std::string expected = c.compression == 8 ? WideToLatin1(c.kept) : WideToBigEndianBytes(c.kept);
        EXPECT_EQ(bytes, expected) << c.kept.size() << " units kept of " << c.text.size();
    }
}

} // namespace
} // namespace StreamFS
