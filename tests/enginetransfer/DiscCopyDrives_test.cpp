// Disc to disc through the engine's copy: a source recorder whose disc was written through the
// engine, one or more target recorders (or image files) in a job, the copy thread's commands, and
// the targets' dumps judged by cmp, isoinfo and udfinfo.
#include "engine/RecorderFixture.h"

#include "engine/CdTextTestSupport.h"
#include "engine/Job.h"
#include "DiscCopyTestSupport.h"
#include "engine/copy/JobCopy.h"
#include "engine/MediaLookup.h"
#include "engine/optical/Optical.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace enginetest {
namespace {

struct RecognisedTrack
{
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t pregap = 0;
    uint32_t writeType = 0;
    bool operator==(const RecognisedTrack&) const = default;
};

void PrintTo(const RecognisedTrack& t, std::ostream* out)
{
    *out << "{start " << t.start << ", length " << t.length << ", pregap " << t.pregap << ", write type "
         << t.writeType << "}";
}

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

    uint32_t WaitForCopy() { return copytest::WaitForCopy(job_); }

    // A DVD-R holding the genisoimage image on /dev/sr0 (opened read-only) and a formatted DVD+RW
    // of `targetBlocks` on /dev/sr1; the handles of both and the image.
    void StartDvdRToDvdPlusRw(uint32_t targetBlocks)
    {
        folder_ = testsupport::MakeUniqueTempFolder("copy_pair");
        iso_ = ReadFileBytes(MakeGenIso(folder_));
        source_ = AddRecorder("/dev/sr0", 0, 0x11, 4000);
        targetBlocks_ = targetBlocks;
        target_ = AddDrive(sim::RecorderConfig({0x1A, 0x08}, 0x1A), FormattedDvdPlusRw(), "/dev/sr1", 1);
        StartEngine();
        from_ = OpenOn("/dev/sr0");
        ASSERT_NO_FATAL_FAILURE(Record(from_, iso_, 5));
        Forget(from_);
        from_ = OpenOn("/dev/sr0", 3);
        to_ = OpenOn("/dev/sr1");
        OpenCopyJob({to_});
    }

    sim::Medium FormattedDvdPlusRw() const
    {
        sim::Medium formatted = sim::BlankDisc(0x1A, targetBlocks_);
        formatted.recordable.formatted = targetBlocks_;
        return formatted;
    }

    // A new formatted disc in the target drive, opened afresh in a new job.
    void FreshTarget()
    {
        Engine::CloseJob(job_);
        job_ = 0;
        Forget(to_);
        target_->medium = FormattedDvdPlusRw();
        to_ = OpenOn("/dev/sr1", 1 | kOpenRefresh);
        OpenCopyJob({to_});
    }

    std::vector<uint8_t> TargetBlocks(uint32_t blocks)
    {
        const std::filesystem::path dump = folder_ / "target.img";
        EXPECT_TRUE(target_->DumpImage(dump.string(), blocks));
        return ReadFileBytes(dump);
    }

