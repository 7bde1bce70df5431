// Files laid out in pieces over the free runs of a volume land, one after another, in the first
// free run at or after the writable address, as a search of the whole layout finds it, also
// after files are removed, files are fixed at a block in front of the others, or the layout is
// rebuilt; the list stays sound throughout.

#include "../support/MemoryStream.h"
#include "ExtentTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace StreamFS {
namespace {

using Testing::ListIsSound;

// The first free sector at or after the writable address, found by walking the whole layout.
uint32_t FirstFreeSector(StreamVolume_Impl& volume)
{
    const uint32_t cursor = volume.GetNextWritableAddress();
    for (const Extent* extent : volume.GetMainExtentList().getNodes()) {
        if (extent == nullptr || !extent->isFreeSpace())
            continue;
        const uint64_t end = uint64_t{extent->getStart()} + extent->getSize();
        const uint32_t from = std::max(cursor, extent->getStart());
        if (end > from)
            return from;
    }
    return 0xFFFFFFFF;
}

class FreeRunPlacement : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    void SetUp() override
    {
        // Files in pieces over the free runs, not as one run each.
        VolumeParms parms = Testing::ParmsWith({Testing::Track(1, 1, 0, kSectors, kSectors, 2, 0x2A, 0)}, 3);
        parms.contiguousFiles = 0;
        volume = CountedPtr<StreamVolume_Impl>(new StreamVolume_Impl(kSectors, 0, parms));
        root = Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
    }

    StreamFileSpec Add(const std::string& name, uint64_t bytes)
    {
        StreamFileSpec file(root.GetChild(name));
        file.CreateFromStream(CountedPtr<rt_stream>(new MemoryStream(std::vector<uint8_t>(bytes, 0x5A))), bytes, 0,
                              2048, 0);
        return file;
    }

    static constexpr uint32_t kSectors = 20000;
    CountedPtr<StreamVolume_Impl> volume;
    FileSpec root;
};

TEST_F(FreeRunPlacement, EachFileStartsInTheFirstFreeRunWhateverCameBefore)
{
    std::mt19937 random(7);
    std::vector<std::string> files;
    uint32_t fixedBlock = 3000;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const uint32_t action = random() % 10;
        if (action == 0 && !files.empty()) {
            // Removing a file frees its sectors in front of the later ones.
            const size_t which = random() % files.size();
            StreamFileSpec(root.GetChild(files[which])).Delete();
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(which));
        } else if (action == 1 && fixedBlock + 8 < kSectors) {
            // A file fixed at a block: the runs in front of it are split.
            const std::string name = "fixed" + std::to_string(step);
            StreamFileSpec(root.GetChild(name)).DefineFile(4 * 2048, fixedBlock, 2048);
            fixedBlock += 37;
        } else if (action == 2) {
            volume->RebuildLayout();
        } else {
            const uint32_t expected = FirstFreeSector(*volume);
            const std::string name = "file" + std::to_string(step);
            StreamFileSpec file = Add(name, 1 + random() % (6 * 2048));
            files.push_back(name);
            ASSERT_EQ(file.GetLBA(), expected) << name;
        }
        ASSERT_TRUE(ListIsSound(volume->GetMainExtentList()));
    }
}

TEST_F(FreeRunPlacement, ARunLeftByARemovedFileIsTakenAgain)
{
    // Two files, then a file fixed behind them: removing the first leaves a run in front of the
    // second that the next small file takes.
    StreamFileSpec first = Add("first", 3 * 2048);
    const uint32_t firstStart = first.GetLBA();
    StreamFileSpec second = Add("second", 2 * 2048);
    EXPECT_EQ(second.GetLBA(), firstStart + 3);
    StreamFileSpec(root.GetChild("fixed")).DefineFile(2048, firstStart + 5, 2048);
    StreamFileSpec(root.GetChild("first")).Delete();
    const uint32_t expected = FirstFreeSector(*volume);
    StreamFileSpec third = Add("third", 2048);
    EXPECT_EQ(third.GetLBA(), expected);
    EXPECT_LT(third.GetLBA(), firstStart + 5);
    EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
}

} // namespace
} // namespace StreamFS
