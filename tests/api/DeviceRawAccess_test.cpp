// Raw access, track operations and media and track properties of an image-file device whose
// media stream is a memory double: what each export asks of the stream and what it answers.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "DeviceTestSupport.h"
#include "devicemanager/DriveListManager.h"
#include "support/FakeEngine.h"

using devicetest::ImageDevice;
using devicetest::ProgressLog;

namespace {

// The image is declared after the engine, so it is built later and destroyed first.
struct RawAccessTest : ::testing::Test
{
    Testing::FakeEngine engine;
    ImageDevice image;

    // The drive list that the lookups made goes while the scripted engine is still there.
    void TearDown() override { DeviceManager::DestroyDriveList(); }

    // Consecutive bytes starting at the seed; they wrap after 255, so seed 7 runs 7, 8 and so on
    // to 255, then 0.
    std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed)
    {
        std::vector<uint8_t> data(bytes);
        std::iota(data.begin(), data.end(), seed);
        return data;
    }
};

} // namespace

TEST_F(RawAccessTest, WriteIsACompleteWriteAndReadsBack)
{
    const std::vector<uint8_t> data = Pattern(3 * 2048, 7);
    uint32_t written = 0;
    // Three sectors from sector 2 end at sector 5, so the stream grows to 5 * 2048 bytes. One call
    // does the whole job: data, then flush, then finish, in that order.
    ASSERT_EQ(QS_StorageDevice_Write(&image.record, 2, 3, data.data(), &written), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(image.stream->calls, (std::vector<std::string>{"flush", "finish"}));
    ASSERT_EQ(image.stream->data.size(), 5u * 2048);

    std::vector<uint8_t> back(3 * 2048);
    uint32_t read = 0;
    ASSERT_EQ(QS_StorageDevice_Read(&image.record, 2, 3, back.data(), &read), 0);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(back, data);

    // No sectors still flush and finish.
    image.stream->calls.clear();
    // Start sector 9 lies past the end, but with no sectors to write the stream must not grow.
    ASSERT_EQ(QS_StorageDevice_Write(&image.record, 9, 0, data.data(), &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(image.stream->data.size(), 5u * 2048);
    EXPECT_EQ(image.stream->calls, (std::vector<std::string>{"flush", "finish"}));

    // The asynchronous write leaves both to a later call.
    image.stream->calls.clear();
    ASSERT_EQ(QS_StorageDevice_WriteAsync(&image.record, 0, 1, data.data(), &written, nullptr), 0);
    EXPECT_TRUE(image.stream->calls.empty());
    ASSERT_EQ(QS_StorageDevice_Flush(&image.record), 0);
    EXPECT_EQ(image.stream->calls, (std::vector<std::string>{"flush"}));
}

TEST_F(RawAccessTest, WriteFailures)
{
    const std::vector<uint8_t> data = Pattern(2048, 1);
    struct Case
    {
        const char* name;
        int32_t writeFailure, flushResult, finishResult;
    };
    // Every case sets all three results, so no failure carries over from the case before.
    // Whichever step fails, the client sees -97060 and not the stream's own -92030.
    for (const Case& c : {Case{"short write", -92030, 0, 0}, Case{"flush", 0, -92030, 0}, Case{"finish", 0, 0, -92030}}) {
        image.stream->writeFailure = c.writeFailure;
        image.stream->flushResult = c.flushResult;
        image.stream->finishResult = c.finishResult;
        // The output for the written count is optional; the data pointer, tested below, is not.
        EXPECT_EQ(QS_StorageDevice_Write(&image.record, 0, 1, data.data(), nullptr), -97060) << c.name;
    }
    EXPECT_EQ(QS_StorageDevice_Write(&image.record, 0, 1, nullptr, nullptr), -97038);
}

TEST_F(RawAccessTest, ReadsWholeAndShort)
{
    image.stream->data = Pattern(16 * 2048, 3);
    std::vector<uint8_t> buffer(16 * 2048);
    struct Case
    {
        bool async;
        uint64_t limit;
        int32_t streamFailure;
        int32_t status;
        uint32_t read;
    };
    // An asynchronous read that comes up short fails by itself. A synchronous one fails only if
    // the stream reports an error: with 15 of 16 sectors and no error it returns 0. Its caller
    // therefore has to compare the count with what was asked for.
    for (const Case& c : {Case{false, 16, 0, 0, 16}, Case{true, 16, 0, 0, 16}, Case{true, 15, 0, -97060, 15},
                          Case{false, 15, -92029, -97060, 15}, Case{false, 15, 0, 0, 15}}) {
        image.stream->readLimit = c.limit;
        image.stream->readFailure = c.streamFailure;
        // The preset 99 shows that the count is written on failure too, so the sectors that did
        // arrive are known.
        uint32_t read = 99;
        const int32_t status = c.async ? QS_StorageDevice_ReadAsync(&image.record, 0, 16, buffer.data(), &read)
                                       : QS_StorageDevice_Read(&image.record, 0, 16, buffer.data(), &read);
        EXPECT_EQ(status, c.status) << c.async << " " << c.limit;
        EXPECT_EQ(read, c.read);
    }
    EXPECT_EQ(QS_StorageDevice_Read(&image.record, 0, 1, nullptr, nullptr), -97038);
}

TEST_F(RawAccessTest, FlagsModesAndHandles)
{
    uint32_t flags = 7;
    // Only the lowest bit is kept: 0xFFFFFFFF reads back as 1 and 0xFFFFFFFE as 0, and neither is
    // an error.
    ASSERT_EQ(QS_StorageDevice_SetReadFlags(&image.record, 0xFFFFFFFF), 0);
    ASSERT_EQ(QS_StorageDevice_GetReadFlags(&image.record, &flags), 0);
    EXPECT_EQ(flags, 1u);
    ASSERT_EQ(QS_StorageDevice_SetReadFlags(&image.record, 0xFFFFFFFE), 0);
    ASSERT_EQ(QS_StorageDevice_GetReadFlags(&image.record, &flags), 0);
    EXPECT_EQ(flags, 0u);

    uint32_t mode = 0;
    // Mode 2 is refused with -97013, not the usual -97038; mode 1 is then accepted and read back.
    EXPECT_EQ(QS_StorageDevice_SetMode(&image.record, 2), -97013);
    EXPECT_EQ(QS_StorageDevice_SetMode(&image.record, 1), 0);
    ASSERT_EQ(QS_StorageDevice_GetMode(&image.record, &mode), 0);
    EXPECT_EQ(mode, 1u);

    QS_StorageDevice unknown{};
    // These arguments would do for a valid device, so the refusals come from the handle alone.
    unknown.handle = 0x777;
    EXPECT_EQ(QS_StorageDevice_Write(&unknown, 0, 1, &mode, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_GetMode(&unknown, &mode), -97038);
    EXPECT_EQ(QS_StorageDevice_OpenRawAccess(&unknown, 1, 0), -97038);

    // The pointer starts at another variable, so finding &job there proves that the stream's
    // buffer was handed over.
    void* buffer = &mode;
    int job = 0;
    image.stream->clientBuffer = &job;
    ASSERT_EQ(QS_StorageDevice_GetBuffer(&image.record, &buffer), 0);
    EXPECT_EQ(buffer, &job);
    EXPECT_EQ(QS_StorageDevice_GetBuffer(&image.record, nullptr), -97038);

    // The values 1 and 0 reach the stream as "A1" and "A0". The value 2 also returns 0, yet the
    // log shows that the stream never heard of it.
    ASSERT_EQ(QS_StorageDevice_PrepareWrite(&image.record, 1), 0);
    ASSERT_EQ(QS_StorageDevice_PrepareWrite(&image.record, 0), 0);
    ASSERT_EQ(QS_StorageDevice_PrepareWrite(&image.record, 2), 0);
    EXPECT_EQ(image.stream->calls, (std::vector<std::string>{"A1", "A0"}));
}

TEST_F(RawAccessTest, OpenAndCloseKeepTheMediaHandle)
{
    // The same context is watched through open and close: opening stores the stream's media handle
    // in it, closing puts back 0xFFFFFFFF.
    Api::DeviceContext* context = Api::FindDeviceContextForHandle(&image.record);
    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&image.record, 2, 5), 0);
    EXPECT_EQ(context->mediaHandle, 0x3000u);
    // The last argument, 5, arrives at the stream as 1.
    EXPECT_EQ(image.stream->calls.back(), "open 2 1");

    ProgressLog progress;
    // The progress of the inner finish is scaled into the first 95 % of the close: its 40 %
    // becomes 0.4 * 95 = 38.
    ASSERT_EQ(QS_StorageDevice_CloseRawAccess(&image.record, &ProgressLog::Callback, &progress), 0);
    EXPECT_EQ(context->mediaHandle, 0xFFFFFFFFu);
    std::vector<uint32_t> percents;
    for (const ProgressLog::Entry& entry : progress.entries) {
        percents.push_back(entry.percent);
        EXPECT_EQ(entry.record.device, image.record.handle);
        EXPECT_EQ(entry.record.operation, 0u);
    }
    // The finish reports 40 % and 100 % of its 0.95; then the close's own 5 %.
    EXPECT_EQ(percents, (std::vector<uint32_t>{38, 95, 100}));

    // A stream that reports success but gives no handle has its own error, -97044. Once the
    // stream's result is a failure as well, that is what counts and the answer is -97060.
    image.stream->openHandle = 0xFFFFFFFF;
    EXPECT_EQ(QS_StorageDevice_OpenRawAccess(&image.record, 1, 0), -97044);
    image.stream->openResult = -92000;
    EXPECT_EQ(QS_StorageDevice_OpenRawAccess(&image.record, 1, 0), -97060);

    ProgressLog failed;
    // The failure goes both ways: as the return value and in the last progress record. A client
    // that only watches the callback still learns of it.
    image.stream->closeAllResult = -92000;
    EXPECT_EQ(QS_StorageDevice_CloseRawAccess(&image.record, &ProgressLog::Callback, &failed), -97060);
    ASSERT_FALSE(failed.entries.empty());
    EXPECT_EQ(static_cast<int32_t>(failed.entries.back().record.status), -97060);
}

TEST_F(RawAccessTest, CloseBorderNamesTheOperation)
{
    // Mode 3 is the finalizing close: it reports operation 9 and asks the stream for "close disc
    // finalize". Mode 1 reports 3 and asks for the plain close.
    for (uint32_t mode : {1u, 3u}) {
        ProgressLog progress;
        ASSERT_EQ(QS_StorageDevice_CloseBorder(&image.record, mode, &ProgressLog::Callback, &progress), 0);
        ASSERT_FALSE(progress.entries.empty());
        EXPECT_EQ(progress.entries.front().record.operation, mode == 3 ? 9u : 3u);
        EXPECT_EQ(progress.entries.back().percent, 100u);
    }
    EXPECT_EQ(image.stream->calls, (std::vector<std::string>{"close disc", "close disc finalize"}));
    // A failing close also ends with a progress record that carries the error.
    image.stream->closeResult = -92000;
    ProgressLog failed;
    EXPECT_EQ(QS_StorageDevice_CloseBorder(&image.record, 1, &ProgressLog::Callback, &failed), -97060);
    EXPECT_EQ(static_cast<int32_t>(failed.entries.back().record.status), -97060);
}

// The mode chooses which part of the track list is walked; within it only open tracks without
// kTrackFlag1000 are closed.
TEST_F(RawAccessTest, CloseTracksWalksTheOpenTracksOfItsRange)
{
    auto track = [](uint32_t number, uint32_t flags) {
        StreamFS::TrackRecord record;
        record.trackNumber = number;
        record.flags = flags;
        return record;
    };
    const uint32_t open = DeviceManager::kTrackOpen;
    // Tracks 3 and 5 are the ones to skip: 3 is open but carries the extra flag, 5 is not open.
    image.mediaInfo->tracks = {track(1, open), track(2, open), track(3, open | DeviceManager::kTrackFlag1000),
                               track(4, open), track(5, 0)};
    struct Case
    {
        uint32_t mode;
        std::vector<std::string> closed;
    };
    // Mode 1 walks from track 1; modes 2 and 3 start at track 2. Mode 0 closes just the track
    // named by the next argument, here 9, even though the list has no such track.
    for (const Case& c : {Case{1, {"close track 1", "close track 2", "close track 4"}},
                          Case{2, {"close track 2", "close track 4"}}, Case{3, {"close track 2", "close track 4"}},
                          Case{0, {"close track 9"}}}) {
        image.stream->calls.clear();
        ProgressLog progress;
        ASSERT_EQ(QS_StorageDevice_CloseTracks(&image.record, c.mode, 9, &ProgressLog::Callback, &progress), 0);
        EXPECT_EQ(image.stream->calls, c.closed) << c.mode;
        EXPECT_EQ(progress.entries.back().percent, 100u);
    }

    // Two tracks and mode 3: an empty walk that only reports the end.
    image.mediaInfo->tracks = {track(1, open), track(2, open)};
    image.stream->calls.clear();
    ProgressLog empty;
    ASSERT_EQ(QS_StorageDevice_CloseTracks(&image.record, 3, 0, &ProgressLog::Callback, &empty), 0);
    EXPECT_TRUE(image.stream->calls.empty());
    // The end is reported even when there was nothing to close, so a client waiting for 100 % does
    // not hang.
    ASSERT_EQ(empty.entries.size(), 1u);
    EXPECT_EQ(empty.entries[0].percent, 100u);

    // A cancel silences the callback; the walk goes on.
    image.stream->calls.clear();
    ProgressLog cancelling;
    cancelling.answer = QS_StorageError_CancelledByUser;
    // The cancel does not become the call's result either: it returns 0 with both tracks closed,
    // after a single callback.
    ASSERT_EQ(QS_StorageDevice_CloseTracks(&image.record, 1, 0, &ProgressLog::Callback, &cancelling), 0);
    EXPECT_EQ(image.stream->calls.size(), 2u);
    EXPECT_EQ(cancelling.entries.size(), 1u);
}

TEST_F(RawAccessTest, ReserveAndFlush)
{
    // The stream receives the two numbers the other way round, 1000 first and then 7.
    ASSERT_EQ(QS_StorageDevice_ReserveTrack(&image.record, 7, 1000), 0);
    EXPECT_EQ(image.stream->calls, (std::vector<std::string>{"reserve 1000 7"}));
    // Reserving answers with a bool and flushing with a status code, but a failure of either
    // reaches the client as -97060.
    image.stream->reserveResult = false;
    EXPECT_EQ(QS_StorageDevice_ReserveTrack(&image.record, 7, 1000), -97060);
    image.stream->flushResult = -92000;
    EXPECT_EQ(QS_StorageDevice_Flush(&image.record), -97060);
}

TEST_F(RawAccessTest, MediaProperties)
{
    uint32_t word = 0;
    uint32_t length = 0;
    // Property 24 can be set but not read, as the next call shows.
    for (uint32_t id : {24u, 0x10001u})
        EXPECT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, id, 4, &word, &length, 0, 0, nullptr), -97038);
    const uint32_t value = 4;
    // Settable ids take different ways to the stream: 24 is logged as deferred, and 0x10000, which
    // is 65536, as persistent.
    ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 24, 4, &value, 0), 0);
    ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 0x10000, 4, &value, 0), 0);
    // Id 31 is refused as -97013, while the unknown id 77 and a zero size are bad arguments.
    EXPECT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 31, 4, &value, 0), -97013);
    EXPECT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 77, 4, &value, 0), -97038);
    EXPECT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 23, 0, &value, 0), -97038);

    // The write mode and the data type each keep the other.
    ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 100, 4, &value, 0), 0);
    ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 101, 4, &word, &length, 0, 0, nullptr), 0);
    EXPECT_EQ(word, 1u);
    ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 100, 4, &word, &length, 0, 0, nullptr), 0);
    EXPECT_EQ(word, 4u);
    EXPECT_EQ(length, 4u);

    // The media type takes 8 bytes.
    const uint64_t type = 0x80;
    // The client's size must match the full 64-bit value; half of it is refused. The accepted
    // value 0x80 appears in the log as 128.
    EXPECT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 30, 4, &type, 0), -97038);
    ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&image.record, 30, 8, &type, 0), 0);
    // No test writes on an image file.
    EXPECT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 99, 4, &word, &length, 0, 0, nullptr), -97034);

    // The log holds just the four accepted settings. Refused calls never reached the stream, and
    // neither did the reads of 100 and 101.
    EXPECT_EQ(image.stream->calls, (std::vector<std::string>{"deferred 24=4", "persistent 65536=4",
                                                              "write mode 4 1", "media type 128"}));

    // Lists 8 and 9: all but the first word cleared, the length cut to the buffer; not so for
    // the extra argument 0xFFFFFFFF.
    uint32_t list[3] = {};
    // The stream claims 40 bytes against the client's 12, so the reported length has to come down
    // to 12.
    image.stream->mediaLength = 40;
    length = 0;
    ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 9, sizeof list, list, &length, 2, 0, nullptr), 0);
    EXPECT_EQ(list[0], 0x5A5A5A5Au);
    EXPECT_EQ(list[1] | list[2], 0u);
    EXPECT_EQ(length, sizeof list);
    length = 0;
    // With 0xFFFFFFFF the stream's words stay as they are, and the length keeps the 0 it had
    // before the call.
    ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 8, sizeof list, list, &length, 0xFFFFFFFF, 0, nullptr),
              0);
    EXPECT_EQ(list[2], 0x5A5A5A5Au);
    EXPECT_EQ(length, 0u);
    // Two bytes cannot hold even the first word of the list.
    EXPECT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 9, 2, list, &length, 2, 0, nullptr), -97038);
    // Id 42 hands the stream the second extra argument (a 4-byte value again: a longer one would
    // not fit the buffer).
    image.stream->mediaLength = 4;
    ASSERT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 42, 4, &word, &length, 5, 6, nullptr), 0);
    EXPECT_EQ(image.stream->calls.back(), "get media 42 extra 6");
    image.stream->propertyResult = -92000;
    EXPECT_EQ(QS_StorageDevice_GetMediaProperty(&image.record, 43, 4, &word, &length, 5, 6, nullptr), -97060);
}

