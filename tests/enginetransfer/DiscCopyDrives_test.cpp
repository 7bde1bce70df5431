// Disc to disc through the engine's copy: a source recorder whose disc was written through the
// engine, one or more target recorders (or image files) in a job, the copy thread's commands, and
// the targets' dumps judged by cmp, isoinfo and udfinfo.
#include "engine/RecorderFixture.h"

#include "engine/Job.h"
#include "engine/copy/JobCopy.h"
#include "engine/MediaLookup.h"

#include <chrono>
#include <thread>

namespace enginetest {
namespace {

class DiscCopyDrives : public RecorderTest
{
protected:
    void TearDown() override
    {
        if (job_ != 0)
            Engine::CloseJob(job_);
        for (uint32_t m : media_)
            Engine::CloseMedia(m);
        RecorderTest::TearDown();
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    // A recorder of `profile` holding a blank disc of `capacity` blocks on the node.
    std::shared_ptr<sim::SimulatedDrive> AddRecorder(const std::string& node, uint8_t target, uint16_t profile,
                                                      uint32_t capacity)
    {
        sim::DriveConfig config = sim::RecorderConfig({profile, 0x08}, profile);
        return AddDrive(config, sim::BlankDisc(profile, capacity), node, target);
    }

    uint32_t OpenOn(const std::string& node, uint32_t mode = 1)
    {
        OpticalDevice* d = DeviceFor(node);
        EXPECT_NE(d, nullptr) << node;
        if (d == nullptr)
            return 0;
        uint32_t m = 0;
        EXPECT_EQ(Engine::OpenMedia(d->handle, mode, nullptr, &m), 0u);
        media_.push_back(m);
        return m;
    }

    void Forget(uint32_t m)
    {
        Engine::CloseMedia(m);
        std::erase(media_, m);
    }

    // Writes the image to the disc of `m` as one incremental track and closes it.
    void Record(uint32_t m, const std::vector<uint8_t>& image, uint32_t writeType)
    {
        ASSERT_EQ(Open(m, writeType, 1, 0), 0u);
        const uint32_t blocks = uint32_t(image.size() / 2048);
        for (uint32_t at = 0; at < blocks; at += 32)
            ASSERT_EQ(Put(m, at, std::min<uint32_t>(32, blocks - at), image.data() + size_t(at) * 2048), 0u);
        ASSERT_EQ(Close(m), 0u);
        ASSERT_EQ(CloseSection(m, 1, 1), 0u);
        ASSERT_EQ(CloseSection(m, 3, 1), 0u);
    }

    uint32_t OpenCopyJob(const std::vector<uint32_t>& targets)
    {
        EXPECT_EQ(Engine::OpenJob(uint32_t(targets.size()), targets.data(), &job_), 0u);
        const uint64_t pool[2] = {0x400000, 0x10000};
        EXPECT_EQ(Engine::SetJobProperty(job_, 8, sizeof pool, pool), 0u);
        return job_;
    }

    // The job's status once the copy has ended (1 while it runs).
    uint32_t WaitForCopy()
    {
        uint32_t status = 1;
        for (int i = 0; i < 60000 && status == 1; ++i) {
            EXPECT_EQ(Engine::GetJobProperty(job_, 1, 4, &status, nullptr), 0u);
            if (status == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status;
    }

    std::filesystem::path folder_;
    uint32_t job_ = 0;
    std::vector<uint32_t> media_;
};

TEST_F(DiscCopyDrives, IsoOnADvdMinusRCopiedToALargerOneReadsBackEqual)
{
    folder_ = testsupport::MakeUniqueTempFolder("copy_dvdr");
    const std::vector<uint8_t> iso = ReadFileBytes(MakeGenIso(folder_));
    const uint32_t blocks = uint32_t(iso.size() / 2048);
    auto source = AddRecorder("/dev/sr0", 0, 0x11, 4000);
    auto target = AddRecorder("/dev/sr1", 1, 0x11, 6000);
    StartEngine();
    uint32_t from = OpenOn("/dev/sr0");
    ASSERT_NO_FATAL_FAILURE(Record(from, iso, 5));
    Forget(from);
    from = OpenOn("/dev/sr0", 3);
    const uint32_t to = OpenOn("/dev/sr1");
    OpenCopyJob({to});
    ASSERT_EQ(Engine::JobCopy(job_, from, DiscCopy::Mode::Copy, 0, 0, 0), 1u);
    EXPECT_EQ(WaitForCopy(), 0u);
    const std::filesystem::path dump = folder_ / "dump.iso";
    ASSERT_TRUE(target->DumpImage(dump.string(), blocks));
    EXPECT_EQ(std::system(("cmp -s '" + dump.string() + "' '" + (folder_ / "gen.iso").string() + "'").c_str()), 0);
    const std::string info = Run("isoinfo -d -i '" + dump.string() + "'");
    EXPECT_NE(info.find("Volume id: ENGINE"), std::string::npos) << info;
    // The copy compares back without a difference.
    ASSERT_EQ(Engine::JobCopy(job_, from, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
    EXPECT_EQ(WaitForCopy(), 0u);
}

} // namespace
} // namespace enginetest
