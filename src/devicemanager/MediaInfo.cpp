/*
 * Builds and keeps a snapshot of one medium by querying engine properties over a media handle.
 * Refresh opens a handle of its own and loads capabilities, basics, counts and tracks in that
 * order, because each stage uses what an earlier one stored: the media type selects the branches,
 * the state word adjusts the track count, and the count bounds the track loop. Tape skips the last
 * two stages and gets a fixed record. GetEntryValue and SetMediaType use the shared media handle
 * instead, under a recursive mutex. The track list has a separate lock and is replaced whole.
 */
#include "devicemanager/MediaInfo.h"

#include <algorithm>
#include <cstring>

#include "devicemanager/EngineCalls.h"
#include "devicemanager/Pause.h"
#include "devicemanager/ScsiChannel.h"

namespace DeviceManager {

namespace {

constexpr uint32_t kModeReadOnly = 3;
constexpr uint32_t kModeWrite = 2;
constexpr uint32_t kMaxSpeeds = 16;
// Lists the engine reports (extents, list 9) are bounded before anything is allocated for them.
constexpr uint32_t kMaxListValues = 4096;

// A list property counts as read when its status is only a warning.
bool ListRead(uint32_t status)
{
    return status < 0x20000;
}

// Callers often pass the field's current value as the fallback, so a failed read keeps the last
// known value. Unlike the list reads, a warning status (0x10000 and up) counts as failure here.
uint32_t ReadU32(uint32_t handle, uint32_t id, uint32_t fallback)
{
    uint32_t value = 0;
    uint32_t length = sizeof value;
    return EngineSucceeded(GetEngineCalls().GetMediaProperty(handle, id, sizeof value, &value, &length, 0, 0))
               ? value
               : fallback;
}

uint64_t ReadU64(uint32_t handle, uint32_t id, uint64_t fallback)
{
    uint64_t value = 0;
    uint32_t length = sizeof value;
    return EngineSucceeded(GetEngineCalls().GetMediaProperty(handle, id, sizeof value, &value, &length, 0, 0))
               ? value
               : fallback;
}

uint32_t ReadTrackU32(uint32_t handle, uint32_t track, uint32_t id, uint32_t fallback)
{
    uint32_t value = 0;
    uint32_t length = sizeof value;
    return EngineSucceeded(
               GetEngineCalls().GetTrackProperty(handle, track, id, sizeof value, &value, &length, 0, 0))
               ? value
               : fallback;
}

// A per-extent track list (properties 7 and 8): the first value, and all of them when the engine
// reports more than one. The count the engine claims is bounded before the list is read.
void ReadTrackList(uint32_t handle, uint32_t track, uint32_t id, uint32_t& first, std::vector<uint32_t>& all)
{
    EngineCalls& engine = GetEngineCalls();
    uint32_t value = 0;
    uint32_t length = sizeof value;
    const uint32_t status = engine.GetTrackProperty(handle, track, id, sizeof value, &value, &length, 0, 0);
    if (!ListRead(status))
        return;
    first = value;
    const uint32_t values = std::min<uint32_t>(length / 4, kMaxListValues);
    if (values > 1) {
        std::vector<uint32_t> list(values, 0);
        uint32_t listLength = values * 4;
        if (ListRead(engine.GetTrackProperty(handle, track, id, values * 4, list.data(), &listLength, 0, 0))) {
            // The second answer may be shorter than the first promised, so the unfilled zeros at
            // the end are cut off.
            list.resize(std::min<uint32_t>(values, listLength / 4));
            if (!list.empty()) {
                first = list.front();
                all = std::move(list);
                return;
            }
        }
    }
    all.push_back(first);
}

// Replaces the list only after a successful read, so a failure keeps the old speeds. Entries end
// at the first zero or after 16. With oneX 1385, a speed of 5540 is stored as 5540 in the low half
// and 1385 in the high half, which a reader can divide to get 4x.
void FillSpeeds(uint32_t handle, uint32_t id, uint32_t oneX, std::vector<uint64_t>& speeds, bool& read)
{
    uint32_t buffer[kMaxSpeeds] = {};
    uint32_t length = sizeof buffer;
    read = EngineSucceeded(GetEngineCalls().GetMediaProperty(handle, id, sizeof buffer, buffer, &length, 0, 0));
    if (!read)
        return;
    speeds.clear();
    const uint32_t count = std::min<uint32_t>(length / 4, kMaxSpeeds);
    for (uint32_t i = 0; i < count && buffer[i] != 0; ++i)
        speeds.push_back(uint64_t(buffer[i]) | (uint64_t(oneX) << 32));
}

} // namespace

MediaInfo::MediaInfo(uint32_t handle)
{
    deviceHandle = handle;
}

// The record becomes image-backed only once the pseudo device is open. The destructor relies on
// that flag to decide whether there is a device to close.
MediaInfo::MediaInfo(const std::u16string& path, uint32_t flags)
{
    EngineCalls& engine = GetEngineCalls();
    uint32_t handle = 0xFFFFFFFF;
    uint32_t status = engine.OpenFileDevice(&handle);
    if (status == 0x30001) {
        // The engine's device list is not ready yet: a rescan makes the file device.
        uint32_t count = 0;
        engine.RefreshDevices(&count);
        status = engine.OpenFileDevice(&handle);
    }
    if (EngineSucceeded(status)) {
        deviceHandle = handle;
        imagePath = path;
        imageFlags = flags;
        imageBacked = true;
    }
}

// The medium is closed before the device it was opened on. A record over a drive closes neither
// handle here.
MediaInfo::~MediaInfo()
{
    if (imageBacked) {
        if (mediaHandle != kNoMediaHandle)
            GetEngineCalls().CloseMedia(mediaHandle);
        GetEngineCalls().CloseDevice(deviceHandle);
    }
}

// The track list is cleared under its own lock because CopyTracks may be running on another
// thread.
void MediaInfo::ResetFields()
{
    blank = stateBit9 = stateBit8 = stateBit7 = formatted = stateBit10 = writable = notBit0 = false;
    lastTrackClosed = false;
    mediaType = usedSize = freeSize = 0;
    stateWord = sessionCount = trackCount = entryCount = dvdPlusRwFormat = value29 = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(tracksMutex);
        tracks.clear();
    }
    writeSpeeds.clear();
    speeds10003.clear();
    // The value 0xFFFFFFFF means nothing is set, so later opens send no property 23 until
    // RememberOpenSetting is called again.
    openSetting = {0xFFFFFFFF, 23};
    deferredSetting = {0xFFFFFFFF, 24};
}

