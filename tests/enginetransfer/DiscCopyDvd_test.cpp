// DVD disc copies through the engine onto simulated recorders: a source of no whole number of ECC
// blocks onto DVD-RW, its extents fitted to ECC blocks in restricted overwrite and its size kept
// in sequential mode, and a two-layer DVD-R DL recorded by layer jump onto a blank one. The
// targets' commands, recorded sizes and dumps (cmp, isoinfo) are what is judged.
#include "engine/RecorderFixture.h"

#include "DiscCopyTestSupport.h"
#include "engine/Job.h"
#include "engine/MediaLookup.h"
#include "engine/copy/JobCopy.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace enginetest {
namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// A DVD-R whose one closed track holds `image` from block 0, as a finished recording leaves it.
sim::Medium FinishedDvdMinusR(const std::vector<uint8_t>& image, uint32_t capacity)
{
    sim::Medium medium = sim::BlankDisc(0x11, capacity);
    const uint32_t blocks = uint32_t(image.size() / 2048);
    for (uint32_t b = 0; b < blocks; ++b)
        medium.blocks[b].assign(image.begin() + long(b) * 2048, image.begin() + long(b + 1) * 2048);
    sim::Medium::Recordable::Track track;
    track.size = blocks;
    track.nwa = blocks;
    track.closed = true;
    medium.recordable.tracks = {track};
    medium.recordable.discStatus = 2;
    return medium;
}

// The WRITE (10) commands a drive received: first block and count from each CDB, in order.
Writes WritesOf(const sim::SimulatedDrive& drive)
{
    Writes out;
    for (const sim::CommandRecord& c : drive.Commands(0x2A)) {
        const auto be = [&](size_t at, size_t n) {
            uint32_t v = 0;
            for (size_t i = 0; i < n; ++i)
                v = v << 8 | c.cdb[at + i];
            return v;
        };
        out.emplace_back(be(2, 4), be(7, 2));
    }
    return out;
}

class DiscCopyDvd : public RecorderTest
{
protected:
    void TearDown() override
    {
        for (uint32_t job : jobs_)
            Engine::CloseJob(job);
        for (uint32_t m : media_)
            Engine::CloseMedia(m);
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
        RecorderTest::TearDown();
    }

    uint32_t MediumOn(const std::string& node, uint32_t mode)
    {
        OpticalDevice* d = DeviceFor(node);
        uint32_t m = 0;
        EXPECT_NE(d, nullptr) << node;
        if (d != nullptr && Engine::OpenMedia(d->handle, mode, nullptr, &m) == 0u)
            media_.push_back(m);
        return m;
    }

    // A job over one target with a pool of 64 KiB buffers.
    uint32_t JobOver(uint32_t target)
    {
        uint32_t job = 0;
        EXPECT_EQ(Engine::OpenJob(1, &target, &job), 0u);
        const uint64_t pool[2] = {0x400000, 0x10000};
        EXPECT_EQ(Engine::SetJobProperty(job, 8, sizeof pool, pool), 0u);
        jobs_.push_back(job);
        return job;
    }

    // The copy's end status; a failure names its site in the last-status record.
    uint32_t CopyAndWait(uint32_t job, uint32_t source, uint32_t mode)
    {
        uint32_t status = Engine::JobCopy(job, source, mode, 0, 0, 0);
        if (status == 1)
            status = copytest::WaitForCopy(job);
        uint32_t operation = 0, site = 0;
        if (status != 0)
            LastStatus(&operation, &site);
        where_ = "last status at operation " + std::to_string(operation) + ", site " + std::to_string(site);
        return status;
    }

    std::vector<uint8_t> Dump(const sim::SimulatedDrive& drive, uint32_t blocks, const std::string& name)
    {
        const std::filesystem::path dump = folder_ / name;
        EXPECT_TRUE(drive.DumpImage(dump.string(), blocks));
        return ReadFileBytes(dump);
    }

    std::filesystem::path folder_;
    std::string where_;
    std::vector<uint32_t> jobs_;
    std::vector<uint32_t> media_;
};