    // Copies a pressed CD in /dev/sr0 to a blank CD-R in /dev/sr1 and judges the copy: closed
    // tracks with the source's modes, ISRCs and catalogue number, every block of every track byte
    // for byte, the dump as cd-info reads it and bchunk splits it, then a compare on the same job
    // that passes until one target byte changes.
    void CopyPressedCdAndJudge(sim::Medium pressed, const std::string& name,
                               const std::vector<RecognisedTrack>& recognised)
    {
        folder_ = testsupport::MakeUniqueTempFolder(name);
        const sim::Medium reference = pressed;
        source_ = AddDrive(CdWriterConfig(), std::move(pressed), "/dev/sr0", 0);
        target_ = AddRecorder("/dev/sr1", 1, 0x09, 359849);
        StartEngine();
        from_ = OpenOn("/dev/sr0", 3);
        to_ = OpenOn("/dev/sr1");
        OpenCopyJob({to_});
        ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Copy, 0, 0, 0), 1u);
        ASSERT_EQ(WaitForCopy(), 0u);

        const auto& recorded = target_->medium.recordable;
        const size_t count = reference.cdTracks.size();
        ASSERT_EQ(recorded.tracks.size(), count);
        EXPECT_EQ(recorded.mcn, reference.mcn);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(recorded.tracks[i].closed);
            EXPECT_EQ(recorded.tracks[i].mode, reference.cdTracks[i].mode);
            EXPECT_EQ(recorded.tracks[i].isrc, reference.cdTracks[i].isrc);
        }
        // Each source track's blocks at its target track's start: the PCM of the audio tracks
        // whole, the user part of the Mode 1 sectors.
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const sim::CdTrack& from = reference.cdTracks[i];
            const uint32_t at = recorded.tracks[i].start;
            const size_t offset = from.mode == 0 ? 0 : 16;
            const size_t user = from.mode == 0 ? 2352 : 2048;
            for (uint32_t b = 0; b < from.length; ++b) {
                const std::vector<uint8_t> raw = target_->RawSector(at + b);
                ASSERT_EQ(raw.size(), 2352u);
                const uint8_t* want = reference.image.data() + size_t(from.start + b) * 2352;
                if (!std::equal(want, want + user, raw.begin() + long(offset))) {
                    ADD_FAILURE() << "block " << b;
                    break;
                }
            }
        }

        // The written disc as the engine recognises it: its table of contents, the end probes
        // that tell session at once from track at once, and the pregaps read from the Q channel.
        EXPECT_EQ(Recognised(to_), recognised);

        // The target's dump as cd-info reads it: the tracks' kinds where the table says.
        const std::filesystem::path base = folder_ / "disc";
        ASSERT_TRUE(target_->DumpCdSession(base.string()));
        info_ = Run("cd-info --no-device-info --no-cddb --cue-file '" + base.string() + ".cue'");
        // cd-info gives each start as an address counted from the lead-in's end.
        auto msf = [](uint32_t lba) { return testsupport::CueTime(lba + 150); };
        for (size_t i = 0; i < count; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "  %zu: %s  %06u %s", i + 1, msf(recorded.tracks[i].start).c_str(),
                          recorded.tracks[i].start, reference.cdTracks[i].mode == 0 ? "audio" : "data");
            EXPECT_NE(info_.find(line), std::string::npos) << line << "\n" << info_;
        }
        EXPECT_NE(info_.find("exit=0"), std::string::npos) << info_;
        // bchunk splits the dump by the cue sheet: each audio track file holds at least the source track.
        const std::string split = Run("cd '" + folder_.string() + "' && bchunk -w disc.bin disc.cue part");
        EXPECT_NE(split.find("exit=0"), std::string::npos) << split;
        for (size_t i = 0; i < count; ++i) {
            const sim::CdTrack& from = reference.cdTracks[i];
            if (from.mode != 0)
                continue;
            char file[32];
            std::snprintf(file, sizeof file, "part%02zu.wav", i + 1);
            const std::vector<uint8_t> pcm = ReadFileBytes(folder_ / file);
            ASSERT_GE(pcm.size(), 44 + size_t(from.length) * 2352) << file;
            const uint8_t* want = reference.image.data() + size_t(from.start) * 2352;
            EXPECT_TRUE(std::equal(want, want + size_t(from.length) * 2352, pcm.begin() + 44)) << file;
        }

        // The copy compares back without a difference; one changed byte on the target fails it.
        ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
        EXPECT_EQ(WaitForCopy(), 0u);
        // An audio compare forgives a few differing bytes (a drive's audio reads jitter): there
        // the whole block changes.
        std::vector<uint8_t>& changed = target_->medium.blocks[recorded.tracks[0].start + 20];
        ASSERT_FALSE(changed.empty());
        for (size_t k = 0; k < (reference.cdTracks[0].mode == 0 ? changed.size() : 1); ++k)
            changed[k] ^= 1;
        ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
        EXPECT_EQ(WaitForCopy(), QorStatus::CompareError);
    }

    // Each track of the disc of `m` (its pregaps measured), as recognised.
    static std::vector<RecognisedTrack> Recognised(uint32_t m)
    {
        std::vector<RecognisedTrack> table;
        uint32_t type = 0;
        QorMedia* media = LockMediaByHandle<QorMedia>(m, &type);
        if (media == nullptr)
            return table;
        if (auto* optical = dynamic_cast<Optical*>(media); optical != nullptr && optical->pregapsLoaded == 0)
            optical->ReadPregaps();
        for (const TrackEntry& t : media->tracks)
            table.push_back({t.Start(), t.extentLength[0], t.pregap, t.writeType});
        UnlockMedia(media);
        return table;
    }

    std::filesystem::path folder_;
    std::vector<uint8_t> iso_;
    std::string info_;
    uint32_t targetBlocks_ = 0;
    std::shared_ptr<sim::SimulatedDrive> source_;
    std::shared_ptr<sim::SimulatedDrive> target_;
    uint32_t from_ = 0;
    uint32_t to_ = 0;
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
    // The copy compares back without a difference, and a changed block on the target fails it.
    ASSERT_EQ(Engine::JobCopy(job_, from, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
    EXPECT_EQ(WaitForCopy(), 0u);
    sim::Medium& m = target->medium;
    if (!m.image.empty())
        m.image[size_t(16) * m.Stride()] ^= 1;
    else
        m.blocks[16].resize(2048), m.blocks[16][0] ^= 1;
    ASSERT_EQ(Engine::JobCopy(job_, from, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
    EXPECT_GE(WaitForCopy(), 0x20000u);
}

TEST_F(DiscCopyDrives, UdfOnADvdPlusRwCopiedToALargerOneGetsItsAnchorsAtTheNewEnd)
{
    folder_ = testsupport::MakeUniqueTempFolder("copy_dvdrw");
    const std::filesystem::path udf = folder_ / "udf.img";
    Run("mkudffs --blocksize=2048 --udfrev=1.50 --label=COPYUDF --new-file '" + udf.string() +
        "' 1000");
    const std::vector<uint8_t> image = ReadFileBytes(udf);
    ASSERT_EQ(image.size(), size_t(1000) * 2048) << "mkudffs is needed for this test";
    auto source = AddRecorder("/dev/sr0", 0, 0x1A, 1000);
    // A formatted target: the anchors are not moved on a disc whose formatting still runs.
    sim::Medium formatted = sim::BlankDisc(0x1A, 3000);
    formatted.recordable.formatted = 3000;
    auto target = AddDrive(sim::RecorderConfig({0x1A, 0x08}, 0x1A), formatted, "/dev/sr1", 1);
    StartEngine();
    uint32_t from = OpenOn("/dev/sr0");
    ASSERT_EQ(Open(from, 7, 1, 0), 0u);
    for (uint32_t at = 0; at < 1000; at += 50)
        ASSERT_EQ(Put(from, at, 50, image.data() + size_t(at) * 2048), 0u);
    ASSERT_EQ(Close(from), 0u);
    Forget(from);
    from = OpenOn("/dev/sr0", 3);
    const uint32_t to = OpenOn("/dev/sr1");
    uint32_t end = 0;
    {
        uint32_t type = 0;
        QorMedia* m = LockMediaByHandle<QorMedia>(to, &type);
        ASSERT_NE(m, nullptr);
        ASSERT_FALSE(m->tracks.empty());
        end = m->tracks[0].Start() + m->tracks[0].extentLength[0];
        UnlockMedia(m);
    }
    ASSERT_GT(end, 1000u);
    OpenCopyJob({to});
    ASSERT_EQ(Engine::JobCopy(job_, from, DiscCopy::Mode::Copy, 0, 0, 0), 1u);
    EXPECT_EQ(WaitForCopy(), 0u);
    const std::filesystem::path dump = folder_ / "dump.img";
    ASSERT_TRUE(target->DumpImage(dump.string(), end));
    const std::vector<uint8_t> bytes = ReadFileBytes(dump);
    ASSERT_EQ(bytes.size(), size_t(end) * 2048);
    for (uint32_t at : {end - 257, end - 1}) {
        SCOPED_TRACE(at);
        const uint8_t* tag = bytes.data() + size_t(at) * 2048;
        EXPECT_EQ(tag[0], 2);
        uint32_t location = 0;
        std::memcpy(&location, tag + 12, 4);
        EXPECT_EQ(location, at);
    }
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
    const std::string described = Run("udfinfo '" + dump.string() + "'");
    EXPECT_NE(described.find("COPYUDF"), std::string::npos) << described;
    EXPECT_NE(described.find("exit=0"), std::string::npos) << described;
    // Without the anchor at 256 only the moved ones remain: their tags must check out.
    std::vector<uint8_t> moved = bytes;
    std::fill_n(moved.begin() + 256 * 2048, 2048, 0);
    const std::filesystem::path only = folder_ / "moved.img";
    std::ofstream(only, std::ios::binary).write(reinterpret_cast<const char*>(moved.data()), std::streamsize(moved.size()));
    const std::string fromMoved = Run("udfinfo '" + only.string() + "'");
    EXPECT_NE(fromMoved.find("COPYUDF"), std::string::npos) << fromMoved;
}

TEST_F(DiscCopyDrives, UnreadableBlocksWithinTheLimitBecomeZerosBeyondItStopTheCopy)
{
    ASSERT_NO_FATAL_FAILURE(StartDvdRToDvdPlusRw(1000));
    const uint32_t blocks = uint32_t(iso_.size() / 2048);
    struct Case
    {
        const char* name;
        uint32_t limit;
        std::vector<uint32_t> unreadable;
        bool completes;
    } cases[] = {
        {"no limit, every block readable", 0, {}, true},
        {"two unreadable blocks, limit 64", 64, {40, 41}, true},
        {"unreadable blocks and no limit", 0, {40}, false},
        {"more unreadable blocks than the limit", 1, {40, 100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(FreshTarget());
        source_->medium.unreadable = c.unreadable;
        if (c.limit != 0) {
            ASSERT_EQ(Engine::SetJobProperty(job_, 13, 4, &c.limit), 0u);
        }
        ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Copy, 0, 0, 0), 1u);
        const uint32_t status = WaitForCopy();
        uint32_t limitAfter = 7;
        EXPECT_EQ(Engine::GetJobProperty(job_, 13, 4, &limitAfter, nullptr), 0u);
        EXPECT_EQ(limitAfter, 0u) << "the copy clears its limits";
        if (!c.completes) {
            EXPECT_GE(status, 0x20000u);
            continue;
        }
        if (c.unreadable.empty()) {
            EXPECT_EQ(status, 0u);
        } else {
            EXPECT_TRUE(status >= 0x10000u && status < 0x20000u) << std::hex << status << " a warning";
        }
        // A tolerant read gives zeros for the run (of 32 blocks here) that held the unreadable block.
        const std::vector<uint8_t> written = TargetBlocks(blocks);
        ASSERT_EQ(written.size(), iso_.size());
        for (uint32_t b = 0; b < blocks; ++b) {
            const bool lost = std::find(c.unreadable.begin(), c.unreadable.end(), b) != c.unreadable.end();
            const bool sameRun = std::any_of(c.unreadable.begin(), c.unreadable.end(),
                                             [&](uint32_t u) { return u / 32 == b / 32; });
            const auto at = written.begin() + b * 2048;
            if (lost) {
                EXPECT_TRUE(std::all_of(at, at + 2048, [](uint8_t v) { return v == 0; })) << b;
            } else if (!sameRun) {
                ASSERT_TRUE(std::equal(at, at + 2048, iso_.begin() + b * 2048)) << b;
            }
        }
    }
}

TEST_F(DiscCopyDrives, ASecondCopyWhileOneRunsIsRefusedAndAnAbortEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartDvdRToDvdPlusRw(1000));
    std::mutex gate;
    std::condition_variable opened;
    bool released = false;
    std::atomic<int> writes{0};
    target_->SetHandler(0x2A, [&](sim::SimulatedDrive&, const sim::CommandRecord&) {
        ++writes;
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return released; });
        return sim::Reply::Fail(3, 0x0C, 0x00);
    });
    ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Copy, 0, 0, 0), 1u);
    while (writes == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Compare, 0, 0, 0), 0x20001u);
    uint32_t status = 0, op = 0, site = 0;
    GetLastEngineStatus(&status, &op, &site);
    EXPECT_EQ(op, 56u);
    EXPECT_EQ(site, 20u);
    uint32_t state = 0;
    EXPECT_EQ(Engine::GetJobProperty(job_, 1, 4, &state, nullptr), 0u);
    EXPECT_EQ(state, 1u) << "the first copy runs on";
    EXPECT_EQ(Engine::AbortJob(job_, 0), 0u);
    {
        std::lock_guard lock(gate);
        released = true;
    }
    opened.notify_all();
    EXPECT_GE(WaitForCopy(), 0x20000u);
    target_->SetHandler(0x2A, nullptr);
    // The ended copy is replaced by the next one, which compares the target with the source: the
    // aborted copy wrote nothing.
    Engine::SetJobProperty(job_, 7, 0, nullptr);
    ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
    EXPECT_GE(WaitForCopy(), 0x20000u);
}

