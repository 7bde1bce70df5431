// A host folder made at test time is imported into a stream volume whose flags select a UDF
// revision, flushed into an image file, and judged by udfinfo and 7z: revision, counts, free
// space, names, integrity and layout, and every regular file's bytes. Planning again writes the
// same bytes; refusals leave nothing written.

#include "support/FolderVolume.h"
#include "UdfMountSupport.h"
#include "../support/UniqueTempPath.h"
#include "core/DateTime.h"
#include "core/TovinException.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "filesystem/Volume.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_SystemUse.h"
#include "streamfs/Translators/UdfTranslator.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, uint64_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (char& b : bytes)
        b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RunTool(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status != nullptr)
        *status = rc;
    return out;
}

std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

constexpr uint32_t kCapacity = 40000;

class UdfImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("udf_image");
        source = folder / "source";
        fs::create_directories(source / "docs" / "deep" / "deeper");
        fs::create_directories(source / "empty");
        WriteFile(source / "big.bin", 5 * 1024 * 1024 + 321, 1);
        WriteFile(source / "docs" / "note.txt", 777, 2);
        WriteFile(source / "docs" / "deep" / "deeper" / "sector.dat", 2048, 3);
        WriteFile(source / "zero.bin", 0, 4);
        WriteFile(source / std::string(254, 'n'), 1000, 5);
        std::string greek;
        for (int i = 0; i < 127; ++i)
            greek += "\xCE\xB1"; // U+03B1, two bytes of UTF-8 each
        greekName = greek;
        WriteFile(source / fs::u8path(greek), 3000, 6);
        // No symbolic links: they are recorded as links, and 7z opens no UDF volume that holds
        // one (the link tests judge them with udfinfo and the volume's own mount).
        regularFiles = {"big.bin", "docs/note.txt", "docs/deep/deeper/sector.dat", "zero.bin",
                        std::string(254, 'n'), greek};
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        FileSystem::Shutdown();
    }

    std::unique_ptr<::StreamVolume> Import(uint32_t flags, VolumeParms parms = MakeParms())
    {
        auto volume = std::make_unique<::StreamVolume>(kCapacity, flags, parms);
        StreamVolume_Impl& impl = Impl(*volume);
        // Every time the volume takes, while importing and planning, is this one.
        const DateTime fixed(TimeOfDay(12, 34, 56, 0), Date(7, 5, 2026), TimeZoneOffset(1, 0, 0));
        impl.SetVolumeFlushTime(fixed);
        impl.SetVolumeCreateTime(fixed);
        impl.SetVolumeModifyTime(fixed);
        volume->ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        impl.GetVolumeInfoPtr()->volumeName = u"UDFTEST";
        return volume;
    }
    static VolumeParms MakeParms()
    {
        // As the data planner sets them for image files.
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfNoSparing = 1;
        parms.zoneSize = 20000;
        return parms;
    }
    static StreamVolume_Impl& Impl(::StreamVolume& volume)
    {
        return dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
    }
    static UdfTranslator* Translator(::StreamVolume& volume)
    {
        for (const auto& translator : Impl(volume).GetTranslators())
            if (auto* udf = dynamic_cast<UdfTranslator*>(translator.get()))
                return udf;
        return nullptr;
    }
    void WriteTo(::StreamVolume& volume, const fs::path& image)
    {
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
    }
    static std::map<std::string, std::string> UdfInfo(const fs::path& image, std::vector<std::string>& layout)
    {
        int status = -1;
        const std::string text = RunTool("udfinfo " + Quote(image), &status);
        EXPECT_EQ(status, 0) << text;
        std::map<std::string, std::string> values;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("start=", 0) == 0) {
                layout.push_back(line);
                continue;
            }
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }

    // 7z extracts the image (with its further arguments) and every regular file equals its source.
    void Expect7zExtractsTheSources(const fs::path& image, const fs::path& out, const std::string& arguments = "")
    {
        int status = -1;
        const std::string extracted = RunTool("7z x -y -o" + Quote(out) + " " + Quote(image) + arguments, &status);
        EXPECT_EQ(status, 0) << extracted;
        for (const std::string& name : regularFiles) {
            const fs::path path = fs::u8path(name);
            EXPECT_EQ(std::system(("cmp " + Quote(source / path) + " " + Quote(out / path)).c_str()), 0) << name;
        }
    }

    fs::path folder;
    fs::path source;
    std::string greekName;
    std::vector<std::string> regularFiles;
};

