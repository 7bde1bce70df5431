// UDF volumes of every partition kind written from a host folder into an image file: metadata
// partitions at 2.50 and 2.60 (read by udfinfo, 7z x with cmp, and our mount), sparable partitions
// and virtual allocation tables (read by udfinfo and our mount).

#include "support/FolderVolume.h"
#include "../support/UniqueTempPath.h"
#include "UdfMountSupport.h"
#include "formats/UDF/DescriptorTag.h"
#include "VolumeTestSupport.h"
#include "core/DateTime.h"
#include "filesystem/FileSystemStartup.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/UdfTranslator.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;

// Returns standard output and error together, so a failed expectation can print what the tool
// said. status gets the raw value of pclose; when the pipe cannot be opened it is left as it was,
// which is why callers start it at -1.
std::string RunCommand(const std::string& command, int* status = nullptr)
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

// The single quotes keep the shell from splitting the path; the path itself must hold none.
std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Counted in sectors of 2048 bytes: 40000 of them are 81,920,000 bytes.
constexpr uint32_t kCapacity = 40000;

// Each test gets a fresh source tree of 94 files and 4 folders below the root, which Write turns
// into an image. The expected counts in the tests follow from it: files.size() for the files, and
// 5 directories where the root is counted. A test that adds sources has to take them out again if
// a later write is to see the plain tree.
class UdfPartitionImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("udf_metadata");
        source = folder / "source";
        fs::create_directories(source / "docs" / "deep");
        fs::create_directories(source / "many");
        fs::create_directories(source / "empty");
        // The sizes cover a long file with a part-filled last sector, a short one, one of exactly
        // a sector and an empty one.
        Put("big.bin", 3 * 1024 * 1024 + 17, 1);
        Put("docs/note.txt", 777, 2);
        Put("docs/deep/leaf.dat", 2048, 3);
        Put("zero.bin", 0, 4);
        // Enough entries that the metadata partition takes several chunks.
        for (int i = 0; i < 90; ++i)
            Put("many/file" + std::to_string(i) + ".txt", 100 + i, 10 + i);
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        // Pairs with the Initialize in SetUp, which runs again for the next test.
        FileSystem::Shutdown();
    }
    std::vector<uint8_t> SourceBytes(const std::string& relative) const
    {
        std::ifstream in(source / relative, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The seed fixes the contents, so a failure can be repeated with the same bytes. The parent
    // folder must exist already, because opening a file for writing does not create it. The name
    // is also noted in files, the list the round trips compare.
    void Put(const std::string& relative, size_t size, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::vector<char> bytes(size);
        for (char& b : bytes)
            b = static_cast<char>(random());
        std::ofstream(source / relative, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        files.push_back(relative);
    }
    // The cast is to a reference, so a volume with another implementation throws std::bad_cast
    // instead of giving null.
    static StreamVolume_Impl& Impl(::StreamVolume& volume)
    {
        return dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
    }
    static UdfTranslator& Translator(StreamVolume_Impl& volume)
    {
        for (const auto& translator : volume.GetTranslators())
            if (auto* udf = dynamic_cast<UdfTranslator*>(translator.get()))
                return *udf;
        throw std::runtime_error("no UDF translator");
    }

    // Imports the source, writes the image and returns the volume that wrote it.
    std::unique_ptr<::StreamVolume> Write(uint32_t flags, bool duplicate, const fs::path& image,
                                          uint32_t mediaType = kMediaDvdMinusR, bool sparing = false, bool vat = false,
                                          const std::function<void(VolumeParms&)>& tweak = {})
    {
        VolumeParms parms;
        parms.mediaType = mediaType;
        if (vat) {
            // One open incremental track, written from its start.
            parms.identity.udfUseVat = 1;
            parms.trackList = {Testing::Track(1, 1, 0, kCapacity, 0, 2, kTrackFlagWritable | kTrackFlagNwaValid, 0)};
        }
        // The parameter is the negative of the argument: sparing tables are asked for by leaving
        // it 0.
        parms.identity.udfNoSparing = sparing ? 0 : 1;
        parms.identity.udfDuplicateMetadata = duplicate ? 1 : 0;
        parms.zoneSize = 20000;
        // Runs last, so that it can replace any of the settings above, the track list included,
        // before the volume is built from them.
        if (tweak)
            tweak(parms);
        auto volume = std::make_unique<::StreamVolume>(kCapacity, flags, parms);
        const DateTime fixed(TimeOfDay(12, 34, 56, 0), Date(7, 5, 2026), TimeZoneOffset(1, 0, 0));
        Impl(*volume).SetVolumeFlushTime(fixed);
        Impl(*volume).SetVolumeCreateTime(fixed);
        Impl(*volume).SetVolumeModifyTime(fixed);
        volume->ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        Impl(*volume).GetVolumeInfoPtr()->volumeName = u"META";
        volume->SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        std::string detail;
        // Starts at a value other than 0, so that an exception out of Flush also fails the check
        // below.
        int32_t flushed = -1;
        // Cleared for each write; otherwise the number of an earlier refusal could pass for this
        // one's.
        lastNumber = 0;
        try {
            flushed = volume->Flush(nullptr);
        } catch (const TovinException& e) {
            detail = e.GetDetail();
            lastNumber = e.GetNumber();
        }
        lastDetail = detail;
        // Refusal tests set expectRefusal and judge lastNumber and lastDetail themselves;
        // elsewhere a failed flush is reported here with its text.
        if (!expectRefusal) {
            EXPECT_EQ(flushed, 0) << detail;
        }
        // Lets go of the image file before the tools and the mount open it; the volume goes back
        // without a stream, only to be asked where it put things.
        volume->SetStream(CountedPtr<rt_stream>());
        return volume;
    }

    fs::path folder;
    fs::path source;
    std::vector<std::string> files;
    bool expectRefusal = false;
    // Stays 0 when the last flush threw nothing.
    int32_t lastNumber = 0;
    std::string lastDetail;
};

TEST_F(UdfPartitionImage, RoundTripsAndReadsInUdfinfoAnd7z)
{
    struct Case
    {
        uint32_t flags;
        const char* revision;
        // The lowest revision a reader must support, which udfinfo reports apart from the
        // writer's: 2.50 also for a 2.60 volume.
        const char* readRevision;
        bool duplicate;
    };
    const Case cases[] = {
        {kVolumeUdf250, "2.50", "2.50", false},
        {kVolumeUdf250, "2.50", "2.50", true},
        {kVolumeUdf260, "2.60", "2.50", false},
        {kVolumeUdf260, "2.60", "2.50", true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.revision) + (c.duplicate ? "dup" : "");
        SCOPED_TRACE(name);
        const fs::path image = folder / (name + ".img");
        std::unique_ptr<::StreamVolume> volume = Write(c.flags, c.duplicate, image);
        // A reference into volume, which therefore has to stay alive to the end of the case.
        UdfTranslator& written = Translator(Impl(*volume));
        // The first chunk is sized for the whole tree: the metadata file is one run.
        ASSERT_EQ(written.GetMetadataChunks().size(), 1u);
        // The mirror's file entry is there in both forms; duplicate decides only whether the
        // metadata themselves are recorded a second time.
        ASSERT_NE(written.GetMirrorFileExtent(), nullptr);
        EXPECT_EQ(written.GetDuplicateMetadataExtent() != nullptr, c.duplicate);

        const auto info = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        EXPECT_EQ(info.at("udfwriterev"), c.revision);
        EXPECT_EQ(info.at("udfrev"), c.readRevision);
        EXPECT_EQ(info.at("label"), "META");
        EXPECT_EQ(info.at("numfiles"), std::to_string(files.size()));
        // The root, docs, docs/deep, many and empty.
        EXPECT_EQ(info.at("numdirs"), "5");
        EXPECT_EQ(info.at("integrity"), "closed");

        const fs::path out = folder / ("x" + name);
        int status = -1;
        const std::string extracted = RunCommand("7z x -y -o" + Quote(out) + " " + Quote(image), &status);
        EXPECT_EQ(status, 0) << extracted;
        // cmp ends with 0 only for files with the same bytes, so this compares what 7z reads with
        // the source, and a file that was not extracted fails too.
        for (const std::string& file : files)
            EXPECT_EQ(std::system(("cmp " + Quote(source / file) + " " + Quote(out / file)).c_str()), 0) << file;
        // The file list says nothing of a folder without files, so it is looked for by itself.
        EXPECT_TRUE(fs::is_directory(out / "empty"));

        // Our mount: the same tree and bytes through the metadata file, and every sector the
        // written volume used is marked again.
        UdfMountTesting::Mounted m(UdfMountTesting::Load(image), c.flags);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.Translator().GetMountedKind(), UdfTranslator::MountedKind::Metadata);
        EXPECT_EQ(UdfMountTesting::RevisionText(m.Translator().GetMountedRevision()), c.revision);
        uint32_t fileCount = 0;
        uint32_t folderCount = 0;
        m.volume->GetCounts(&fileCount, &folderCount);
        EXPECT_EQ(fileCount, files.size());
        // The volume does not count the root, so 4 here stands against udfinfo's 5.
        EXPECT_EQ(folderCount, 4u);
        EXPECT_EQ(m.Children("/"), (std::vector<std::string>{"big.bin", "docs", "empty", "many", "zero.bin"}));
        EXPECT_EQ(m.Children("/many").size(), 90u);
        for (const std::string& file : files) {
            EXPECT_EQ(m.ReadFile("/" + file), SourceBytes(file)) << file;
        }
        const ExtentList& main = Impl(*volume).GetMainExtentList();
        (void)main;
        // The space in use must reach at least past the mirror's file entry: an entry at sector
        // 5000 asks for 5001.
        EXPECT_GE(m.volume->GetVolumeInfoPtr()->volumeSpaceSize, written.GetMirrorFileExtent()->getStart() + 1);
    }
}

// Rewritable media get a sparable partition: two sparing tables and the spare packets after the
// integrity sequence; at 2.50 and 2.60 the metadata partition lies on it.
TEST_F(UdfPartitionImage, SparableVolumesRoundTrip)
{
    struct Case
    {
        uint32_t flags;
        const char* revision;
        uint32_t media;
        // Sectors in a packet, the unit to which table 1 and the spare area are aligned.
        uint32_t packet;
    };
    const Case cases[] = {
        {kVolumeUdf150, "1.50", kMediaCdRw, 32},
        {kVolumeUdf201, "2.01", kMediaCdRw, 32},
        {kVolumeUdf250, "2.50", 2, 16}, // DVD+RW
        {kVolumeUdf260, "2.60", kMediaCdRw, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        const fs::path image = folder / (std::string("rw") + c.revision + ".img");
        std::unique_ptr<::StreamVolume> volume = Write(c.flags, false, image, c.media, true);
        UdfTranslator& written = Translator(Impl(*volume));
        ASSERT_NE(written.GetSparingTable1(), nullptr);
        // Table 1 opens a packet; the spare area starts on the next packet boundary; table 2
        // follows the area.
        const uint32_t table1 = written.GetSparingTable1()->getStart();
        // If table 1 began at 320 on 32-sector packets, the area would begin at 352 and, being
        // 2048 sectors long, end where table 2 begins, at 2400.
        const uint32_t area = written.GetSparingArea()->getStart();
        EXPECT_EQ(table1 % c.packet, 0u);
        EXPECT_EQ(area % c.packet, 0u);
        EXPECT_EQ(area, table1 + c.packet);
        EXPECT_EQ(written.GetSparingTable2()->getStart(), area + 2048u);
        EXPECT_EQ(written.GetSparingPacketLength(), c.packet);
        // From 2.00 on the file set names a system stream directory holding the non-allocatable
        // space stream: the directory's extended entry, its identifiers, the stream's entry.
        const bool systemStreams = c.flags != kVolumeUdf150;
        const Extent* streams = written.GetSystemStreamExtent();
        // Checked both ways: the directory must be there at 2.01, 2.50 and 2.60 and must be absent
        // at 1.50.
        ASSERT_EQ(streams != nullptr, systemStreams);
        const std::vector<uint8_t> bytes = UdfMountTesting::Load(image);
        if (systemStreams) {
            const size_t at = size_t{streams->getStart()} * 2048;
            // The lambda and the string below read three sectors from here without a check of
            // their own.
            ASSERT_LE(at + 3 * 2048, bytes.size());
            const auto tagAndType = [&](size_t sector) {
                // The tag number is the first two bytes, and the file type lies 11 bytes into the
                // ICB tag that starts at 16. Tag 266 is an extended file entry; type 13 marks a
                // stream directory and type 5 an ordinary file.
                const size_t base = at + sector * 2048;
                return std::pair<uint32_t, uint32_t>(bytes[base] | bytes[base + 1] << 8, bytes[base + 16 + 11]);
            };
            EXPECT_EQ(tagAndType(0), (std::pair<uint32_t, uint32_t>(266, 13)));
            EXPECT_EQ(tagAndType(2), (std::pair<uint32_t, uint32_t>(266, 5)));
            // Built from a range, so zero bytes in the sector do not end the string and the search
            // covers the whole sector.
            const std::string identifiers(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2048),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + 4096));
            EXPECT_NE(identifiers.find("*UDF Non-Allocatable Space"), std::string::npos);
        }

        const auto info = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        EXPECT_EQ(info.at("udfwriterev"), c.revision);
        EXPECT_EQ(info.at("numfiles"), std::to_string(files.size()));
        EXPECT_EQ(info.at("numdirs"), "5");
        EXPECT_EQ(info.at("integrity"), "closed");

        UdfMountTesting::Mounted m(UdfMountTesting::Load(image), c.flags);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_TRUE(m.Translator().IsSparableMounted());
        EXPECT_EQ(m.Translator().GetMountedPacketLength(), c.packet);
        EXPECT_EQ(m.Translator().GetSystemStreamDirectoryLocation() != 0, systemStreams);
        // Only a plain mount counts the location from the partition's start, so that it can be
        // compared with the sector written. With a metadata partition the number counts blocks
        // inside the metadata file, and only its presence is checked.
        if (systemStreams && m.Translator().GetMountedKind() == UdfTranslator::MountedKind::Plain) {
            EXPECT_EQ(m.Translator().GetSystemStreamDirectoryLocation(),
                      streams->getStart() - m.volume->GetVolumeInfoPtr()->partitionStart);
        }
        EXPECT_EQ(m.Translator().GetMountedKind(), c.flags == kVolumeUdf250 || c.flags == kVolumeUdf260
                                                        ? UdfTranslator::MountedKind::Metadata
                                                        : UdfTranslator::MountedKind::Plain);
        for (const std::string& file : files) {
            EXPECT_EQ(m.ReadFile("/" + file), SourceBytes(file)) << file;
        }
    }
}

