// Placements the call-sequence test found refused where the volume holds nothing of its own,
// each cut down to the calls that show it: after a prepare or a flush that did not finish, the
// plan left in the volume lays the UDF reserve sequence and end area right behind the files of
// that moment, and a file placed at a block gave -97064 when that stale plan stood in its way.
#include <cstring>

#include "api/volumes/VolumeBlocks.h"

namespace {

using namespace voltest;

class PlacementFindings : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    // Cancels the flush at its report `at`.
    struct CancelAt
    {
        unsigned at = 0;
        unsigned seen = 0;
    };
    static int32_t Cancel(uint32_t*, uint32_t, void*, void* context)
    {
        auto& cancel = *static_cast<CancelAt*>(context);
        return ++cancel.seen >= cancel.at ? QS_StorageError_CancelledByUser : 0;
    }

    // Leaves the volume with a plan it did not write: a prepare (report 0), or a flush cancelled
    // at that report. False when the flush ran to its end before the report came.
    bool LeaveAPlan(QS_Volume& volume, unsigned report)
    {
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        if (report == 0) {
            EXPECT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags), 0);
            return true;
        }
        CancelAt cancel{report};
        const int32_t status = QS_Volume_Flush(&volume, Cancel, &cancel, &closeMode, &flags);
        if (status == 0)
            return false;
        EXPECT_EQ(status, QS_StorageError_CancelledByUser);
        return true;
    }

    // Leaves the volume with the plan of a flush that failed on /z, a file whose stream fails.
    void LeaveAFailedFlush(QS_Volume& volume)
    {
        QS_String path = Text("/z");
        uint64_t size = 5000;
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &size, FailingStream, nullptr, &flags), 0);
        ASSERT_EQ(Flush(volume), QS_StorageError_FatalError);
    }

    int32_t AtBlock(QS_Volume& volume, const std::string& path, uint32_t block, const std::string& bytes)
    {
        streams.push_back(std::make_unique<std::string>(bytes));
        QS_String name = Text(path);
        return QS_Volume_CreateFileAtBlock(&volume, &name, block, bytes.size(), ReadKeptBytes, streams.back().get());
    }

    // Fails every read: a flush that writes the file fails.
    static int32_t FailingStream(uint64_t, void*, uint32_t, int32_t* bytesRead, void*)
    {
        *bytesRead = 0;
        return -97071;
    }

    // Flushes, then checks the image as our mount of it reads it (and udfinfo, for a UDF tree).
    void ExpectFlushedImage(QS_Volume& volume, const std::string& name, const std::map<std::string, std::string>& files)
    {
        ASSERT_EQ(Flush(volume), 0);
        if (GetParam().bits != 0x22) {
            int status = 0;
            const std::string info = RunTool("udfinfo '" + (root / (name + ".iso")).string() + "' 2>&1", &status);
            EXPECT_EQ(status, 0) << info;
        }
        QS_Volume& again = MountImageAgain(volume, name);
        EXPECT_TRUE(ListTree(again, "/") == files);
        EXPECT_EQ(QS_Volume_Close(&again), 0);
    }

    // A flushed /a of `a` with /b (20 blocks) behind it, deleted since: /b's first block, whose
    // sectors stay kept while the medium holds that image.
    uint32_t DeleteFlushedFileBehind(QS_Volume& volume, const std::string& a)
    {
        EXPECT_EQ(AddStreamBytes(volume, "/a", a), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/b", Pattern(40000, 2)), 0);
        EXPECT_EQ(Flush(volume), 0);
        const uint32_t first = FirstBlockOf(volume, "/b");
        EXPECT_EQ(DeletePath(volume, "/b"), 0);
        return first;
    }

    // Lays two files again over the deleted /b's blocks, then flushes (without /z, a file whose
    // stream fails, when there is one) and checks the image. Its last block lies furthest behind
    // /a, under the structures a plan lays there; the rest runs from the zeros the plan laid over
    // its first blocks into them.
    void LayAgainAndFlush(QS_Volume& volume, const std::string& name, uint32_t first, const std::string& a)
    {
        const std::map<std::string, std::string> files = {
            {"/a", a}, {"/last", Pattern(1, 3)}, {"/rest", Pattern(19 * 2048, 4)}};
        ASSERT_EQ(AtBlock(volume, "/rest", first, files.at("/rest")), 0) << "block " << first;
        ASSERT_EQ(AtBlock(volume, "/last", first + 19, files.at("/last")), 0) << "block " << first + 19;
        DeletePath(volume, "/z");
        ExpectFlushedImage(volume, name, files);
    }
};

// A file placed over the first block of the last file not yet written pushes that file along
// behind it. The structures a stale plan laid right behind the files stood in the pushed file's
// way, and the placement was refused, where without the plan it is accepted.
TEST_P(PlacementFindings, FilesItPushesAlongPassAStalePlan)
{
    for (const unsigned report : {0u, 1u, 3u}) {
        const std::string name = "push" + std::to_string(report);
        SCOPED_TRACE(name);
        QS_Volume& volume = CreateImageVolume(name, GetParam().bits, "PUSH", 0x4);
        std::map<std::string, std::string> files;
        for (int i = 0; i < 4; ++i) {
            const std::string path = "/f" + std::to_string(i);
            files[path] = Pattern(5000 + 2048 * i, i);
            ASSERT_EQ(AddStreamBytes(volume, path, files[path]), 0);
        }
        ASSERT_TRUE(LeaveAPlan(volume, report));
        // Sixteen blocks reach past the end of the run of files to whatever the plan laid behind it.
        const uint32_t last = FirstBlockOf(volume, "/f3");
        files["/placed"] = Pattern(16 * 2048, 9);
        ASSERT_EQ(AtBlock(volume, "/placed", last, files["/placed"]), 0) << "block " << last;
        EXPECT_EQ(FirstBlockOf(volume, "/placed"), last);
        ExpectFlushedImage(volume, name, files);
    }
}