TEST_F(UdfImageTest, EveryRevisionReadsBackThroughUdfinfoAnd7z)
{
    struct Case
    {
        uint32_t flags;
        const char* revision;
    };
    const Case cases[] = {
        {kVolumeUdf102, "1.02"}, {kVolumeUdf150, "1.50"}, {kVolumeUdf200, "2.00"}, {kVolumeUdf201, "2.01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        const fs::path image = folder / (std::string("udf") + c.revision + ".img");
        std::unique_ptr<::StreamVolume> volume = Import(c.flags);
        WriteTo(*volume, image);
        int32_t flushed = -1;
        std::string detail;
        try {
            flushed = volume->Flush(nullptr);
        } catch (const TovinException& e) {
            detail = e.GetDetail();
        }
        ASSERT_EQ(flushed, 0) << detail;
        volume->SetStream(CountedPtr<rt_stream>());
        UdfTranslator* translator = Translator(*volume);
        ASSERT_NE(translator, nullptr);

        std::vector<std::string> layout;
        std::map<std::string, std::string> info = UdfInfo(image, layout);
        EXPECT_EQ(info["udfrev"], c.revision);
        EXPECT_EQ(info["udfwriterev"], c.revision);
        // The regular files; every folder with the root.
        EXPECT_EQ(info["numfiles"], "6");
        EXPECT_EQ(info["numdirs"], "5");
        EXPECT_EQ(info["freeblocks"], std::to_string(translator->CountFreeSpace()));
        EXPECT_EQ(info["label"], "UDFTEST");
        EXPECT_EQ(info["lvid"], "UDFTEST");
        EXPECT_EQ(info["vid"], "UDFTEST");
        EXPECT_EQ(info["fsid"], "Tovin UDF");
        EXPECT_TRUE(std::regex_match(info["fullvsid"], std::regex("[0-9A-F]{8}UDFTEST +"))) << info["fullvsid"];
        EXPECT_EQ(info["integrity"], "closed");
        EXPECT_EQ(info["blocksize"], "2048");

        const auto has = [&](const std::string& line) {
            return std::find(layout.begin(), layout.end(), line) != layout.end();
        };
        const uint32_t mainVds = translator->GetMainVdsExtent()->getStart();
        const uint32_t reserveVds = translator->GetReserveVdsExtent()->getStart();
        const uint32_t lvis = translator->GetLvisExtent()->getStart();
        // The layout of a new volume whose zone starts at 0: recognition zone, main sequence after
        // it, integrity next, anchor at 256, file set on the first 32-aligned sector after it opening
        // the partition; the medium is written on from its next writable address, so the reserve
        // sequence follows the data, the partition ends where it begins, and the end area comes
        // next on a 32-sector boundary, ending the image well before the capacity.
        EXPECT_EQ(mainVds, 32u);
        EXPECT_EQ(lvis, 48u);
        EXPECT_EQ(translator->GetFsdsExtent()->getStart(), 288u);
        EXPECT_EQ(Impl(*volume).GetPartitionStart(), 288u);
        const uint32_t endArea = translator->GetEndArea()->getStart();
        EXPECT_LT(endArea + 288, kCapacity);
        EXPECT_EQ(endArea, (reserveVds + 16 + 31) / 32 * 32);
        EXPECT_EQ(Impl(*volume).GetPartitionLength(), reserveVds - 288);
        EXPECT_TRUE(has("start=288, blocks=" + std::to_string(reserveVds - 288) + ", type=PSPACE"));
        const uint32_t last = static_cast<uint32_t>(fs::file_size(image) / 2048) - 1;
        EXPECT_EQ(last + 1, endArea + 288);
        std::string all;
        for (const std::string& line : layout)
            all += line + "\n";
        EXPECT_TRUE(has("start=16, blocks=3, type=VRS")) << all;
        EXPECT_TRUE(has("start=" + std::to_string(mainVds) + ", blocks=16, type=MVDS")) << all;
        EXPECT_TRUE(has("start=" + std::to_string(reserveVds) + ", blocks=16, type=RVDS")) << all;
        EXPECT_TRUE(has("start=" + std::to_string(lvis) + ", blocks=1, type=LVID")) << all;
        EXPECT_TRUE(has("start=256, blocks=1, type=ANCHOR")) << all;
        EXPECT_TRUE(has("start=" + std::to_string(last - 256) + ", blocks=1, type=ANCHOR")) << all;
        EXPECT_TRUE(has("start=" + std::to_string(last) + ", blocks=1, type=ANCHOR")) << all;

        // Descriptor version 2 and NSR02 below 2.00, else 3 and NSR03.
        const bool nsr3 = c.flags != kVolumeUdf102 && c.flags != kVolumeUdf150;
        std::ifstream bytes(image, std::ios::binary);
        char nsr[6] = {};
        bytes.seekg(17 * 2048 + 1);
        bytes.read(nsr, 5);
        EXPECT_EQ(std::string(nsr), nsr3 ? "NSR03" : "NSR02");
        for (const uint32_t sector : {256u, mainVds, lvis, last}) {
            unsigned char tag[4] = {};
            bytes.seekg(uint64_t{sector} * 2048);
            bytes.read(reinterpret_cast<char*>(tag), 4);
            EXPECT_EQ(tag[2], nsr3 ? 3 : 2) << sector;
        }

        const std::string listing = RunTool("7z l -slt " + Quote(image));
        for (const std::string& name : regularFiles)
            EXPECT_NE(listing.find("Path = " + name + "\n"), std::string::npos) << name << "\n" << listing;
        EXPECT_NE(listing.find("Path = empty\n"), std::string::npos) << listing;
        const fs::path out = folder / (std::string("x") + c.revision);
        Expect7zExtractsTheSources(image, out);
        EXPECT_TRUE(fs::is_directory(out / "empty"));
    }
}

// Where the reserve sequence goes follows where the medium ends. A kind whose end area ends the
// medium is written up to it: the reserve sequence sits before the end area and the partition
// reaches the end area. A kind written on from its next writable address, or whose end area is
// left unwritten, keeps both behind the data.
TEST_F(UdfImageTest, ReserveSequenceSitsWhereTheMediumEnds)
{
    struct Case
    {
        const char* name;
        uint32_t mediaType;
        uint32_t extraFlags;
        uint8_t alwaysWriteEndArea;
        bool toTheEnd;
    };
    const Case cases[] = {
        {"formatted DVD+RW", kMediaDvdPlusRw, 0, 0, true},
        {"formatted DVD+RW, end area asked for", kMediaDvdPlusRw, 0, 1, true},
        {"DVD-RAM", kMediaDvdRam, 0, 0, true},
        {"DVD+R", kMediaDvdPlusR, 0, 0, true},
        {"image file", kMediaDvdMinusR, 0, 0, false},
        {"DVD+RW without its end area", kMediaDvdPlusRw, 1, 0, false},
        {"DVD+RW, end area asked for over the track's skip", kMediaDvdPlusRw, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeParms parms = MakeParms();
        parms.mediaType = c.mediaType;
        parms.identity.udfAlwaysWriteEndArea = c.alwaysWriteEndArea;
        // One closed track over the whole medium, its next writable address valid, as a drive
        // reports a formatted or finished disc.
        TrackRecord track;
        track.trackNumber = 1;
        track.session = 1;
        track.size = kCapacity;
        track.recordedLength = kCapacity;
        track.flags = kTrackFlagWritable | kTrackFlagNwaValid | kTrackFlagClosed;
        track.extraFlags = c.extraFlags;
        parms.trackList.push_back(track);
        const fs::path image = folder / "placed.img";
        std::unique_ptr<::StreamVolume> volume = Import(kVolumeUdf102, parms);
        WriteTo(*volume, image);
        ASSERT_EQ(volume->Flush(nullptr), 0);
        volume->SetStream(CountedPtr<rt_stream>());
        UdfTranslator* translator = Translator(*volume);
        ASSERT_NE(translator, nullptr);
        const uint32_t reserveVds = translator->GetReserveVdsExtent()->getStart();
        const uint32_t endArea = translator->GetEndArea()->getStart();
        const uint32_t partitionEnd = Impl(*volume).GetPartitionStart() + Impl(*volume).GetPartitionLength();
        if (c.toTheEnd) {
            EXPECT_EQ(endArea, kCapacity - 288);
            EXPECT_EQ(reserveVds, endArea - 16);
            EXPECT_EQ(partitionEnd, endArea);
            EXPECT_EQ(fs::file_size(image), uint64_t{kCapacity} * 2048);
        } else {
            EXPECT_EQ(partitionEnd, reserveVds);
            EXPECT_LT(reserveVds + 16 + 288, kCapacity);
        }
        std::vector<std::string> layout;
        std::map<std::string, std::string> info = UdfInfo(image, layout);
        EXPECT_EQ(info["freeblocks"], std::to_string(translator->CountFreeSpace()));
        // Without its end area the image holds no second anchor (a disc keeps what its end held
        // before): 7z judges the images that have one.
        if (c.extraFlags == 0 || c.alwaysWriteEndArea != 0) {
            const fs::path out = folder / "placed";
            Expect7zExtractsTheSources(image, out, " -tudf");
            fs::remove_all(out);
        }
        fs::remove(image);
    }
}

TEST_F(UdfImageTest, VolumeNameAndVolumeSetIdentifier)
{
    struct Case
    {
        std::u16string name;
        const char* label;    // as udfinfo prints it, UTF-8
        const char* vsidTail; // after the eight hexadecimal digits of the time stamp
    };
    const Case cases[] = {
        {u"", "Tovin Solutions", "Tovin Solutions"},
        {u"DISC", "DISC", "DISC    "},
        {u"\u0394\u03AF\u03C3\u03BA\u03BF\u03C2", "\u0394\u03AF\u03C3\u03BA\u03BF\u03C2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path image = folder / "named.img";
        std::unique_ptr<::StreamVolume> volume = Import(kVolumeUdf201);
        Impl(*volume).GetVolumeInfoPtr()->volumeName = c.name;
        WriteTo(*volume, image);
        ASSERT_EQ(volume->Flush(nullptr), 0);
        volume->SetStream(CountedPtr<rt_stream>());
        std::vector<std::string> layout;
        std::map<std::string, std::string> info = UdfInfo(image, layout);
        EXPECT_EQ(info["label"], c.label);
        EXPECT_EQ(info["lvid"], c.label);
        const std::u16string vsid = Translator(*volume)->GetVolumeSetIdentifier();
        ASSERT_GE(vsid.size(), 16u);
        EXPECT_TRUE(std::all_of(vsid.begin(), vsid.begin() + 8, [](char16_t ch) {
            return (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F');
        }));
        if (c.vsidTail != nullptr) {
            EXPECT_EQ(std::string(vsid.begin() + 8, vsid.end()), c.vsidTail);
        } else {
            // Six wide characters and two spaces make up the sixteen.
            EXPECT_EQ(vsid.substr(8), c.name + u"  ");
        }
        fs::remove(image);
    }
}

TEST_F(UdfImageTest, MirrorFilesReadAsTheirSourceRanges)
{
    const fs::path image = folder / "mirrors.img";
    std::unique_ptr<::StreamVolume> volume = Import(kVolumeUdf201);
    const StreamFileSpec root(volume->GetRootFolder());
    const StreamFileSpec big(root.GetChild("/big.bin"));
    // Two ranges of one source extent, the second ending inside a sector.
    const MirrorFileExtent ranges[] = {{1, 4096}, {10, 3000}};
    StreamFileSpec(root.GetChild("/mirror.bin")).CreateMirrorFile(big, 2, ranges);
    WriteTo(*volume, image);
    ASSERT_EQ(volume->Flush(nullptr), 0);
    volume->SetStream(CountedPtr<rt_stream>());

    const fs::path out = folder / "xm";
    int status = -1;
    const std::string extracted = RunTool("7z x -y -o" + Quote(out) + " " + Quote(image), &status);
    ASSERT_EQ(status, 0) << extracted;
    std::ifstream original(source / "big.bin", std::ios::binary);
    std::string expected;
    for (const MirrorFileExtent& range : ranges) {
        std::string piece(range.length, '\0');
        original.seekg(uint64_t{range.start} * 2048);
        original.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        expected += piece;
    }
    std::ifstream mirror(out / "mirror.bin", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(mirror)), {});
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(std::system(("cmp " + Quote(source / "big.bin") + " " + Quote(out / "big.bin")).c_str()), 0);
}

TEST_F(UdfImageTest, PlanningTwiceWritesTheSameBytes)
{
    for (const uint32_t flags : {kVolumeUdf102, kVolumeUdf201}) {
        SCOPED_TRACE(flags);
        const fs::path first = folder / "first.img";
        const fs::path second = folder / "second.img";
        std::unique_ptr<::StreamVolume> once = Import(flags);
        WriteTo(*once, first);
        ASSERT_EQ(once->Flush(nullptr), 0);
        once->SetStream(CountedPtr<rt_stream>());
        // A plan that is thrown away and made again leaves no trace in what is written.
        std::unique_ptr<::StreamVolume> twice = Import(flags);
        WriteTo(*twice, second);
        twice->Plan(nullptr);
        ASSERT_EQ(twice->Flush(nullptr), 0);
        twice->SetStream(CountedPtr<rt_stream>());
        EXPECT_EQ(std::system(("cmp " + Quote(first) + " " + Quote(second)).c_str()), 0);
        fs::remove(first);
        fs::remove(second);
    }
}

TEST_F(UdfImageTest, RefusalsComeBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* name;
        std::function<void(VolumeParms&, const fs::path&)> set;
        int32_t number;
    };
    const Case cases[] = {
        {"name of 255 characters", [](VolumeParms&, const fs::path& s) { WriteFile(s / std::string(255, 'x'), 1, 9); },
         -69018},
        // A reserved-space table is written at 1.02 and 2.50 only.
        {"reserved-space table at 1.50", [](VolumeParms& p, const fs::path&) { p.udfUseRsat = 1; }, -69002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeParms parms = MakeParms();
        c.set(parms, source);
        std::unique_ptr<::StreamVolume> volume;
        int32_t number = 0;
        const fs::path image = folder / "refused.img";
        try {
            volume = Import(kVolumeUdf150, parms);
            WriteTo(*volume, image);
            volume->Flush(nullptr);
        } catch (const TovinException& e) {
            number = e.GetNumber();
        }
        EXPECT_EQ(number, c.number);
        EXPECT_TRUE(!fs::exists(image) || fs::file_size(image) == 0);
        fs::remove(image);
        fs::remove(source / std::string(255, 'x'));
    }
}

// A file scattered over more pieces than its entry holds: every recorded piece is followed by a gap,
// so no two join, and the descriptors go on in an allocation extent descriptor behind the entry.
// Our mount reads the file back; 7z, which follows no continuation ("Unsupported Method"), reads
// every other file.
TEST_F(UdfImageTest, ScatteredFileContinuesIntoAllocationExtents)
{
    constexpr uint32_t kPieces = 240;
    const uint64_t size = uint64_t{kPieces - 1} * 2048 + 100;
    WriteFile(source / "scattered.bin", size, 11);
    std::ifstream in(source / "scattered.bin", std::ios::binary);
    const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const uint32_t flags : {kVolumeUdf102, kVolumeUdf201}) {
        SCOPED_TRACE(flags);
        const fs::path image = folder / "scattered.img";
        std::unique_ptr<::StreamVolume> volume = Import(flags);
        StreamFileSpec file(StreamFileSpec(volume->GetRootFolder()).GetChild("/scattered.bin"));
        for (uint32_t i = 1; i < kPieces; ++i)
            ASSERT_NE(file.Split(uint64_t{i} * 2048, 1), 0u) << i;
        // The gaps stay where they are but belong to no file: the entry records only its data.
        DirEntry* scattered = nullptr;
        Impl(*volume).FindEntryByPath(scattered, "/scattered.bin");
        ASSERT_NE(scattered, nullptr);
        while (!scattered->NonRecordedFileExtents.empty())
            scattered->EraseNonRecordedFileExtentPtr(0);
        WriteTo(*volume, image);
        ASSERT_EQ(volume->Flush(nullptr), 0);
        volume->SetStream(CountedPtr<rt_stream>());
        ASSERT_EQ(scattered->FileExtents.size(), kPieces);
        // More descriptors than the 233 short or 228 of an extended entry.
        const uint32_t continuations = Translator(*volume)->CountAedSectors(*scattered, flags == kVolumeUdf201);
        EXPECT_EQ(continuations, 1u);

        const std::vector<uint8_t> bytes = UdfMountTesting::Load(image);
        const size_t entry = size_t{scattered->UdfEntryExtent->getStart()} * 2048;
        // The entry's last short descriptor continues at the next sector, which holds the
        // allocation extent descriptor (ECMA-167 4/14.5) with the remaining pieces.
        const bool extended = flags == kVolumeUdf201;
        const uint32_t descriptorBytes = UdfMountTesting::Le32(bytes, entry + (extended ? 212 : 172));
        const size_t last = entry + (extended ? 216 : 176) + descriptorBytes - 8;
        EXPECT_EQ(UdfMountTesting::Le32(bytes, last) >> 30, 3u);
        EXPECT_EQ(UdfMountTesting::Le32(bytes, last + 4) + Impl(*volume).GetPartitionStart(),
                  scattered->UdfEntryExtent->getStart() + 1);
        EXPECT_EQ(bytes[entry + 2048] | bytes[entry + 2049] << 8, 258);
        EXPECT_EQ(descriptorBytes / 8 - 1 + UdfMountTesting::Le32(bytes, entry + 2048 + 20) / 8, kPieces);

        UdfMountTesting::Mounted m(bytes, flags);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.Entry("/scattered.bin")->FileExtents.size(), kPieces);
        EXPECT_TRUE(m.ReadFile("/scattered.bin") == expected);

        std::vector<std::string> layout;
        EXPECT_EQ(UdfInfo(image, layout)["integrity"], "closed");
        const fs::path out = folder / ("xs" + std::to_string(flags));
        Expect7zExtractsTheSources(image, out, " '-x!scattered.bin'");
        fs::remove_all(out);
        fs::remove(image);
    }
}

// A sparse source of more than 1 GiB needs two descriptors, the most one can hold being 1 GiB less
// one block; 7z reads the file back equal to its source.
TEST_F(UdfImageTest, SourceOverOneGibibyteTakesTwoDescriptors)
{
    const uint64_t size = (uint64_t{1} << 30) + 5 * 2048 + 7;
    {
        std::ofstream sparse(source / "sparse.bin", std::ios::binary);
        sparse << "head";
        sparse.seekp(static_cast<std::streamoff>(size - 4));
        sparse << "tail";
    }
    const fs::path image = folder / "sparse.img";
    const VolumeParms parms = MakeParms();
    auto volume = std::make_unique<::StreamVolume>(600000, kVolumeUdf201, parms);
    volume->ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
    WriteTo(*volume, image);
    ASSERT_EQ(volume->Flush(nullptr), 0);
    volume->SetStream(CountedPtr<rt_stream>());
    DirEntry* written = nullptr;
    Impl(*volume).FindEntryByPath(written, "/sparse.bin");
    ASSERT_NE(written, nullptr);
    ASSERT_FALSE(written->FileExtents.empty());
    // The extended file entry holds two short descriptors of 8 bytes.
    std::ifstream bytes(image, std::ios::binary);
    const uint32_t entrySector = written->UdfEntryExtent->getStart();
    unsigned char head[216] = {};
    bytes.seekg(static_cast<std::streamoff>(uint64_t{entrySector} * 2048));
    bytes.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(head[0] | head[1] << 8, 266);
    const uint32_t descriptorBytes = head[212] | head[213] << 8 | head[214] << 16 | uint32_t{head[215]} << 24;
    EXPECT_EQ(descriptorBytes, 2u * 8u);
    bytes.close();

    std::vector<std::string> layout;
    EXPECT_EQ(UdfInfo(image, layout)["integrity"], "closed");
    const fs::path out = folder / "xsparse";
    int status = -1;
    const std::string extracted = RunTool("7z x -y -o" + Quote(out) + " " + Quote(image) + " sparse.bin", &status);
    fs::remove(image);
    EXPECT_EQ(status, 0) << extracted;
    EXPECT_EQ(std::system(("cmp " + Quote(source / "sparse.bin") + " " + Quote(out / "sparse.bin")).c_str()), 0);
    fs::remove_all(out);
}

// With a growable bitmap the partition descriptor records the bitmap up to the end area; the spare
// sectors behind it are a hidden file at the root, which a mount that knows of it passes over.
TEST_F(UdfImageTest, GrowableBitmapKeepsItsSpareSectorsInAHiddenFile)
{
    const fs::path image = folder / "grow.img";
    VolumeParms parms = MakeParms();
    parms.udfGrowableBitmap = 1;
    std::unique_ptr<::StreamVolume> volume = Import(kVolumeUdf201, parms);
    WriteTo(*volume, image);
    ASSERT_EQ(volume->Flush(nullptr), 0);
    volume->SetStream(CountedPtr<rt_stream>());
    UdfTranslator* translator = Translator(*volume);
    const uint32_t recorded = translator->GetRecordedBitmapSectors();
    const uint32_t extent = translator->GetSpaceBitmapExtent()->getSize();
    ASSERT_GT(extent, recorded);
    const std::string spareBytes = std::to_string(uint64_t{extent - recorded} * 2048);

    std::vector<std::string> layout;
    std::map<std::string, std::string> info = UdfInfo(image, layout);
    EXPECT_EQ(info["integrity"], "closed");
    EXPECT_EQ(info["numfiles"], "7");
    const std::string listing = RunTool("7z l -slt " + Quote(image));
    const size_t at = listing.find("Path = .Sys-Reserved-RW-Bitmap.GROW\n");
    ASSERT_NE(at, std::string::npos) << listing;
    EXPECT_EQ(listing.compare(listing.find("Size = ", at), 7 + spareBytes.size() + 1, "Size = " + spareBytes + "\n"),
              0)
        << listing.substr(at, 200);

    const std::vector<uint8_t> bytes = UdfMountTesting::Load(image);
    // The partition descriptor (third of the main sequence) records the bitmap's length in its
    // partition header's unallocated space bitmap (ECMA-167 3/10.5, 4/14.3: byte 56 + 8).
    const uint32_t pd = translator->GetMainVdsExtent()->getStart() + 2;
    ASSERT_EQ(bytes[size_t{pd} * 2048], 5);
    EXPECT_EQ(UdfMountTesting::Le32(bytes, size_t{pd} * 2048 + 64) & 0x3FFFFFFFu, recorded * 2048);
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        UdfMountTesting::Mounted m(bytes, kVolumeUdf201);
        m.volume->GetVolumeParmsPtr()->udfGrowableBitmap = skip ? 1 : 0;
        ASSERT_NO_THROW(m.Mount());
        const std::vector<std::string> names = m.Children("/");
        EXPECT_EQ(std::count(names.begin(), names.end(), ".Sys-Reserved-RW-Bitmap.GROW"), skip ? 0 : 1);
        if (!skip) {
            EXPECT_NE(m.Entry("/.Sys-Reserved-RW-Bitmap.GROW")->Flags & kEntryHidden, 0u);
        }
    }
}

