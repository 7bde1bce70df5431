// Write set-up: options, write mode and data type against what the drive lists, the sector size
// and the buffer sizes that follow from it, raw DVD write parameters, opening and closing the
// engine write, kept settings, book type, layer break, the track plan and write preparation.
#include "devicemanager/drive_media_rt_stream.h"

#include <algorithm>
#include <cstring>

#include "devicemanager/EngineCalls.h"

namespace DeviceManager {

namespace {

// The write modes tried, in order, when the engine refuses the one asked for.
constexpr uint32_t kFallbackModes[] = {7, 6, 9, 5, 4, 10, 1};
// No drive lists more write modes or data types than this.
constexpr uint32_t kMaxListed = 64;
// The transfer of a write to an image file.
constexpr uint64_t kImageTransferBytes = 1024 * 1024;

bool IsPlusMedia(uint64_t kind)
{
    return kind == MediaType::DvdPlusR || kind == MediaType::DvdPlusRw || kind == MediaType::DvdPlusRDl;
}

// Any kind other than the first two gives 14, so callers must check IsPlusMedia first, as
// BookTypeAllowed does.
uint32_t BookTypeOf(uint64_t kind)
{
    return kind == MediaType::DvdPlusR ? 10 : kind == MediaType::DvdPlusRw ? 9 : 14;
}

bool IsCd(uint64_t kind)
{
    return kind == MediaType::CdRom || kind == MediaType::CdR || kind == MediaType::CdRw;
}

// Mode data is sent with the high byte first: 0x01, 0x2C is 300.
uint16_t Be16(const uint8_t* at)
{
    return uint16_t((at[0] << 8) | at[1]);
}

} // namespace

// The setting is kept in two places: writeFlags is handed to the engine when the write opens,
// while the option bit is what ConfigureWriteParameters and the CD branch of PrepareWrite look at
// later.
int32_t drive_media_rt_stream::SetTestWrite(bool on)
{
    if (on) {
        options |= StreamOption::TestWrite;
        writeFlags |= 4;
    } else {
        options &= ~StreamOption::TestWrite;
        writeFlags &= ~4u;
    }
    return 0;
}

void drive_media_rt_stream::SetWriteOptionA(bool on)
{
    // The option is left unchanged if a transfer limit exists that is smaller than one alternate
    // write unit.
    if (maxTransferLength != 0 && maxTransferLength < alternateWriteUnit)
        return;
    const bool current = (options & StreamOption::WriteOptionA) != 0;
    // Data already in the buffer was collected under the old setting, so that write is ended
    // before the option changes. Setting the same value again does not disturb a running write.
    if (current != on && fillPosition != 0 && state == StreamState::Writing)
        EndWrite(true);
    options = on ? options | StreamOption::WriteOptionA : options & ~StreamOption::WriteOptionA;
}

void drive_media_rt_stream::SetWriteOptionB(bool on)
{
    if (maxTransferLength != 0 && maxTransferLength < alternateWriteUnit)
        return;
    const bool current = (options & StreamOption::WriteOptionB) != 0;
    // As with option A, a real change ends a write that still has data in its buffer.
    if (current != on && fillPosition != 0 && state == StreamState::Writing)
        EndWrite(true);
    options = on ? options | StreamOption::WriteOptionB : options & ~StreamOption::WriteOptionB;
}

int32_t drive_media_rt_stream::GetWriteMode(uint32_t* mode, uint32_t* type)
{
    if (mode != nullptr)
        *mode = writeMode;
    if (type != nullptr)
        *type = dataType;
    return 0;
}

// Asks property 33 for the count and then property 34 for the list itself. It opens nothing and
// takes no lock, so the handle must already be open. A failure gives an empty list.
std::vector<uint32_t> drive_media_rt_stream::ReadModesOn(uint32_t handle)
{
    EngineCalls& engine = GetEngineCalls();
    uint32_t count = 0;
    uint32_t length = sizeof count;
    std::vector<uint32_t> modes;
    if (!EngineSucceeded(engine.GetMediaProperty(handle, 33, sizeof count, &count, &length, 0, 0)) || count == 0)
        return modes;
    count = std::min(count, kMaxListed);
    modes.assign(count, 0);
    length = count * 4;
    if (!EngineSucceeded(engine.GetMediaProperty(handle, 34, count * 4, modes.data(), &length, 0, 0)))
        return {};
    // The list is cut to what the engine really delivered: 12 returned bytes mean three entries,
    // even if the count said more.
    modes.resize(std::min<uint32_t>(count, length / 4));
    return modes;
}

// The same two-step query as ReadModesOn, but for any pair of ids, and it opens the medium if
// needed. mediaLock is held throughout so the handle cannot change between the two queries.
std::vector<uint32_t> drive_media_rt_stream::ReadSupportedList(uint32_t countId, uint32_t listId)
{
    EngineCalls& engine = GetEngineCalls();
    std::vector<uint32_t> list;
    std::lock_guard<std::recursive_mutex> lock(mediaLock);
    uint32_t opened = 0;
    // An image can change while it is open, so its info is read again before the lists are asked
    // for.
    if (mediaOpen && targetInfos[0]->imageBacked)
        targetInfos[0]->Refresh(false);
    if (!mediaOpen) {
        opened = OpenFirstTarget(openMode);
        if (opened == OpenResult::Failed)
            return list;
        SetOpenMode(3, false);
    }
    uint32_t count = 0;
    uint32_t length = sizeof count;
    if (EngineSucceeded(engine.GetMediaProperty(FirstHandle(), countId, sizeof count, &count, &length, 0, 0)) &&
        count != 0) {
        count = std::min(count, kMaxListed);
        list.assign(count, 0);
        length = count * 4;
        if (EngineSucceeded(engine.GetMediaProperty(FirstHandle(), listId, count * 4, list.data(), &length, 0, 0)))
            list.resize(std::min<uint32_t>(count, length / 4));
        else
            list.clear();
    }
    // The medium goes back to closed if this call opened it, except in mode 1.
    if ((opened == OpenResult::Opened || opened == OpenResult::Reopened) && openMode != 1) {
        CloseMediaHandle(0);
        openMode = 3;
    }
    return list;
}

std::vector<uint32_t> drive_media_rt_stream::GetSupportedWriteModes()
{
    supportedWriteModes = ReadSupportedList(33, 34);
    return supportedWriteModes;
}

std::vector<uint32_t> drive_media_rt_stream::GetSupportedDataTypes()
{
    supportedDataTypes = ReadSupportedList(35, 36);
    return supportedDataTypes;
}

// Picks the write mode first and the data type after it, because SetWriteDataType checks the type
// according to writeMode. That call also sets the sector size, which can reset the transfer sizes.
int32_t drive_media_rt_stream::SetWriteMode(uint32_t mode, uint32_t type)
{
    const std::vector<uint32_t> modes = GetSupportedWriteModes();
    // If the drive lists a single mode, that one is used whatever was asked for. Otherwise the
    // mode must be in the list; the one exception is 0, no mode chosen, on a blank medium. An
    // empty list therefore refuses every other mode.
    if (modes.size() == 1) {
        mode = modes.front();
    } else if (!(mode == 0 && targetInfos[0]->blank) && std::find(modes.begin(), modes.end(), mode) == modes.end()) {
        return MapEngineStatus(0x20003, false);
    }
    writeMode = mode;
    if (SetWriteDataType(type) != 0)
        return status;
    // Mode 10 prepares the write at once, unless one is running, and then reloads the medium's
    // info.
    if (writeMode == 10) {
        if (state != StreamState::Writing && PrepareWrite(0) != 0)
            return status;
        targetInfos[0]->Reload(FirstHandle());
    }
    // Modes 2 and 8 do not keep the medium's formatted state. Were the flag left set, PrepareWrite
    // would take a CD-RW for formatted and select mode 3.
    if (writeMode == 2 || writeMode == 8)
        targetInfos[0]->formatted = false;
    return status;
}

int32_t drive_media_rt_stream::SetWriteDataType(uint32_t type)
{
    const std::vector<uint32_t> types = GetSupportedDataTypes();
    if (types.size() == 1) {
        type = types.front();
    } else if (writeMode != 0) {
        // The type is checked against the list only when a write mode is set. With mode 0 the
        // requested type is ignored and Mode1 is used.
        if (std::find(types.begin(), types.end(), type) == types.end())
            return MapEngineStatus(0x20003, false);
    } else {
        type = DataType::Mode1;
    }
    dataType = type;
    // Raw gives 2352, Mode2 gives 2336 and the other types give 2048 bytes per sector.
    SetSectorSize(type == DataType::Raw ? 2352 : type == DataType::Mode2 ? 2336 : 2048);
    return status;
}

int32_t drive_media_rt_stream::SetSectorSize(uint64_t size)
{
    // A zero size would divide every position; no medium has sectors above 64 KiB.
    if (size == 0 || size > kMaxSectorSize)
        return MapEngineStatus(0x20003, false);
    const uint64_t kind = MediaKind();
    // On recordable CDs a size of 2 is accepted as another way to ask for 2336, and both switch
    // the data type to Mode2.
    if (IsCd(kind) && kind != MediaType::CdRom && (size == 2 || size == 2336)) {
        if (writeMode == 0) {
            const MediaInfo& info = *targetInfos[0];
            const std::vector<TrackRecord> tracks = info.CopyTracks();
            // With no mode chosen, an open last track hands on its own mode and type, so that
            // appended data matches what is there. A blank disc gets mode 8.
            if (!info.blank && !tracks.empty() && (tracks.back().flags & kTrackOpen) != 0) {
                writeMode = tracks.back().kind;
                dataType = tracks.back().mediaValueC;
            }
            if (info.blank)
                writeMode = 8;
        }
        dataType = DataType::Mode2;
        writeFlags = 0;
    }
    // The multiplier is the number of sectors in the read buffer: 32 × 2048 = 65536, 12 × 2336 =
    // 28032 and 16 × 2064 = 33024 bytes.
    uint64_t multiplier = 32;
    if (size == 2 || size == 2336) {
        size = 2336;
        multiplier = 12;
        transferSize = 12 * 2336;
    } else if ((size == 2054 || size == 2064) && kind != MediaType::Tape) {
        // These raw sizes need the drive's write parameters changed as well. A rawBlockType of 14
        // is kept; anything else becomes 15.
        ConfigureWriteParameters(true, rawBlockType == 14 ? 14 : 15, kind);
        multiplier = 16;
        transferSize = 16 * size;
    }
    // An unchanged size returns here and keeps the cache and the write units.
    if (size == sectorSize)
        return status;
    // The tape was told the old size, so SetTapeBlockSize has to send the new one.
    tapeBlockSizeSet = false;
    sectorSize = size;
    readBufferSize = multiplier * size;
    // The buffer is cut to whole sectors within the transfer limit, but never below one. A limit
    // of 65535 with 2048-byte sectors gives 31 sectors, or 63488 bytes.
    if (maxTransferLength != 0 && readBufferSize > maxTransferLength)
        readBufferSize = std::max<uint64_t>(1, maxTransferLength / size) * size;
    // Zero means not chosen yet: PrepareWrite fills in these sizes again from the new sector size.
    writeUnit = 0;
    alternateWriteUnit = 0;
    transferSize = 0;
    cache.assign(readBufferSize, 0);
    // The cached range is counted in sectors of the old size and would now point at other bytes.
    EmptyCache();
    return status;
}

// Reads mode page 5 from the drive, changes the write type, multi-session, track and block fields,
// and sends the whole answer back with its header and descriptors. Starting from the drive's own
// page keeps the fields that are not touched here.
int32_t drive_media_rt_stream::ConfigureWriteParameters(bool noNextSession, uint32_t blockType, uint64_t kind)
{
    // On DVD+R and DVD+RW the page matters only for raw block types 14 and 15, so other types
    // return without talking to the drive.
    if ((kind == MediaType::DvdPlusR || kind == MediaType::DvdPlusRw) && blockType != 14 && blockType != 15)
        return 0;
    uint8_t page[256] = {};
    int32_t result = 0;
    try {
        result = channel->ModeSense10(5, page, sizeof page);
    } catch (const TovinException& failure) {
        // The sense data is fetched straight away, because a further command to the drive could
        // replace it.
        channel->GetLastSense(&lastSense[0], &lastSense[1], &lastSense[2], &lastSense[3]);
        status = failure.GetNumber();
        return status;
    }
    if (result != 0) {
        // An error already in status is kept; the first one is what the caller gets to see.
        if (status == 0)
            status = result;
        return status;
    }
    // The drive's lengths decide where the page lies and how much goes back: both must stay
    // inside the buffer, with room for the bytes edited below.
    const uint32_t sendLength = uint32_t(Be16(page)) + 2;
    const uint32_t descriptorLength = Be16(page + 6);
    const uint32_t pageOffset = 8 + descriptorLength;
    // An answer of 60 bytes without descriptors puts the page at offset 8, and 60 covers the 17
    // bytes needed for p[8]. An answer longer than the 256-byte buffer, or one that ends before
    // p[8], is refused.
    if (sendLength > sizeof page || pageOffset + 9 > sizeof page || sendLength < pageOffset + 9)
        return MapEngineStatus(0x20003, false);
    uint8_t* p = page + pageOffset;
    // The mode data length is reserved when the data is sent back, so it must be 0.
    page[0] = 0;
    page[1] = 0;
    // Bit 0x10 asks for a test write. On DVD-RW the drive's own bit 0x20 is carried over.
    uint8_t byte2 = (options & StreamOption::TestWrite) != 0 ? 0x50 : 0x40;
    if (kind == MediaType::DvdRw)
        byte2 |= p[2] & 0x20;
    // The low four bits are the write type: 1 for recordable CDs, 0 for DVD-RW and 2 for the rest,
    // while block type 2 leaves them 0.
    if (blockType != 2)
        byte2 |= IsCd(kind) && kind != MediaType::CdRom ? 1 : kind == MediaType::DvdRw ? 0 : 2;
    // A raw block type replaces the low four bits altogether: a test write on DVD-R goes from 0x52
    // to 0x5F for type 15.
    if (blockType == 14 || blockType == 15)
        byte2 = uint8_t((byte2 & 0xF0) | blockType);
    p[2] = byte2;
    if (kind == MediaType::CdR || kind == MediaType::CdRw) {
        // The top two bits tell whether another session may follow, and the low bits hold the
        // track mode. Block type 1 with no next session gives 0x46.
        p[3] = uint8_t((blockType == 1 ? 6 : 7) + (noNextSession ? 0x40 : 0xC0));
        p[4] = blockType == 2 ? 10 : 8;
        p[7] = 0;
        p[8] = 0;
    } else {
        // On other media only the two session bits change; the lower six stay as the drive
        // reported them.
        p[3] = uint8_t((p[3] & 0x3F) | (noNextSession ? 0 : 0xC0));
    }
    try {
        result = channel->ModeSelect10(page, uint16_t(sendLength));
    } catch (const TovinException& failure) {
        channel->GetLastSense(&lastSense[0], &lastSense[1], &lastSense[2], &lastSense[3]);
        status = failure.GetNumber();
        return status;
    }
    if (result != 0 && status == 0)
        status = result;
    return status;
}

// Sends the deferred setting once per change: SetDeferredProperty clears the mark, and the next
// write open gets here again. The setting goes to ioHandle, so that handle must already be open.
void drive_media_rt_stream::ApplyDeferredSetting()
{
    if (deferredApplied)
        return;
    deferredApplied = true;
    uint32_t value = 0;
    uint32_t id = 0;
    targetInfos[0]->GetDeferredSetting(&value, &id);
    // A setting nobody gave is not sent: the engine refuses it, and a refusal on the job's queue
    // would fail the write that follows.
    if (value != 0xFFFFFFFF)
        GetEngineCalls().SetMediaProperty(ioHandle, id, sizeof value, &value, 0, 0);
}

bool drive_media_rt_stream::OnlyImageTargets() const
{
    // The check for an empty list is needed because all_of is true for an empty range, and no
    // target at all must not count as an image.
    return !targetInfos.empty() &&
           std::all_of(targetInfos.begin(), targetInfos.end(),
                       [](const MediaInfo* info) { return info != nullptr && info->IsImageBacked(); });
}

int32_t drive_media_rt_stream::OpenEngineWrite(uint32_t mode, uint32_t type, uint32_t flags)
{
    EngineCalls& engine = GetEngineCalls();
    ApplyDeferredSetting();
    uint32_t result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(writeOpenLock);
        // The flag is tested under writeOpenLock, so two callers cannot both open the write. A
        // second call returns the current status.
        if (writeOpen)
            return status;
        result = WaitForJob(engine.OpenWrite(ioHandle, mode, type, flags), jobHandle, nullptr, nullptr);
        // The asked-for mode was refused. The first mode of kFallbackModes that the drive also
        // lists is tried, and only that one: a drive listing 5 and 1 gets 5, and if that fails
        // too, the failure is reported.
        if (result == 0x30003) {
            const std::vector<uint32_t> modes = ReadModesOn(FirstHandle());
            for (uint32_t candidate : kFallbackModes) {
                if (std::find(modes.begin(), modes.end(), candidate) != modes.end()) {
                    result = WaitForJob(engine.OpenWrite(ioHandle, candidate, type, flags), jobHandle, nullptr,
                                        nullptr);
                    break;
                }
            }
        }
        if (EngineSucceeded(result)) {
            writeOpen = true;
            status = 0;
            // Opening the write can change what the medium reports, so the info is reloaded before
            // LocateTrack looks for the next writable address.
            targetInfos[0]->Reload(FirstHandle());
            // A book type chosen while no medium was open is sent now. The mark is set first and
            // the result is not looked at, so a refused book type neither fails the write nor is
            // sent again.
            if (bookType != kNoBookType && !bookTypeApplied) {
                bookTypeApplied = true;
                engine.SetMediaProperty(FirstHandle(), 49, sizeof bookType, &bookType, 0, 0);
            }
        }
    }
    return MapEngineStatus(result, true);
}