// Sequential media get a virtual partition: every entry is numbered by the table the session
// records, whose file entry is the session's last sector.
TEST_F(UdfPartitionImage, VirtualAllocationTableVolumesRoundTrip)
{
    struct Case
    {
        uint32_t flags;
        const char* revision;
        // The form of the table the mount finds: 1 for the table of 1.50, 2 for the one from 2.00
        // on.
        uint32_t kind;
    };
    const Case cases[] = {{kVolumeUdf150, "1.50", 1}, {kVolumeUdf201, "2.01", 2}, {kVolumeUdf260, "2.60", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        const fs::path image = folder / (std::string("vat") + c.revision + ".img");
        std::unique_ptr<::StreamVolume> volume = Write(c.flags, false, image, kMediaDvdMinusR, false, true);
        UdfTranslator& written = Translator(Impl(*volume));
        ASSERT_NE(written.GetVatExtent(), nullptr);
        // The image ends with the session, so its size gives the last recorded sector, where the
        // table's file entry has to lie.
        const uint32_t sectors = static_cast<uint32_t>(fs::file_size(image) / 2048);
        // The table's entries: the file set and one per file entry.
        EXPECT_EQ(written.CountVatEntries(), 1 + files.size() + 5);

        const auto info = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        EXPECT_EQ(info.at("udfwriterev"), c.revision);
        EXPECT_EQ(info.at("vatblock"), std::to_string(sectors - 1));
        EXPECT_EQ(info.at("numfiles"), std::to_string(files.size()));
        EXPECT_EQ(info.at("numdirs"), "5");
        EXPECT_EQ(info.at("label"), "META");

        UdfMountTesting::Mounted m(UdfMountTesting::Load(image), c.flags);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.Translator().GetMountedKind(), UdfTranslator::MountedKind::Virtual);
        EXPECT_EQ(m.Translator().GetVatKind(), c.kind);
        // Both sides hold 100 entries: the file set, 94 files and 5 directories.
        EXPECT_EQ(m.Translator().GetVatEntries().size(), written.CountVatEntries());
        EXPECT_EQ(m.Children("/"), (std::vector<std::string>{"big.bin", "docs", "empty", "many", "zero.bin"}));
        for (const std::string& file : files) {
            EXPECT_EQ(m.ReadFile("/" + file), SourceBytes(file)) << file;
        }
        // Every recorded sector of the session is in use for the next one.
        EXPECT_GE(m.volume->GetVolumeInfoPtr()->volumeSpaceSize, sectors);
    }
}

