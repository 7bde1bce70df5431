// Writing a planned volume (plain and Mode 2 sectors, ranges, failures of a media stream),
// verifying it, mounting, formatting and flushing it, probing a medium and listing its used ranges.

#include "../support/FakeMediaStream.h"
#include "../support/MemoryStream.h"
#include "VolumePlanSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "streams/StreamVolume.h"
#include "core/Messages.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_UsageList.h"
#include "streams/bitmap_rt_stream.h"
#include "streams/filter_rt_stream.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::PlacedDataByte;
using Testing::PlacedDataExtent;
using Testing::ProgressRecorder;
using Testing::ThrownNumber;

// A CD-ROM volume of `sectors` sectors whose zone is filled by one file at its start.
struct FilledVolume
{
    // The raw file and output pointers stay valid because the volume is handed both objects and
    // lives as long as this struct. Tests read the image through output and never delete either
    // pointer.
    explicit FilledVolume(uint32_t sectors, uint32_t flags = 0)
    {
        VolumeParms parms;
        parms.mediaType = kMediaCdRom;
        // The zone is as long as the volume, so the file fills every sector and tests can compare
        // the image from sector 0.
        parms.zoneSize = sectors;
        volume = std::make_unique<StreamVolume_Impl>(sectors, flags, parms);
        file = new PlacedDataExtent(0, sectors);
        volume->GetWriteZone()->allocate(file, 0);
        DirEntry* entry = volume->CreateEntry([] {
            StreamFileInfo info;
            info.path = "/F";
            return info;
        }());
        // The same extent object is placed in the zone and listed under the file's entry, so its
        // position and the file's data refer to one object.
        entry->AddNonRecordedFileExtentPtrSorted(file);
        output = new MemoryStream();
        volume->SV_SetStream(CountedPtr<rt_stream>(output));
    }
    std::unique_ptr<StreamVolume_Impl> volume;
    PlacedDataExtent* file = nullptr;
    MemoryStream* output = nullptr;
};

// The image is `sectors` long and sectors from `first` on hold what the extents placed there.
bool HoldsPlacedData(const std::vector<uint8_t>& image, uint32_t sectors, uint64_t sectorBytes = 2048,
                     uint64_t dataOffset = 0, uint32_t first = 0)
{
    // The size is checked first so that the loops below cannot index past the end of the image.
    // The product is computed in 64 bits because sectorBytes is a uint64_t.
    if (image.size() != sectors * sectorBytes)
        return false;
    // Each byte is compared with the value for its own sector number and offset. With 2336-byte
    // sectors and a data offset of 8, the first data byte of sector 3 is at 3 * 2336 + 8 = 7016.
    for (uint32_t s = first; s < sectors; ++s)
        for (uint32_t i = 0; i < 2048; ++i)
            if (image[s * sectorBytes + dataOffset + i] != PlacedDataByte(s, i))
                return false;
    return true;
}

class VolumeWriteTest : public Testing::ScriptedTranslatorsTest
{
};

TEST_F(VolumeWriteTest, WritesThePlannedSectorsAndVerifiesThem)
{
    FilledVolume v(40);
    // The tests that call Write or WriteFromTo directly plan first. The SV_Flush test leaves this
    // step out because a flush does its own planning.
    v.volume->Plan(nullptr);
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    EXPECT_EQ(v.volume->Write(&progress, false), 0);
    EXPECT_TRUE(HoldsPlacedData(v.output->data, 40));
    ASSERT_FALSE(recorder.fractions.empty());
    // The comparison is exact, so the last report has to be 1.0 itself and not a sum that merely
    // comes close to it.
    EXPECT_EQ(recorder.fractions.back(), 1.0);
    uint32_t done = 0, total = 0;
    // The counters are read after the write has returned, so they must keep their final values and
    // not be reset with the task.
    v.volume->GetWriteProgress(&done, &total);
    EXPECT_EQ(done, 40u);
    EXPECT_EQ(total, 40u);
    // The end lies far beyond the 40 sectors and works as an open end. A result of 0 means that
    // the image matched.
    EXPECT_EQ(v.volume->VerifyFromTo(nullptr, 0, 0xFFFFFFFF), 0u);
}

