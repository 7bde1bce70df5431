/*
 * Drives a DeviceTarget against a scripted device layer, so that media, streams and failures are
 * whatever a test sets. A test adds devices by number to ScriptedDevices, builds the target from
 * records with those numbers, then changes the shared ScriptedMedia or RecorderStream and asks the
 * same target again. Calls that reach a recorder leave their arguments in its RecorderStream,
 * where the test reads them back. Refusals are compared by exception number through NumberOf. The
 * last test puts a target under the volume reporter and checks the records its callback receives.
 */
#include "Planners/DeviceTarget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "api/VolumeTickle.h"
#include "core/TovinException.h"
#include "filesystem/FakeStreamObjects.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/null_rt_stream.h"

namespace {

using StreamFS::TrackList;
using StreamFS::TrackRecord;

// A medium record whose every field a test sets.
class ScriptedMedia : public TargetMediaInfo
{
public:
    bool IsBlank() const override { return blank; }
    bool IsWritable() const override { return writable; }
    bool IsOverwrite() const override { return overwrite; }
    bool HasStatusBit7() const override { return statusBit7; }
    uint64_t GetRecordedBytes() const override { return recorded; }
    uint64_t GetFreeBytes() const override { return free; }
    // The count comes from the list of starts, so the two cannot disagree.
    uint32_t GetLayerCount() const override { return static_cast<uint32_t>(layerStarts.size()); }
    bool IsImageFile() const override { return imageFile; }
    uint32_t GetMediaProperty29() const override { return property29; }
    uint64_t GetMediaKindBits() const override { return kindBits; }
    void CopyTracks(TrackList& out) const override { out = tracks; }
    uint32_t GetLayerStart(uint32_t layer) override
    {
        // Layers count from 1, so layer 2 reads index 1. Testing for 1 first keeps layer 0 from
        // wrapping round to a huge index.
        return layer >= 1 && layer <= layerStarts.size() ? layerStarts[layer - 1] : kNoLayerStart;
    }

    bool blank = false, writable = true, overwrite = false, statusBit7 = false, imageFile = false;
    // The free space is far above the 32768 bytes that construction asks of a medium with status
    // bit 7, so a default medium is accepted.
    uint64_t recorded = 0, free = 1 << 30;
    uint32_t property29 = 0;
    // A kind the target knows (media type 6) and not the one that makes PositionAtStart seek.
    uint64_t kindBits = 0x2;
    std::vector<uint32_t> layerStarts{0};
    TrackList tracks;
};

// Holds the calls made for one recorder and the results to answer with. ScriptedDevices fills the
// lists; the stream itself does nothing beyond its null base.
class RecorderStream : public null_rt_stream
{
public:
    explicit RecorderStream(uint32_t device) : device(device) {}
    uint32_t device;
    std::vector<uint32_t> joined;
    std::vector<uint32_t> closes;
    std::vector<std::pair<uint32_t, uint64_t>> seeks;
    int32_t closeResult = 0;
    int32_t seekResult = 0;
};

// The device layer as the target sees it: one medium per device number, one recorder stream each.
class ScriptedDevices : public RecorderDevices
{
public:
    std::shared_ptr<TargetMediaInfo> GetMediaInfo(const QS_StorageDevice& record) override
    {
        // Failed lookups count too, so a count of 0 means that the target did not ask at all.
        ++mediaLookups;
        // The map is searched on each call, so a medium added after the target was built is found
        // by the next query.
        auto it = media.find(record.handle);
        return it == media.end() ? nullptr : it->second;
    }
    bool WaitForMediaState(const QS_StorageDevice&) override { return settled; }
    CountedPtr<rt_stream> GetStream(const QS_StorageDevice& record) override
    {
        auto it = streams.find(record.handle);
        // An unknown device gives a null pointer. A known one gives a reference to the one stream
        // the test also sees through Stream().
        return it == streams.end() ? CountedPtr<rt_stream>() : owned.at(it->first);
    }
    bool IsRecorderStream(rt_stream& stream) override { return dynamic_cast<RecorderStream*>(&stream) != nullptr; }
    int32_t JoinStreams(rt_stream& primary, const std::vector<CountedPtr<rt_stream>>& all) override
    {
        // The cast to a reference throws std::bad_cast for a stream of another class, so a wrong
        // primary cannot pass unnoticed.
        auto& recorder = dynamic_cast<RecorderStream&>(primary);
        // Device numbers are appended in the order given, and to the primary only. A second join
        // would append them again, which is how a test can tell that there was just one.
        for (const auto& s : all)
            recorder.joined.push_back(dynamic_cast<RecorderStream&>(*s).device);
        return 0;
    }
    int32_t CloseTrackOrSession(rt_stream& stream, uint32_t flag) override
    {
        auto& recorder = dynamic_cast<RecorderStream&>(stream);
        recorder.closes.push_back(flag);
        return recorder.closeResult;
    }
    int32_t Seek(rt_stream& stream, uint32_t mode, uint64_t position) override
    {
        auto& recorder = dynamic_cast<RecorderStream&>(stream);
        recorder.seeks.emplace_back(mode, position);
        return recorder.seekResult;
    }
    int32_t ReadJobProperty(rt_stream&, uint32_t property, uint32_t size, void* buffer, uint32_t* length) override
    {
        // Property 2 reads job2; every other number reads job9.
        const std::vector<uint32_t>& values = property == 2 ? job2 : job9;
        if (jobFails)
            return -1;
        // The answer is cut to the caller's room. Three values give 12 bytes, and an empty list
        // gives success with a length of 0, which stands for a job that has not started.
        const uint32_t bytes = std::min<uint32_t>(size, uint32_t(values.size() * 4));
        std::memcpy(buffer, values.data(), bytes);
        *length = bytes;
        return 0;
    }