// Formatting sequential media writes the first session at once: the file set, the empty root and
// the table that numbers them, which udfinfo and our mount read.
TEST_F(UdfPartitionImage, FormatInVirtualPartitionModeWritesTheFirstSession)
{
    for (const uint32_t flags : {kVolumeUdf150, kVolumeUdf201}) {
        SCOPED_TRACE(flags);
        const fs::path image = folder / ("format" + std::to_string(flags) + ".img");
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfUseVat = 1;
        parms.trackList = {Testing::Track(1, 1, 0, kCapacity, 0, 2, kTrackFlagWritable | kTrackFlagNwaValid, 0)};
        parms.zoneSize = 20000;
        // Formats through the implementation class itself, without the outer volume that the other
        // writes go through.
        StreamVolume_Impl volume(kCapacity, flags, parms);
        // Formatting writes to the stream, so the volume must not be marked read-only.
        volume.GetVolumeParmsPtr()->volReadOnly = 0;
        volume.SV_SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        // An exception becomes a failure with its text, and the code goes on to release the
        // stream.
        try {
            EXPECT_EQ(volume.SV_Format(u"FORMATTED", nullptr, 0), 0);
        } catch (const TovinException& e) {
            ADD_FAILURE() << e.GetDetail();
        }
        volume.SV_SetStream(CountedPtr<rt_stream>());
        ASSERT_TRUE(fs::exists(image));
        const uint32_t sectors = static_cast<uint32_t>(fs::file_size(image) / 2048);
        // Formatting records just its session and does not fill the medium's capacity.
        EXPECT_LT(sectors, kCapacity);

        const auto info = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        EXPECT_EQ(info.at("label"), "FORMATTED");
        EXPECT_EQ(info.at("numfiles"), "0");
        // The empty root is counted here, although the mounted volume below lists no children.
        EXPECT_EQ(info.at("numdirs"), "1");
        EXPECT_EQ(info.at("vatblock"), std::to_string(sectors - 1));

        UdfMountTesting::Mounted m(UdfMountTesting::Load(image), flags);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.Translator().GetMountedKind(), UdfTranslator::MountedKind::Virtual);
        EXPECT_EQ(m.Children("/"), std::vector<std::string>{});
    }
}