TEST_F(VolumeWriteTest, FlippedByteFailsVerificationAndTheChainIsRestored)
{
    FilledVolume v(20);
    v.volume->Plan(nullptr);
    v.volume->Write(nullptr, false);
    // The address of the counted pointer is kept as well as the filter it holds, so that the
    // checks after the failure can tell whether either end of the chain was left changed.
    CountedPtr<rt_stream>* filter = v.volume->GetFilterStream();
    // The cast gives null if the front of the chain is not a filter, and the assertion then ends
    // the test before front is used.
    auto* front = dynamic_cast<filter_rt_stream*>(filter->Get());
    ASSERT_NE(front, nullptr);

    // This is byte 17 of sector 5, offset 10257. XOR with a nonzero mask changes the byte whatever
    // its value was, so the damage does not depend on the test pattern.
    v.output->data[5 * 2048 + 17] ^= 0x40;
    // ThrownNumber gives 0 when nothing is thrown, as the last check of this test relies on. Here
    // any nonzero number will do.
    EXPECT_NE(ThrownNumber([&] { v.volume->Verify(nullptr); }), 0);
    // The exception leaves Verify early, yet the filter must lead to the output again, or the
    // second Write below would not reach the image.
    EXPECT_EQ(front->GetInnerStream(), v.output);
    EXPECT_EQ(v.volume->GetFilterStream(), filter);
    CurrentTask task;
    v.volume->GetCurrentTask(task);
    EXPECT_EQ(task.task, 0u);

    // Writing again through the same chain repairs the image, which then verifies.
    v.volume->Write(nullptr, true);
    EXPECT_TRUE(HoldsPlacedData(v.output->data, 20));
    EXPECT_EQ(ThrownNumber([&] { v.volume->Verify(nullptr); }), 0);
}