    // Adds a device; its stream is shared with the test.
    std::shared_ptr<ScriptedMedia> Add(uint32_t device)
    {
        auto m = std::make_shared<ScriptedMedia>();
        media[device] = m;
        auto* s = new RecorderStream(device);
        streams[device] = s;
        // This reference keeps the stream alive; the raw pointer in the other map is valid only as
        // long as it is held here.
        owned[device] = CountedPtr<rt_stream>(s);
        return m;
    }
    // Throws std::out_of_range for a device that was not added.
    RecorderStream& Stream(uint32_t device) { return *streams.at(device); }

    std::map<uint32_t, std::shared_ptr<ScriptedMedia>> media;
    std::map<uint32_t, RecorderStream*> streams;
    std::map<uint32_t, CountedPtr<rt_stream>> owned;
    bool settled = true;
    bool jobFails = false;
    std::vector<uint32_t> job2, job9;
    int mediaLookups = 0;
};

// Kind 0 is a recorder and kind 1 an image-file device, the values GetTargetKind gives back. The
// braces zero the remaining fields.
QS_StorageDevice Record(uint32_t device, uint32_t kind = 0)
{
    QS_StorageDevice record{};
    record.handle = device;
    record.kind = kind;
    return record;
}

// A track of one fragment that covers it whole, so Track(100, 50) ends at 150.
TrackRecord Track(uint32_t start, uint32_t length)
{
    TrackRecord track;
    track.start = start;
    track.size = length;
    track.fragmentStarts = {start};
    track.fragmentLengths = {length};
    return track;
}

// Runs the call and turns its outcome into a number: 0 when it returns, the exception's number
// when it throws a TovinException. The detail is written only in the second case, so after a 0 it
// still holds the text of an earlier call. Exceptions of other types pass through and fail the
// test.
int32_t NumberOf(const std::function<void()>& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const TovinException& e) {
        if (detail != nullptr)
            *detail = e.GetDetail();
        return e.GetNumber();
    }
    return 0;
}