// A second session on sequential media: the first session, ours or one made by mkudffs for a CD-R,
// is mounted from the medium, a folder is added and the session is written from the track's next
// writable address. Every sector recorded before keeps its bytes, and udfinfo and our mount read
// the new session with every file.
TEST_F(UdfPartitionImage, SecondSessionAppendsOntoVirtualPartitionVolume)
{
    struct Case
    {
        uint32_t flags;
        const char* revision;
        // true for a first session written here with the source tree, false for an empty one from
        // mkudffs, which has no earlier files to read back.
        bool ours;
    };
    const Case cases[] = {
        {kVolumeUdf150, "1.50", true}, {kVolumeUdf201, "2.01", true},
        {kVolumeUdf150, "1.50", false}, {kVolumeUdf201, "2.01", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.revision) + (c.ours ? " ours" : " mkudffs"));
        // The revisions come twice, so the letter keeps the images and source folders apart.
        const std::string tag = std::string(c.revision) + (c.ours ? "o" : "m");
        const fs::path image = folder / ("append" + tag + ".img");
        std::vector<std::string> before;
        if (c.ours) {
            // The volume it returns is dropped at once: the second session has to learn the tree
            // from the image alone.
            Write(c.flags, false, image, kMediaDvdMinusR, false, true);
            before = files;
        } else {
            ASSERT_EQ(std::system(("mkudffs --new-file -b 2048 -m cdr -r " + std::string(c.revision) +
                                   " --label=MkCdr '" + image.string() + "' 3000 >/dev/null 2>&1")
                                      .c_str()),
                      0)
                << "mkudffs (udftools) is needed";
        }
        const std::vector<uint8_t> first = UdfMountTesting::Load(image);
        // Also the first free sector, as sectors count from 0: an image of 600 recorded ones
        // occupies 0 to 599, and the next writable address is 600.
        const auto recorded = static_cast<uint32_t>(first.size() / 2048);

        const fs::path more = folder / ("more" + tag);
        fs::create_directories(more / "added");
        std::vector<char> added(5000);
        std::mt19937 random(c.flags);
        for (char& b : added)
            b = static_cast<char>(random());
        std::ofstream(more / "added" / "new.bin", std::ios::binary).write(added.data(), 5000);

        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfUseVat = 1;
        parms.identity.udfNoSparing = 1;
        parms.trackList = {Testing::Track(1, 1, 0, kCapacity, recorded, 2, kTrackFlagWritable | kTrackFlagNwaValid,
                                          recorded)};
        parms.zoneSize = 20000;
        ::StreamVolume volume(kCapacity, c.flags, parms);
        // Both the import and the flush change the volume, so read-only is lifted before the
        // mount.
        Impl(volume).GetVolumeParmsPtr()->volReadOnly = 0;
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        try {
            // The mount has to come first: it loads the recorded tree, which the import then adds
            // to. Flush finally writes the session that joins both.
            ASSERT_TRUE(volume.Mount(nullptr));
            volume.ImportHostVolume(::Testing::FolderVolume::Over(more.string()));
            EXPECT_EQ(volume.Flush(nullptr), 0);
        } catch (const TovinException& e) {
            // FAIL leaves the test, as the checks below need a finished session.
            FAIL() << e.GetDetail();
        }
        volume.SetStream(CountedPtr<rt_stream>());

        const std::vector<uint8_t> both = UdfMountTesting::Load(image);
        // Also keeps the comparison below within bounds, since it reads both images at the offsets
        // of the first.
        ASSERT_GT(both.size(), first.size());
        std::vector<uint32_t> changed;
        // Collects sector numbers instead of stopping at the first difference, so that a failure
        // shows which ones were written again. A difference at byte offset 1,228,800 is reported
        // as sector 600.
        for (size_t at = 0; at < first.size(); at += 2048)
            if (!std::equal(first.begin() + at, first.begin() + at + 2048, both.begin() + at))
                changed.push_back(static_cast<uint32_t>(at / 2048));
        EXPECT_EQ(changed, std::vector<uint32_t>{}) << "recorded sectors overwritten (of " << recorded << ")";
        const auto sectors = static_cast<uint32_t>(both.size() / 2048);

        const auto info = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        // The new session ends with a table of its own, so the reported block moves to the new
        // last sector.
        EXPECT_EQ(info.at("vatblock"), std::to_string(sectors - 1));
        EXPECT_EQ(info.at("udfwriterev"), c.revision);
        // The counts of a 2.00 table's header; a 1.50 table has none, and udfinfo gives the ones the
        // integrity descriptor of the first session recorded.
        if (c.flags == kVolumeUdf201) {
            EXPECT_EQ(info.at("numfiles"), std::to_string(before.size() + 1));
            // Five directories of the source or the lone root, plus added.
            EXPECT_EQ(info.at("numdirs"), std::to_string(c.ours ? 6 : 2));
        }

        UdfMountTesting::Mounted m(both, c.flags);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.Translator().GetMountedKind(), UdfTranslator::MountedKind::Virtual);
        const std::vector<std::string> top = m.Children("/");
        // The first session's names beside the new folder show that the new table still leads to
        // the old entries.
        EXPECT_EQ(top, c.ours ? (std::vector<std::string>{"added", "big.bin", "docs", "empty", "many", "zero.bin"})
                              : std::vector<std::string>{"added"});
        EXPECT_EQ(m.ReadFile("/added/new.bin"), std::vector<uint8_t>(added.begin(), added.end()));
        for (const std::string& file : before) {
            EXPECT_EQ(m.ReadFile("/" + file), SourceBytes(file)) << file;
        }
    }
}

