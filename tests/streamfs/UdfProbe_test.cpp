// The probe of a UDF session through the translator seam: images made at test time by mkudffs for
// every media type and revision it makes, and by genisoimage; media without UDF and damaged ones.

#include "core/TextConversion.h"
#include "UdfTestSupport.h"
#include "streamfs/StreamFS_Utilities.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace StreamFS {
namespace {

// Nothing is mounted here. The tests make images with outside tools, load them into memory and ask
// only for the flags and the name that the probe reports.
class UdfProbe : public ::testing::Test
{
protected:
    void SetUp() override { folder = testsupport::MakeUniqueTempFolder("qs_udf_probe"); }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail a test that has passed.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // True only when the shell reports exit status 0. A tool that is not installed gives another
    // status, so it shows up as a failed assertion at the caller. The tool's output is dropped.
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    static std::vector<uint8_t> Load(const std::filesystem::path& file)
    {
        // The buffer is sized from the file before reading, and the count read is compared with
        // it, so a short read is reported and not probed as an image with zeros at its end.
        std::vector<uint8_t> bytes(static_cast<size_t>(std::filesystem::file_size(file)));
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(static_cast<size_t>(in.gcount()), bytes.size());
        return bytes;
    }

    // The flags and name the registered reader gives for a medium of one track over the bytes.
    static std::pair<uint32_t, std::u16string> Probe(std::vector<uint8_t> bytes, uint32_t startFlags = 0)
    {
        TrackList tracks;
        // The track list is made before the bytes are moved into the stream, since their size
        // cannot be relied on after the move.
        MakeSingleTrackList(tracks, static_cast<uint32_t>(bytes.size() / 2048));
        CountedPtr<rt_stream> medium(new MemoryStream(std::move(bytes)));
        uint32_t flags = startFlags;
        // A name that is not empty beforehand shows that the probe replaces it even when it finds
        // no UDF, where the tests expect an empty string.
        std::u16string name = u"stale";
        // The result has to be 0 for damaged media as well: finding nothing is not an error, and
        // it shows only in the flags and the name.
        EXPECT_EQ(ReadVolumeName(TranslatorKind::Udf, medium, tracks, flags, name, 0), 0u);
        return {flags, name};
    }