TEST(DeviceTarget, MediaTypeFollowsTheEngineMediaKind)
{
    const std::pair<uint64_t, uint32_t> table[] = {
        {0x1, 6},       {0x2, 6},        {0x4, 7},        {0x40, 13},      {0x80, 3},        {0x100, 1},
        {0x200, 4},     {0x400, 2},      {0x800, 5},      {0x1000, 10},    {0x2000, 11},     {0x4000, 15},
        {0x8000, 14},   {0x10000, 17},   {0x20000, 18},   {0x40000, 19},   {0x80000, 16},    {0x80000000, 20},
        {0x100000000, 21}, {0x200000000, 22}, {0x400000000, 23},
    };
    auto devices = std::make_shared<ScriptedDevices>();
    auto media = devices->Add(5);
    DeviceTarget target(Record(5), devices);
    // One target serves the whole table, so the type must be worked out from the medium on each
    // call and not kept from the first.
    for (const auto& [bits, code] : table) {
        media->kindBits = bits;
        EXPECT_EQ(target.GetMediaType(), code) << std::hex << bits;
    }
    // DDCD (0x8, 0x10), two bits at once and no bit on a recorder are no media type at all.
    for (uint64_t bad : {uint64_t{0x8}, uint64_t{0x10}, uint64_t{0x6}, uint64_t{0}}) {
        media->kindBits = bad;
        std::string detail;
        EXPECT_EQ(NumberOf([&] { target.GetMediaType(); }, &detail), -69000) << std::hex << bad;
        EXPECT_EQ(detail, "Invalid Media type!");
    }
    // An image-file pseudo device with no medium kind is a DVD-R.
    media->imageFile = true;
    // The same zero was refused in the loop above while imageFile was false, so the flag alone
    // makes the difference.
    media->kindBits = 0;
    EXPECT_EQ(target.GetMediaType(), 3u);
}

TEST(DeviceTarget, CapacityWalksTracksUntilOneEndsNoFurther)
{
    // In the third case the ends are 100, 150 and 1000, and the last one counts. In the fourth the
    // first track ends at 5000 and the second at 200, so the walk stops there and the third
    // track's end at 10000 is not looked at.
    const struct
    {
        const char* what;
        TrackList tracks;
        uint32_t capacity;
    } cases[] = {
        {"empty list", {}, 0},
        {"one track", {Track(0, 1000)}, 1000},
        {"growing ends", {Track(0, 100), Track(100, 50), Track(150, 850)}, 1000},
        {"second ends before first", {Track(0, 5000), Track(100, 100), Track(9000, 1000)}, 5000},
    };
    auto devices = std::make_shared<ScriptedDevices>();
    auto media = devices->Add(1);
    DeviceTarget target(Record(1), devices);
    for (const auto& c : cases) {
        media->tracks = c.tracks;
        EXPECT_EQ(target.GetTargetCapacity(), c.capacity) << c.what;
        // The list is compared after each change of the medium, so an old copy kept by the target
        // would fail here.
        EXPECT_EQ(*target.GetTrackList(), media->tracks) << c.what;
    }
    // A fragmented track ends at its last fragment.
    TrackRecord fragmented = Track(0, 10);
    // The last fragment ends at 500 + 20 = 520. The track's own start and size would give 10, and
    // the sum of the fragment lengths 30.
    fragmented.fragmentStarts.push_back(500);
    fragmented.fragmentLengths.push_back(20);
    media->tracks = {fragmented};
    EXPECT_EQ(target.GetTargetCapacity(), 520u);
}

TEST(DeviceTarget, LayerStartOnlyForLayersThatExist)
{
    auto devices = std::make_shared<ScriptedDevices>();
    auto media = devices->Add(1);
    media->layerStarts = {0, 2084960};
    DeviceTarget target(Record(1), devices);
    EXPECT_EQ(target.GetLayerCount(), 2u);
    EXPECT_EQ(target.GetLayerStart(1), 0u);
    EXPECT_EQ(target.GetLayerStart(2), 2084960u);
    EXPECT_EQ(target.GetLayerStart(3), kNoLayerStart);
    EXPECT_EQ(target.GetLayerStart(0), kNoLayerStart);
    // With no layers recorded even layer 1 has no start.
    media->layerStarts.clear();
    EXPECT_EQ(target.GetLayerStart(1), kNoLayerStart);
}