int32_t drive_media_rt_stream::CloseEngineWrite(uint32_t flags)
{
    std::lock_guard<std::recursive_mutex> lock(writeOpenLock);
    if (!writeOpen)
        return status;
    const uint32_t result = GetEngineCalls().CloseWrite(ioHandle, flags);
    // After a failed close writeOpen stays set, so a later call tries the close again instead of
    // returning early.
    if (EngineSucceeded(result))
        writeOpen = false;
    return MapEngineStatus(result, false);
}

int32_t drive_media_rt_stream::SetPersistentProperty(uint32_t value, uint32_t id)
{
    status = 0;
    if (mediaOpen)
        status = int32_t(GetEngineCalls().SetMediaProperty(FirstHandle(), id, sizeof value, &value, 0, 0));
    // The value is remembered whether or not a medium is open and whatever the engine answered
    // just now.
    targetInfos[0]->RememberOpenSetting(value, id);
    return status;
}

int32_t drive_media_rt_stream::SetDeferredProperty(uint32_t value, uint32_t id)
{
    // Clearing the mark makes the next OpenEngineWrite send the new value.
    deferredApplied = false;
    targetInfos[0]->SetDeferredSetting(value, id);
    return 0;
}

bool drive_media_rt_stream::BookTypeAllowed(uint32_t value)
{
    const MediaInfo& info = *targetInfos[0];
    const std::vector<TrackRecord> tracks = info.CopyTracks();
    const bool appendable =
        info.blank || (info.sessionCount == 1 && !tracks.empty() && (tracks.back().flags & kTrackOpen) != 0);
    // Besides 0, only the medium's own type is allowed: a DVD+RW takes 0 or 9. The medium must
    // also be blank, or hold one session with an open last track.
    return appendable && IsPlusMedia(info.mediaType) && (value == 0 || value == BookTypeOf(info.mediaType));
}