// The write commands the target drive received: first block and count.
std::vector<std::pair<uint32_t, uint32_t>> Writes(const sim::SimulatedDrive& drive)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const std::string& line : drive.WriteLog()) {
        unsigned first = 0, count = 0;
        if (std::sscanf(line.c_str(), "WRITE10 %u %u", &first, &count) == 2)
            out.emplace_back(first, count);
    }
    return out;
}

TEST_F(DiscCopyDrives, SmartCopyWritesOnlyTheExtents)
{
    ASSERT_NO_FATAL_FAILURE(StartDvdRToDvdPlusRw(1000));
    const uint32_t extents[2][4] = {{100, 50, 0, 0}, {160, 40, 0, 0}};
    ASSERT_EQ(Engine::SetJobProperty(job_, 12, sizeof extents, extents), 0u);
    target_->ClearHistory();
    ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Copy, 0, 0, 0), 1u);
    EXPECT_EQ(WaitForCopy(), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> written = Writes(*target_);
    std::sort(written.begin(), written.end());
    // This target writes single blocks: the extents stay as they are, in chunks of 32 blocks.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{100, 32}, {132, 18}, {160, 32}, {192, 8}};
    EXPECT_EQ(written, expected);
    const std::vector<uint8_t> back = TargetBlocks(200);
    for (uint32_t b : {100u, 149u, 160u, 199u})
        EXPECT_TRUE(std::equal(back.begin() + b * 2048, back.begin() + (b + 1) * 2048, iso_.begin() + b * 2048)) << b;
    // The copy consumed the list: a compare on the same job covers the whole track, and the
    // blocks outside the extents were never written.
    ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
    EXPECT_GE(WaitForCopy(), 0x20000u);
    // With the list given again the compare covers only the extents, which match.
    Engine::SetJobProperty(job_, 7, 0, nullptr);
    ASSERT_EQ(Engine::SetJobProperty(job_, 12, sizeof extents, extents), 0u);
    ASSERT_EQ(Engine::JobCopy(job_, from_, DiscCopy::Mode::Compare, 0, 0, 0), 1u);
    EXPECT_EQ(WaitForCopy(), 0u);
}