TEST_F(DiscCopyDvd, ExtentsAreFittedToEccBlocksOnRestrictedOverwriteAndASequentialCopyKeepsItsSize)
{
    folder_ = testsupport::MakeUniqueTempFolder("copy_dvdrw");
    std::vector<uint8_t> iso = ReadFileBytes(MakeGenIso(folder_));
    // Five blocks past a whole ECC block, so that the fitting shows.
    iso.resize(((iso.size() / 2048 + 15) / 16 * 16 + 5) * 2048, 0);
    const uint32_t blocks = uint32_t(iso.size() / 2048);
    ASSERT_NE(blocks % 16, 0u);
    ASSERT_GT(blocks, 208u);
    const uint32_t padded = (blocks + 15) / 16 * 16;
    constexpr uint32_t kCapacity = 3008;
    const sim::DriveConfig dvdRw = sim::RecorderConfig({0x13, 0x14, 0x11, 0x08}, 0x13);
    sim::DriveConfig sequentialRw = dvdRw;
    sequentialRw.currentProfile = 0x14;
    sim::Medium overwrite = sim::BlankDisc(0x13, kCapacity);
    overwrite.recordable.formatted = kCapacity;
    // Sources: the image on a DVD-RW in restricted overwrite (the client names the extents in
    // use), and on a finished DVD-R.
    sim::Medium overwritten = overwrite;
    for (uint32_t b = 0; b < blocks; ++b)
        overwritten.blocks[b].assign(iso.begin() + long(b) * 2048, iso.begin() + long(b + 1) * 2048);
    AddDrive(dvdRw, overwritten, "/dev/sr0", 0);
    AddDrive(sim::RecorderConfig({0x11, 0x08}, 0x11), FinishedDvdMinusR(iso, 4000), "/dev/sr1", 1);
    StartEngine();
    const uint32_t fromOverwrite = MediumOn("/dev/sr0", 3);
    const uint32_t fromDvdR = MediumOn("/dev/sr1", 3);
    const Writes whole = {{0, blocks}};
    const Writes split = {{100, 50}, {160, 40}};
    struct Case
    {
        const char* name;
        bool full; // the target was written to its end before: only overwriting is left
        uint32_t source;
        Writes extents;    // the job's extent list
        Writes written;    // what the target gets, before cutting into chunks
        uint32_t recorded; // the target's recorded end afterwards
    } cases[] = {
        // Restricted overwrite: each extent goes down to a whole ECC block and is rounded up to
        // one ...
        {"the data's extent, onto a used disc", true, fromOverwrite, whole, {{0, padded}}, kCapacity},
        {"two extents, onto a used disc", true, fromOverwrite, split, {{96, 64}, {160, 48}}, kCapacity},
        // ... and a disc that can still be appended to takes them as one from block 0.
        {"the data's extent, onto an empty disc", false, fromOverwrite, whole, {{0, padded}}, padded},
        {"two extents, onto an empty disc", false, fromOverwrite, split, {{0, 208}}, 208},
        // Sequential onto sequential: written at once, of the source's size.
        {"a sequential track onto a sequential disc", false, fromDvdR, {}, {{0, blocks}}, blocks},
    };
    uint8_t target = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Medium medium = c.source == fromDvdR ? sim::BlankDisc(0x14, kCapacity) : overwrite;
        if (c.full)
            for (uint32_t b = 0; b < kCapacity; ++b)
                medium.blocks[b].assign(2048, 0xEE);
        const std::string node = "/dev/sr" + std::to_string(target);
        auto drive = AddDrive(c.source == fromDvdR ? sequentialRw : dvdRw, medium, node, target++);
        uint32_t count = 0;
        ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
        const uint32_t job = JobOver(MediumOn(node, 1));
        std::vector<uint32_t> list;
        for (const auto& [first, length] : c.extents)
            list.insert(list.end(), {first, length, 0, 0});
        if (!list.empty()) {
            ASSERT_EQ(Engine::SetJobProperty(job, 12, uint32_t(list.size() * 4), list.data()), 0u);
        }
        ASSERT_EQ(CopyAndWait(job, c.source, DiscCopy::Mode::Copy), 0u) << where_;
        // Each extent in chunks of 32 blocks, the last one of what is left.
        Writes expected;
        for (const auto& [first, length] : c.written)
            for (uint32_t at = first; at < first + length; at += 32)
                expected.emplace_back(at, std::min<uint32_t>(32, first + length - at));
        EXPECT_EQ(WritesOf(*drive), expected);
        EXPECT_EQ(drive->RecordedEnd(), c.recorded);
        // The written blocks hold the source's, zeros past its data; the others are untouched.
        const std::string name = node.substr(5) + ".img";
        const std::vector<uint8_t> back = Dump(*drive, padded + 1, name);
        ASSERT_EQ(back.size(), size_t(padded + 1) * 2048);
        for (uint32_t b = 0; b <= padded; ++b) {
            const bool written = std::any_of(c.written.begin(), c.written.end(), [&](const auto& e) {
                return b >= e.first && b < e.first + e.second;
            });
            std::vector<uint8_t> want(2048, written || !c.full ? 0 : 0xEE);
            if (written && b < blocks)
                want.assign(iso.begin() + long(b) * 2048, iso.begin() + long(b + 1) * 2048);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), back.begin() + long(b) * 2048)) << "block " << b;
        }
        // A target given the whole image is read by isoinfo.
        if (c.written.front().first == 0 && c.written.front().second >= blocks) {
            const std::string info = Run("isoinfo -d -i '" + (folder_ / name).string() + "'");
            EXPECT_NE(info.find("Volume id: ENGINE"), std::string::npos) << info;
        }
        // The copy consumed the list; with it given again the copy compares back.
        if (!list.empty()) {
            ASSERT_EQ(Engine::SetJobProperty(job, 12, uint32_t(list.size() * 4), list.data()), 0u);
        }
        EXPECT_EQ(CopyAndWait(job, c.source, DiscCopy::Mode::Compare), 0u) << where_;
    }
}