int32_t drive_media_rt_stream::SetBookType(uint32_t value)
{
    status = 0;
    // The disc may have been changed or written since the last look, and both the media type and
    // the track state decide below.
    targetInfos[0]->Refresh(false);
    const uint64_t kind = MediaKind();
    if (IsPlusMedia(kind) && BookTypeAllowed(value)) {
        bookType = value;
        // With no medium open the choice stays pending. GetMediaProperty reports it in the
        // meantime, and OpenEngineWrite sends it later.
        bookTypeApplied = false;
        if (mediaOpen) {
            const uint32_t result = GetEngineCalls().SetMediaProperty(FirstHandle(), 49, sizeof value, &value, 0, 0);
            if (!EngineSucceeded(result)) {
                // A refused type is forgotten, so it is not reported as pending or sent again with
                // the next write.
                bookType = kNoBookType;
                return MapEngineStatus(result, true);
            }
            bookTypeApplied = true;
        }
        return status;
    }
    bookType = kNoBookType;
    // The two codes tell the cases apart: 0x20003 for a plus medium that cannot take this value,
    // 0x20000 for a medium of another kind.
    return MapEngineStatus(IsPlusMedia(kind) ? 0x20003 : 0x20000, false);
}

int32_t drive_media_rt_stream::SetLayerBreak(uint32_t block)
{
    SetOpenMode(2, false);
    // The job has to be open first, because the layer break is sent to ioHandle.
    const uint32_t opened = OpenWriteJob(0);
    if (opened >= 0x20000)
        return MapEngineStatus(opened, false);
    uint32_t result = GetEngineCalls().SetMediaProperty(ioHandle, 37, sizeof block, &block, 0, 0);
    // An engine that refuses the default position is not an error, since the default is then used
    // anyway.
    if (!EngineSucceeded(result) && block == kDefaultLayerBreak)
        result = 0;
    const uint64_t kind = MediaKind();
    // Dual-layer media, including a DVD-R with two entries, are switched to mode 9 with type 1
    // here. The result of the layer break itself is mapped only after that.
    if (kind == MediaType::DvdRDl || (kind == MediaType::DvdR && targetInfos[0]->entryCount == 2)) {
        if (SetWriteMode(9, 1) != 0)
            return status;
        targetInfos[0]->Reload(FirstHandle());
    }
    return MapEngineStatus(result, true);
}