// A Mode 1 track, then two audio tracks, with a catalogue number and ISRCs. The blocks between
// tracks are the next track's pregap (index 0), as on a pressed disc: the 150-block pause after
// the data track's two run-out blocks, and the two blocks between the audio tracks, are audio.
sim::Medium PressedMixedCd()
{
    sim::CdTrack second{452, 200, 0};
    second.pregap = 150;
    second.isrc = "USSIM2600001";
    sim::CdTrack third{654, 200, 0};
    third.pregap = 2;
    third.isrc = "USSIM2600002";
    sim::Medium medium = copytest::PressedCd({sim::CdTrack{0, 300, 1}, second, third});
    medium.mcn = "0724384260927";
    return medium;
}

// A run of audio blocks that starts in a pregap reads, block for block, what the disc holds:
// silence in the pause, then the track's PCM. Blocks the reply did not fill would keep whatever
// the buffer held, so the buffer starts out filled with a pattern no block has.
TEST_F(DiscCopyDrives, AnAudioReadAcrossAPregapMatchesTheDiscBlockForBlock)
{
    sim::Medium pressed = PressedMixedCd();
    const sim::Medium reference = pressed;
    source_ = AddDrive(CdWriterConfig(), std::move(pressed), "/dev/sr0", 0);
    StartEngine();
    from_ = OpenOn("/dev/sr0", 3);
    // From inside the pause into the track, and the whole pause with the track's first blocks.
    const std::pair<uint32_t, uint32_t> runs[] = {{437, 27}, {302, 160}};
    for (const auto& [first, count] : runs) {
        SCOPED_TRACE(first);
        std::vector<uint8_t> buffer(size_t(count) * 2352, 0xA5);
        uint32_t type = 0;
        QorMedia* media = LockMediaByHandle<QorMedia>(from_, &type);
        ASSERT_NE(media, nullptr);
        uint32_t word = 0;
        const EngineStatus status = media->Read(2, first, count, buffer.data(), 0, &word, 0);
        UnlockMedia(media);
        ASSERT_EQ(status, 0u);
        for (uint32_t b = 0; b < count; ++b) {
            const uint8_t* want = reference.image.data() + size_t(first + b) * 2352;
            EXPECT_TRUE(std::equal(want, want + 2352, buffer.begin() + long(b) * 2352)) << "block " << first + b;
        }
    }
}

