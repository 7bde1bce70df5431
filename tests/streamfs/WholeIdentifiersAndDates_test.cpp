// What a record cannot hold whole: identifiers longer than their fields are cut before a character
// that does not fit, never inside a surrogate pair (Joliet descriptor texts judged by libblkid, UDF
// d-strings by udfinfo).

#include "IsoMountSupport.h"
#include "UdfMountSupport.h"
#include "support/FolderVolume.h"
#include "streams/StreamVolume.h"

#include <gtest/gtest.h>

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

// Images `source` with the texts set on the volume's parameters before it is written.
fs::path WriteImage(const fs::path& source, uint32_t flags, const fs::path& image, const std::u16string& label,
                    const std::function<void(VolumeParms&)>& texts,
                    const std::function<void(StreamVolume_Impl&)>& edit = [](StreamVolume_Impl&) {})
{
    VolumeParms parms;
    parms.mediaType = kMediaDvdMinusR;
    parms.identity.udfNoSparing = 1;
    parms.zoneSize = 2000;
    texts(parms);
    ::StreamVolume volume(4000, flags, parms);
    volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
    auto& impl = dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
    impl.GetVolumeInfoPtr()->volumeName = label;
    edit(impl);
    volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
    std::string detail;
    EXPECT_EQ(Testing::ThrownNumber([&] { volume.Flush(nullptr); }, &detail), 0) << detail;
    volume.SetStream(CountedPtr<rt_stream>());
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
                       parms.publisherIdentifier = u"p" + Repeat(kEmoji, 32);
                       parms.dataPreparerIdentifier = u"d" + Repeat(kEmoji, 40);
                       parms.applicationIdentifier = u"x" + Repeat(kEmoji, 32);
                   });
    // libblkid reads the texts of the Joliet descriptor (libcdio and isoinfo read them as UCS-2,
    // which has no pairs). It gives each as recorded, the blank after the last whole character
    // included, and then what the primary descriptor holds past that length.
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
        EXPECT_EQ(out.rfind(WideToUtf8(text) + " ", 0), 0u) << key << "=" << out;
    }
    // The volume set id is the time stamp, then the volume id as recorded.
    std::string set;
    ASSERT_TRUE(RunTool("LC_ALL=C.UTF-8 blkid -p -o value -s VOLUME_SET_ID " + Quote(image), &set, scratch.Path()))
        << set;
    const std::string volumeId = WideToUtf8(u"a" + Repeat(kEmoji, 7)) + "\n";
    ASSERT_GE(set.size(), volumeId.size()) << set;
    EXPECT_EQ(set.substr(set.size() - volumeId.size()), volumeId) << set;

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

} // namespace
} // namespace StreamFS