// Builds the track plan that LocateTrack and PrepareWrite use in place of the medium's own tracks,
// and announces each track to the engine on the way. The first track refused ends the call.
int32_t drive_media_rt_stream::SetTrackList(const std::vector<StreamFS::TrackRecord>& records)
{
    SetOpenMode(2, false);
    const uint32_t opened = OpenWriteJob(0);
    if (opened >= 0x20000)
        return MapEngineStatus(opened, false);
    EngineCalls& engine = GetEngineCalls();
    trackPlan.clear();
    bool afterMode2 = false;
    uint64_t lastBlockSize = sectorSize;
    for (const StreamFS::TrackRecord& record : records) {
        // A track without an extent has nothing to write and no place on the medium.
        if (record.FirstFragmentLength() == 0)
            return MapEngineStatus(0x20003, false);
        const uint32_t type = record.mediaValueC;
        uint32_t pregap = record.mediaValueE;
        uint32_t blockSize = 2048;
        bool writePregap = true;
        if (type == DataType::Mode2) {
            blockSize = 2336;
            pregap = 150;
            afterMode2 = true;
        } else {
            blockSize = type == DataType::Raw ? 2352 : 2048;
            // Once a Mode2 track has been seen, all tracks after it get a pregap of 150 sectors
            // too. Otherwise only track 1 is raised to 150, and a longer pregap is kept.
            if (afterMode2)
                pregap = 150;
            else if (record.trackNumber == 1 && pregap < 150)
                pregap = 150;
            // 0xFFFFFFFF means the record gives no pregap. The engine's own value is then read for
            // the plan and, as it is already in effect, not written back.
            if (pregap == 0xFFFFFFFF) {
                uint32_t value = 0;
                uint32_t length = sizeof value;
                if (GetTrackProperty(15, record.trackNumber, sizeof value, &value, &length, 0, 0) != 0)
                    return status;
                pregap = value;
                writePregap = false;
            }
        }
        TrackRecord plan;
        plan.trackNumber = record.trackNumber;
        plan.sectorSize = blockSize;
        plan.start = record.FirstFragmentStart();
        // Nothing of a planned track is written yet, so its next writable address is its start.
        plan.nextWritableAddress = plan.start;
        plan.mediaValueC = type;
        plan.kind = record.kind;
        plan.mediaValueE = pregap;
        plan.size = record.FirstFragmentLength();
        plan.fragmentStarts = {plan.start};
        plan.fragmentLengths = {plan.size};
        trackPlan.push_back(plan);
        // The length is sent first, then the data type, then the pregap, each only if the one
        // before was accepted.
        uint32_t result = engine.SetTrackProperty(FirstHandle(), plan.trackNumber, 8, 4, &plan.size, 0, 0);
        if (EngineSucceeded(result))
            result = engine.SetTrackProperty(FirstHandle(), plan.trackNumber, 4, 4, &type, 0, 0);
        if (EngineSucceeded(result) && writePregap)
            result = engine.SetTrackProperty(FirstHandle(), plan.trackNumber, 15, 4, &pregap, 0, 0);
        if (!EngineSucceeded(result)) {
            status = int32_t(result);
            return status;
        }
        lastBlockSize = blockSize;
    }
    // The stream has one sector size, and the last track in the list decides it.
    SetSectorSize(lastBlockSize);
    trackPlanActive = true;
    return MapEngineStatus(0, false);
}