TEST_F(VolumeWriteTest, Mode2SectorsCarrySubheaderAndZeroTrailer)
{
    FilledVolume v(12, kVolumeMode2);
    v.volume->Plan(nullptr);
    v.volume->Write(nullptr, false);
    const std::vector<uint8_t>& image = v.output->data;
    // A sector takes 2336 bytes here: 8 of subheader, 2048 of data and 280 of trailer. Twelve of
    // them make 28032 bytes.
    ASSERT_EQ(image.size(), 12u * 2336);
    // The subheader is one group of four bytes recorded twice in a row.
    const uint8_t subheader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};
    for (uint32_t s = 0; s < 12; ++s) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(std::equal(subheader, subheader + 8, image.begin() + s * 2336));
        // The trailer runs from byte 2056 to byte 2335 of the sector, and all 280 bytes must be
        // zero.
        EXPECT_TRUE(std::all_of(image.begin() + s * 2336 + 8 + 2048, image.begin() + (s + 1) * 2336,
                                [](uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(HoldsPlacedData(image, 12, 2336, 8));
}

TEST_F(VolumeWriteTest, RangeEndingInsideAFileSplitsItAndTheNextRangeContinues)
{
    // A zone of 10 sectors with nothing in it (skipped), then a file [10, 30) of the main list.
    VolumeParms parms;
    parms.mediaType = kMediaCdRom;
    parms.zoneSize = 10;
    StreamVolume_Impl volume(30, 0, parms);
    auto* file = new PlacedDataExtent(10, 20);
    volume.GetMainExtentList().allocate(file, 0);
    StreamFileInfo info;
    info.path = "/F";
    DirEntry* entry = volume.CreateEntry(info);
    entry->AddNonRecordedFileExtentPtrSorted(file);
    auto* output = new MemoryStream();
    volume.SV_SetStream(CountedPtr<rt_stream>(output));
    volume.Plan(nullptr);

    volume.WriteFromTo(nullptr, 0, 22, false);
    // The range ends at sector 22 and the file starts at 10, so the original extent object is
    // shortened to 12 sectors. The other 8 become a second extent of the same entry, which is why
    // the entry counts two.
    EXPECT_EQ(file->getSize(), 12u);
    EXPECT_EQ(entry->GetNumNonRecordedFileExtents(), 2u);
    // Comparison starts at sector 10 because the empty zone holds no placed data, but the image
    // must still be 22 sectors long, so the file's sectors stand at their absolute positions.
    EXPECT_TRUE(HoldsPlacedData(output->data, 22, 2048, 0, 10));
    uint32_t done = 0;
    uint32_t total = 0;
    volume.GetWriteProgress(&done, &total);
    // Only sectors of the file are counted: 12 of its 20 are done, and the ten skipped sectors of
    // the zone appear in neither number.
    EXPECT_EQ(done, 12u);
    EXPECT_EQ(total, 20u);

    // This range starts exactly where the last one ended and writes the remaining 8 sectors, which
    // brings the image to 30.
    volume.WriteFromTo(nullptr, 22, 0xFFFFFFFF, false);
    EXPECT_TRUE(HoldsPlacedData(output->data, 30, 2048, 0, 10));
    // A range that continues puts the counters back as they were before it.
    volume.GetWriteProgress(&done, nullptr);
    EXPECT_EQ(done, 12u);
}

TEST_F(VolumeWriteTest, MediaStreamFailureWithSenseThrowsTheStreamStatus)
{
    struct Case
    {
        uint8_t sense[4]; // opcode, key, ASC, ASCQ
        bool senseStoredBack;
    };
    // The cases differ only in the ASC byte. With 0x0C the sense is put back into the stream after
    // the failure, and with 0x00 it is not.
    const Case cases[] = {
        {{0x00, 0x03, 0x0C, 0x00}, true},
        {{0x00, 0x03, 0x00, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.senseStoredBack);
        VolumeParms parms;
        parms.mediaType = kMediaCdRom;
        parms.zoneSize = 8;
        StreamVolume_Impl volume(8, 0, parms);
        volume.GetWriteZone()->allocate(new PlacedDataExtent(0, 8), 0);
        auto* media = new FakeMediaStream();
        media->writeFailure = -69004;
        std::copy(c.sense, c.sense + 4, media->sense);
        volume.SV_SetStream(CountedPtr<rt_stream>(media));
        volume.Plan(nullptr);
        // The number thrown is the stream's own failure status, not the general -69000 that
        // refused operations give in other tests.
        EXPECT_EQ(ThrownNumber([&] { volume.Write(nullptr, false); }), -69004);
        ASSERT_FALSE(media->calls.empty());
        // The last call recorded tells the cases apart: S when the sense was stored back,
        // otherwise F.
        EXPECT_EQ(media->calls.back(), c.senseStoredBack ? "S" : "F");
        // F must occur in both cases, so where S comes last, F has already taken place before it.
        EXPECT_NE(std::find(media->calls.begin(), media->calls.end(), "F"), media->calls.end());
        EXPECT_TRUE(std::equal(c.sense, c.sense + 4, media->sense));
        CurrentTask task;
        volume.GetCurrentTask(task);
        EXPECT_EQ(task.task, 0u);
    }
}

TEST_F(VolumeWriteTest, FlushSplitsItsProgressBetweenPlanningAndWriting)
{
    FilledVolume v(16);
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    EXPECT_EQ(v.volume->SV_Flush(&progress), 0);
    ASSERT_GE(recorder.fractions.size(), 3u);
    EXPECT_DOUBLE_EQ(recorder.fractions.front(), 0.1);
    // Equal neighbours are allowed, but a report may never fall below the one before it, even
    // where planning hands over to writing.
    for (size_t i = 1; i < recorder.fractions.size(); ++i)
        EXPECT_GE(recorder.fractions[i], recorder.fractions[i - 1]);
    EXPECT_DOUBLE_EQ(recorder.fractions.back(), 1.0);
    EXPECT_TRUE(HoldsPlacedData(v.output->data, 16));
}

TEST_F(VolumeWriteTest, ReadOnlyTrackListRefusesFlushAndFormat)
{
    StreamVolume_Impl volume(1000, kVolumeIso9660, VolumeParms());
    volume.SV_SetTrackList({Testing::Track(1, 1, 0, 1000, 1000, 2, 0x28)}); // last track not writable
    std::string detail;
    // The number -69000 also stands for other failures, such as a mount that finds nothing, so the
    // detail text has to show which refusal this is.
    EXPECT_EQ(ThrownNumber([&] { volume.SV_Flush(nullptr); }, &detail), -69000);
    EXPECT_EQ(detail, "Flush attempt in read-only mode!");
    EXPECT_EQ(ThrownNumber([&] { volume.SV_Format(u"V", nullptr, 0); }, &detail), -69000);
    EXPECT_EQ(detail, "Format attempt in read-only mode!");
    CurrentTask task;
    volume.GetCurrentTask(task);
    EXPECT_EQ(task.task, 0u);
}

TEST_F(VolumeWriteTest, ZoneWithoutRoomMakesTheVolumeReadOnly)
{
    // A kind-10 medium whose tracks have no room for the zone after their next writable address.
    VolumeParms parms;
    parms.mediaType = kMediaDvdPlusRDl;
    StreamVolume_Impl volume(100000, kVolumeIso9660, parms);
    // Each track has only 1000 sectors left: 50000 - 49000 in the first and 100000 - 99000 in the
    // second.
    volume.SV_SetTrackList({Testing::Track(1, 1, 0, 50000, 0, kTrackKind10, 0x2A, 49000),
                            Testing::Track(2, 1, 50000, 50000, 0, kTrackKind10, 0x2A, 99000)});
    // A volume can therefore have no write zone at all, and code that uses GetWriteZone has to
    // allow for null.
    EXPECT_EQ(volume.GetWriteZone(), nullptr);
    EXPECT_EQ(volume.GetVolumeParmsPtr()->readOnly, 1);
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { volume.SV_Flush(nullptr); }, &detail), -69000);
    EXPECT_EQ(detail, "Flush attempt in read-only mode!");
}

TEST_F(VolumeWriteTest, FormatSplitsItsProgressOverPreparationAndTranslators)
{
    StreamVolume_Impl volume(100000, kVolumeIso9660 | kVolumeUdf102, VolumeParms());
    auto* output = new MemoryStream();
    volume.SV_SetStream(CountedPtr<rt_stream>(output));
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    volume.SV_Format(u"Disc", &progress, 32);
    // Preparation and the two translators take a third each. The 32 sectors are zeroed in two
    // equal requests, giving 1/6 and 1/3, and the translators then move on to 2/3 and 1. Both 1/3
    // and 1.0 are reported twice, and the check of the count depends on that.
    const std::vector<double> expected{0.0, 1.0 / 6, 1.0 / 3, 1.0 / 3, 2.0 / 3, 1.0, 1.0};
    ASSERT_EQ(recorder.fractions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(recorder.fractions[i], expected[i], 1e-9) << i;
    // The scripted translators write nothing, so the image holds just the zeros of the
    // preparation: 32 * 2048 = 65536 bytes, sent as two requests of 32768.
    EXPECT_EQ(output->data, std::vector<uint8_t>(32 * 2048, 0));
    EXPECT_EQ(output->zeroLengths, (std::vector<uint64_t>{32768, 32768}));
    // Formatting leaves the volume mounted without a call to SV_Mount.
    EXPECT_TRUE(volume.IsMounted());
    EXPECT_FALSE(volume.IsFormatting());
    std::string name;
    EXPECT_EQ(volume.Volume_GetName(name), "Disc");
    EXPECT_EQ(Calls("Format"), (std::vector<std::string>{"Iso9660", "Udf"}));
}

TEST_F(VolumeWriteTest, PreparationAndVerificationWithNothingToDo)
{
    // The medium is already recorded up to the sector asked for.
    StreamVolume_Impl volume(100000, 0, VolumeParms());
    volume.SV_SetTrackList({Testing::Track(1, 1, 0, 100000, 500, 2, 0x2A, 500)});
    EXPECT_EQ(volume.VerifyFromTo(nullptr, 0, 0xFFFFFFFF), 0u); // no output stream
    auto* output = new MemoryStream();
    volume.SV_SetStream(CountedPtr<rt_stream>(output));
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    // Sector 500 is already the next one to write, so no zeros are sent, but the reporter still
    // has to be told 1.0.
    volume.PrepareMediaForWriteAt(500, &progress);
    EXPECT_TRUE(output->data.empty());
    EXPECT_TRUE(output->zeroLengths.empty());
    EXPECT_EQ(recorder.fractions, std::vector<double>{1.0});
    // Without a reporter the zeros go in one request.
    volume.PrepareMediaForWriteAt(600, nullptr);
    // Sectors 500 to 599 are missing, which makes 100 * 2048 = 204800 bytes. The format test shows
    // the same work cut into 32768-byte pieces when a reporter is given.
    EXPECT_EQ(output->zeroLengths, std::vector<uint64_t>{100 * 2048});
    // The stream ends at sector 600 although only 100 sectors were sent, so the zeros went to
    // their place on the medium and not to the start of the stream.
    EXPECT_EQ(output->data.size(), 600u * 2048);
}

TEST_F(VolumeWriteTest, MountThatFindsNothingRestoresTheTask)
{
    StreamVolume_Impl volume(100000, kVolumeIso9660 | kVolumeUdf102, VolumeParms());
    std::string detail;
    // No mount is scripted in this test, so both translators decline and the failure arrives as an
    // exception, not as a false result.
    EXPECT_EQ(ThrownNumber([&] { volume.SV_Mount(nullptr); }, &detail), -69000);
    EXPECT_EQ(detail, "Mount failed");
    EXPECT_FALSE(volume.IsMounted());
    CurrentTask task;
    volume.GetCurrentTask(task);
    EXPECT_EQ(task.task, 0u);
    // Every translator was asked.
    EXPECT_EQ(Calls("Mount"), (std::vector<std::string>{"Iso9660", "Udf"}));
}

TEST_F(VolumeWriteTest, MountedVolumeMountsAgainWithoutTouchingTheTree)
{
    // The script accepts only while the current task is 2, so the first mount succeeds only if the
    // task is set before the translators are asked. Iso9660 has no script and declines, which
    // shows that one accepting translator is enough.
    script.mount[TranslatorKind::Udf] = [](StreamVolume_Impl& volume) {
        CurrentTask task;
        volume.GetCurrentTask(task);
        return task.task == 2;
    };
    StreamVolume_Impl volume(100000, kVolumeIso9660 | kVolumeUdf102, VolumeParms());
    EXPECT_TRUE(volume.SV_Mount(nullptr));
    EXPECT_TRUE(volume.IsMounted());
    EXPECT_TRUE(volume.IsMountedWritable());
    // Clearing the record here means that it can hold only calls made by the second mount.
    script.calls.clear();
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    EXPECT_TRUE(volume.SV_Mount(&progress));
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(recorder.fractions, std::vector<double>{1.0});
}

// ---- probes

struct FakeReaders
{
    // Readers are registered as plain function pointers and have no object to keep state in, so
    // both members are static. They outlive a test and must be cleared before the next one.
    static inline std::vector<std::string> asked;
    template <TranslatorKind Kind, uint32_t Flag>
    static uint32_t Read(CountedPtr<rt_stream>, const TrackList&, uint32_t& flags, std::u16string& name, uint32_t)
    {
        // The kind is recorded before the lookup, so a reader that finds nothing still shows up as
        // asked.
        asked.push_back(Testing::KindName(Kind));
        // The count comes before the subscript below, because subscripting a map inserts a missing
        // key and would turn a file system that is absent into one that is found.
        if (found.count(Kind) == 0)
            return 0;
        // The flag is added with OR so that the flags of readers asked earlier survive.
        flags |= Flag;
        name = found[Kind];
        return 0;
    }
    static inline std::map<TranslatorKind, std::u16string> found;
};

class VolumeProbeTest : public Testing::ScriptedTranslatorsTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the registrations below are the last ones made for their
        // kinds.
        ScriptedTranslatorsTest::SetUp();
        FakeReaders::asked.clear();
        FakeReaders::found.clear();
        RegisterTranslator(TranslatorKind::Iso9660,
                           {&Testing::ScriptedTranslator<TranslatorKind::Iso9660>::Create,
                            &FakeReaders::Read<TranslatorKind::Iso9660, 0x1>});
        RegisterTranslator(TranslatorKind::Udf, {&Testing::ScriptedTranslator<TranslatorKind::Udf>::Create,
                                                 &FakeReaders::Read<TranslatorKind::Udf, 0x4>});
        // This kind gets a reader but no creator, so it can be probed but not mounted.
        RegisterTranslator(TranslatorKind::TmpVmg, {nullptr, &FakeReaders::Read<TranslatorKind::TmpVmg, 0x80>});
    }
};