TEST(DeviceTarget, StateQueriesReadTheCurrentMediumRecord)
{
    auto devices = std::make_shared<ScriptedDevices>();
    auto media = devices->Add(1);
    DeviceTarget target(Record(1), devices);
    const struct
    {
        bool writable, overwrite, blank;
        uint32_t property29;
        bool readyToWrite;
    } rows[] = {
        {true, false, true, 0, true},
        {true, true, false, 7, false},
        {false, false, false, 0, false},
        {false, true, true, 1, false},
    };
    // Only the first row is ready: writable, blank, not overwritable and with property 29 at zero.
    // The fourth is blank too but not writable. Any non-zero property counts as having it, as the
    // 7 and the 1 show.
    for (const auto& r : rows) {
        media->writable = r.writable;
        media->overwrite = r.overwrite;
        media->blank = r.blank;
        media->property29 = r.property29;
        EXPECT_EQ(target.IsWritable(), r.writable);
        EXPECT_EQ(target.IsOverwriteMedia(), r.overwrite);
        EXPECT_EQ(target.IsBlank(), r.blank);
        EXPECT_EQ(target.HasMediaProperty29(), r.property29 != 0);
        EXPECT_EQ(target.IsReadyToWrite(), r.readyToWrite);
    }
    EXPECT_EQ(target.GetTargetKind(), 0u);
    EXPECT_TRUE(target.GetReservedStream().IsNull());
    EXPECT_EQ(target.GetPath(), "");
    // For a recorder the device layer's answer decides readiness, and it is asked after
    // construction.
    devices->settled = false;
    EXPECT_FALSE(target.IsMediaReady());
}

TEST(DeviceTarget, ImageFileDeviceIsAlwaysReadyAndLooksItsMediumUpLater)
{
    auto devices = std::make_shared<ScriptedDevices>();
    // A recorder would report not ready with this setting, so the true answer below cannot come
    // from the device layer's wait.
    devices->settled = false;
    DeviceTarget target(Record(9, 1), devices);
    EXPECT_EQ(target.GetTargetKind(), 1u);
    // Construction must not ask for the medium here, since device 9 has none until it is added
    // further down.
    EXPECT_EQ(devices->mediaLookups, 0);
    EXPECT_TRUE(target.IsMediaReady());
    // No medium record yet: every query of it is an internal error.
    std::string detail;
    EXPECT_EQ(NumberOf([&] { target.IsBlank(); }, &detail), -69002);
    EXPECT_EQ(detail, "Bad media info pointer");
    // The target built before this line finds the new medium at its next query.
    auto media = devices->Add(9);
    media->imageFile = true;
    media->kindBits = 0;
    media->blank = true;
    EXPECT_TRUE(target.IsBlank());
    EXPECT_EQ(target.GetMediaType(), 3u);
}

TEST(DeviceTarget, ConstructionRefusesBadRecordsAndBadDiscs)
{
    auto devices = std::make_shared<ScriptedDevices>();
    auto media = devices->Add(1);
    media->statusBit7 = true;
    media->recorded = 10000;
    // Recorded and free bytes are added: 10000 + 22767 = 32767, one short of the 32768 a medium
    // with status bit 7 needs.
    media->free = 22767;
    std::string detail;
    EXPECT_EQ(NumberOf([&] { DeviceTarget target(Record(1), devices); }, &detail), -92028);
    EXPECT_EQ(detail, "Bad disc");
    media->free = 22768; // exactly 32768 bytes in all
    EXPECT_EQ(NumberOf([&] { DeviceTarget target(Record(1), devices); }), 0);
    // Without the status bit the sum is not checked: 10000 bytes in all are accepted.
    media->statusBit7 = false;
    media->free = 0;
    EXPECT_EQ(NumberOf([&] { DeviceTarget target(Record(1), devices); }), 0);

    // Seventeen recorders cannot all be joined to one stream: refused, not silently cut to 16.
    std::vector<QS_StorageDevice> many;
    // Only device 1 has a medium and a stream. Sixteen records are still accepted below, so
    // construction checks the count and leaves absent devices to later calls.
    for (uint32_t i = 1; i <= 17; ++i)
        many.push_back(Record(i));
    EXPECT_EQ(NumberOf([&] { DeviceTarget target(17, many.data(), devices); }), -97038);
    EXPECT_EQ(NumberOf([&] { DeviceTarget target(16, many.data(), devices); }), 0);
    // A target needs at least one recorder; zero is refused with the same number as seventeen.
    EXPECT_EQ(NumberOf([&] { DeviceTarget target(0, many.data(), devices); }), -97038);
}