// Creation mode 4 on sequential media: the volume is formatted (the first session, an empty root)
// and then written again by the same volume object with files added, and once more after a mount.
// Each session goes on from the track's next writable address: every recorded sector keeps its
// bytes, the table holds exactly the entries it was planned for, and udfinfo and our mount read
// every file of every session.
TEST_F(UdfPartitionImage, SessionsAfterAFormatInVirtualPartitionMode)
{
    for (const uint32_t flags : {kVolumeUdf150, kVolumeUdf201}) {
        SCOPED_TRACE(flags);
        const fs::path image = folder / ("formatted" + std::to_string(flags) + ".img");
        std::error_code ignored;
        // Formatting is to start without an image file. A file that is not there is no error for
        // remove.
        fs::remove(image, ignored);
        // The one track stays open; only the recorded length and the next writable address move.
        // With 0 the medium is blank, with 600 the next session begins at sector 600.
        const auto trackAt = [](uint32_t recorded) {
            return TrackList{Testing::Track(1, 1, 0, kCapacity, recorded, 2, kTrackFlagWritable | kTrackFlagNwaValid,
                                            recorded)};
        };
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfUseVat = 1;
        parms.identity.udfNoSparing = 1;
        parms.trackList = trackAt(0);
        parms.zoneSize = 272;
        // Grows over the sessions and is not cleared within a revision, so the last check reads
        // the files of both sessions.
        std::map<std::string, std::vector<uint8_t>> written;
        // Puts one file into a new folder and one into the root, so a session has to add a
        // directory as well as record the root anew. The seed and the size depend on the session,
        // 5048 bytes for the first and 7096 for the second, so files of different sessions cannot
        // be taken for one another.
        const auto addTree = [&](::StreamVolume& volume, int session) {
            const fs::path tree = folder / ("tree" + std::to_string(flags) + "_" + std::to_string(session));
            fs::create_directories(tree / ("s" + std::to_string(session)));
            std::mt19937 random(flags + session);
            for (const std::string& name : {"s" + std::to_string(session) + "/data.bin",
                                           "root" + std::to_string(session) + ".bin"}) {
                std::vector<uint8_t> bytes(3000 + 2048 * session);
                for (uint8_t& b : bytes)
                    b = static_cast<uint8_t>(random());
                std::ofstream(tree / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                // Noted under the path the mounted volume uses, with a slash in front.
                written["/" + name] = bytes;
            }
            volume.ImportHostVolume(::Testing::FolderVolume::Over(tree.string()));
        };
        // What the session before recorded keeps its bytes; the table is the session's last sector.
        std::vector<uint8_t> before;
        // Compares the image with the one the last call kept, then reads back what was written so
        // far. On the first call before is empty, so no sector is compared and the image has just
        // to hold something. An ASSERT in a lambda leaves only the lambda, which is why the
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        const auto checkSession = [&](const char* what) {
            const std::vector<uint8_t> now = UdfMountTesting::Load(image);
            ASSERT_GT(now.size(), before.size()) << what;
            std::vector<uint32_t> changed;
            for (size_t at = 0; at < before.size(); at += 2048)
                if (!std::equal(before.begin() + at, before.begin() + at + 2048, now.begin() + at))
                    changed.push_back(static_cast<uint32_t>(at / 2048));
            EXPECT_EQ(changed, std::vector<uint32_t>{}) << what << ": recorded sectors overwritten";
            const auto info = UdfMountTesting::Udfinfo(image);
            ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
            EXPECT_EQ(info.at("vatblock"), std::to_string(now.size() / 2048 - 1)) << what;
            UdfMountTesting::Mounted m(now, flags);
            ASSERT_NO_THROW(m.Mount()) << what;
            for (const auto& [path, bytes] : written)
                EXPECT_EQ(m.ReadFile(path), bytes) << what << " " << path;
            // Becomes the baseline for the next session, after the checks that still need the old
            // one.
            before = now;
        };

        auto volume = std::make_unique<::StreamVolume>(kCapacity, flags, parms);
        Impl(*volume).GetVolumeParmsPtr()->volReadOnly = 0;
        volume->SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        try {
            EXPECT_EQ(volume->Format(u"FORMATTED", nullptr, 10016), 0);
            ASSERT_NO_FATAL_FAILURE(checkSession("format"));
            // The volume was built for a blank track; it is told how far the format has recorded
            // before the flush, so that the session begins behind it.
            volume->SetTrackList(trackAt(static_cast<uint32_t>(before.size() / 2048)));
            addTree(*volume, 1);
            EXPECT_EQ(volume->Flush(nullptr), 0);
        } catch (const TovinException& e) {
            FAIL() << e.GetDetail();
        }
        volume->SetStream(CountedPtr<rt_stream>());
        ASSERT_NO_FATAL_FAILURE(checkSession("flush after the format"));

        // The same parameters serve a new volume, with the track moved on again behind the second
        // session.
        parms.trackList = trackAt(static_cast<uint32_t>(before.size() / 2048));
        ::StreamVolume again(kCapacity, flags, parms);
        Impl(again).GetVolumeParmsPtr()->volReadOnly = 0;
        again.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        try {
            // This object has written nothing itself, so it knows the earlier files only from the
            // mount.
            ASSERT_TRUE(again.Mount(nullptr));
            addTree(again, 2);
            EXPECT_EQ(again.Flush(nullptr), 0);
        } catch (const TovinException& e) {
            FAIL() << e.GetDetail();
        }
        again.SetStream(CountedPtr<rt_stream>());
        ASSERT_NO_FATAL_FAILURE(checkSession("session after a mount"));
    }
}

// A further session on overwritable media: the volume, ours or an empty one made by mkudffs, is
// mounted, a folder is added and the volume is written again. The metadata are rewritten; the data
// of every file recorded before keeps its sectors and bytes, and udfinfo and our mount read every
// file.
TEST_F(UdfPartitionImage, FurtherSessionOnOverwritableMediaKeepsRecordedData)
{
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "ours" : "mkudffs");
        const fs::path image = folder / (ours ? "rewrite-ours.img" : "rewrite-mk.img");
        std::vector<std::string> before;
        if (ours) {
            // Written without a virtual allocation table, as the sectors of this medium can be
            // written again.
            Write(kVolumeUdf201, false, image, kMediaDvdRam);
            before = files;
        } else {
            ASSERT_EQ(std::system(("mkudffs --new-file -b 2048 -m hd -r 2.01 --label=MkHd '" + image.string() +
                                   "' " + std::to_string(kCapacity) + " >/dev/null 2>&1")
                                      .c_str()),
                      0)
                << "mkudffs (udftools) is needed";
        }
        const std::vector<uint8_t> first = UdfMountTesting::Load(image);
        // The volume keeps the image's size: the new session has to find room inside it.
        const auto sectors = static_cast<uint32_t>(first.size() / 2048);
        // Where the recorded files' data lie, as the first mount finds them.
        std::vector<std::pair<uint32_t, uint32_t>> data;
        {
            UdfMountTesting::Mounted m(first, kVolumeUdf201);
            ASSERT_NO_THROW(m.Mount());
            // The volume from mkudffs has no files, so data stays empty for it and the later
            // comparison has nothing to check.
            for (const std::string& file : before)
                for (const Extent* extent : m.Entry("/" + file)->FileExtents)
                    data.push_back({extent->getStart(), extent->getSize()});
        }

        const fs::path more = folder / (ours ? "more-ours" : "more-mk");
        fs::create_directories(more / "added");
        std::vector<char> added(300000);
        std::mt19937 random(ours ? 1 : 2);
        for (char& b : added)
            b = static_cast<char>(random());
        std::ofstream(more / "added" / "new.bin", std::ios::binary).write(added.data(), 300000);

        VolumeParms parms;
        parms.mediaType = kMediaDvdRam;
        parms.identity.udfNoSparing = 1;
        parms.trackList = {Testing::Track(1, 1, 0, sectors, sectors)};
        parms.zoneSize = 20000;
        ::StreamVolume volume(sectors, kVolumeUdf201, parms);
        Impl(volume).GetVolumeParmsPtr()->volReadOnly = 0;
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        try {
            ASSERT_TRUE(volume.Mount(nullptr));
            volume.ImportHostVolume(::Testing::FolderVolume::Over(more.string()));
            EXPECT_EQ(volume.Flush(nullptr), 0);
        } catch (const TovinException& e) {
            FAIL() << e.GetDetail();
        }
        volume.SetStream(CountedPtr<rt_stream>());

        const std::vector<uint8_t> again = UdfMountTesting::Load(image);
        // Rewriting in place must not lengthen the image, and equal sizes keep the comparison
        // below within both.
        ASSERT_EQ(again.size(), first.size());
        for (const auto& [start, count] : data) {
            // Two sectors from 300 on are bytes 614400 up to, not including, 618496. The rest of
            // the image may differ, as the metadata are recorded anew.
            const auto from = static_cast<std::ptrdiff_t>(size_t{start} * 2048);
            const auto to = static_cast<std::ptrdiff_t>(size_t{start + count} * 2048);
            EXPECT_TRUE(std::equal(first.begin() + from, first.begin() + to, again.begin() + from))
                << "data at " << start << " overwritten";
        }

        const auto info = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        EXPECT_EQ(info.at("numfiles"), std::to_string(before.size() + 1));
        EXPECT_EQ(info.at("numdirs"), std::to_string(ours ? 6 : 2));
        EXPECT_EQ(info.at("integrity"), "closed");

        UdfMountTesting::Mounted m(again, kVolumeUdf201);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.ReadFile("/added/new.bin"), std::vector<uint8_t>(added.begin(), added.end()));
        for (const std::string& file : before) {
            EXPECT_EQ(m.ReadFile("/" + file), SourceBytes(file)) << file;
        }
    }
}