// With video recording every file entry, folders too, carries the copy-management attribute and a
// free-space attribute. udfinfo and 7z read the volume past them; our mount reads a file's
// copy-management values back as they were given.
TEST_F(UdfImageTest, VideoRecordingEntriesCarryCopyManagementAttributes)
{
    struct Case
    {
        uint32_t flags;
        uint32_t media;
        bool sparing;
        const char* access; // as udfinfo names it
    };
    // At 2.00 a video recorder's volume spares in packets of 16.
    const Case cases[] = {{kVolumeUdf150, kMediaDvdMinusR, false, "writeonce"},
                          {kVolumeUdf201, kMediaDvdMinusR, false, "writeonce"},
                          {kVolumeUdf200, kMediaCdRw, true, "overwritable"}};
    for (const Case& c : cases) {
        const uint32_t flags = c.flags;
        SCOPED_TRACE(flags);
        const fs::path image = folder / "video.img";
        VolumeParms parms = MakeParms();
        parms.identity.udfVideoRecording = 1;
        parms.mediaType = c.media;
        parms.identity.udfNoSparing = c.sparing ? 0 : 1;
        std::unique_ptr<::StreamVolume> volume = Import(flags, parms);
        const StreamFileSpec root(volume->GetRootFolder());
        CgmsInfo cgms;
        cgms.value = 0x11223344;
        cgms.value2 = 0x30A5;
        StreamFileSpec(root.GetChild("/docs/note.txt")).SetCgmsInfo(cgms);
        WriteTo(*volume, image);
        try {
            ASSERT_EQ(volume->Flush(nullptr), 0);
        } catch (const TovinException& e) {
            FAIL() << e.GetMessage() << ": " << e.GetDetail();
        }
        volume->SetStream(CountedPtr<rt_stream>());

        std::vector<std::string> layout;
        std::map<std::string, std::string> info = UdfInfo(image, layout);
        EXPECT_EQ(info["integrity"], "closed");
        EXPECT_EQ(info["numfiles"], "6");
        EXPECT_EQ(info["numdirs"], "5");
        EXPECT_EQ(info["accesstype"], c.access);
        // 7z reads no sparable partition.
        if (!c.sparing) {
            const fs::path out = folder / ("xv" + std::to_string(flags));
            Expect7zExtractsTheSources(image, out);
            fs::remove_all(out);
        }

        // The attribute area of a folder's entry: its header descriptor (tag 262), then the two
        // implementation-use attributes by name.
        const std::vector<uint8_t> bytes = UdfMountTesting::Load(image);
        DirEntry* docs = nullptr;
        Impl(*volume).FindEntryByPath(docs, "/docs");
        ASSERT_NE(docs, nullptr);
        const bool extended = flags != kVolumeUdf150;
        const size_t entry = size_t{docs->UdfEntryExtent->getStart()} * 2048;
        const uint32_t attributeBytes = UdfMountTesting::Le32(bytes, entry + (extended ? 208 : 168));
        EXPECT_EQ(attributeBytes, Translator(*volume)->GetExtendedAttributeBytes());
        const size_t area = entry + (extended ? 216 : 176);
        EXPECT_EQ(bytes[area] | bytes[area + 1] << 8, 262);
        const std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(area),
                               bytes.begin() + static_cast<std::ptrdiff_t>(area + attributeBytes));
        EXPECT_NE(text.find("*UDF DVD CGMS Info"), std::string::npos);
        EXPECT_NE(text.find("*UDF FreeEASpace"), std::string::npos);

        UdfMountTesting::Mounted m(bytes, flags);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.Translator().IsSparableMounted(), c.sparing);
        if (c.sparing) {
            EXPECT_EQ(m.Translator().GetMountedPacketLength(), 16u);
        }
        const DirEntry* note = m.Entry("/docs/note.txt");
        EXPECT_EQ(note->CgmsInfo, 0x11223344u);
        EXPECT_EQ(note->CgmsInfo2, 0x30A5u);
        const DirEntry* other = m.Entry("/zero.bin");
        EXPECT_EQ(other->CgmsInfo, 0u);
        EXPECT_EQ(other->CgmsInfo2, 0u);
        std::ifstream in(source / "big.bin", std::ios::binary);
        const std::vector<uint8_t> big((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(m.ReadFile("/big.bin") == big);
        fs::remove(image);
    }
}

} // namespace
} // namespace StreamFS