TEST_F(VolumeProbeTest, ReadersInTheirOrderAndNamePrecedence)
{
    struct Case
    {
        std::map<TranslatorKind, std::u16string> found;
        uint32_t mediaValueC;
        uint32_t flags;
        std::string name;
        std::vector<std::string> asked;
        std::vector<double> reports;
    };
    const std::vector<double> plain{0.25, 0.5, 0.75, 1.0};
    // Flags add up, 0x1 | 0x4 = 0x5, and the UDF name wins over the ISO one. TmpVmg is asked only
    // when the two before it found nothing. With mediaValueC 2 the value 0x20000 joins the
    // reader's 0x1 and TmpVmg is left out of the reports. With mediaValueC 0 no reader is asked,
    // so the ISO name set up there must not appear.
    const Case cases[] = {
        {{{TranslatorKind::Iso9660, u"ISO"}, {TranslatorKind::Udf, u"UDF"}}, 1, 0x5, "UDF", {"Iso9660", "Udf"}, plain},
        {{{TranslatorKind::Iso9660, u"ISO"}}, 1, 0x1, "ISO", {"Iso9660", "Udf"}, plain},
        {{{TranslatorKind::TmpVmg, u"VIDEO"}}, 1, 0x80, "VIDEO", {"Iso9660", "Udf", "TmpVmg"}, plain},
        {{}, 1, 0, "", {"Iso9660", "Udf", "TmpVmg"}, plain},
        {{{TranslatorKind::Iso9660, u"XA"}}, 2, 0x20001, "XA", {"Iso9660", "Udf"}, {0.33, 0.66, 1.0}},
        {{{TranslatorKind::Iso9660, u"ISO"}}, 0, 0x4000, "", {}, {1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FakeReaders::asked.clear();
        FakeReaders::found = c.found;
        TrackList tracks{Testing::Track(1, 1, 0, 1000, 1000)};
        tracks[0].mediaValueC = c.mediaValueC;
        ProgressRecorder recorder;
        Tickler progress(&recorder);
        // The name starts with old text so that the cases expecting an empty name prove that it is
        // cleared.
        std::string name = "old";
        EXPECT_EQ(ProbeVolumeName(CountedPtr<rt_stream>(new MemoryStream()), tracks, name, 0, &progress), c.flags);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(FakeReaders::asked, c.asked);
        EXPECT_EQ(recorder.fractions, c.reports);
    }
}

TEST_F(VolumeProbeTest, SessionWithoutRecordedDataFails)
{
    // The last argument gives the track no recorded sectors, and that alone makes it useless to
    // the probe. The track itself still spans 1000.
    TrackList tracks{Testing::Track(1, 1, 0, 1000, 0)};
    std::string name;
    std::string detail;
    EXPECT_NE(ThrownNumber([&] { ProbeVolumeName(CountedPtr<rt_stream>(new MemoryStream()), tracks, name, 0, nullptr); },
                           &detail),
              0);
    EXPECT_EQ(detail, "Session not found in tracklist");
}

TEST_F(VolumeProbeTest, PathsOnAMediumMountedReadOnly)
{
    FileSystem::Initialize(nullptr);
    std::u16string mountPathSeen;
    // The script runs on the volume that the probe creates for itself, so a captured variable is
    // the way to see the mount path it was given.
    script.mount[TranslatorKind::Iso9660] = [&](StreamVolume_Impl& volume) {
        mountPathSeen = volume.GetVolumeParmsPtr()->mountPath;
        StreamFileInfo info;
        info.path = "/VIDEO_TS/VIDEO_TS.IFO";
        volume.CreateEntry(info);
        return true;
    };
    const TrackList tracks{Testing::Track(1, 1, 0, 1000, 1000)};
    // Each probe gets a fresh stream, so no position or content carries over from the call before.
    auto medium = [] { return CountedPtr<rt_stream>(new MemoryStream()); };
    // One match is enough: the first path does not exist on the volume and the second does.
    EXPECT_TRUE(VolumeHasAnyPath(tracks, medium(), kVolumeIso9660, u"/VIDEO_TS",
                                 {u"/AUDIO_TS", u"/VIDEO_TS/VIDEO_TS.IFO"}));
    EXPECT_EQ(mountPathSeen, u"/VIDEO_TS");
    // The script creates only the file, so its parent directory comes into being with it, and the
    // lookup finds that directory in spite of the different case.
    EXPECT_TRUE(VolumeHasPath(tracks, medium(), kVolumeIso9660, u"", u"/video_ts"));
    EXPECT_FALSE(VolumeHasPath(tracks, medium(), kVolumeIso9660, u"", u"/AUDIO_TS"));
    // Nothing mounts: no path, and no exception.
    script.mount.clear();
    // This path existed in the first probe. It is gone now, so each call depends on its own mount
    // and not on an earlier result.
    EXPECT_FALSE(VolumeHasPath(tracks, medium(), kVolumeIso9660, u"", u"/VIDEO_TS/VIDEO_TS.IFO"));
    FileSystem::Shutdown();
}

TEST_F(VolumeProbeTest, ServicesOfTheHandleLayerReachTheProbes)
{
    FileSystem::Initialize(nullptr);
    FakeReaders::found = {{TranslatorKind::Udf, u"DISC"}};
    const TrackList tracks{Testing::Track(1, 1, 0, 1000, 1000)};
    ProgressRecorder recorder;
    Tickler progress(&recorder);
    std::string name;
    EXPECT_EQ(ProbeVolumeFileSystems(CountedPtr<rt_stream>(new MemoryStream()), tracks, name, 0, &progress), 0x4u);
    EXPECT_EQ(name, "DISC");
    EXPECT_EQ(recorder.fractions.back(), 1.0);

    TrackList audio{Testing::Track(1, 1, 0, 1000, 1000), Testing::Track(2, 1, 1000, 500, 500)};
    for (TrackRecord& track : audio)
        track.mediaValueC = 0;
    RealtimeCopyExtentList used;
    uint32_t end = 0;
    EXPECT_TRUE(StreamVolume::GetMediaUsageList(CountedPtr<rt_stream>(new MemoryStream()), audio, used, end, nullptr));
    // Each audio track becomes an entry of its own, even though the two touch at sector 1000. The
    // end is 1000 + 500 = 1500.
    EXPECT_EQ(used, (RealtimeCopyExtentList{{0, 1000, 1, 0}, {1000, 500, 1, 0}}));
    EXPECT_EQ(end, 1500u);
    // One closed audio track is scanned for file systems, and audio has none to mount.
    EXPECT_FALSE(StreamVolume::GetMediaUsageList(CountedPtr<rt_stream>(new MemoryStream()), {audio[0]}, used, end,
                                                 nullptr));
    FileSystem::Shutdown();
}

// ---- media usage

TEST(MediaUsage, MarkedRunsMergeWithRealtimeExtents)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> marked;
        RealtimeCopyExtentList realtime;
        RealtimeCopyExtentList expected;
    };
    // In the first case the extent [100, 150) is cut out of the run [0, 1000), leaving 100 sectors
    // before it and 850 after. The gap between two runs is kept in the second. In the third, [5,
    // 25) shortens the first run to 5 sectors and leaves 5 of the next. The last shows that an
    // extent is listed even where nothing is marked.
    const Case cases[] = {
        {{{0, 1000}}, {{100, 50, 1, 0}}, {{0, 100, 0, 0}, {100, 50, 1, 0}, {150, 850, 0, 0}}},
        {{{0, 10}, {20, 10}}, {}, {{0, 10, 0, 0}, {20, 10, 0, 0}}},
        // Realtime extents sorted first; one that swallows a run and part of the next.
        {{{0, 10}, {20, 10}}, {{40, 5, 1, 0}, {5, 20, 1, 0}},
         {{0, 5, 0, 0}, {5, 20, 1, 0}, {25, 5, 0, 0}, {40, 5, 1, 0}}},
        {{}, {{7, 3, 1, 0}}, {{7, 3, 1, 0}}},
    };
    for (const Case& c : cases) {
        // 1024 bytes hold 8192 bits, one for each sector the bitmap covers, and all start at zero
        // so that only the runs set below are marked.
        uint8_t bits[1024] = {};
        bitmap_rt_stream bitmap(nullptr, 2048, 1, 8192, bits, sizeof bits);
        for (const auto& [start, length] : c.marked)
            bitmap.SetRange(start, length);
        RealtimeCopyExtentList usage;
        BuildUsageList(bitmap, c.realtime, usage);
        EXPECT_EQ(usage, c.expected);
    }
}