// An ISO 9660 and UDF 2.50 bridge: the UDF side keeps its metadata partition, both tools read
// their side, and both trees name the same file bytes.
TEST_F(UdfPartitionImage, IsoAndUdf250BridgeReadsInIsoinfoAndUdfinfo)
{
    VolumeParms parms;
    parms.mediaType = kMediaDvdMinusR;
    parms.identity.udfNoSparing = 1;
    parms.zoneSize = 20000;
    ::StreamVolume volume(kCapacity, kVolumeIso9660 | kVolumeIsoSecondTree | kVolumeUdf250, parms);
    volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
    Impl(volume).GetVolumeInfoPtr()->volumeName = u"BRIDGE";
    const fs::path image = folder / "bridge250.img";
    volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
    std::string detail;
    int32_t flushed = -1;
    try {
        flushed = volume.Flush(nullptr);
    } catch (const TovinException& e) {
        detail = e.GetDetail();
    }
    // An assertion, as the tools below need a complete image.
    ASSERT_EQ(flushed, 0) << detail;
    volume.SetStream(CountedPtr<rt_stream>());
    // Sharing the image with ISO 9660 must not have turned the UDF side into a plain partition.
    EXPECT_NE(Translator(Impl(volume)).GetMetadataFileExtent(), nullptr);

    int status = -1;
    std::string out = RunCommand("isoinfo -l -i " + Quote(image), &status);
    EXPECT_EQ(status, 0) << out;
    // Upper case and the version number ;1 are the ISO 9660 spelling, so the name cannot stem from
    // the UDF tree.
    EXPECT_NE(out.find("BIG.BIN;1"), std::string::npos) << out;
    EXPECT_NE(out.find("Directory listing of /MANY/"), std::string::npos) << out;
    const auto info = UdfMountTesting::Udfinfo(image);
    ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
    EXPECT_EQ(info.at("udfwriterev"), "2.50");
    EXPECT_EQ(info.at("numfiles"), std::to_string(files.size()));
    EXPECT_EQ(info.at("label"), "BRIDGE");
    // The type is forced, since 7z would otherwise choose one of the two file systems by itself.
    // The files are then compared for both, which shows that the trees lead to the same data.
    for (const char* type : {"iso", "udf"}) {
        SCOPED_TRACE(type);
        const fs::path extracted = folder / (std::string("bridge") + type);
        out = RunCommand(std::string("7z x -y -t") + type + " -o" + Quote(extracted) + " " + Quote(image), &status);
        EXPECT_EQ(status, 0) << out;
        for (const std::string& file : files)
            EXPECT_EQ(std::system(("cmp " + Quote(source / file) + " " + Quote(extracted / file)).c_str()), 0) << file;
    }
}