TEST(DeviceTarget, ThreeRecordersWriteThroughOneJoinedStream)
{
    auto devices = std::make_shared<ScriptedDevices>();
    for (uint32_t d : {4u, 7u, 2u})
        devices->Add(d);
    // The numbers are out of order on purpose: a target that sorted its recorders would fail the
    // comparisons below.
    const QS_StorageDevice records[] = {Record(4), Record(7), Record(2)};
    DeviceTarget target(3, records, devices);
    const CountedPtr<rt_stream> first = target.GetOutputStream();
    const CountedPtr<rt_stream> again = target.GetOutputStream();
    EXPECT_EQ(first.Get(), &devices->Stream(4));
    EXPECT_EQ(again.Get(), first.Get());
    // GetOutputStream was called twice, yet the list holds each device once: the streams are
    // joined on the first call, and later calls return the same primary, the first record's
    // stream.
    EXPECT_EQ(devices->Stream(4).joined, (std::vector<uint32_t>{4, 7, 2}));
    EXPECT_TRUE(devices->Stream(7).joined.empty());

    // A leftover record, which must be replaced and not added to: the size below is 3, not 4.
    std::vector<DeviceJobStatus> status{{1, 1, 1}};
    devices->job2 = {10, 20, 30};
    devices->job9 = {11, 21, 31};
    ASSERT_TRUE(target.GetDeviceJobStatus(status));
    ASSERT_EQ(status.size(), 3u);
    // Each row is the device number, its property 2 and its property 9. Values are matched to
    // recorders by position, so the second of each list belongs to device 7.
    const uint32_t expected[3][3] = {{4, 10, 11}, {7, 20, 21}, {2, 30, 31}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(status[i].deviceNumber, expected[i][0]);
        EXPECT_EQ(status[i].jobProperty2, expected[i][1]);
        EXPECT_EQ(status[i].jobProperty9, expected[i][2]);
    }
    // A job that has not started answers nothing: one zero record per recorder.
    devices->job2.clear();
    // job9 still holds 11, 21 and 31, but an empty property 2 is enough to make both values zero
    // for every recorder.
    ASSERT_TRUE(target.GetDeviceJobStatus(status));
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[1].deviceNumber, 7u);
    EXPECT_EQ(status[1].jobProperty2, 0u);
    EXPECT_EQ(status[1].jobProperty9, 0u);
    // A job for another number of recorders, or a failed read, gives nothing.
    devices->job2 = {1, 2};
    // Two values cannot be matched to three recorders, so the call fails and empties the list
    // instead of filling part of it.
    EXPECT_FALSE(target.GetDeviceJobStatus(status));
    EXPECT_TRUE(status.empty());
    devices->jobFails = true;
    EXPECT_FALSE(target.GetDeviceJobStatus(status));
}

TEST(DeviceTarget, CloseAndPositionGoToTheRecorderStream)
{
    auto devices = std::make_shared<ScriptedDevices>();
    auto media = devices->Add(3);
    DeviceTarget target(Record(3), devices);
    RecorderStream& stream = devices->Stream(3);
    EXPECT_EQ(target.CloseTrackOrSession(2), 0);
    stream.closeResult = 0x20005;
    // The engine's own code is not passed on: here 0x20005, and 5 for the seek below, both become
    // -97060.
    EXPECT_EQ(target.CloseTrackOrSession(1), -97060);
    EXPECT_EQ(stream.closes, (std::vector<uint32_t>{2, 1}));

    EXPECT_EQ(target.PositionAtStart(), 0); // not a tape: nothing to do
    EXPECT_TRUE(stream.seeks.empty());
    // The kind with media type 20 in the table above; the target looks at the medium again on each
    // call and now seeks.
    media->kindBits = 0x80000000;
    EXPECT_EQ(target.PositionAtStart(), 0);
    ASSERT_EQ(stream.seeks.size(), 1u);
    // One seek, with mode 1 and position 0.
    EXPECT_EQ(stream.seeks[0], (std::pair<uint32_t, uint64_t>{1, 0}));
    stream.seekResult = 5;
    EXPECT_EQ(target.PositionAtStart(), -97060);

    // Without a stream there is no recorder to close.
    DeviceTarget lost(Record(99), devices);
    EXPECT_EQ(lost.CloseTrackOrSession(1), -97060);
    std::vector<DeviceJobStatus> status;
    EXPECT_FALSE(lost.GetDeviceJobStatus(status));
}