TEST(MediaUsage, AudioTracksAreCopiedWithTheirPregaps)
{
    TrackList tracks{Testing::Track(1, 1, 0, 20000, 20000), Testing::Track(2, 1, 20000, 10000, 9000)};
    for (TrackRecord& track : tracks) {
        track.mediaValueC = 0;
        track.mediaValueE = 150;
    }
    RealtimeCopyExtentList usage;
    uint32_t end = 0;
    EXPECT_TRUE(GetMediaUsageList(CountedPtr<rt_stream>(new MemoryStream()), tracks, usage, &end, nullptr));
    // The second track begins 150 sectors early, at 20000 - 150 = 19850, and takes 9000 + 150 =
    // 9150. Its length comes from the 9000 recorded sectors, not from its size of 10000. The first
    // track starts at sector 0 and has no room for a pregap before it. The entries overlap by 150
    // sectors.
    EXPECT_EQ(usage, (RealtimeCopyExtentList{{0, 20000, 1, 0}, {19850, 9150, 1, 0}}));
    EXPECT_EQ(end, 29000u);
}

TEST_F(VolumeProbeTest, UsageOfASingleTrackComesFromTheMountedFileSystems)
{
    FakeReaders::found = {{TranslatorKind::Iso9660, u"ISO"}, {TranslatorKind::Udf, u"UDF"}};
    // The ISO marks [0, 600) and the UDF marks [500, 1000) overlap, so sectors 500 to 599 are
    // marked twice and must still be listed once.
    script.mount[TranslatorKind::Iso9660] = [](StreamVolume_Impl& volume) {
        volume.MarkSectorsWritten(0, 600, true);
        return true;
    };
    script.mount[TranslatorKind::Udf] = [](StreamVolume_Impl& volume) {
        volume.MarkSectorsWritten(500, 500, true);
        volume.AddRealtimeCopyExtent(100, 50);
        return true;
    };
    TrackList tracks{Testing::Track(1, 1, 0, 5000, 5000)};
    RealtimeCopyExtentList usage;
    uint32_t end = 0;
    EXPECT_TRUE(GetMediaUsageList(CountedPtr<rt_stream>(new MemoryStream()), tracks, usage, &end, nullptr));
    // The marks of both file systems join into [0, 1000), and the realtime extent [100, 150)
    // splits that run. The end is the last used sector plus one, 1000, not the track's 5000.
    EXPECT_EQ(usage, (RealtimeCopyExtentList{{0, 100, 0, 0}, {100, 50, 1, 0}, {150, 850, 0, 0}}));
    EXPECT_EQ(end, 1000u);

    // A no-emulation boot image refuses the scan.
    script.bootType[TranslatorKind::Iso9660] = 4;
    // The mount scripts are unchanged from the successful call, so the boot type alone causes the
    // refusal, which is a false result and not an exception.
    EXPECT_FALSE(GetMediaUsageList(CountedPtr<rt_stream>(new MemoryStream()), tracks, usage, &end, nullptr));
}

} // namespace
} // namespace StreamFS