// Blocks of a two-layer source: a pattern of each block's number.
std::vector<uint8_t> NumberedBlock(uint32_t lba)
{
    std::vector<uint8_t> block(2048);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(lba * 7 + i * 13 + (i >> 8) + 1);
    return block;
}

constexpr uint32_t kLayerZero = 1000;
constexpr uint32_t kJump = 599;

// A finished DVD-R DL of one track recorded by layer jump: layer 0 up to the jump address, then
// layer 1 from the jump's mirror up to `end`; and a blank one. Both drives record DVD-R DL by
// layer jump.
class LayerJumpCopy : public DiscCopyDvd
{
protected:
    static constexpr uint32_t kMirror = 2 * kLayerZero - kJump - 1;

    void Start(uint32_t end)
    {
        folder_ = testsupport::MakeUniqueTempFolder("copy_dvdrdl");
        sim::Medium recorded = sim::BlankDisc(0x15, 2 * kLayerZero, kLayerZero);
        for (uint32_t b = 0; b < end; b = b == kJump ? kMirror : b + 1)
            recorded.blocks[b] = NumberedBlock(b);
        sim::Medium::Recordable::Track track;
        track.size = end;
        track.nwa = end;
        track.closed = true;
        track.layerJump = true;
        track.lastJump = kJump;
        recorded.recordable.tracks = {track};
        recorded.recordable.discStatus = 2;
        recorded.recordable.layerJumpAddress = kJump;
        const sim::DriveConfig jumper = sim::RecorderConfig({0x15, 0x16, 0x11, 0x08}, 0x15);
        sourceDrive_ = AddDrive(jumper, recorded, "/dev/sr0", 0);
        targetDrive_ = AddDrive(jumper, sim::BlankDisc(0x15, 2 * kLayerZero, kLayerZero), "/dev/sr1", 1);
        StartEngine();
        from_ = MediumOn("/dev/sr0", 3);
        to_ = MediumOn("/dev/sr1", 1);
        job_ = JobOver(to_);
        targetDrive_->ClearHistory();
    }

    // The medium's first track as {start, length} of its extents, with its write type.
    std::pair<uint32_t, Writes> FirstTrack(uint32_t media)
    {
        uint32_t type = 0;
        QorMedia* m = LockMediaByHandle<QorMedia>(media, &type);
        std::pair<uint32_t, Writes> out;
        if (m != nullptr && !m->tracks.empty()) {
            out.first = m->tracks[0].writeType;
            for (uint32_t e = 0; e < m->tracks[0].Extents(); ++e)
                out.second.emplace_back(m->tracks[0].extentStart[e], m->tracks[0].extentLength[e]);
        }
        if (m != nullptr)
            UnlockMedia(m);
        return out;
    }

