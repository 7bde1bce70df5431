// A host folder made at test time is written through one stream volume as ISO 9660 with Joliet
// and UDF together. isoinfo reads the ISO side, udfinfo the UDF side, 7z extracts each side, and
// the ISO file extents hold the very bytes the UDF side reads.

#include "support/FolderVolume.h"
#include "IsoTestSupport.h"
#include "VolumeTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "filesystem/Volume.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/UdfTranslator.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using namespace IsoTesting;

constexpr uint32_t kCapacity = 40000;

// Path below the root, as isoinfo names it without the version, to the file's first sector.
std::map<std::string, uint32_t> IsoSectors(const std::string& listing)
{
    std::map<std::string, uint32_t> sectors;
    const std::regex heading("^Directory listing of (.*)$");
    const std::regex record("^-.*\\[ *([0-9]+) +[0-9]+\\] +(.*)$");
    std::istringstream lines(listing);
    std::string line;
    std::string folder;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, heading))
            folder = m[1].str();
        else if (std::regex_match(line, m, record)) {
            // Names end in a space and, in both trees, the version.
            std::string name = m[2].str();
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0)
                name.resize(name.size() - 2);
            sectors[(folder + name).substr(1)] = static_cast<uint32_t>(std::stoul(m[1].str()));
        }
    }
    return sectors;
}

class BridgeImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        source = scratch / "source";
        uint32_t seed = 1;
        for (const auto& [path, size] : files)
            WriteBytes(source / fs::u8path(path), Pattern(size, seed++));
        fs::create_directories(source / "empty");
    }
    void TearDown() override { FileSystem::Shutdown(); }

    const std::vector<std::pair<std::string, size_t>> files = {
        {"big.bin", 5 * 1024 * 1024 + 321},
        {"zero.bin", 0},
        {"docs/note.txt", 777},
        {"docs/deep/deeper/sector.dat", 2048},
        {"Ünïcødé/naïve résumé.txt", 3000},
    };
    Scratch scratch{"BridgeImage"};
    fs::path source;
};