// Damage to a metadata partition: the mirror stands in for a damaged metadata file; refusals get
// their errors.
TEST_F(UdfPartitionImage, DamagedMetadataPartitions)
{
    const fs::path image = folder / "damaged.img";
    std::unique_ptr<::StreamVolume> volume = Write(kVolumeUdf250, false, image);
    UdfTranslator& written = Translator(Impl(*volume));
    const std::vector<uint8_t> good = UdfMountTesting::Load(image);
    // The structures are damaged where the writer says it put them; the offsets are in bytes.
    const size_t file = size_t{written.GetMetadataFileExtent()->getStart()} * 2048;
    const size_t mirror = size_t{written.GetMirrorFileExtent()->getStart()} * 2048;
    // The logical volume descriptor is the fourth of its sequence. The check below confirms that
    // for the main sequence.
    const size_t lvd = size_t{written.GetMainVdsExtent()->getStart() + 3} * 2048;
    const size_t reserveLvd = size_t{written.GetReserveVdsExtent()->getStart() + 3} * 2048;
    ASSERT_EQ(UdfMountTesting::Le32(good, lvd) & 0xFFFF, 6u);

    // Makes the tag match the changed descriptor, so that the mount refuses it for its contents
    // and not for a wrong sum. The CRC over the length given at byte 10 has to be stored first,
    // because the checksum adds up the 16 tag bytes, the CRC among them, leaving out only itself
    // at byte 4.
    const auto repack = [](std::vector<uint8_t>& b, size_t at) {
        const size_t length = size_t{b[at + 10]} | size_t{b[at + 11]} << 8;
        const uint16_t crc = UdfBitPacker::Crc16(b.data() + at + 16, length);
        b[at + 8] = static_cast<uint8_t>(crc);
        b[at + 9] = static_cast<uint8_t>(crc >> 8);
        uint8_t sum = 0;
        for (size_t i = 0; i < 16; ++i)
            if (i != 4)
                sum = static_cast<uint8_t>(sum + b[at + i]);
        b[at + 4] = sum;
    };
    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        int32_t number; // 0: mounts
        const char* detail;
    };
    const Case cases[] = {
        {"metadata file entry gone: the mirror is read",
         [&](std::vector<uint8_t>& b) { std::fill_n(b.begin() + file, 2048, 0); }, 0, ""},
        {"metadata file with long descriptors, mirror gone",
         [&](std::vector<uint8_t>& b) {
             // The low three bits give the kind of allocation descriptors; 1 is the long form,
             // which the mount does not take for a metadata file, so it turns to the mirror.
             b[file + 34] = static_cast<uint8_t>((b[file + 34] & 0xF8) | 1);
             repack(b, file);
             std::fill_n(b.begin() + mirror, 2048, 0);
         },
         -69000, "Metadata File Entry not found."},
        {"metadata file with long descriptors, mirror a directory",
         [&](std::vector<uint8_t>& b) {
             b[file + 34] = static_cast<uint8_t>((b[file + 34] & 0xF8) | 1);
             repack(b, file);
             // Byte 27 is the file type, and 4 is a directory. The mirror is found this time, so
             // the refusal names the type and not a missing entry.
             b[mirror + 27] = 4;
             repack(b, mirror);
         },
         -69000, "Metadata FE with directory flag set!"},
        {"a virtual and a metadata map in one sequence",
         [&](std::vector<uint8_t>& b) {
             // Both sequences get the map, so it makes no difference which one the mount reads.
             for (size_t at : {lvd, reserveLvd}) {
                 // A third map, virtual, after the type 1 and metadata maps.
                 const std::string name = "*UDF Virtual Partition";
                 // The maps begin at byte 440. The type 1 map takes 6 bytes and the metadata map
                 // 64, so the third begins at 440 + 70 = 510.
                 const size_t map = at + 440 + 70;
                 b[map] = 2;
                 b[map + 1] = 64;
                 // The identifier lies behind type, length, two reserved bytes and a flags byte.
                 std::copy(name.begin(), name.end(), b.begin() + static_cast<ptrdiff_t>(map + 5));
                 UdfMountTesting::PutLe32(b, at + 264, 70 + 64);
                 UdfMountTesting::PutLe32(b, at + 268, 3);
                 // The CRC must reach to the end of the added map, without the 16 tag bytes: 440 +
                 // 134 - 16 = 558, recorded as 46 and 2.
                 b[at + 10] = static_cast<uint8_t>((440 + 134 - 16) & 0xFF);
                 b[at + 11] = static_cast<uint8_t>((440 + 134 - 16) >> 8);
                 repack(b, at);
             }
         },
         -69000, "Both VAT and Metadata partition found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        UdfMountTesting::Mounted m(bytes, kVolumeUdf250);
        std::string detail;
        // detail stays empty for the image that mounts, which is what the first case expects.
        const int32_t number = UdfMountTesting::Thrown([&] { m.Mount(); }, &detail);
        EXPECT_EQ(number, c.number) << detail;
        if (c.detail != nullptr) {
            EXPECT_EQ(detail, c.detail);
        }
        if (c.number == 0) {
            EXPECT_EQ(m.Children("/").size(), 5u);
        }
    }
}