TEST_F(DiscCopyDrives, AMixedCdCopiedToABlankCdRKeepsItsTracksCodesAndBytes)
{
    // Written at once, as the source reads. The last track is 2 blocks shorter than the source's:
    // this disc's lead-out follows that track at once, and every audio track before it lost 2
    // blocks to its pregap, which the pregap reading takes for a disc that ends with 2 more.
    const uint32_t atOnce = WriteType::SessionAtOnce;
    ASSERT_NO_FATAL_FAILURE(CopyPressedCdAndJudge(
        PressedMixedCd(), "copy_cd", {{0, 302, 150, atOnce}, {452, 200, 150, atOnce}, {654, 198, 2, atOnce}}));
}

// Two audio tracks, then a Mode 1 track after the 225-block gap that a data track after audio
// needs: the recorder takes that gap's first 75 blocks in the audio track's form.
sim::Medium PressedAudioThenDataCd()
{
    sim::CdTrack first{0, 300, 0};
    first.isrc = "USSIM2600003";
    sim::CdTrack second{302, 200, 0};
    second.pregap = 2;
    second.isrc = "USSIM2600004";
    sim::CdTrack data{727, 300, 1};
    data.pregap = 225;
    sim::Medium medium = copytest::PressedCd({first, second, data});
    medium.mcn = "0724384260934";
    return medium;
}

