// The disc copy request's checks over in-memory media on the file device: each refusal with its
// status and site, before any thread exists; what it pushes to blank image targets; a compare
// copy that runs to its end and one that finds a changed block.
#include "engine/MediaTestSupport.h"

#include "engine/Job.h"
#include "engine/MediaLookup.h"
#include "DiscCopyTestSupport.h"
#include "engine/copy/JobCopy.h"
#include "engine/devices/MediaTypeMask.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace enginetest {
namespace {

class DiscCopyRequest : public MemoryMediaTest
{
protected:
    // The job goes before the media it was opened on, and the base class tears down last. A test
    // that closes its own job or media must set job to 0 or clear the list, or they would be
    // closed a second time here.
    void TearDown() override
    {
        if (job != 0)
            Engine::CloseJob(job);
        for (uint32_t m : opened)
            Engine::CloseMedia(m);
        MemoryMediaTest::TearDown();
    }

    // Opens a medium over the given store and notes the handle for TearDown. Tests keep their own
    // pointer to the store to inspect or alter its blocks while the medium is open.
    uint32_t Memory(const std::u16string& path, std::shared_ptr<sim::MemoryStore> store)
    {
        const uint32_t m = OpenMemory(path, std::move(store));
        opened.push_back(m);
        return m;
    }

    // Edits an open medium's fields under its handle lock, which is released when the callback
    // returns. It returns nothing because a fatal ASSERT can only be used in a function returning
    // void.
    static void Change(uint32_t handle, const std::function<void(QorMedia&)>& change)
    {
        uint32_t type = 0;
        QorMedia* m = LockMediaByHandle<QorMedia>(handle, &type);
        ASSERT_NE(m, nullptr);
        change(*m);
        UnlockMedia(m);
    }

    // Opens the job into the fixture's member, so an earlier job must be closed first or its
    // handle is lost. The pool property is set here so that each test's job has the same one
    // before a copy is requested.
    uint32_t Job(const std::vector<uint32_t>& targets)
    {
        EXPECT_EQ(Engine::OpenJob(uint32_t(targets.size()), targets.data(), &job), 0u);
        const uint64_t pool[2] = {0x100000, 0x10000};
        EXPECT_EQ(Engine::SetJobProperty(job, 8, sizeof pool, pool), 0u);
        return job;
    }

    uint32_t WaitForCopy() { return copytest::WaitForCopy(job); }

    // Gives the operation and site of the last recorded status and drops the status itself, which
    // the tests check from the return value. Call it right after the call under test, as a later
    // engine call may record its own.
    static std::pair<uint32_t, uint32_t> LastSite()
    {
        uint32_t status = 0, op = 0, site = 0;
        GetLastEngineStatus(&status, &op, &site);
        return {op, site};
    }