void MediaInfo::Reset()
{
    // An image-backed record keeps its pseudo device, its path and its flags: they are what the
    // record stands for, not what it read.
    ResetFields();
    if (!imageBacked)
        deviceHandle = 0xFFFFFFFF;
    // The media handle is forgotten here, not closed, so close an open medium before calling
    // Reset. This takes refreshMutex while holding mediaMutex; Refresh lets go of refreshMutex
    // before it opens a medium, so the two are not nested the other way round.
    std::lock_guard<std::recursive_mutex> lock(mediaMutex);
    mediaHandle = kNoMediaHandle;
    openMode = 0;
    std::lock_guard<std::mutex> refresh(refreshMutex);
    refreshInProgress = false;
}

void MediaInfo::Attach(uint32_t handle)
{
    Reset();
    deviceHandle = handle;
}

uint32_t MediaInfo::OpenMediaHandle(uint32_t mode, uint32_t* handle, uint32_t* currentMode)
{
    if (handle == nullptr || currentMode == nullptr)
        return OpenResult::Failed;
    std::lock_guard<std::recursive_mutex> lock(mediaMutex);
    EngineCalls& engine = GetEngineCalls();
    // Bit 31 is dropped for the comparison, so a request for 0x80000003 on a handle open in mode 3
    // counts as already open.
    const uint32_t plainMode = mode & 0x7FFFFFFF;
    bool reopened = false;
    if (*handle != kNoMediaHandle) {
        if (plainMode == *currentMode)
            return OpenResult::AlreadyOpen;
        // The old handle is closed before the new open is tried. If that open fails, the caller is
        // left with no handle rather than the old one.
        CloseMediaHandle(handle, currentMode);
        reopened = true;
    }
    uint32_t opened = kNoMediaHandle;
    const uint32_t status =
        engine.OpenMedia(deviceHandle, mode, imageBacked ? imagePath.c_str() : nullptr, &opened);
    uint32_t result = OpenResult::Failed;
    if (EngineSucceeded(status)) {
        *handle = opened;
        *currentMode = plainMode;
        result = reopened ? OpenResult::Reopened : OpenResult::Opened;
        // An image's flags travel as property 31 on every new open, so a change to imageFlags
        // takes effect only at the next one.
        if (imageBacked &&
            !EngineSucceeded(engine.SetMediaProperty(opened, 31, sizeof imageFlags, &imageFlags, 0, 0))) {
            result = OpenResult::Failed;
            *currentMode = 0;
        }
    }
    // A drive gets the remembered setting again after each open or reopen. Its status is ignored:
    // a refusal does not make the open fail.
    if (!imageBacked && *handle != kNoMediaHandle && openSetting.value != 0xFFFFFFFF)
        engine.SetMediaProperty(*handle, openSetting.id, sizeof openSetting.value, &openSetting.value, 0, 0);
    return result;
}