// Finds the track whose extents hold a byte position, in the plan if one is active and otherwise
// on the medium. A track of 500 sectors from sector 1000 covers bytes 2048000 to 3071999 at 2048
// each. If none matches, both outputs are 0, which PrepareWrite reads as no mode known.
bool drive_media_rt_stream::LocateTrack(uint64_t position, uint64_t* nextWritable, uint32_t* mode)
{
    const std::vector<TrackRecord> tracks = trackPlanActive ? trackPlan : targetInfos[0]->CopyTracks();
    for (const TrackRecord& track : tracks) {
        const uint64_t blockSize = track.sectorSize != 0 ? track.sectorSize : sectorSize;
        for (size_t j = 0; j < track.fragmentStarts.size() && j < track.fragmentLengths.size(); ++j) {
            const uint64_t start = uint64_t(track.fragmentStarts[j]) * blockSize;
            const uint64_t end = (uint64_t(track.fragmentStarts[j]) + track.fragmentLengths[j]) * blockSize;
            if (position >= start && position < end) {
                // With sector sizes of 2054 and 2336 the next writable address is counted in the
                // stream's sectors, not in the track's block size.
                const uint64_t unit = (sectorSize == 2054 || sectorSize == 2336) ? sectorSize : blockSize;
                if (nextWritable != nullptr)
                    *nextWritable = uint64_t(track.nextWritableAddress) * unit;
                if (mode != nullptr)
                    *mode = track.kind;
                return true;
            }
        }
    }
    if (nextWritable != nullptr)
        *nextWritable = 0;
    if (mode != nullptr)
        *mode = 0;
    return false;
}

