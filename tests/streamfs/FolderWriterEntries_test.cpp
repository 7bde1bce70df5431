// Copying a volume into a host folder makes the entries no extent writes: empty files and empty
// folders, nested or at the root, beside the files that carry data.
#include "../support/UniqueTempPath.h"
#include "ExtentTestSupport.h"
#include "VolumeTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_HDFileExtent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using Testing::ThrownNumber;

class FolderWriterEntries : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder = testsupport::MakeUniqueTempFolder("FolderWriterEntries");
};

DirEntry* AddEntry(StreamVolume_Impl& volume, const std::string& path, uint64_t size, bool isFolder)
{
    StreamFileInfo info;
    info.path = path;
    info.size = size;
    info.folder = isFolder ? 1 : 0;
    return volume.CreateEntry(info);
}

TEST_F(FolderWriterEntries, EmptyFilesAndFoldersAreMadeBesideTheDataFiles)
{
    const fs::path host = folder / "host.bin";
    std::ofstream(host, std::ios::binary) << std::string(3000, 'q');
    const uint32_t sectors = 100000;
    VolumeParms parms = Testing::ParmsWith({Testing::Track(1, 1, 0, sectors, sectors, 2, 0x2A, 0)}, 3);
    CountedPtr<StreamVolume_Impl> volume(new StreamVolume_Impl(sectors, 0, parms));

    DirEntry* data = AddEntry(*volume, "/DATA/HOST.BIN", 3000, false);
    SourceSectorInfo layout;
    layout.dataSize = 3000;
    layout.recordedSize = 3000;
    auto* extent = new HDFileExtent(FileSpec(host.string()), 2048, 0, layout, 900);
    ASSERT_TRUE(volume->GetMainExtentList().tryAllocate(extent, 0));
    extent->entry = data;
    extent->addUser();
    data->AddFileExtentPtrSorted(extent);
    AddEntry(*volume, "/EMPTY.TXT", 0, false);
    AddEntry(*volume, "/DATA/ZERO.BIN", 0, false);
    AddEntry(*volume, "/A/B/DEEP.BIN", 0, false);
    AddEntry(*volume, "/HOLLOW", 0, true);
    AddEntry(*volume, "/DATA/INNER", 0, true);

    const fs::path out = folder / "out";
    // A file already in the destination under an empty entry's name is left as it is.
    fs::create_directories(out);
    std::ofstream(out / "EMPTY.TXT") << "kept";
    EXPECT_EQ(volume->WriteToFolder(FileSpec(out.string()), nullptr), 0);

    EXPECT_EQ(fs::file_size(out / "DATA/HOST.BIN"), 3000u);
    EXPECT_EQ(fs::file_size(out / "EMPTY.TXT"), 4u);
    for (const char* file : {"DATA/ZERO.BIN", "A/B/DEEP.BIN"}) {
        ASSERT_TRUE(fs::is_regular_file(out / file)) << file;
        EXPECT_EQ(fs::file_size(out / file), 0u) << file;
    }
    for (const char* dir : {"HOLLOW", "DATA/INNER", "A/B"})
        EXPECT_TRUE(fs::is_directory(out / dir)) << dir;

    // An empty entry named ".." from a mounted medium makes nothing outside the folder.
    DirEntry* escaping = volume->GetRootEntry()->CreateChild(u"X").second;
    escaping->Name = u"..";
    fs::create_directories(folder / "out2");
    EXPECT_EQ(ThrownNumber([&] { MakeEntriesWithoutData(volume->GetRootEntry(), (folder / "out2").string()); }),
              -69018);
    escaping->Name = u"X";
}

} // namespace
} // namespace StreamFS