// The disc's CD-TEXT goes onto the copy's lead-in: the target's READ TOC format 5 answers the
// source's packs, whose CRCs (zeros as this drive reports them) the copy has rewritten.
TEST_F(DiscCopyDrives, AnAudioAudioDataCdCopiedToABlankCdRKeepsItsTracksBytesAndCdText)
{
    CdTextStore store;
    ASSERT_NO_FATAL_FAILURE(cdtexttest::Fill(store, {{0x09, 0, 0x80, u"Copied Album"},
                                                     {0x09, 0, 0x81, u"The Performer"},
                                                     {0x09, 1, 0x80, u"First Song"},
                                                     {0x09, 2, 0x80, u"Second Song"},
                                                     {0x09, 3, 0x80, u"Data"}}));
    const std::vector<cdtexttest::Pack> packs = cdtexttest::Build(store, 3);
    ASSERT_FALSE(packs.empty());
    sim::Medium pressed = PressedAudioThenDataCd();
    pressed.cdTextPacks = packs;
    for (std::vector<uint8_t>& pack : pressed.cdTextPacks)
        pack[16] = pack[17] = 0;
    // Written at once, and read back as the source reads: the two blocks behind the data track
    // are its lead-out, not readable blocks of a longer track.
    const uint32_t atOnce = WriteType::SessionAtOnce;
    ASSERT_NO_FATAL_FAILURE(CopyPressedCdAndJudge(
        std::move(pressed), "copy_aad", {{0, 300, 150, atOnce}, {302, 200, 2, atOnce}, {727, 302, 225, atOnce}}));

    // The gap before the data track as the recorder took it: 75 audio blocks, then 150 Mode 1.
    const auto& data = target_->medium.recordable.tracks[2];
    EXPECT_EQ(data.pregap, 225u);
    for (uint32_t b = data.start - 225; b < data.start; ++b) {
        auto it = target_->medium.blocks.find(b);
        ASSERT_NE(it, target_->medium.blocks.end()) << b;
        EXPECT_EQ(it->second.size(), b < data.start - 150 ? 2352u : 2048u) << b;
    }
    EXPECT_EQ(target_->medium.recordable.leadInPacks, packs);
    uint32_t type = 0;
    QorMedia* written = LockMediaByHandle<QorMedia>(to_, &type);
    ASSERT_NE(written, nullptr);
    std::vector<uint8_t> answer(36868, 0);
    const EngineStatus status = ReadCdTextPacks(written->device, uint32_t(answer.size()), answer.data());
    UnlockMedia(written);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(answer, [&] {
        std::vector<uint8_t> expected = cdtexttest::TocAnswer(packs);
        expected.resize(36868, 0);
        return expected;
    }());
    for (const char* text : {"TITLE: Copied Album", "PERFORMER: The Performer", "TITLE: First Song",
                             "TITLE: Second Song"})
        EXPECT_NE(info_.find(text), std::string::npos) << text << "\n" << info_;
    EXPECT_LT(info_.find("CD-TEXT for Track  2:"), info_.find("TITLE: Second Song")) << info_;
}

} // namespace
} // namespace enginetest
