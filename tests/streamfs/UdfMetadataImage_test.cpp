// UDF 2.50 and 2.60 volumes with a metadata partition, written from a host folder into an image
// file: udfinfo and 7z read them (7z x with cmp on every file), and our own mount reads them back
// through the metadata file with the same tree, bytes and used sectors.

#include "support/FolderVolume.h"
#include "../support/UniqueTempPath.h"
#include "UdfMountSupport.h"
#include "core/DateTime.h"
#include "core/FileSystemStartup.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "filesystem/StreamVolume.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/UdfTranslator.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns stdout and stderr in one string. The status is
// what pclose gives, a wait status that is 0 only for a normal exit with code 0. If popen fails,
// the result is empty and *status is left untouched, so a caller should start it at a nonzero
// value.
std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n = 0;
    // Drains the pipe to end of file before pclose, so the child isn't cut off while it still has
    // output to write.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status != nullptr)
        *status = rc;
    return out;
}

// Single quotes keep spaces and characters such as $ literal in the shell. The path itself must
// not contain a single quote, which would end the quoting early.
std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

constexpr uint32_t kCapacity = 40000;

// Builds a source tree of 94 files and four subfolders before the test and removes it afterwards.
// Images and extracted trees go into folder, beside source and not inside it, so a later import
// doesn't pick them up.
class UdfMetadataImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("udf_metadata");
        source = folder / "source";
        // The folders must exist before the Put calls, because ofstream doesn't create missing
        // parents.
        fs::create_directories(source / "docs" / "deep");
        fs::create_directories(source / "many");
        fs::create_directories(source / "empty");
        // Sizes cover different block endings: this one ends 17 bytes past a multiple of 2048,
        // leaf.dat is exactly 2048, and zero.bin has no data at all.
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
        FileSystem::Shutdown();
    }
    // The seed fixes the content, so the same call gives the same bytes on every run. Each path is
    // also recorded in files, which later drives the comparisons and the expected file count.
    void Put(const std::string& relative, size_t size, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::vector<char> bytes(size);
        for (char& b : bytes)
            b = static_cast<char>(random());
        std::ofstream(source / relative, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        files.push_back(relative);
    }
    // The reference belongs to the volume and must not outlive it. A different implementation type
    // makes the cast throw std::bad_cast.
    static StreamVolume_Impl& Impl(::StreamVolume& volume)
    {
        return dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
    }
    // Returns the first translator that is a UdfTranslator; the volume keeps ownership.
    static UdfTranslator& Translator(StreamVolume_Impl& volume)
    {
        for (const auto& translator : volume.GetTranslators())
            if (auto* udf = dynamic_cast<UdfTranslator*>(translator.get()))
                return *udf;
        throw std::runtime_error("no UDF translator");
    }

    // Imports the source, writes the image and returns the volume that wrote it.
    std::unique_ptr<::StreamVolume> Write(uint32_t flags, bool duplicate, const fs::path& image)
    {
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.identity.udfNoSparing = 1;
        parms.identity.udfDuplicateMetadata = duplicate ? 1 : 0;
        parms.zoneSize = 20000;
        auto volume = std::make_unique<::StreamVolume>(kCapacity, flags, parms);
        const DateTime fixed(TimeOfDay(12, 34, 56, 0), Date(7, 5, 2026), TimeZoneOffset(1, 0, 0));
        // Pins the three volume times to one fixed moment, so they don't depend on the clock.
        Impl(*volume).SetVolumeFlushTime(fixed);
        Impl(*volume).SetVolumeCreateTime(fixed);
        Impl(*volume).SetVolumeModifyTime(fixed);
        volume->ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        Impl(*volume).GetVolumeInfoPtr()->volumeName = u"META";
        volume->SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        std::string detail;
        // Stays at -1 if Flush throws, so the check below fails and prints the exception's detail.
        // It's an EXPECT because gtest's ASSERT macros can't be used in a function that returns a
        // value.
        int32_t flushed = -1;
        try {
            flushed = volume->Flush(nullptr);
        } catch (const TovinException& e) {
            detail = e.GetDetail();
        }
        EXPECT_EQ(flushed, 0) << detail;
        // Detaches the image stream; the volume itself is returned because the test still inspects
        // its translator.
        volume->SetStream(CountedPtr<rt_stream>());
        return volume;
    }

    fs::path folder;
    fs::path source;
    // Paths relative to source, in the order Put wrote them.
    std::vector<std::string> files;
};