TEST_F(RawAccessTest, TrackPropertiesAndTheLastError)
{
    uint32_t word = 0;
    uint32_t length = 0;
    // Reading needs a real track number, so 0 is refused; setting property 1 below accepts 0.
    EXPECT_EQ(QS_StorageDevice_GetTrackProperty(&image.record, 0, 9, 4, &word, &length, 0, 0, nullptr), -97038);
    ASSERT_EQ(QS_StorageDevice_GetTrackProperty(&image.record, 2, 9, 4, &word, &length, 0, 0, nullptr), 0);
    EXPECT_EQ(length, 4u);
    const uint32_t size = 2352;
    // Track property 1 sets the sector size, whatever the track.
    ASSERT_EQ(QS_StorageDevice_SetTrackProperty(&image.record, 0, 1, 4, &size, 0), 0);
    // Id 15 is passed to the stream with its track, while 14 is refused before it gets there. The
    // log below therefore has three entries, not five.
    ASSERT_EQ(QS_StorageDevice_SetTrackProperty(&image.record, 3, 15, 4, &size, 0), 0);
    EXPECT_EQ(QS_StorageDevice_SetTrackProperty(&image.record, 3, 14, 4, &size, 0), -97038);
    EXPECT_EQ(image.stream->calls,
              (std::vector<std::string>{"get track 2 9", "sector size 2352", "set track 3 15"}));

    // Four different places are set in the stream's sense so that their order in the answer can be
    // checked.
    image.stream->sense[0] = 0x2A;
    image.stream->sense[1] = 3;
    image.stream->sense[2] = 0x0C;
    image.stream->sense[3] = 0x00;
    uint8_t detail[5] = {};
    // The answer takes 5 bytes, a leading 1 and then the four sense bytes, so a buffer of 4 is
    // refused rather than given a cut answer.
    EXPECT_EQ(QS_StorageDevice_GetError(&image.record, 4, detail), -97038);
    ASSERT_EQ(QS_StorageDevice_GetError(&image.record, 5, detail), 0);
    EXPECT_EQ(std::vector<uint8_t>(detail, detail + 5), (std::vector<uint8_t>{1, 0x2A, 3, 0x0C, 0}));
}