// Clears the handle and mode together, so a second call does nothing. Either pointer may be null.
uint32_t MediaInfo::CloseMediaHandle(uint32_t* handle, uint32_t* currentMode)
{
    std::lock_guard<std::recursive_mutex> lock(mediaMutex);
    if (handle != nullptr) {
        if (*handle != kNoMediaHandle)
            GetEngineCalls().CloseMedia(*handle);
        *handle = kNoMediaHandle;
    }
    if (currentMode != nullptr)
        *currentMode = 0;
    return 0;
}

bool MediaInfo::Refresh(bool quick)
{
    {
        // The flag, not the mutex, marks a running refresh, so the lock is held only briefly.
        // Waiters poll every 20 ms and return true whatever the outcome of the refresh they waited
        // for.
        std::unique_lock<std::mutex> lock(refreshMutex);
        if (refreshInProgress) {
            while (refreshInProgress) {
                lock.unlock();
                Pause(20);
                lock.lock();
            }
            return true;
        }
        refreshInProgress = true;
    }
    // A local handle keeps this refresh apart from the shared mediaHandle, which may be open in
    // another mode.
    uint32_t handle = kNoMediaHandle;
    uint32_t mode = 0;
    bool result = false;
    if (OpenMediaHandle(kModeReadOnly, &handle, &mode) != OpenResult::Failed) {
        LoadCapabilities(handle);
        LoadBasics(handle);
        if (uint32_t(mediaType) != uint32_t(MediaType::Tape)) {
            LoadCounts(handle);
            LoadTracks(handle, quick);
        } else {
            FillTapeRecord(handle);
        }
        CloseMediaHandle(&handle, &mode);
        result = true;
    }
    std::lock_guard<std::mutex> lock(refreshMutex);
    refreshInProgress = false;
    return result;
}

// Does not read the media type or speeds again, so it relies on an earlier Refresh for them.
// Tracks are loaded in quick mode, which leaves mediaValueE unread, and neither the refresh flag
// nor its wait is involved.
bool MediaInfo::Reload(uint32_t handle)
{
    LoadBasics(handle);
    if (uint32_t(mediaType) != uint32_t(MediaType::Tape)) {
        LoadCounts(handle);
        LoadTracks(handle, true);
    } else {
        FillTapeRecord(handle);
    }
    return true;
}

void MediaInfo::LoadCapabilities(uint32_t handle)
{
    mediaType = ReadU64(handle, 30, mediaType);
    if (mediaType == MediaType::Tape)
        return;
    // Media with any CD bit set skip the entry count, which keeps its earlier value, 0 after a
    // reset.
    if ((mediaType & MediaType::CdFamily) == 0)
        entryCount = ReadU32(handle, 5, entryCount);
    bool read = false;
    FillSpeeds(handle, 0x10003, 100, speeds10003, read);
    // The 1x speed stored beside each write speed depends on the type: 171 for CD-R and CD-RW,
    // 1385 for everything else.
    const bool cd = mediaType == MediaType::CdR || mediaType == MediaType::CdRw;
    FillSpeeds(handle, 26, cd ? 171 : 1385, writeSpeeds, read);
}

void MediaInfo::LoadBasics(uint32_t handle)
{
    usedSize = ReadU64(handle, 18, usedSize);
    freeSize = ReadU64(handle, 19, freeSize);
    value29 = 0;
    value29 = ReadU32(handle, 29, 0);
    if (mediaType == MediaType::CdRw && freeSize == 0) {
        // A blank or partly written CD-RW reports no free space; the full-format capacity gives
        // it, at 39/32 of the formatted size in 2048-byte sectors.
        try {
            SCSI::CommandChannel channel(deviceHandle);
            uint32_t blocks = 0;
            if (channel.ReadFormatCapacities(3, &blocks) == 0 && blocks != 0) {
                // Multiplying before dividing keeps the fraction: 320000 blocks become 390000, or
                // 798720000 bytes. Used space is then subtracted, with a floor of 0 so the
                // unsigned result cannot wrap.
                const uint64_t capacity = uint64_t(blocks) * 39 / 32 * 2048;
                freeSize = capacity > usedSize ? capacity - usedSize : 0;
            }
        } catch (const SCSI::Exception&) {
        }
    }
    // The flags are all decoded from this one word. For example, 0x122 sets stateBit8, formatted
    // and writable, and also notBit0 because bit 0 is clear. Bit 2 is left for LoadCounts.
    stateWord = ReadU32(handle, 12, stateWord);
    stateBit8 = (stateWord & 0x100) != 0;
    stateBit7 = (stateWord & 0x80) != 0;
    writable = (stateWord & 0x2) != 0;
    stateBit9 = (stateWord & 0x200) != 0;
    stateBit10 = (stateWord & 0x400) != 0;
    notBit0 = (stateWord & 0x1) == 0;
    formatted = (stateWord & 0x20) != 0;
    // Blank comes from the used size, not from the state word.
    blank = usedSize == 0;
}