// Sectors a deleted file keeps give way to a file laid again where it was, also those a prepare's
// or an unfinished flush's plan lay its own structures over (the UDF reserve sequence right behind
// the files left): the medium still holds the last image, which lists the deleted file there. A
// flush cancelled after its last sector left them refused too: its put-back forgot them.
TEST_P(PlacementFindings, KeptSectorsUnderAStalePlanGiveWay)
{
    for (unsigned report = 0; report < 16; ++report) {
        const std::string name = "kept" + std::to_string(report);
        SCOPED_TRACE(name);
        QS_Volume& volume = CreateImageVolume(name, GetParam().bits, "KEPT", 0x4);
        const std::string a = Pattern(5000, 1);
        const uint32_t first = DeleteFlushedFileBehind(volume, a);
        if (!LeaveAPlan(volume, report)) {
            // The flush ran to its end: /b's sectors are free now, and every report was tried.
            EXPECT_EQ(QS_Volume_Close(&volume), 0);
            break;
        }
        LayAgainAndFlush(volume, name, first, a);
    }
}

// The same after a second plan, while the medium still holds the image that lists the deleted
// file: a prepare or a flush that fails while the first plan stands, or after the volume dropped
// it (a read of the capacity plans to count the free blocks, then drops that plan). The second
// plan forgot the sectors the first one lay over, or took them for the image's own structures,
// and the file laid again where the deleted one lay was refused.
TEST_P(PlacementFindings, KeptSectorsUnderAStalePlanGiveWayAfterAnotherPlan)
{
    // A step leaves a plan: a prepare (0), a flush cancelled at that report, a read of the
    // capacity (kCapacity), or a flush that fails on a stream (kFailedFlush).
    constexpr unsigned kCapacity = 100;
    constexpr unsigned kFailedFlush = 101;
    const std::pair<unsigned, unsigned> steps[] = {
        {0, 0}, {3, 0}, {kCapacity, 0}, {kCapacity, 1}, {kCapacity, kFailedFlush}};
    for (const auto& [firstStep, secondStep] : steps) {
        const std::string name = "again" + std::to_string(firstStep) + "-" + std::to_string(secondStep);
        SCOPED_TRACE(name);
        QS_Volume& volume = CreateImageVolume(name, GetParam().bits, "KEPT", 0x4);
        const std::string a = Pattern(5000, 1);
        const uint32_t first = DeleteFlushedFileBehind(volume, a);
        for (const unsigned step : {firstStep, secondStep}) {
            if (step == kCapacity) {
                uint32_t id = QS_VolumeProperty_Capacity;
                uint64_t blocks = 0;
                uint32_t length = 0;
                ASSERT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof blocks, &blocks, &length, 0, 0, nullptr, nullptr),
                          0);
            } else if (step == kFailedFlush) {
                ASSERT_NO_FATAL_FAILURE(LeaveAFailedFlush(volume));
            } else {
                ASSERT_TRUE(LeaveAPlan(volume, step)) << "step " << step;
            }
        }
        LayAgainAndFlush(volume, name, first, a);
    }
}

// A file laid again at a deleted file's last block may run on past it into sectors the medium's
// image leaves free: after a prepare or a flush that failed, the plan that stands laid its reserve
// sequence there, right behind the files it kept, and the placement was refused as if the image
// on the medium held those sectors.
TEST_P(PlacementFindings, PlacementPastAKeptRunMeetsOnlyTheStalePlan)
{
    for (const bool failedFlush : {false, true}) {
        const std::string name = failedFlush ? "past-failed" : "past-prepared";
        SCOPED_TRACE(name);
        QS_Volume& volume = CreateImageVolume(name, GetParam().bits, "PAST", 0x4);
        const std::string a = Pattern(5000, 1);
        const uint32_t first = DeleteFlushedFileBehind(volume, a);
        if (failedFlush) {
            ASSERT_NO_FATAL_FAILURE(LeaveAFailedFlush(volume));
        } else {
            ASSERT_TRUE(LeaveAPlan(volume, 0));
        }
        // Two blocks past /b's end that the flushed image leaves free: zeros in the image file.
        const uint32_t end = first + 20;
        const std::string image = ReadFile(root / (name + ".iso"));
        for (uint32_t block = end; block < end + 2; ++block) {
            std::string sector = image.size() > size_t{block} * 2048 ? image.substr(size_t{block} * 2048, 2048) : "";
            sector.resize(2048, '\0');
            ASSERT_TRUE(sector == std::string(2048, '\0')) << "block " << block;
        }
        const std::map<std::string, std::string> files = {{"/a", a}, {"/over", Pattern(3 * 2048, 5)}};
        ASSERT_EQ(AtBlock(volume, "/over", end - 1, files.at("/over")), 0) << "block " << end - 1;
        DeletePath(volume, "/z");
        ExpectFlushedImage(volume, name, files);
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, PlacementFindings, ::testing::ValuesIn(kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