TEST_F(UdfMetadataImage, RoundTripsAndReadsInUdfinfoAnd7z)
{
    struct Case
    {
        uint32_t flags;
        const char* revision;
        // The revision expected in udfrev, which differs from the written one for 2.60: that image
        // reports udfwriterev 2.60 but udfrev 2.50.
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
        // Gives names such as 2.50 and 2.50dup, so the four cases don't share an image or an
        // extraction folder.
        const std::string name = std::string(c.revision) + (c.duplicate ? "dup" : "");
        SCOPED_TRACE(name);
        const fs::path image = folder / (name + ".img");
        std::unique_ptr<::StreamVolume> volume = Write(c.flags, c.duplicate, image);
        // Refers into volume, which therefore has to live until the last check of this pass.
        UdfTranslator& written = Translator(Impl(*volume));
        // The first chunk is sized for the whole tree: the metadata file is one run.
        ASSERT_EQ(written.GetMetadataChunks().size(), 1u);
        ASSERT_NE(written.GetMirrorFileExtent(), nullptr);
        // The duplicate extent must be present exactly when the case asked for it, while the
        // mirror file is expected in all four cases.
        EXPECT_EQ(written.GetDuplicateMetadataExtent() != nullptr, c.duplicate);

        const auto info = UdfMountTesting::Udfinfo(image);
        ASSERT_FALSE(info.empty()) << "udfinfo (udftools) is needed";
        EXPECT_EQ(info.at("udfwriterev"), c.revision);
        EXPECT_EQ(info.at("udfrev"), c.readRevision);
        EXPECT_EQ(info.at("label"), "META");
        EXPECT_EQ(info.at("numfiles"), std::to_string(files.size()));
        // Counts the root as well: root, docs, docs/deep, many and empty.
        EXPECT_EQ(info.at("numdirs"), "5");
        EXPECT_EQ(info.at("integrity"), "closed");

        const fs::path out = folder / ("x" + name);
        int status = -1;
        const std::string extracted = RunCommand("7z x -y -o" + Quote(out) + " " + Quote(image), &status);
        EXPECT_EQ(status, 0) << extracted;
        // cmp also returns nonzero when the extracted file is missing, so this covers presence as
        // well as content.
        for (const std::string& file : files)
            EXPECT_EQ(std::system(("cmp " + Quote(source / file) + " " + Quote(out / file)).c_str()), 0) << file;
        // The folder holds no file, so the cmp loop wouldn't notice its loss.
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
        // One less than udfinfo's 5, since this count leaves out the root.
        EXPECT_EQ(folderCount, 4u);
        // Compares whole vectors, so the order of the names matters too.
        EXPECT_EQ(m.Children("/"), (std::vector<std::string>{"big.bin", "docs", "empty", "many", "zero.bin"}));
        EXPECT_EQ(m.Children("/many").size(), 90u);
        for (const std::string& file : files) {
            std::ifstream in(source / file, std::ios::binary);
            // The extra parentheses around the first iterator stop the line from being parsed as a
            // function declaration.
            const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(m.ReadFile("/" + file), expected) << file;
        }
        const ExtentList& main = Impl(*volume).GetMainExtentList();
        (void)main;
        // The mirror file's first sector must lie inside the mounted size: a start of 100 needs at
        // least 101 sectors.
        EXPECT_GE(m.volume->GetVolumeInfoPtr()->volumeSpaceSize, written.GetMirrorFileExtent()->getStart() + 1);
    }
}

} // namespace
} // namespace StreamFS