// The volume reporter over a target of three recorders: one record per recorder in device order,
// the device number in the track word, the engine status translated and each recorder's done.
TEST(DeviceTarget, VolumeReporterShowsOneRecordPerRecorder)
{
    auto devices = std::make_shared<ScriptedDevices>();
    for (uint32_t d : {4u, 7u, 2u})
        devices->Add(d);
    const QS_StorageDevice records[] = {Record(4), Record(7), Record(2)};
    DeviceTarget target(3, records, devices);
    // Only the second recorder has a status other than zero, so a status given to the wrong record
    // would show.
    devices->job2 = {0, 0x30000, 0};
    devices->job9 = {120, 80, 100};
    std::vector<Api::TrackProgressEntry> entries;
    ASSERT_TRUE(target.GetTrackProgress(entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].track, 7u);
    EXPECT_EQ(entries[1].engineStatus, 0x30000u);
    EXPECT_EQ(entries[1].done, 80u);

    struct Seen
    {
        std::vector<std::vector<uint32_t>> records;
        static int32_t Callback(uint32_t*, uint32_t, void* record, void* context)
        {
            // The first word of a record is its size in bytes: 24 / 4 gives the six words copied
            // here.
            const auto* words = static_cast<const uint32_t*>(record);
            static_cast<Seen*>(context)->records.emplace_back(words, words + words[0] / 4);
            return 0;
        }
    } seen;
    // A volume writing 100 of 110 sectors: each recorder's done is bounded by the total.
    struct WritingVolume : fakes::FakeStreamVolume
    {
        void GetCurrentTask(StreamFS::CurrentTask& current) override { current = {4, 100, 110}; }
    };
    StreamVolume volume(CountedPtr<StreamFS::StreamVolume_IF>(static_cast<StreamFS::StreamVolume_IF*>(new WritingVolume)));
    // The reporter is given the addresses of the target and of the record store, so both are
    // declared before it and outlive it.
    Api::VolumeTickleImpl reporter(volume, &target, &Seen::Callback, &seen);
    reporter.Report(0.5);
    ASSERT_EQ(seen.records.size(), 3u);
    const uint32_t notReady = static_cast<uint32_t>(QS_StorageError_DeviceNotReady);
    // The words are size, done, total, task, status and track. This recorder reported 120 done,
    // which is cut to the total of 110.
    EXPECT_EQ(seen.records[0], (std::vector<uint32_t>{24, 110, 110, 4, 0, 4}));
    // Status 0x30000 arrives as the device-not-ready error, and only in the record of device 7.
    EXPECT_EQ(seen.records[1], (std::vector<uint32_t>{24, 80, 110, 4, notReady, 7}));
    EXPECT_EQ(seen.records[2], (std::vector<uint32_t>{24, 100, 110, 4, 0, 2}));

    // A job that cannot tell leaves the reporter its own single record.
    devices->jobFails = true;
    EXPECT_FALSE(target.GetTrackProgress(entries));
    EXPECT_TRUE(entries.empty());
    reporter.Report(0.75);
    ASSERT_EQ(seen.records.size(), 4u);
    // The single record takes its 100 done from the volume's task, and its track word is 0, no
    // device number.
    EXPECT_EQ(seen.records[3], (std::vector<uint32_t>{24, 100, 110, 4, 0, 0}));
}

} // namespace