// Chooses a write mode for the medium, settles the transfer and unit sizes, then opens the engine
// write. The order matters: choosing a mode can change the sector size, which sets the sizes back
// to 0, so they are filled in afterwards.
int32_t drive_media_rt_stream::PrepareWrite(uint64_t position)
{
    SetOpenMode(2, false);
    uint32_t opened = OpenWriteJob(0);
    if (opened >= 0x20000)
        return MapEngineStatus(opened, false);
    alternateWriteUnit = 0;
    const uint64_t kind = MediaKind();
    const MediaInfo& info = *targetInfos[0];
    const bool plan = trackPlanActive;
    const uint64_t ss = sectorSize;
    const uint32_t sectorType = ss == 2336 ? DataType::Mode2 : DataType::Mode1;
    // This is asked again at each use, because select changes writeMode.
    auto noMode = [&] { return writeMode == 0; };
    auto select = [&](uint32_t mode, uint32_t type) { return SetWriteMode(mode, type) == 0; };

    if (IsCd(kind)) {
        writeUnit = ss;
        // A formatted CD-RW is written in fixed packets of 64 KiB, so the unit and the transfer
        // are both set to that once mode 3 is accepted.
        if (kind == MediaType::CdRw && info.formatted) {
            writeFlags = 0;
            if (!select(3, 1))
                return status;
            writeUnit = transferSize = 0x10000;
        } else if (!info.blank) {
            uint64_t next = 0;
            uint32_t mode = 0;
            // On a disc with data the write goes on in the mode of the track at this position. If
            // no track is found the mode stays 0 and the choice below decides.
            LocateTrack(position, &next, &mode);
            if (mode != 0 && !select(mode, sectorType))
                return status;
        }
        // An active plan overrides a mode chosen earlier. The mode is the first planned track's
        // own, or 8 if it names none.
        if (noMode() || plan) {
            if (plan && !trackPlan.empty()) {
                writeMode = 8;
                const uint32_t planned = trackPlan.front().kind != 0 ? trackPlan.front().kind : 8;
                if (!select(planned, trackPlan.front().mediaValueC))
                    return status;
            } else {
                writeFlags = (options & StreamOption::TestWrite) != 0 ? 4 : 0;
                if (!select(1, sectorType))
                    return status;
            }
        }
        // The select above may have reset these sizes to 0 through SetSectorSize, so they are
        // checked again.
        if (writeUnit == 0)
            writeUnit = ss;
        if (transferSize == 0)
            transferSize = 16 * ss;
    } else if (kind == MediaType::DvdRw || kind == MediaType::HdDvdRw) {
        if (noMode() || plan) {
            writeFlags = 0;
            if (!select(plan ? 8 : 6, 1))
                return status;
        }
        if (writeUnit == 0)
            writeUnit = ss;
        // In mode 6 data goes out in whole blocks of 16 sectors, or 32 on HD DVD-RW. A transfer is
        // 32 sectors, 65536 bytes at 2048, if the read buffer is that large, and otherwise one
        // unit.
        if (writeMode == 6) {
            writeUnit = (kind == MediaType::HdDvdRw ? 32 : 16) * ss;
            if (transferSize == 0)
                transferSize = 32 * ss > readBufferSize ? writeUnit : 32 * ss;
        }
    } else if (kind == MediaType::DvdPlusR || kind == MediaType::DvdPlusRDl) {
        if (noMode() && !select(5, 1))
            return status;
        writeUnit = ss;
    } else if (kind == MediaType::DvdPlusRw) {
        if (noMode()) {
            writeFlags = 0;
            if (!select(7, 1))
                return status;
        }
        writeUnit = 16 * ss;
    } else if (kind == MediaType::DvdRam) {
        // DVD-RAM is put in mode 7 even if another mode was chosen before; only a track plan
        // changes it to 8.
        writeFlags = 0;
        if (!select(7, 1))
            return status;
        if (plan && !select(8, 1))
            return status;
        writeUnit = 16 * ss;
    } else if (kind == MediaType::DvdRom || kind == MediaType::DvdR || kind == MediaType::DvdRDl ||
               kind == MediaType::Other100000000 || kind == MediaType::Other200000000) {
        if ((noMode() || plan) && !select(plan ? 8 : 5, 1))
            return status;
        if (writeUnit == 0)
            writeUnit = ss;
    } else if (kind == MediaType::BdR || kind == MediaType::BdRe) {
        if (noMode()) {
            writeFlags = 0;
            // For BD no mode is fixed here: the first one the drive lists is used, and an empty
            // list is an error.
            const std::vector<uint32_t> modes = GetSupportedWriteModes();
            if (modes.empty())
                return MapEngineStatus(0x20003, false);
            if (!select(modes.front(), 1))
                return status;
        }
        // All three sizes are 32 sectors, 65536 bytes at 2048, so a write is always a whole BD
        // cluster unless a limit below cuts it.
        writeUnit = transferSize = alternateWriteUnit = 32 * ss;
    } else if (kind == MediaType::HdDvdR) {
        if (noMode()) {
            writeFlags = 0;
            if (!select(5, 1))
                return status;
        }
        writeUnit = 16 * ss;
        transferSize = 32 * ss > readBufferSize ? 16 * ss : 32 * ss;
    } else if (kind == MediaType::Tape) {
        if (noMode()) {
            writeFlags = 0;
            if (!select(7, 1))
                return status;
        }
        writeUnit = ss;
        transferSize = readBufferSize;
        // The tape must know the block size before the first block is written.
        if (SetTapeBlockSize() != 0)
            return status;
    } else {
        if (noMode()) {
            writeFlags = 0;
            if (!select(7, 1))
                return status;
        }
        if (writeUnit == 0)
            writeUnit = 16 * ss;
    }

    state = StreamState::Writing;
    // The limits are applied in a fixed order: first the read buffer, then the larger transfer for
    // images, and last the pool's buffers, so the enlarged transfer cannot exceed the pool.
    if (transferSize > readBufferSize || transferSize == 0)
        transferSize = readBufferSize;
    // An image file takes writes of any length, so its transfers are large: fewer, longer writes
    // and fewer hand-overs to the job's thread. A drive keeps the transfer its limits gave.
    if (OnlyImageTargets() && maxTransferLength == 0 && transferSize < kImageTransferBytes)
        transferSize = std::max<uint64_t>(1, kImageTransferBytes / ss) * ss;
    // The job's buffers were sized when its pool was made; a transfer never outgrows them.
    if (poolReady && poolBufferSize != 0 && transferSize > poolBufferSize)
        transferSize = std::max<uint64_t>(1, poolBufferSize / ss) * ss;
    if (writeUnit > transferSize)
        writeUnit = transferSize;
    // BD has set this already; for the other kinds it follows writeUnit, after that has been cut
    // to the transfer size.
    if (alternateWriteUnit == 0)
        alternateWriteUnit = writeUnit;
    // Alignment reads back up to one unit into one buffer: a unit never exceeds the buffer.
    if (alternateWriteUnit > transferSize)
        alternateWriteUnit = transferSize;
    // The job is opened again, now with 2, once the mode and the sizes are settled.
    opened = OpenWriteJob(2);
    if (opened >= 0x20000)
        return MapEngineStatus(opened, false);
    if (OpenEngineWrite(writeMode, dataType, writeFlags) == 0) {
        uint64_t next = 0;
        LocateTrack(position, &next, nullptr);
        // New data can start where the track's written data ends. lastWriteEnd is the smaller of
        // that and the position asked for: with 2048000 and 0 it is 0.
        endOfWrittenData = next;
        lastWriteEnd = std::min(next, position);
    }
    return status;
}

// The four parameters are not used. A write that is already running is left as it is, so a second
// call does not prepare it again.
int32_t drive_media_rt_stream::BeginWrite(uint32_t, uint32_t, uint32_t, uint32_t)
{
    status = 0;
    if (state != StreamState::Writing)
        PrepareWrite(0);
    return status;
}

} // namespace DeviceManager