void MediaInfo::LoadCounts(uint32_t handle)
{
    sessionCount = ReadU32(handle, 3, sessionCount);
    trackCount = ReadU32(handle, 4, 0);
    // State bit 2 adds one track to the engine's count, so LoadBasics must have run first. The
    // result is at least 1, which means LoadTracks always builds a record, even when the count
    // could not be read.
    if ((stateWord & 0x4) != 0)
        ++trackCount;
    if (trackCount == 0)
        trackCount = 1;
    // A count far beyond any medium's is the engine's mistake, not a reason to allocate.
    trackCount = std::min<uint32_t>(trackCount, 0x10000);
}

void MediaInfo::LoadTracks(uint32_t handle, bool quick)
{
    // The list is built aside and moved in at the end, so the lock is not held during the engine
    // calls and CopyTracks sees either the old list or the new one.
    std::vector<TrackRecord> list;
    list.reserve(std::min<uint32_t>(trackCount, 256));
    const uint32_t value43 = ReadU32(handle, 43, 0);
    for (uint32_t t = 1; t <= trackCount; ++t) {
        TrackRecord record;
        record.trackNumber = t;
        record.blockSize = 1;
        record.sectorSize = 1;
        record.trackMode = 1;
        if (t == 1)
            record.mediaValueB = ReadU32(handle, 44, 0);
        record.mediaValueA = value43;
        record.blockSize = ReadTrackU32(handle, t, 1, record.blockSize);
        record.sectorSize = ReadTrackU32(handle, t, 1, record.sectorSize);
        record.trackMode = ReadTrackU32(handle, t, 2, record.trackMode);
        record.session = ReadTrackU32(handle, t, 6, 0);
        ReadTrackList(handle, t, 7, record.start, record.fragmentStarts);
        // Both fragment lists are given at least one entry, so their first element exists even
        // when the engine reports nothing.
        if (record.fragmentStarts.empty())
            record.fragmentStarts.push_back(0);
        ReadTrackList(handle, t, 8, record.size, record.fragmentLengths);
        // A fragmented track's size is the sum of its pieces: lengths 1000 and 500 give 1500. The
        // sum is taken in 64 bits and capped at 0xFFFFFFFF instead of wrapping.
        if (record.fragmentLengths.size() > 1) {
            uint64_t sum = 0;
            for (uint32_t length : record.fragmentLengths)
                sum += length;
            record.size = uint32_t(std::min<uint64_t>(sum, 0xFFFFFFFF));
        }
        if (record.fragmentLengths.empty())
            record.fragmentLengths.push_back(0);
        record.mediaValueD = ReadTrackU32(handle, t, 27, 0);
        record.nextWritableAddress = ReadTrackU32(handle, t, 10, 0);
        record.mediaValueC = ReadTrackU32(handle, t, 4, 0);
        record.recordedLength = ReadTrackU32(handle, t, 9, 0);
        record.kind = ReadTrackU32(handle, t, 5, 0);
        record.flags = ReadTrackU32(handle, t, 11, 0);
        if (!quick)
            record.mediaValueE = ReadTrackU32(handle, t, 15, 0);
        if (mediaType == MediaType::DvdPlusRw) {
            dvdPlusRwFormat = ReadU32(handle, 17, dvdPlusRwFormat);
            if (dvdPlusRwFormat != 3)
                record.extraFlags |= 1;
        }
        // Only the last track decides this flag, and it counts as closed when its open bit is
        // clear.
        if (t == trackCount)
            lastTrackClosed = (record.flags & kTrackOpen) == 0;
        list.push_back(std::move(record));
    }
    std::lock_guard<std::recursive_mutex> lock(tracksMutex);
    tracks = std::move(list);
}