namespace StreamFS {
namespace {

// Links of the imported folder are recorded as links (file type 12) whatever they name, in the
// path-component form of ECMA-167 4/14.16, and a second plan leaves the same bytes.
TEST_F(UdfImageTest, HostLinksAreRecordedAsLinks)
{
    const struct
    {
        const char* name;
        const char* target;
        std::vector<uint8_t> components; // type, identifier length, 2 bytes version, identifier
    } links[] = {
        {"link_to_big", "big.bin", {5, 8, 0, 0, 8, 'b', 'i', 'g', '.', 'b', 'i', 'n'}},
        {"docs/deep/up_link", "../note.txt", {3, 0, 0, 0, 5, 9, 0, 0, 8, 'n', 'o', 't', 'e', '.', 't', 'x', 't'}},
        {"dangling", "/no/where", {1, 0, 0, 0, 5, 3, 0, 0, 8, 'n', 'o', 5, 6, 0, 0, 8, 'w', 'h', 'e', 'r', 'e'}},
        {"folder_link", "docs", {5, 5, 0, 0, 8, 'd', 'o', 'c', 's'}},
        {"loop", "loop", {5, 5, 0, 0, 8, 'l', 'o', 'o', 'p'}},
    };
    for (const auto& link : links)
        fs::create_symlink(link.target, source / link.name);
    const fs::path first = folder / "links1.img";
    const fs::path second = folder / "links2.img";
    for (const fs::path& image : {first, second}) {
        std::unique_ptr<::StreamVolume> volume = Import(kVolumeUdf201);
        WriteTo(*volume, image);
        if (image == second)
            volume->Plan(nullptr); // a plan thrown away drops the links' data with its layout
        ASSERT_EQ(volume->Flush(nullptr), 0);
        volume->SetStream(CountedPtr<rt_stream>());
    }
    EXPECT_EQ(std::system(("cmp " + Quote(first) + " " + Quote(second)).c_str()), 0);

    std::vector<std::string> layout;
    std::map<std::string, std::string> info = UdfInfo(first, layout);
    EXPECT_EQ(info["numfiles"], std::to_string(regularFiles.size() + std::size(links)));
    EXPECT_EQ(info["numdirs"], "5"); // the folder link is no folder
    UdfMountTesting::Mounted m(UdfMountTesting::Load(first), kVolumeUdf201);
    ASSERT_NO_THROW(m.Mount());
    for (const auto& link : links) {
        DirEntry* entry = m.Entry(std::string("/") + link.name);
        ASSERT_NE(entry, nullptr) << link.name;
        EXPECT_FALSE(entry->IsFolder()) << link.name;
        EXPECT_NE(entry->Flags & kEntryAlias, 0u) << link.name; // read back as a file of type 12
        const std::vector<uint8_t> data = m.ReadFile(std::string("/") + link.name);
        EXPECT_EQ(data, link.components) << link.name;
    }
}

} // namespace
} // namespace StreamFS