    std::vector<std::string> TargetLog(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : targetDrive_->WriteLog())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    std::shared_ptr<sim::SimulatedDrive> sourceDrive_;
    std::shared_ptr<sim::SimulatedDrive> targetDrive_;
    uint32_t job_ = 0;
    uint32_t from_ = 0;
    uint32_t to_ = 0;
};

TEST_F(LayerJumpCopy, ATwoLayerDiscRecordedByLayerJumpIsCopiedWithItsJumpAndComparesBack)
{
    // Layer 1 recorded from the mirror to its end, as much as layer 0 holds.
    constexpr uint32_t kEnd = 2 * kLayerZero;
    ASSERT_NO_FATAL_FAILURE(Start(kEnd));
    const Writes extents = {{0, kJump + 1}, {kMirror, kEnd - kMirror}};
    ASSERT_EQ(FirstTrack(from_), std::make_pair(uint32_t(WriteType::LayerJump), extents));
    ASSERT_EQ(CopyAndWait(job_, from_, DiscCopy::Mode::Copy), 0u) << where_;

    // The target was opened for layer jump recording with the source's jump address (its layer
    // break: the last block of the first extent), and written on layer 0 up to it and on layer 1
    // from its mirror.
    const std::vector<std::string> modes = TargetLog("MODESELECT 5");
    ASSERT_FALSE(modes.empty());
    EXPECT_NE(modes.front().find("wt=4"), std::string::npos) << modes.front();
    EXPECT_EQ(TargetLog("SENDSTRUCT 23"), std::vector<std::string>{"SENDSTRUCT 23 " + std::to_string(kJump)});
    Writes expected;
    for (const auto& [first, length] : extents)
        for (uint32_t at = first; at < first + length; at += 32)
            expected.emplace_back(at, std::min<uint32_t>(32, first + length - at));
    EXPECT_EQ(WritesOf(*targetDrive_), expected);
    EXPECT_EQ(TargetLog("CLOSE 1"), std::vector<std::string>{"CLOSE 1 1"});
    // Read again, the target's track lies where the source's does, and both layers of the dump
    // are the source's (the blocks between the jump and its mirror unrecorded on both).
    EXPECT_EQ(FirstTrack(to_), std::make_pair(uint32_t(WriteType::LayerJump), extents));
    ASSERT_EQ(Dump(*targetDrive_, kEnd, "target.img").size(), size_t(kEnd) * 2048);
    Dump(*sourceDrive_, kEnd, "source.img");
    EXPECT_EQ(std::system(("cmp '" + (folder_ / "target.img").string() + "' '" +
                           (folder_ / "source.img").string() + "'")
                              .c_str()),
              0);

    // A compare on the same job passes; a changed block on layer 1 fails it.
    EXPECT_EQ(CopyAndWait(job_, from_, DiscCopy::Mode::Compare), 0u) << where_;
    ASSERT_EQ(targetDrive_->medium.blocks[kMirror + 123].size(), 2048u);
    targetDrive_->medium.blocks[kMirror + 123][7] ^= 0x10;
    EXPECT_GE(CopyAndWait(job_, from_, DiscCopy::Mode::Compare), 0x20000u);
}

TEST_F(LayerJumpCopy, ASourceWhoseLayerOneEndsEarlierHasAnotherLayerTableAndIsRefused)
{
    // Layer 1 holds 400 blocks from the mirror: the source's second layer ends 200 blocks early,
    // so its layer table differs from the blank target's.
    ASSERT_NO_FATAL_FAILURE(Start(kMirror + 400));
    EXPECT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Copy, 0, 0, 0), 0x70002u);
    uint32_t operation = 0, site = 0;
    LastStatus(&operation, &site);
    EXPECT_EQ(operation, 56u);
    EXPECT_EQ(site, 21u);
    EXPECT_TRUE(WritesOf(*targetDrive_).empty());
}

} // namespace
} // namespace enginetest