TEST_F(BridgeImageTest, IsoJolietAndUdfReadTheSameFiles)
{
    struct Case
    {
        uint32_t udf;
        const char* revision;
    };
    for (const Case& c : {Case{kVolumeUdf102, "1.02"}, Case{kVolumeUdf201, "2.01"}}) {
        SCOPED_TRACE(c.revision);
        // As the data planner sets them for image files.
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfNoSparing = 1;
        parms.zoneSize = 20000;
        ::StreamVolume volume(kCapacity, kVolumeIso9660 | kVolumeIsoSecondTree | c.udf, parms);
        volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        auto& impl = dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
        impl.GetVolumeInfoPtr()->volumeName = u"BRIDGE";
        const fs::path image = scratch / (std::string("bridge") + c.revision + ".img");
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        std::string detail;
        int32_t flushed = -1;
        ASSERT_EQ(Testing::ThrownNumber([&] { flushed = volume.Flush(nullptr); }, &detail), 0) << detail;
        ASSERT_EQ(flushed, 0);
        volume.SetStream(CountedPtr<rt_stream>());
        const std::vector<uint8_t> bytes = ReadBytes(image);
        // Written on from the next writable address: the image ends with the end area behind the
        // data, not at the capacity.
        ASSERT_EQ(bytes.size() % 2048, 0u);
        ASSERT_LT(bytes.size(), uint64_t{kCapacity} * 2048);

        std::string out;
        ASSERT_TRUE(RunTool("isoinfo -d -i " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find("Volume id: BRIDGE"), std::string::npos) << out;
        EXPECT_NE(out.find("Joliet with UCS level"), std::string::npos) << out;
        ASSERT_TRUE(RunTool("isoinfo -l -i " + Quote(image), &out, scratch.Path())) << out;
        for (const char* name : {"BIG.BIN;1", "ZERO.BIN;1", "NOTE.TXT;1", "SECTOR.DAT;1", "Directory listing of /DOCS/",
                                 "Directory listing of /DOCS/DEEP/DEEPER/", "Directory listing of /EMPTY/"})
            EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
        const std::map<std::string, uint32_t> primary = IsoSectors(out);
        ASSERT_TRUE(RunTool("isoinfo -J -l -i " + Quote(image), &out, scratch.Path())) << out;
        const std::string jolietListing = out;
        const std::map<std::string, uint32_t> joliet = IsoSectors(out);
        EXPECT_NE(out.find("Directory listing of /docs/deep/deeper/"), std::string::npos) << out;

        // The recognition sequence follows the ISO descriptors, and the anchor has sector 256.
        const auto ident = [&](uint32_t sector) { return std::string(bytes.begin() + sector * 2048 + 1,
                                                                     bytes.begin() + sector * 2048 + 6); };
        EXPECT_EQ(ident(16), "CD001");
        std::string vrs;
        for (uint32_t sector = 17; sector < 32 && ident(sector) != "TEA01"; ++sector)
            vrs += ident(sector) + " ";
        EXPECT_NE(vrs.find("BEA01 NSR0"), std::string::npos) << vrs;
        EXPECT_EQ(Le16(bytes, 256 * 2048), 2u) << "anchor tag at 256";

        ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find(std::string("\nudfrev=") + c.revision + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nnumfiles=5\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nnumdirs=6\n"), std::string::npos) << out; // root, docs, deep, deeper, Ünïcødé, empty
        EXPECT_NE(out.find("\nlabel=BRIDGE\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nintegrity=closed\n"), std::string::npos) << out;
        EXPECT_NE(out.find("start=256, blocks=1, type=ANCHOR"), std::string::npos) << out;

        // Each side extracted alone gives the source files.
        for (const char* type : {"iso", "udf"}) {
            SCOPED_TRACE(type);
            const fs::path extracted = scratch / (std::string(c.revision) + type);
            ASSERT_TRUE(RunTool(std::string("7z x -y -t") + type + " -o" + Quote(extracted) + " " + Quote(image), &out,
                                scratch.Path()))
                << out;
            for (const auto& [path, size] : files)
                EXPECT_TRUE(RunTool("cmp " + Quote(source / fs::u8path(path)) + " " + Quote(extracted / fs::u8path(path))))
                    << path;
            EXPECT_TRUE(fs::is_directory(extracted / "empty"));
        }

        // Both trees name one extent per file: the sectors isoinfo lists hold the source bytes, and
        // they are the extents the UDF file entries were written from.
        for (const auto& [path, size] : files) {
            if (size == 0 || path[0] == '\xC3')
                continue;
            SCOPED_TRACE(path);
            ASSERT_TRUE(joliet.count(path)) << path << "\n" << jolietListing;
            const uint32_t sector = joliet.at(path);
            const std::string upper = [&] {
                std::string name = fs::path(path).filename().string();
                for (char& ch : name)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                std::string parents = fs::path(path).parent_path().string();
                for (char& ch : parents)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                return (parents.empty() ? "" : parents + "/") + name;
            }();
            ASSERT_TRUE(primary.count(upper)) << upper;
            EXPECT_EQ(primary.at(upper), sector);
            const std::vector<uint8_t> expected = ReadBytes(source / path);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + uint64_t{sector} * 2048));
            DirEntry* entry = nullptr;
            impl.FindEntryByPath(entry, "/" + path);
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->GetNumFileExtents(), 1u);
            EXPECT_EQ(entry->FileExtents[0]->getStart(), sector);
        }

        // A byte changed in the sector isoinfo lists for a file changes what the UDF side reads.
        std::vector<uint8_t> patched = bytes;
        const uint32_t noteSector = joliet.count("docs/note.txt") ? joliet.at("docs/note.txt") : 0;
        ASSERT_NE(noteSector, 0u);
        patched[uint64_t{noteSector} * 2048 + 100] ^= 0xFF;
        const fs::path patchedImage = scratch / "patched.img";
        WriteBytes(patchedImage, patched);
        const fs::path patchedOut = scratch / (std::string(c.revision) + "patched");
        ASSERT_TRUE(RunTool("7z x -y -tudf -o" + Quote(patchedOut) + " " + Quote(patchedImage), &out, scratch.Path()))
            << out;
        std::vector<uint8_t> note = ReadBytes(source / "docs" / "note.txt");
        note[100] ^= 0xFF;
        EXPECT_TRUE(ReadBytes(patchedOut / "docs" / "note.txt") == note);
        fs::remove(patchedImage);
    }
}

} // namespace
} // namespace StreamFS