    std::filesystem::path folder;
};

TEST_F(UdfProbe, MkudffsImagesOfEveryMediaTypeAndRevision)
{
    struct Case
    {
        const char* media;
        std::vector<const char*> revisions;
        bool vat;
        // Used by the rows that give no size of their own. Only cdrw and bdr ask for more blocks.
        unsigned blocks = 3000;
    };
    const Case cases[] = {
        {"hd", {"1.01", "1.02", "1.50", "2.00", "2.01"}, false},
        {"dvd", {"1.01", "1.02", "1.50", "2.00", "2.01"}, false},
        {"dvdram", {"1.01", "1.02", "1.50", "2.00", "2.01"}, false},
        {"dvdrw", {"1.50", "2.00", "2.01"}, false},
        {"worm", {"1.01", "1.02", "1.50", "2.00", "2.01"}, false},
        {"mo", {"1.01", "1.02", "1.50", "2.00", "2.01"}, false},
        {"cdrw", {"1.50", "2.00", "2.01"}, false, 12000},
        {"cd", {"1.01", "1.02", "1.50", "2.00", "2.01"}, false},
        {"dvdr", {"1.50", "2.00", "2.01", "2.50", "2.60"}, true},
        {"cdr", {"1.50", "2.00", "2.01", "2.50", "2.60"}, true},
        {"bdr", {"2.50", "2.60"}, true, 20000},
    };
    // Revision 1.01 has no flag of its own, so its images report 0, the same as a medium without
    // UDF. There only the label shows that the volume was recognised.
    const std::pair<std::string, uint32_t> revisionFlags[] = {{"1.01", 0},     {"1.02", 0x4},   {"1.50", 0x8},
                                                              {"2.00", 0x10},  {"2.01", 0x20},  {"2.50", 0x800},
                                                              {"2.60", 0x1000}};
    for (const Case& c : cases) {
        for (const char* revision : c.revisions) {
            const std::string label = std::string("Probe_") + c.media;
            SCOPED_TRACE(label + " " + revision);
            const std::filesystem::path image = folder / (std::string(c.media) + revision + ".udf");
            ASSERT_TRUE(Run("mkudffs --new-file -b 2048 -m " + std::string(c.media) + " -r " + revision +
                            " --label='" + label + "' '" + image.string() + "' " + std::to_string(c.blocks)))
                << "mkudffs (udftools) is needed";
            uint32_t expected = 0;
            for (const auto& [text, flag] : revisionFlags)
                if (text == revision)
                    expected = flag;
            // The table's flag is added to the revision's, so a cdr image at 2.01 expects 0x20
            // together with kVolumeUdfVat.
            if (c.vat)
                expected |= kVolumeUdfVat;
            const auto [flags, name] = Probe(Load(image));
            EXPECT_EQ(flags, expected);
            EXPECT_EQ(name, ConvertUtf8ToWide(label));
        }
    }
}

TEST_F(UdfProbe, GenisoimageBridgesAndLabels)
{
    const std::filesystem::path tree = folder / "tree";
    std::filesystem::create_directories(tree);
    std::ofstream(tree / "a.txt") << "a";
    struct Case
    {
        const char* label;
        std::u16string expected;
    };
    // The second label is UTF-8 with characters of two and three bytes. Its literal is split after
    // \x9F because the following e is a hexadecimal digit and would be taken into the escape.
    const Case cases[] = {{"GenLabel", u"GenLabel"}, {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", u"Gr\u00FC\u00DFe \u20AC"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::filesystem::path image = folder / ("bridge" + std::to_string(n++) + ".iso");
        ASSERT_TRUE(Run("genisoimage -quiet -udf -input-charset utf-8 -V '" + std::string(c.label) + "' -o '" +
                        image.string() + "' '" + tree.string() + "'"))
            << "genisoimage is needed";
        // Flags of the ISO 9660 probe that ran first stay.
        const auto [flags, name] = Probe(Load(image), 0x1);
        // 0x1 was passed in and has to survive, and the UDF part adds 0x4, the flag of revision
        // 1.02.
        EXPECT_EQ(flags, 0x5u);
        EXPECT_EQ(name, c.expected);
    }
}

TEST_F(UdfProbe, MediaWithoutUdfAndDamagedOnes)
{
    const std::filesystem::path image = folder / "plain.udf";
    ASSERT_TRUE(Run("mkudffs --new-file -b 2048 -m hd -r 2.01 --label=Damaged '" + image.string() + "' 2000"))
        << "mkudffs (udftools) is needed";
    // Kept unchanged as the source of each damaged copy, and probed as it is after the cases.
    const std::vector<uint8_t> good = Load(image);

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t flags;
        std::u16string label;
    };
    const Case cases[] = {
        {"zeros", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0); }, 0, u""},
        {"anchors with bad CRCs",
         [](std::vector<uint8_t>& b) {
             // With 2000 sectors these are 256, 1743, 1999 and 512. Byte 20 lies behind the
             // 16-byte tag, so the tag's own checksum still holds and only the CRC fails. The
             // sectors are all different, since a second flip would restore the byte.
             for (size_t s : {size_t{256}, b.size() / 2048 - 257, b.size() / 2048 - 1, size_t{512}})
                 if (s * 2048 + 20 < b.size())
                     b[s * 2048 + 20] ^= 0xFF;
         },
         0, u""},
        {"too short for any anchor", [](std::vector<uint8_t>& b) { b.resize(200 * 2048); }, 0, u""},
        // A logical volume descriptor whose maps would run past its sector ends the probe: no
        // revision is claimed and nothing behind it is read (mkudffs puts the name behind it).
        {"map table past the sector",
         [](std::vector<uint8_t>& b) {
             // Tag identifier 6 is the logical volume descriptor. The whole image is searched
             // because the descriptor is recorded in a main and a reserve sequence, and an intact
             // copy could still supply the name.
             for (size_t at = 0; at + 2048 <= b.size(); at += 2048)
                 if (b[at] == 6 && b[at + 1] == 0) {
                     for (size_t i = 268; i < 272; ++i)
                         b[at + i] = 0xFF; // number of maps
                 }
         },
         0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        const auto [flags, name] = Probe(std::move(bytes));
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(name, c.label);
    }
    // The same image without damage gives its revision and label, so the empty results above come
    // from the damage and not from the image.
    const auto [flags, name] = Probe(good);
    EXPECT_EQ(flags, 0x20u);
    EXPECT_EQ(name, u"Damaged");

    // No medium, or no track list: nothing, and no failure.
    uint32_t none = 0;
    std::u16string empty;
    EXPECT_EQ(ReadVolumeName(TranslatorKind::Udf, CountedPtr<rt_stream>(), TrackList{}, none, empty, 0), 0u);
    // The medium holds a good volume this time, and only the track list is empty. That alone has
    // to keep the flags at 0.
    EXPECT_EQ(ReadVolumeName(TranslatorKind::Udf, CountedPtr<rt_stream>(new MemoryStream(good)), TrackList{}, none,
                             empty, 0),
              0u);
    EXPECT_EQ(none, 0u);
}

} // namespace
} // namespace StreamFS