// Sizes are fixed, not read: 0x2300000 blocks of 2048 bytes are 0x1180000000 bytes, the free size
// set here. Keep the three size figures in step when changing one. Just the data type and the
// flags come from the engine.
void MediaInfo::FillTapeRecord(uint32_t handle)
{
    trackCount = sessionCount = entryCount = 1;
    lastTrackClosed = false;
    freeSize = 0x1180000000ull;
    TrackRecord record;
    record.trackNumber = 1;
    record.blockSize = 2048;
    record.sectorSize = 2048;
    record.trackMode = 32768;
    record.session = 1;
    record.start = 0;
    record.size = 0x2300000;
    record.fragmentStarts = {0};
    record.fragmentLengths = {0x2300000};
    record.mediaValueC = ReadTrackU32(handle, 1, 4, 0);
    record.flags = ReadTrackU32(handle, 1, 11, 0);
    std::lock_guard<std::recursive_mutex> lock(tracksMutex);
    tracks.assign(1, record);
}

std::vector<TrackRecord> MediaInfo::CopyTracks() const
{
    std::lock_guard<std::recursive_mutex> lock(tracksMutex);
    return tracks;
}

uint32_t MediaInfo::GetEntryValue(uint32_t k)
{
    if (k == 0 || entryCount == 0 || k > entryCount)
        return 0xFFFFFFFF;
    const uint32_t count = std::min<uint32_t>(entryCount, kMaxListValues);
    if (k > count)
        return 0xFFFFFFFF;
    // Held across open, read and close so no other user of the shared handle can switch it in
    // between. OpenMediaHandle locks it again, which is why the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(mediaMutex);
    const uint32_t opened = OpenMediaHandle(kModeReadOnly, &mediaHandle, &openMode);
    if (opened == OpenResult::Failed)
        return 0xFFFFFFFF;
    std::vector<uint32_t> values(count, 0);
    uint32_t length = count * 4;
    uint32_t value = 0xFFFFFFFF;
    // The engine may return fewer values than entryCount promises. With a length of 8, k = 2 is
    // answered and k = 3 yields 0xFFFFFFFF.
    if (ListRead(GetEngineCalls().GetMediaProperty(mediaHandle, 9, count * 4, values.data(), &length, 0, 0)) &&
        length / 4 >= k)
        value = values[k - 1];
    // Only a handle this call opened is closed. One that was already open stays open, and one
    // reopened from another mode stays in read-only mode.
    if (opened == OpenResult::Opened)
        CloseMediaHandle(&mediaHandle, &openMode);
    return value;
}

// For a drive this changes just the stored field. For an image the type is also written to the
// engine as property 30, which uses the write mode.
void MediaInfo::SetMediaType(uint64_t type)
{
    mediaType = type;
    if (!imageBacked)
        return;
    std::lock_guard<std::recursive_mutex> lock(mediaMutex);
    const uint32_t opened = OpenMediaHandle(kModeWrite, &mediaHandle, &openMode);
    if (opened == OpenResult::Failed)
        return;
    GetEngineCalls().SetMediaProperty(mediaHandle, 30, sizeof type, &type, 0, 0);
    if (opened == OpenResult::Opened)
        CloseMediaHandle(&mediaHandle, &openMode);
}

bool MediaInfo::SupportsTestWrite() const
{
    // Compares the whole value, not single bits, so a type with two bits set gets false.
    switch (mediaType) {
    case MediaType::CdR:
    case MediaType::CdRw:
    case MediaType::DvdR:
    case MediaType::DvdRDl:
    case MediaType::Other100000000:
    case MediaType::Other200000000:
    case MediaType::Other400000000:
        return true;
    default:
        return false;
    }
}

void MediaInfo::RememberOpenSetting(uint32_t value, uint32_t id)
{
    openSetting = {value, id};
}

// Stored for a caller to fetch with GetDeferredSetting; unlike openSetting, opening a medium does
// not send it.
void MediaInfo::SetDeferredSetting(uint32_t value, uint32_t id)
{
    deferredSetting = {value, id};
}

void MediaInfo::GetDeferredSetting(uint32_t* value, uint32_t* id) const
{
    if (value != nullptr)
        *value = deferredSetting.value;
    if (id != nullptr)
        *id = deferredSetting.id;
}

void MediaInfo::SetImageWriteFlags()
{
    if (imageBacked)
        imageFlags = 2;
}

} // namespace DeviceManager