    // 0 means that no job is open.
    uint32_t job = 0;
    // Handles that TearDown closes. Tests that open media without Memory() either add them here or
    // close them themselves.
    std::vector<uint32_t> opened;
};

// Puts each block's number into its first four bytes, so a copied block can be traced to its
// source. Block 0 holds 0 and so can't be told from a zeroed block.
std::shared_ptr<sim::MemoryStore> Numbered(uint32_t blocks)
{
    auto store = std::make_shared<sim::MemoryStore>(blocks);
    for (uint32_t b = 0; b < blocks; ++b)
        std::memcpy(store->data.data() + size_t(b) * 2048, &b, 4);
    return store;
}

void AddTrack(QorMedia& m, uint32_t start, uint32_t length, uint32_t session = 1)
{
    // The new track is a copy of the last one, so the table must not be empty. Write type, data
    // mode and flags set on the last track beforehand carry over, which is why the cases set them
    // before calling this.
    TrackEntry t = m.tracks.back();
    t.extentStart[0] = start;
    t.extentLength[0] = length;
    t.recordedLength = length;
    t.session = session;
    m.tracks.push_back(t);
}

TEST_F(DiscCopyRequest, RefusalsCarryTheirStatusAndSite)
{
    // A row changes the media before the job is opened and names the status and site it expects.
    // The site tells apart refusals that share a status, such as 0x20003 at sites 5, 6 and 10.
    struct Case
    {
        const char* name;
        uint32_t mode;
        uint32_t sourceTrack;
        uint32_t targetTrack;
        std::function<void(QorMedia& source, QorMedia& target)> change;
        uint32_t status;
        uint32_t site;
    } cases[] = {
        {"source without a track table", 1, 0, 0, [](QorMedia& s, QorMedia&) { s.tracks.clear(); }, 0x20004, 3},
        {"one track to target track 0", 1, 1, 0, [](QorMedia&, QorMedia&) {}, 0x20003, 5},
        {"track 9 of a one-track disc", 1, 9, 1, [](QorMedia&, QorMedia&) {}, 0x20003, 6},
        {"compare with a target without tracks", 3, 0, 0, [](QorMedia&, QorMedia& t) { t.tracks.clear(); }, 0x20004,
         7},
        {"compare with a target recorded longer",
         3, 0, 0, [](QorMedia&, QorMedia& t) { t.tracks[0].recordedLength = 600; }, 0x70002, 8},
        {"whole-disc compare of two tracks against three",
         3, 0, 0,
         [](QorMedia& s, QorMedia& t) {
             // The source is cut to tracks at 0 and 100. The target gets the same two and a third
             // at 200, so only the number of tracks differs.
             s.tracks[0].extentLength[0] = s.tracks[0].recordedLength = 100;
             AddTrack(s, 100, 100);
             t.tracks[0].extentLength[0] = t.tracks[0].recordedLength = 100;
             AddTrack(t, 100, 100);
             AddTrack(t, 200, 100);
         },
         0x70001, 22},
        {"target without a track table", 1, 0, 0, [](QorMedia&, QorMedia& t) { t.tracks.clear(); }, 0x20004, 9},
        {"target track beyond its tracks", 1, 1, 3, [](QorMedia&, QorMedia&) {}, 0x20003, 10},
        {"target track already written",
         1, 0, 0,
         [](QorMedia&, QorMedia& t) { t.tracks[0].flags |= TrackFlag::NextWritableValid; }, 0x20003, 10},
        {"image with a media type to a BD target", 1, 0, 0,
         [](QorMedia&, QorMedia& t) { t.mediaType = MediaType::BdRe; }, 0x70004, 11},
        {"data mode the target does not offer", 1, 0, 0,
         [](QorMedia& s, QorMedia& t) {
             s.tracks[0].writeType = WriteType::IncrementalSequential;
             // With the count cut to one, only the first entry of the list is on offer, whatever
             // the medium listed before.
             t.dataModeCount = 1;
             t.dataModes[0] = DataMode::Mode2;
         },
         0x70000, 13},
        {"write type the target does not offer, two tracks", 1, 0, 0,
         [](QorMedia& s, QorMedia& t) {
             s.tracks[0].extentLength[0] = s.tracks[0].recordedLength = 100;
             // Set before AddTrack so that both tracks ask for the same write type. The target
             // still offers Mode1, so the refusal comes from the write type at site 12 and not
             // from the data mode at 13.
             s.tracks[0].writeType = WriteType::TrackAtOnce;
             AddTrack(s, 100, 100);
             t.writeTypeCount = 1;
             t.writeTypes[0] = WriteType::RandomOverwrite;
             t.dataModeCount = 1;
             t.dataModes[0] = DataMode::Mode1;
         },
         0x70000, 12},
        {"two tracks to a target that cannot close tracks", 1, 0, 0,
         [](QorMedia& s, QorMedia& t) {
             s.tracks[0].extentLength[0] = s.tracks[0].recordedLength = 100;
             AddTrack(s, 100, 100);
             // Clears only the bit for closing tracks; the target's other abilities stay as they
             // were.
             t.mediaFlags2 &= ~0x4u;
         },
         0x70001, 14},
        {"two sessions of a CD to a DVD", 1, 0, 0,
         [](QorMedia& s, QorMedia& t) {
             s.mediaType = MediaType::CdR;
             s.tracks[0].extentLength[0] = s.tracks[0].recordedLength = 100;
             // The second track opens session 2. The target is given bits 0x6, which include the
             // 0x4 that the row above clears, so the refusal is due to the sessions and not to a
             // missing ability to close tracks.
             AddTrack(s, 100, 100, 2);
             t.mediaFlags2 |= 0x6;
         },
         0x70001, 14},
        {"source larger than the target", 1, 0, 0,
         [](QorMedia&, QorMedia& t) { t.tracks[0].extentLength[0] = 300; }, 0x70002, 15},
        {"layer jump without layer tables", 1, 0, 0,
         [](QorMedia& s, QorMedia& t) {
             s.tracks[0].writeType = WriteType::LayerJump;
             s.layers.clear();
             t.layers.clear();
         },
         0x70002, 19},
        {"layer jump with other layer sizes", 1, 0, 0,
         [](QorMedia& s, QorMedia&) {
             s.tracks[0].writeType = WriteType::LayerJump;
             // One differing layer size is enough. The other layers are left alone, and site 21
             // separates this from the row where both tables are empty.
             s.layers[0].size = 123;
         },
         0x70002, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Source and target both have 512 blocks, so sizes match unless a row changes them.
        const uint32_t source = Memory(u"source.img", Numbered(512));
        const uint32_t target = Memory(u"target.img", std::make_shared<sim::MemoryStore>(512));
        // The target is locked inside the source's callback because a row may edit both. Both
        // locks are released before the job is opened.
        Change(source, [&](QorMedia& s) {
            uint32_t type = 0;
            QorMedia* t = LockMediaByHandle<QorMedia>(target, &type);
            ASSERT_NE(t, nullptr);
            c.change(s, *t);
            UnlockMedia(t);
        });
        Job({target});
        EXPECT_EQ(Engine::JobCopy(job, source, c.mode, 0, c.sourceTrack, c.targetTrack), c.status);
        EXPECT_EQ(LastSite(), std::make_pair(56u, c.site));
        // The refusal must come from JobCopy itself: the job's state stays 0, so there is no copy
        // to wait for.
        uint32_t state = 0;
        EXPECT_EQ(Engine::GetJobProperty(job, 1, 4, &state, nullptr), 0u);
        EXPECT_EQ(state, 0u) << "no copy started";
        // Each row starts anew: job first, then its media, then the stored files, since the next
        // row opens the same two paths. Resetting the handle and the list keeps TearDown from
        // closing them again.
        Engine::CloseJob(job);
        job = 0;
        for (uint32_t m : opened)
            Engine::CloseMedia(m);
        opened.clear();
        sim::ClearMemoryMedia();
    }
}

TEST_F(DiscCopyRequest, ExtentsThatDescendOrPassTheBlockRangeAreRefused)
{
    const uint32_t source = Memory(u"source.img", Numbered(512));
    const uint32_t target = Memory(u"target.img", std::make_shared<sim::MemoryStore>(512));
    Job({target});
    // An extent is passed as four 32-bit words, start and length first. Here the second extent
    // starts at 100, below the first at 200.
    const uint32_t descending[2][4] = {{200, 10, 0, 0}, {100, 10, 0, 0}};
    const uint32_t wrapping[1][4] = {{0xFFFFFFF0u, 0x20, 0, 0}};
    // The arrays differ in size, 32 and 16 bytes, so each travels as a pointer with its byte
    // count. The job is kept between the rounds, and setting the property again replaces the
    // extents.
    for (const auto& [data, bytes] : {std::pair<const void*, uint32_t>{descending, sizeof descending},
                                      std::pair<const void*, uint32_t>{wrapping, sizeof wrapping}}) {
        ASSERT_EQ(Engine::SetJobProperty(job, 12, bytes, data), 0u);
        EXPECT_EQ(Engine::JobCopy(job, source, 1, 0, 0, 0), 0x20003u);
        EXPECT_EQ(LastSite(), std::make_pair(56u, 23u));
    }
    const uint32_t ascending[2][4] = {{100, 10, 0, 0}, {200, 10, 0, 0}};
    ASSERT_EQ(Engine::SetJobProperty(job, 12, sizeof ascending, ascending), 0u);
    // The same job accepts a proper list after two refusals, and 1 means the copy has started. The
    // wait that follows lets it finish before TearDown closes the job; its result is not checked.
    EXPECT_EQ(Engine::JobCopy(job, source, 3, 0, 0, 0), 1u);
    WaitForCopy();
}

// An image file of 2048-byte sectors kept in memory: one track, the write path's calls accepted
// and recorded, writes counted in blocks as the engine's write calls count them.
class SectorImageMedium : public sim::MemoryMedium
{
public:
    using MemoryMedium::MemoryMedium;
    uint32_t ImageKind() const override { return 3; }
    EngineStatus SetTrackPropertyEx(uint32_t, uint32_t, uint32_t, const void*, uint32_t, uint64_t) override
    {
        return QorStatus::Success;
    }
    // Notes the open here and does not hand it to the base class, so it leaves no entry in the
    // store's list of calls. The flags are the low half of the third word.
    EngineStatus OpenWrite(const uint64_t* words) override
    {
        ++opens;
        openFlags = uint32_t(words[2]);
        return QorStatus::Success;
    }
    EngineStatus CloseSection(const uint64_t*) override { return QorStatus::Success; }
    EngineStatus Write(const uint64_t* words) override
    {
        writeFlags = uint32_t(words[0]);
        uint64_t bytes[7];
        std::copy(words, words + 7, bytes);
        // The base class takes the length in bytes, so a write of 16 blocks is passed on as 32768.
        // The caller's words are const, hence the local copy of the first seven.
        bytes[2] = words[2] * 2048;
        return MemoryMedium::Write(bytes);
    }
    // The counters are static because the factory creates the medium and the tests never hold a
    // pointer to it, and atomic because the copy runs on another thread. They are shared by all
    // instances and outlast a test, so a test that counts opens sets the counter to 0 first.
    static inline std::atomic<int> opens{0};
    static inline std::atomic<uint32_t> openFlags{0};
    // Holds the flags of the latest write only; earlier writes are overwritten.
    static inline std::atomic<uint32_t> writeFlags{0};
};

// Maps a path to its store and a flag: true opens it as a SectorImageMedium, false as a plain
// memory medium. It is static because the factory is a plain function pointer and can't carry any
// state.
std::map<std::u16string, std::pair<std::shared_ptr<sim::MemoryStore>, bool>>& ImageRegistry()
{
    static std::map<std::u16string, std::pair<std::shared_ptr<sim::MemoryStore>, bool>> registry;
    return registry;
}

QorMedia* MakeImageOrMemory(QorDevice* device, uint32_t mode, const char16_t* path, uint32_t* outHandle)
{
    auto it = ImageRegistry().find(path);
    // A path that is not registered gives no medium, so a test must fill the registry before it
    // opens anything.
    if (it == ImageRegistry().end())
        return nullptr;
    // The storage is sized for the exact class that is built in it, so each branch allocates for
    // its own type.
    if (it->second.second)
        return new (AllocateHandle(sizeof(SectorImageMedium))) SectorImageMedium(outHandle, device, mode, it->second.first);
    return new (AllocateHandle(sizeof(sim::MemoryMedium))) sim::MemoryMedium(outHandle, device, mode, it->second.first);
}

TEST_F(DiscCopyRequest, ThreeTracksOntoASingleTrackImageBecomeOneTrackWithZerosInTheGaps)
{
    auto original = Numbered(400);
    auto written = std::make_shared<sim::MemoryStore>(400);
    // Assigning the whole map drops whatever an earlier test or round registered.
    ImageRegistry() = {{u"source.img", {original, false}}, {u"target.img", {written, true}}};
    SetFileMediaFactory(&MakeImageOrMemory);
    uint32_t source = 0, target = 0;
    ASSERT_EQ(Engine::OpenMedia(fileDevice, 1, u"source.img", &source), 0u);
    opened.push_back(source);
    ASSERT_EQ(Engine::OpenMedia(fileDevice, 1, u"target.img", &target), 0u);
    opened.push_back(target);
    // The tracks cover 0 to 99, 150 to 249 and 300 to 399. The gaps are 100 to 149 and 250 to 299,
    // and the whole span is the target's 400 blocks.
    Change(source, [](QorMedia& s) {
        s.tracks[0].extentLength[0] = s.tracks[0].recordedLength = 100;
        AddTrack(s, 150, 100);
        AddTrack(s, 300, 100);
    });
    Job({target});
    SectorImageMedium::opens = 0;
    ASSERT_EQ(Engine::JobCopy(job, source, 1, 0, 0, 0), 1u);
    EXPECT_EQ(WaitForCopy(), 0u);
    EXPECT_EQ(SectorImageMedium::opens, 1) << "one track";
    for (uint32_t b = 0; b < 400; ++b) {
        // A start value that no block of the source holds.
        uint32_t value = 0xFFFFFFFF;
        std::memcpy(&value, written->data.data() + size_t(b) * 2048, 4);
        // The source store has numbers in its gap blocks too, for instance 120 in block 120. A
        // zero in the target therefore shows that the gap was filled and not read through from the
        // source.
        const bool gap = (b >= 100 && b < 150) || (b >= 250 && b < 300);
        ASSERT_EQ(value, gap ? 0u : b) << b;
    }
    // The source's table is left as it was: the view only stood in front of it.
    Change(source, [](QorMedia& s) { EXPECT_EQ(s.TrackCount(), 3u); });
    // The registry outlives the test and would otherwise keep both stores alive.
    ImageRegistry().clear();
}

TEST_F(DiscCopyRequest, CopyModesChooseTheOpenCloseAndWriteFlags)
{
    // Mode 1 sets no test flags. Mode 2 is expected to set 0x4 when opening and to end with
    // CloseWrite(8), while mode 6 leaves the open alone and puts 0x4 on the writes.
    struct Case
    {
        uint32_t mode;
        uint32_t openTestBit;
        uint32_t writeFlags;
        const char* lastClose;
    } cases[] = {{1, 0, 0, "CloseWrite(0)"}, {2, 0x4, 0, "CloseWrite(8)"}, {6, 0, 0x4, "CloseWrite(0)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto written = std::make_shared<sim::MemoryStore>(200);
        ImageRegistry() = {{u"source.img", {Numbered(200), false}}, {u"target.img", {written, true}}};
        SetFileMediaFactory(&MakeImageOrMemory);
        uint32_t from = 0, to = 0;
        ASSERT_EQ(Engine::OpenMedia(fileDevice, 1, u"source.img", &from), 0u);
        ASSERT_EQ(Engine::OpenMedia(fileDevice, 1, u"target.img", &to), 0u);
        Job({to});
        ASSERT_EQ(Engine::JobCopy(job, from, c.mode, 0, 0, 0), 1u);
        EXPECT_EQ(WaitForCopy(), 0u);
        // Only bit 0x4 of the open flags is compared, so other bits may vary. The write flags must
        // match in full.
        EXPECT_EQ(SectorImageMedium::openFlags & 0x4, c.openTestBit);
        EXPECT_EQ(SectorImageMedium::writeFlags, c.writeFlags);
        // Read after the wait, when the copy has ended. SectorImageMedium keeps OpenWrite and
        // CloseSection out of this list, so the last entry can be the CloseWrite even if a section
        // is closed after it.
        const std::vector<std::string> calls = written->Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.lastClose);
        Engine::CloseJob(job);
        // These handles were never put on the fixture's list, so they are closed here and only the
        // job needs resetting for TearDown.
        job = 0;
        Engine::CloseMedia(from);
        Engine::CloseMedia(to);
    }
    ImageRegistry().clear();
}

TEST_F(DiscCopyRequest, TargetsThatStartElsewhereStopTheCopyBeforeAnythingIsWritten)
{
    // One row has a single target that starts elsewhere than the two-track source, the other has
    // two targets that disagree with each other. Each has its own status and site.
    struct Case
    {
        const char* name;
        bool twoTracks;
        bool twoTargets;
        uint32_t status;
        uint32_t site;
    } cases[] = {{"two tracks onto a target starting at 16", true, false, 0x70006, 31},
                 {"one track onto targets starting at 0 and 16", false, true, 0x70005, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_shared<sim::MemoryStore>(400);
        auto second = std::make_shared<sim::MemoryStore>(400);
        const uint32_t source = Memory(u"source.img", Numbered(200));
        const uint32_t a = Memory(u"a.img", first);
        const uint32_t b = Memory(u"b.img", second);
        if (c.twoTracks) {
            Change(source, [](QorMedia& s) {
                s.tracks[0].extentLength[0] = s.tracks[0].recordedLength = 100;
                AddTrack(s, 100, 100);
            });
        }
        // The last target's first track starts at block 16; both can close tracks.
        for (uint32_t t : {a, b})
            Change(t, [](QorMedia& m) { m.mediaFlags2 |= 0x6; });
        // Moving the start to 16 and cutting the length to 384 keeps the end at block 400. The 200
        // source blocks still fit, so only the start can be the reason to stop.
        Change(c.twoTargets ? b : a, [](QorMedia& m) {
            m.tracks[0].extentStart[0] = 16;
            m.tracks[0].extentLength[0] = 384;
        });
        if (c.twoTargets)
            Job({a, b});
        else
            Job({a});
        // Unlike the refusals above, the request is accepted with 1. The mismatch is found once
        // the copy runs, so its status comes from the wait.
        ASSERT_EQ(Engine::JobCopy(job, source, 1, 0, 0, 0), 1u);
        EXPECT_EQ(WaitForCopy(), c.status);
        EXPECT_EQ(LastSite(), std::make_pair(56u, c.site));
        // In the row with one target the second medium isn't part of the job, so its check holds
        // trivially. With two targets it shows that neither was written.
        EXPECT_TRUE(first->Writes().empty());
        EXPECT_TRUE(second->Writes().empty());
        Engine::CloseJob(job);
        job = 0;
        for (uint32_t m : opened)
            Engine::CloseMedia(m);
        opened.clear();
        sim::ClearMemoryMedia();
    }
}

TEST_F(DiscCopyRequest, ADiscWithAVirtualPartitionIsNotFlattenedAndNotCopiedToWriteOnceMedia)
{
    // Three tracks; the last one, from block 300, holds a UDF file system mkudffs made for a CD-R
    // track starting there.
    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("copy_vp3");
    const std::filesystem::path image = folder / "vp.img";
    ASSERT_EQ(std::system(("mkudffs --blocksize=2048 --media-type=cdr --startblock=300 '" + image.string() +
                           "' 900 > /dev/null 2>&1")
                              .c_str()),
              0)
        << "mkudffs is needed for this test";
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> udf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    const uint32_t udfBlocks = uint32_t(udf.size() / 2048);
    auto store = std::make_shared<sim::MemoryStore>(300 + udfBlocks);
    // The file system goes in at byte 300 * 2048 = 614400, matching the start block given to
    // mkudffs. The store was sized in whole blocks, so the image's length must be a multiple of
    // 2048 for this to stay within it.
    std::copy(udf.begin(), udf.end(), store->data.begin() + 300 * 2048);
    // With 0x4 the first target can close tracks, so the request gets as far as the partition
    // check at site 16. The second can't, and is refused at 14. A source with gaps but no virtual
    // partition is joined into one track and copied to such a target, so this refusal shows that
    // the joining was not done here.
    struct Case
    {
        const char* name;
        uint32_t targetFlags;
        uint32_t targetFlags2;
        uint32_t status;
        uint32_t site;
    } cases[] = {{"write-once target that closes tracks", 0x20, 0x4, 0x70003, 16},
                 {"rewritable target: three tracks, which it cannot close", 0, 0, 0x70001, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = std::make_shared<sim::MemoryStore>(2000);
        ImageRegistry() = {{u"source.img", {store, false}}, {u"target.img", {target, true}}};
        SetFileMediaFactory(&MakeImageOrMemory);
        uint32_t from = 0, to = 0;
        ASSERT_EQ(Engine::OpenMedia(fileDevice, 1, u"source.img", &from), 0u);
        ASSERT_EQ(Engine::OpenMedia(fileDevice, 1, u"target.img", &to), 0u);
        Change(from, [&](QorMedia& s) {
            s.tracks[0].extentLength[0] = s.tracks[0].recordedLength = 100;
            AddTrack(s, 150, 100);
            AddTrack(s, 300, udfBlocks);
        });
        Change(to, [&](QorMedia& t) {
            t.mediaFlags |= c.targetFlags;
            t.mediaFlags2 |= c.targetFlags2;
        });
        Job({to});
        EXPECT_EQ(Engine::JobCopy(job, from, 1, 0, 0, 0), c.status);
        EXPECT_EQ(LastSite(), std::make_pair(56u, c.site));
        Engine::CloseJob(job);
        job = 0;
        Engine::CloseMedia(from);
        Engine::CloseMedia(to);
    }
    ImageRegistry().clear();
}

TEST_F(DiscCopyRequest, NoJobAndNoSource)
{
    const uint32_t target = Memory(u"target.img", std::make_shared<sim::MemoryStore>(64));
    // The job handle is bad while the source is a valid medium, and the second call turns that
    // round. Both give 0x20009, so only sites 1 and 2 tell which handle was refused.
    EXPECT_EQ(Engine::JobCopy(0x7777, target, 1, 0, 0, 0), 0x20009u);
    EXPECT_EQ(LastSite(), std::make_pair(56u, 1u));
    Job({target});
    EXPECT_EQ(Engine::JobCopy(job, 0x7777, 1, 0, 0, 0), 0x20009u);
    EXPECT_EQ(LastSite(), std::make_pair(56u, 2u));
}

TEST_F(DiscCopyRequest, VirtualPartitionToAWriteOnceTargetIsRefused)
{
    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("copy_vp");
    const std::filesystem::path image = folder / "vp.img";
    ASSERT_EQ(std::system(("mkudffs --blocksize=2048 --media-type=cdr '" + image.string() + "' 600 > /dev/null 2>&1")
                              .c_str()),
              0)
        << "mkudffs is needed for this test";
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    auto store = std::make_shared<sim::MemoryStore>(uint32_t(bytes.size() / 2048));
    // Replaces the store's contents with the image, so the vector's length has to match the block
    // count given to the constructor.
    store->data = bytes;
    const uint32_t source = Memory(u"vp.img", store);
    const uint32_t target = Memory(u"target.img", std::make_shared<sim::MemoryStore>(2048));
    // Bit 0x20 marks the target as write-once. The source is a single track here, so the partition
    // check at site 16 is reached without any question of closing tracks.
    Change(target, [](QorMedia& t) { t.mediaFlags |= 0x20; });
    Job({target});
    EXPECT_EQ(Engine::JobCopy(job, source, 1, 0, 0, 0), 0x70003u);
    EXPECT_EQ(LastSite(), std::make_pair(56u, 16u));
}

TEST_F(DiscCopyRequest, CompareRunsToItsEndAndFindsAChangedBlock)
{
    auto original = Numbered(400);
    auto copy = std::make_shared<sim::MemoryStore>(400);
    // A copy of the bytes, not a shared store, so that the target can be altered later without
    // touching the source.
    copy->data = original->data;
    const uint32_t source = Memory(u"source.img", original);
    const uint32_t target = Memory(u"target.img", copy);
    Job({target});
    // Both modes run on the same job, one after the other. The wait has to end before the next
    // request and before the count of finished blocks is read.
    for (uint32_t mode : {3u, 4u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Engine::JobCopy(job, source, mode, 0, 0, 0), 1u);
        EXPECT_EQ(WaitForCopy(), 0u);
        uint32_t done = 0;
        EXPECT_EQ(Engine::GetJobProperty(job, 9, 4, &done, nullptr), 0u);
        EXPECT_EQ(done, 400u) << "every block compared";
    }
    // Flips one bit at byte 100 of block 333. The block number in the first four bytes stays
    // right, so the change is found only if the rest of the block is compared too.
    copy->data[size_t(333) * 2048 + 100] ^= 1;
    ASSERT_EQ(Engine::JobCopy(job, source, 3, 0, 0, 0), 1u);
    // Any status from 0x20000 up counts as a failure; the exact code is left open.
    EXPECT_GE(WaitForCopy(), 0x20000u);
}

TEST_F(DiscCopyRequest, ADataTrackBeforeAudioIsComparedWithoutItsLastTwoBlocks)
{
    auto original = Numbered(400);
    auto copy = std::make_shared<sim::MemoryStore>(400);
    copy->data = original->data;
    // Block 199 is one of the two run-out blocks of the data track that the audio track follows.
    copy->data[size_t(199) * 2048 + 7] ^= 0x40;
    const uint32_t source = Memory(u"source.img", original);
    const uint32_t target = Memory(u"target.img", copy);
    // Source and target get the same table: data in 0 to 199 and audio in 200 to 399. AddTrack
    // copies the data track, so the second entry has to be switched to audio afterwards.
    for (uint32_t m : {source, target})
        Change(m, [](QorMedia& q) {
            q.tracks[0].extentLength[0] = q.tracks[0].recordedLength = 200;
            AddTrack(q, 200, 200);
            QorMedia::SetTrackDataMode(q.tracks[1], DataMode::Audio);
            q.tracks[1].sectorSize = 2048; // the memory medium keeps every block at 2048 bytes
        });
    Job({target});
    for (uint32_t mode : {3u, 4u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Engine::JobCopy(job, source, mode, 0, 0, 0), 1u);
        EXPECT_EQ(WaitForCopy(), 0u);
        uint32_t done = 0;
        EXPECT_EQ(Engine::GetJobProperty(job, 9, 4, &done, nullptr), 0u);
        // 198 data blocks, and the audio track compared (3) or counted as done unread (4).
        EXPECT_EQ(done, 398u);
    }
    // Block 150 lies within the 198 blocks that are compared. Block 199 is still altered from
    // before, and the rounds above have shown that it alone doesn't cause a failure.
    copy->data[size_t(150) * 2048 + 7] ^= 0x40;
    ASSERT_EQ(Engine::JobCopy(job, source, 4, 0, 0, 0), 1u);
    EXPECT_GE(WaitForCopy(), 0x20000u) << "a change inside the data track is found";
}

TEST_F(DiscCopyRequest, ABlankImageTargetTakesTheSourcesCapacity)
{
    const uint32_t source = Memory(u"source.img", Numbered(300));
    auto store = std::make_shared<sim::MemoryStore>(300);
    const uint32_t target = Memory(u"target.img", store);
    // Both the track and the medium are marked blank, so that the target counts as an empty image.
    // Its media type is set to 0 and so is the source's below, which keeps a difference in type
    // from deciding the request.
    Change(target, [](QorMedia& t) {
        t.tracks[0].flags |= TrackFlag::Blank;
        t.mediaFlags |= MediaFlag::Blank;
        t.mediaType = 0;
    });
    Change(source, [](QorMedia& s) { s.mediaType = 0; });
    Job({target});
    EXPECT_EQ(Engine::JobCopy(job, source, 1, 0, 0, 0), 1u);
    // The wait is there so that the copy has ended before the list of calls is read. Its result is
    // ignored, as this test looks only at which properties were set on the target.
    WaitForCopy();
    const std::vector<std::string> calls = store->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetMediaProperty(5)"), calls.end()) << "the layer count";
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetMediaProperty(19)"), calls.end()) << "the capacity";
}

} // namespace
} // namespace enginetest
