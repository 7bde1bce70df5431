// A file placed at a block after a prepare or a failed flush: the plan either left behind lays the
// UDF reserve sequence and end area behind the files of that moment, and the next flush plans
// again, so a free block there is the client's to place a file at.

#include "VolumeBlocks.h"

namespace {

using namespace voltest;

class PlacementAfterAPlan : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    static int32_t Fives(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 5, length);
        *bytesRead = int32_t(length);
        return 0;
    }

    // Fails every read while `failing` is set: a flush that reads the file fails.
    static int32_t FailingFives(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
    {
        if (*static_cast<bool*>(context))
            return -1;
        return Fives(position, buffer, length, bytesRead, nullptr);
    }

    static int32_t AtBlock(QS_Volume& volume, const std::string& path, uint32_t block, uint64_t size = 2048)
    {
        QS_String name = Text(path);
        return QS_Volume_CreateFileAtBlock(&volume, &name, block, size, Fives, nullptr);
    }

    // Leaves the volume with a plan it will not write: a prepare, or a flush that fails on /fail.
    int32_t LeaveAPlan(QS_Volume& volume, bool failedFlush)
    {
        if (failedFlush)
            return Flush(volume) != 0 ? 0 : -1;
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        return QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags);
    }

    bool failing = true;
};

// Every free block behind the data (on a mounted image: behind the image), each after a plan of
// its own, takes a file by either call; the last one placed is flushed, and the image holds every
// file as placed.
TEST_P(PlacementAfterAPlan, AFreeBlockBehindTheDataIsAccepted)
{
    for (const auto& [mounted, failedFlush] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
        const std::string name = std::string(mounted ? "mounted-" : "new-") + (failedFlush ? "failed" : "prepared");
        SCOPED_TRACE(name);
        const fs::path image = root / (name + ".iso");
        QS_Volume* volume = &CreateImageVolume(name, GetParam().bits, "PLAN", 0x4);
        const std::string keep = Pattern(3000, 7);
        ASSERT_EQ(AddStreamBytes(*volume, "/keep", keep), 0);
        ASSERT_EQ(AtBlock(*volume, "/at", 768, 4096), 0);
        uint32_t from = 772;
        if (mounted) {
            ASSERT_EQ(Flush(*volume), 0);
            volume = &MountImageAgain(*volume, name, 0x4);
            from = static_cast<uint32_t>(fs::file_size(image) / 2048);
        }
        QS_String failName = Text("/fail");
        ASSERT_EQ(QS_Volume_CreateFileAtBlock(volume, &failName, 700, 100, FailingFives, &failing), 0);
        failing = true;
        for (uint32_t block = from; block < from + 1600; block += 16) {
            ASSERT_EQ(LeaveAPlan(*volume, failedFlush), 0);
            const bool define = block % 32 == 0;
            ASSERT_EQ(define ? Define(*volume, "/p", 2048, block) : AtBlock(*volume, "/p", block), 0)
                << (define ? "DefineFile" : "CreateFileAtBlock") << " at block " << block;
            ASSERT_EQ(DeletePath(*volume, "/p"), 0);
        }
        ASSERT_EQ(LeaveAPlan(*volume, failedFlush), 0);
        const uint32_t last = from + 829;
        ASSERT_EQ(AtBlock(*volume, "/last", last, 5000), 0);
        EXPECT_EQ(FirstBlockOf(*volume, "/last"), last);
        failing = false;
        ASSERT_EQ(Flush(*volume), 0);
        if (GetParam().bits != 0x22) {
            int status = 0;
            const std::string info = RunTool("udfinfo '" + image.string() + "'", &status);
            EXPECT_EQ(status, 0) << info;
        }
        QS_Volume& again = MountImageAgain(*volume, name);
        EXPECT_EQ(FirstBlockOf(again, "/last"), last);
        EXPECT_TRUE(ListTree(again, "/") == (std::map<std::string, std::string>{{"/at", std::string(4096, '\5')},
                                                                                {"/fail", std::string(100, '\5')},
                                                                                {"/keep", keep},
                                                                                {"/last", std::string(5000, '\5')}}));
        ASSERT_EQ(QS_Volume_Close(&again), 0);
    }
}

// A flushed file deleted, then a plan that lays its structures where the file lay (a prepare, or
// a flush that fails): the file laid again at its block is accepted, as it is without the plan;
// until a flush writes, the image still reads the deleted file.
TEST_P(PlacementAfterAPlan, ADeletedFilesBlockTakesTheFileLaidAgain)
{
    for (const bool failedFlush : {false, true}) {
        const std::string name = failedFlush ? "again-failed" : "again-prepared";
        SCOPED_TRACE(name);
        QS_Volume& volume = CreateImageVolume(name, GetParam().bits, "PLAN", 0x4);
        const std::string old = Pattern(100, 3);
        ASSERT_EQ(AddStreamBytes(volume, "/old", old), 0);
        ASSERT_EQ(Flush(volume), 0);
        const uint32_t block = FirstBlockOf(volume, "/old");
        ASSERT_NE(block, 0u);
        ASSERT_EQ(DeletePath(volume, "/old"), 0);
        failing = true;
        if (failedFlush) {
            QS_String failName = Text("/fail");
            uint64_t size = 100;
            uint32_t flags = 0;
            ASSERT_EQ(QS_Volume_CreateFileFromStream(&volume, &failName, &size, FailingFives, &failing, &flags), 0);
        }
        ASSERT_EQ(LeaveAPlan(volume, failedFlush), 0);
        if (failedFlush) {
            ASSERT_EQ(DeletePath(volume, "/fail"), 0);
        }
        EXPECT_EQ(ReadFile(root / (name + ".iso")).substr(uint64_t{block} * 2048, old.size()), old);
        ASSERT_EQ(AtBlock(volume, "/again", block, 100), 0) << "at block " << block;
        ASSERT_EQ(Flush(volume), 0);
        QS_Volume& after = MountImageAgain(volume, name);
        EXPECT_EQ(FirstBlockOf(after, "/again"), block);
        EXPECT_TRUE(ListTree(after, "/") == (std::map<std::string, std::string>{{"/again", std::string(100, '\5')}}));
        ASSERT_EQ(QS_Volume_Close(&after), 0);
    }
}

constexpr VolumeTree kPlanTrees[] = {
    {"Joliet", 0x22, true}, {"Udf201", 0x8000, false}, {"Bridge", 0x422, true},
    {"Udf250", 0x2000, false}, {"Udf260", 0x4000, false},
};
INSTANTIATE_TEST_SUITE_P(Trees, PlacementAfterAPlan, ::testing::ValuesIn(kPlanTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

} // namespace