// A reserved-space table maps the recorded structures to where they lie: from the write zone at
// 2.50 (a zone at sector 0 maps every block to itself).
TEST_F(UdfPartitionImage, ReservedSpaceTableVolumesRoundTrip)
{
    const fs::path image = folder / "rsat.img";
    // The last argument reaches the parameters before the volume is built and asks for three
    // copies of the table.
    std::unique_ptr<::StreamVolume> volume = Write(kVolumeUdf250, false, image, kMediaDvdMinusR, false, false,
                                                   [](VolumeParms& p) { p.udfUseRsat = 1; p.udfRsatCount = 3; });
    UdfTranslator& written = Translator(Impl(*volume));
    ASSERT_NE(written.GetRsatExtent(), nullptr);
    ASSERT_TRUE(written.HasRsat());
    const uint32_t area = written.GetRsatExtent()->getStart();
    EXPECT_EQ(area % 16, 0u);
    EXPECT_EQ(written.GetEndArea(), nullptr) << "the table takes the end anchors' place";
    const std::vector<uint8_t> bytes = UdfMountTesting::Load(image);
    // Three copies of 16 sectors make the 48; nothing is recorded behind them.
    ASSERT_EQ(bytes.size() / 2048, area + 48u) << "the table ends the recorded data";
    // The copies follow one another without a gap, at area, area + 16 and area + 32, and begin
    // with the same four letters.
    for (uint32_t copy = 0; copy < 3; ++copy)
        EXPECT_EQ(std::string(bytes.begin() + (area + copy * 16) * 2048, bytes.begin() + (area + copy * 16) * 2048 + 4),
                  "RSAT");

    UdfMountTesting::Mounted m(bytes, kVolumeUdf250);
    // The mount has to be asked to use the table, and the parameter has to be set before it runs.
    m.volume->GetVolumeParmsPtr()->udfUseRsat = 1;
    ASSERT_NO_THROW(m.Mount());
    EXPECT_EQ(m.Children("/"), (std::vector<std::string>{"big.bin", "docs", "empty", "many", "zero.bin"}));
    for (const std::string& file : files) {
        EXPECT_EQ(m.ReadFile("/" + file), SourceBytes(file)) << file;
    }
    EXPECT_FALSE(m.Translator().HasRsat()) << "the table is dropped once the tree is read";
    EXPECT_GE(m.volume->GetVolumeInfoPtr()->volumeSpaceSize, area + 48);

    // A zone behind a recorded track: the structures are recorded from sector 0 on, and the table
    // moves them to the zone.
    {
        const fs::path behind = folder / "rsat_behind.img";
        std::unique_ptr<::StreamVolume> later = Write(kVolumeUdf250, false, behind, kMediaDvdMinusR, false, false,
                                                      [](VolumeParms& p) {
                                                          p.udfUseRsat = 1;
                                                          // The first track takes sectors 0 to 1023 and is not
                                                          // written here; the second starts at 1024, its next
                                                          // writable address, and gets the other 38976
                                                          // sectors.
                                                          p.trackList = {
                                                              Testing::Track(1, 1, 0, 1024, 1024, 2, 0x22),
                                                              Testing::Track(2, 1, 1024, kCapacity - 1024, 0, 2,
                                                                             kTrackFlagWritable | kTrackFlagNwaValid, 1024)};
                                                      });
        const uint32_t zoneStart = Impl(*later).GetWriteZone()->getZoneStart();
        EXPECT_EQ(zoneStart, 1024u);
        const std::vector<uint8_t> laid = UdfMountTesting::Load(behind);
        // The anchor recorded at 256 lies at the zone's sector 256 and names itself 256.
        EXPECT_EQ(UdfMountTesting::Le32(laid, size_t{zoneStart + 256} * 2048) & 0xFFFF, 2u);
        // The anchor lies in sector 1024 + 256 = 1280 of the image but records 256, the sector a
        // reader sees once the table is applied.
        EXPECT_EQ(UdfMountTesting::Le32(laid, size_t{zoneStart + 256} * 2048 + 12), 256u);
        // The probe finds no file system where it is recorded, and finds it through the table.
        {
            TrackList tracks;
            MakeSingleTrackList(tracks, static_cast<uint32_t>(laid.size() / 2048));
            // Starts at 0, so what the expectation finds was set by the probe.
            uint32_t flags = 0;
            std::u16string name;
            UdfTranslator::ReadVolumeName(CountedPtr<rt_stream>(new MemoryStream(laid)), tracks, flags, name, 0);
            EXPECT_EQ(flags, 0x40000u);
            EXPECT_EQ(name, u"META");
        }
        UdfMountTesting::Mounted back(laid, kVolumeUdf250);
        back.volume->GetVolumeParmsPtr()->udfUseRsat = 1;
        ASSERT_NO_THROW(back.Mount());
        for (const std::string& file : files) {
            EXPECT_EQ(back.ReadFile("/" + file), SourceBytes(file)) << file;
        }
    }

    // At 1.02 the table is built from the VIDEO_RM data file.
    {
        fs::create_directories(source / "VIDEO_RM");
        // Put adds the file to files as well, so the loop below also reads it back.
        Put("VIDEO_RM/VIDEO_RM.DAT", 100000, 99);
        const fs::path video = folder / "rsat102.img";
        std::unique_ptr<::StreamVolume> vr = Write(kVolumeUdf102, false, video, kMediaDvdMinusR, false, false,
                                                   [](VolumeParms& p) { p.udfUseRsat = 1; });
        ASSERT_TRUE(Translator(Impl(*vr)).HasRsat());
        UdfMountTesting::Mounted back(UdfMountTesting::Load(video), kVolumeUdf102);
        back.volume->GetVolumeParmsPtr()->udfUseRsat = 1;
        ASSERT_NO_THROW(back.Mount());
        for (const std::string& file : files) {
            EXPECT_EQ(back.ReadFile("/" + file), SourceBytes(file)) << file;
        }
        // Takes back what Put added. The last write of this test needs a source without these
        // files, since it expects the refusal for their absence.
        fs::remove_all(source / "VIDEO_RM");
        files.pop_back();
    }

    // Other revisions have no table to write.
    expectRefusal = true;
    // Write catches the refusal and keeps its number and text; the volume it returns is not
    // needed.
    Write(kVolumeUdf201, false, folder / "rsat201.img", kMediaDvdMinusR, false, false,
          [](VolumeParms& p) { p.udfUseRsat = 1; });
    EXPECT_EQ(lastNumber, -69002);
    EXPECT_EQ(lastDetail, "Invalid FS type for writing RSAT");
    // At 1.02 without the VIDEO_RM files there is nothing to build the table from.
    Write(kVolumeUdf102, false, folder / "rsat102none.img", kMediaDvdMinusR, false, false,
          [](VolumeParms& p) { p.udfUseRsat = 1; });
    EXPECT_EQ(lastNumber, -69007);
    EXPECT_EQ(lastDetail, "Writing RSAT and neither VIDEO_RM.IFO or VIDEO_RM.DAT exists");
}

} // namespace
} // namespace StreamFS
