// Readiness, the mode-page 1 block length, sector reads and audio playback of an optical medium.
#include "engine/Job.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/commands/VendorCommands.h"
#include "engine/devices/MediaTypeMask.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/optical/Optical.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using Cmd::detail::Be16;
using Cmd::detail::Pause;
using Cmd::detail::PutBe16;

// Five polls make one second, which is why WaitUntilReady multiplies its seconds by 5; the two
// have to change together.
constexpr uint32_t kPollPauseMs = 200;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
constexpr uint16_t kProgressIgnored = 65535;
constexpr uint16_t kProgressUnusable = 59393;
constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kMode2Sector = 2336;
constexpr uint32_t kDataSector = 2048;
// A raw sector opens with these 16 bytes of sync and header, so 2352 - 16 leaves the 2336 bytes
// that ReadMode2 hands out.
constexpr uint32_t kCdHeader = 16;

bool IllegalOpcode(const QorDevice& d)
{
    // Key 5 with ASC 20/00 says that the drive does not know the command at all. ReadAudio changes
    // commands on this answer alone, so an unreadable block does not cost the drive its command.
    return d.LastSenseKey() == 5 && d.LastAsc() == 0x20 && d.LastAscq() == 0;
}

// Conditions under which a drive is still on its way to ready.
bool StillComing(const QorDevice& d)
{
    // Key 2 with ASC 04 counts whatever the ASCQ is. WaitUntilReady gives up at once on a sense
    // outside this list.
    return (d.LastSenseKey() == 2 && d.LastAsc() == 0x04) || Cmd::detail::LastSenseIs(d, 0x09, 0x03) ||
           Cmd::detail::LastSenseIs(d, 0x64, 0x00);
}

// Bytes of `count` sectors, or 0 when the product does not fit in a buffer size.
uint64_t SectorBytes(uint32_t count, uint32_t sector)
{
    // Widened before the multiplication: 2,000,000 sectors of 2352 bytes are 4,704,000,000, which
    // would wrap in 32 bits and gives 0 here. A count of 0 gives 0 too, so an empty request has to
    // be dealt with before the call.
    uint64_t bytes = uint64_t(count) * sector;
    return bytes > std::numeric_limits<uint32_t>::max() ? 0 : bytes;
}

} // namespace

void Optical::ReportReadyProgress(uint32_t q)
{
    if (job != nullptr)
        EstimateTargetTime(job, this, q);
}

// limit counts seconds, firstWait and settle milliseconds. Each round asks whether the unit is
// ready and then for the disc information, and goes round again only on a sense that StillComing
// accepts; other failures go back as they are. kNoLimit removes the poll count, but a drive whose
// progress stands still too long still ends in DeviceTimeout.
EngineStatus Optical::WaitUntilReady(uint32_t limit, uint32_t firstWait, uint32_t settle, uint32_t progress)
{
    // Cleared before anything can return, so that it is 1 afterwards only if this wait filled
    // discInformation.
    discInformationValid = 0;
    bool unlimited = limit == kNoLimit;
    if (firstWait > 0) {
        Pause(firstWait);
        if (!unlimited)
            limit = limit > firstWait / 1000 ? limit - firstWait / 1000 : 0;
    }
    // A limit shorter than the waits leaves one poll, not a count that wrapped round.
    uint64_t allowed = 0;
    // A limit of 10 with a settle of 3000 ms leaves 7 seconds, or 35. The loop pauses only while k
    // is below that, so 35 means 36 polls with 35 pauses.
    if (!unlimited && limit > settle / 1000)
        allowed = uint64_t(limit - settle / 1000) * 5;
    uint64_t k = 0;
    uint32_t p = 0;
    bool mayFall = true;
    bool reporting = true;
    bool settled = false;
    uint64_t stalledMs = 0;
    for (;;) {
        EngineStatus status = Cmd::TestUnitReady(device, 1);
        if (IsSuccess(status)) {
            // The settle pause comes once, after the first ready answer. Later rounds may be ready
            // again while the disc information is still refused, and they do not wait a second
            // time.
            if (!settled && settle > 0)
                Pause(settle);
            settled = true;
            status = Cmd::ReadDiscInformation(device, discInformation, 1);
            if (IsSuccess(status)) {
                discInformationValid = 1;
                return QorStatus::Success;
            }
            // DVD-RAM that rejects the disc information request with key 5 still counts as ready,
            // but discInformationValid stays 0.
            if ((mediaType & MediaType::DvdRam) != 0 && device->LastSenseKey() == 5)
                return QorStatus::Success;
        }
        if (status != QorStatus::CheckCondition || !StillComing(*device))
            return status;
        const uint8_t* sense = device->lastSense;
        uint32_t before = p;
        // The top bit of sense byte 15 marks bytes 16 and 17 as valid; for a unit that is not
        // ready they hold a progress value out of 65536.
        if (progress != 0 && job != nullptr && (sense[15] & 0x80) != 0 && reporting) {
            uint32_t q = (uint32_t(sense[16]) << 8) | sense[17];
            if (q != p) {
                if (p == 0) {
                    if (q >= kProgressUnusable && q != kProgressIgnored) {
                        reporting = false;
                        p = q;
                    } else if (q != kProgressIgnored) {
                        ReportReadyProgress(q);
                        p = q;
                    }
                } else if (q >= p) {
                    mayFall = true;
                    ReportReadyProgress(q);
                    p = q;
                } else if (mayFall) {
                    // One fall is accepted until the value rises again, so a drive may start a
                    // second phase from a low value. After 20000, 30000 and 5000 a further drop to
                    // 4000 ends reporting for the rest of the wait.
                    mayFall = false;
                    ReportReadyProgress(q);
                    p = q;
                } else {
                    reporting = false;
                    ReportReadyProgress(kProgressIgnored);
                    p = kProgressIgnored;
                }
            }
        }
        // Only a change of p counts as progress. Without a job, with progress 0 or once reporting
        // has stopped, p stands still and the time adds up from poll to poll.
        stalledMs = p != before ? 0 : stalledMs + kPollPauseMs;
        if (unlimited && stalledMs > kStalledReadyLimitMs)
            return QorStatus::DeviceTimeout;
        if (unlimited || k < allowed)
            Pause(kPollPauseMs);
        ++k;
        if (!unlimited && k > allowed)
            return QorStatus::DeviceTimeout;
    }
}

// The 10-byte command is tried first, then the 6-byte one. headerLength records which form filled
// the buffer, and WriteModePage depends on it; received bounds the bytes that came from the drive.
EngineStatus Optical::ReadModePage(uint8_t page, ModePageBuffer& buffer, uint32_t pageLength)
{
    std::memset(buffer.data, 0, sizeof(buffer.data));
    uint32_t allocation = std::min<uint32_t>(pageLength + 8, kModeDataBytes);
    EngineStatus status = Cmd::ModeSense10(device, page, buffer.data, allocation, 1);
    if (IsSuccess(status)) {
        buffer.headerLength = 8;
        // The length field does not count its own two bytes: a value of 26 means 28 bytes. It can
        // exceed what was asked for, hence the cap by allocation.
        buffer.received = std::min<uint32_t>(allocation, Be16(buffer.data) + 2);
        // The length field is reserved when the data is sent back, so it is cleared, but only
        // after received has been worked out from it.
        buffer.data[0] = buffer.data[1] = 0;
        return status;
    }
    std::memset(buffer.data, 0, sizeof(buffer.data));
    allocation = std::min<uint32_t>(pageLength + 4, kModeDataBytes);
    status = Cmd::ModeSense6(device, page, buffer.data, allocation, 1);
    buffer.headerLength = 4;
    buffer.received = IsSuccess(status) ? std::min<uint32_t>(allocation, buffer.data[0] + 1u) : 0;
    buffer.data[0] = 0;
    return status;
}

EngineStatus Optical::WriteModePage(ModePageBuffer& buffer, uint32_t pageLength)
{
    uint32_t length;
    if (buffer.headerLength == 8)
        length = 8 + Be16(&buffer.data[6]) + pageLength;
    else if (buffer.headerLength == 4)
        length = 4 + buffer.data[3] + pageLength;
    else
        return QorStatus::InternalError;
    // Never send the drive bytes it did not give us: the rest of the buffer is not its page.
    length = std::min(length, buffer.received);
    // The page goes back with the command size it was read with, because the 8-byte and 4-byte
    // headers keep the descriptor length in different places.
    if (buffer.headerLength == 8)
        return Cmd::ModeSelect10(device, length, buffer.data, 1);
    return Cmd::ModeSelect6(device, length, buffer.data, 1);
}

// Reads page 1, changes the block length in its descriptor and the recovery bytes in the page, and
// writes it back. oldLength receives the former length only when the descriptor held a different
// one, and stays 0 otherwise. ignoreFailures turns each failure into Success.
EngineStatus Optical::SetBlockLengthAndRecovery(uint32_t blockLength, bool readContinuous, uint8_t retries,
                                                uint32_t* oldLength, bool ignoreFailures)
{
    *oldLength = 0;
    ModePageBuffer mode;
    EngineStatus status = ReadModePage(1, mode, kModePage1Length);
    if (!IsSuccess(status))
        return ignoreFailures ? QorStatus::Success : status;
    currentRetryCount = retries;
    transferBlockFlag = readContinuous ? 1 : 0;
    uint32_t header = mode.headerLength;
    uint32_t descriptors = header == 8 ? Be16(&mode.data[6]) : mode.data[3];
    // The page follows the block descriptors: an 8-byte header with one 8-byte descriptor puts it
    // at 16, a 4-byte header without descriptors at 4.
    uint32_t pageAt = header + descriptors;
    // A page lying past what the drive sent is no page at all.
    if (pageAt + 4 > mode.received)
        return ignoreFailures ? QorStatus::Success : QorStatus::ReadError;
    uint8_t* page = &mode.data[pageAt];
    uint8_t old2 = page[2];
    uint8_t old3 = page[3];
    // The mask clears bits 4 to 6 and keeps the rest; bit 4 then asks for continuous reading. An
    // old value of 0xE0 becomes 0x90 with it and 0x80 without.
    uint8_t new2 = uint8_t((old2 & 0x8F) | (readContinuous ? 0x10 : 0));
    uint8_t new3 = retries;
    // If the drive refuses the write, the old recovery bytes go back into the page and it is sent
    // once more. The descriptor keeps its new length, so a drive that dislikes only the recovery
    // settings can still take the block length.
    auto write = [&]() {
        page[2] = new2;
        page[3] = new3;
        EngineStatus result = WriteModePage(mode, kModePage1Length);
        if (!IsSuccess(result)) {
            page[2] = old2;
            page[3] = old3;
            result = WriteModePage(mode, kModePage1Length);
        }
        return result;
    };
    if (descriptors == 8) {
        uint8_t* descriptor = &mode.data[header];
        // The block length is a 24-bit big-endian number in bytes 5 to 7: 2352 is stored as 00 09
        // 30.
        uint32_t current = (uint32_t(descriptor[5]) << 16) | (uint32_t(descriptor[6]) << 8) | descriptor[7];
        if (current != blockLength) {
            descriptor[5] = uint8_t(blockLength >> 16);
            descriptor[6] = uint8_t(blockLength >> 8);
            descriptor[7] = uint8_t(blockLength);
            if (header == 4 && blockLength == kRawSector)
                descriptor[0] = 0x82;
            status = write();
            *oldLength = current;
        }
    } else if (new2 != old2 || new3 != old3) {
        // Without exactly one descriptor there is no block length to change here, so the recovery
        // bytes alone decide whether a write is needed.
        status = write();
    }
    return ignoreFailures ? QorStatus::Success : status;
}

// Skips the mode page when length, continuous flag and retries are already those in force. A
// refusal by the drive is not reported: the result is Success either way, and the read that
// follows has to show whether the setting matters.
EngineStatus Optical::SetReadBlockLength(uint32_t blockLength, bool readContinuous, uint8_t retries)
{
    if (blockLengthSet == blockLength && transferBlockFlag == (readContinuous ? 1u : 0u) &&
        currentRetryCount == retries)
        return QorStatus::Success;
    uint32_t old = 0;
    EngineStatus status = SetBlockLengthAndRecovery(blockLength, readContinuous, retries, &old, false);
    // Only the first length found is kept. Going from 2048 to 2352 and back leaves 2048 saved, not
    // a length that was set here in between.
    if (savedBlockLength == 0 && old != 0)
        savedBlockLength = old;
    if (IsSuccess(status))
        blockLengthSet = blockLength;
    return QorStatus::Success;
}

void Optical::RestoreBlockLength()
{
    if (savedBlockLength != 0) {
        uint32_t old = 0;
        SetBlockLengthAndRecovery(savedBlockLength, false, defaultRetryCount, &old, true);
    }
    // Both are cleared even when the drive refused the restore, so the next SetReadBlockLength
    // writes the page again and saves a fresh original length.
    savedBlockLength = 0;
    blockLengthSet = 0;
}

// The longest chain is a raw read that goes from READ CD to the vendor command to READ(10). Only
// an unknown opcode moves it on; other results are returned at once.
EngineStatus Optical::ReadAudio(uint8_t command, uint32_t first, uint32_t count, uint32_t flags,
                                uint8_t* buffer, uint32_t* resultWord)
{
    bool raw = (flags & ReadFlag::Raw) != 0;
    // Each refusal moves the drive to the next command for good; three tries cover the chain.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (command) {
        case ReadOpcode::Read10: {
            CommandBlock block =
                Cmd::detail::NewBlock(10, 0x28, DataDirection::In, count * kRawSector, buffer);
            Cmd::detail::PutBe32(&block.cdb[2], first);
            PutBe16(&block.cdb[7], count);
            uint8_t value = 0;
            EngineStatus status = RunCommand(device, block, 1, 0, resultWord != nullptr ? &value : nullptr);
            // Written only when nonzero, since Read passes the same word for each piece of a long
            // run and a later zero must not wipe an earlier value.
            if (resultWord != nullptr && value != 0)
                *resultWord = value;
            return status;
        }
        case ReadOpcode::ReadCd: {
            bool dap = (device->deviceFlags & DeviceFlag::DigitalAudioPlay) != 0 &&
                       (flags & ReadFlag::AllowDap) != 0;
            EngineStatus status = Cmd::ReadCd(device, first, uint16_t(count), 0, 0x10, buffer, dap, 1);
            if (status != QorStatus::CheckCondition || !IllegalOpcode(*device))
                return status;
            if (raw) {
                command = ReadOpcode::VendorCdda;
            } else {
                command = ReadOpcode::Read10;
                // READ(10) names no sector form, so the drive's block length has to be 2352 first.
                // ReadBlocks does not set it when it starts a CD with another command.
                SetReadBlockLength(kRawSector, false, defaultRetryCount);
            }
            break;
        }
        case ReadOpcode::VendorCdda: {
            EngineStatus status = Cmd::ReadCdda(device, first, count, 0, buffer, 1);
            if (status != QorStatus::CheckCondition || !IllegalOpcode(*device))
                return status;
            command = ReadOpcode::Read10;
            if (!raw)
                SetReadBlockLength(kRawSector, false, defaultRetryCount);
            break;
        }
        default:
            return QorStatus::InternalError;
        }
        // Kept on the drive's record, so that the next ReadBlocks starts with the command that is
        // left.
        if (opticalDevice != nullptr)
            opticalDevice->cdReadCommand = command;
    }
    return QorStatus::InternalError;
}

EngineStatus Optical::ReadMode1(uint8_t command, uint32_t first, uint32_t count, bool tolerate,
                                uint8_t* buffer)
{
    uint32_t model = opticalDevice != nullptr ? opticalDevice->driveModel : 0;
    if (IsCdOrDdcd() && command == ReadOpcode::ReadCd && model != 2103 && model != 2104 && model != 2130)
        return Cmd::ReadCd(device, first, uint16_t(count), 1, 0x10, buffer, false, 1);
    if (tolerate && readOpcode == ReadOpcode::Read12) {
        EngineStatus status = Cmd::Read12(device, first, count, kDataSector, buffer, 1);
        if (IsSuccess(status))
            return status;
        // Any READ(12) failure, not just an unknown opcode, moves this object to READ(10), and the
        // same run is tried again at once.
        readOpcode = ReadOpcode::Read10;
    }
    EngineStatus status = Cmd::Read10(device, first, uint16_t(count), kDataSector, buffer, 1);
    if (!IsSuccess(status) && tolerate) {
        // A tolerated failure blanks the whole run, not just the bad sector: 16 sectors become
        // 32768 zero bytes reported as Success.
        std::memset(buffer, 0, size_t(count) * kDataSector);
        return QorStatus::Success;
    }
    return status;
}

EngineStatus Optical::ReadMode2(uint8_t command, uint32_t first, uint32_t count, uint8_t* buffer)
{
    uint64_t bytes = SectorBytes(count, kRawSector);
    // The buffer grows only when it is too small and is kept between calls.
    if (bytes == 0 || (transferBuffer.GetSize() < bytes && transferBuffer.Allocate(bytes, false, false) != 0))
        return SetLastEngineStatus(QorStatus::OutOfMemory, 30, 1);
    uint8_t* raw = transferBuffer.GetData();
    EngineStatus status;
    if (command == ReadOpcode::ReadCd) {
        status = Cmd::ReadCd(device, first, uint16_t(count), 2, 0xF8, raw, false, 1);
    } else {
        status = Cmd::Read10(device, first, uint16_t(count), kRawSector, raw, 1);
        // A run the drive refuses may still read block by block.
        if (!IsSuccess(status)) {
            for (uint32_t i = 0; i < count; ++i) {
                status = Cmd::Read10(device, first + i, 1, kRawSector, raw + size_t(i) * kRawSector, 1);
                if (!IsSuccess(status))
                    break;
            }
        }
    }
    if (!IsSuccess(status))
        return status;
    // Sector 2, for example, is taken from offset 4720 (2 * 2352 + 16) and lands at 4672 (2 *
    // 2336).
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(buffer + size_t(i) * kMode2Sector, raw + size_t(i) * kRawSector + kCdHeader,
                    kMode2Sector);
    return status;
}

EngineStatus Optical::ReadBlocks(uint32_t first, uint32_t count, uint32_t dataMode, uint32_t writeType,
                                 uint32_t flags, uint8_t* buffer, uint32_t* resultWord)
{
    uint8_t command = opticalDevice != nullptr ? opticalDevice->cdReadCommand : ReadOpcode::Read10;
    if (dataMode == DataMode::Mode1 &&
        (writeType == WriteType::FixedPackets || writeType == WriteType::VariablePackets))
        command = ReadOpcode::Read10;
    bool raw = (flags & ReadFlag::Raw) != 0;
    bool tolerate = (flags & ReadFlag::TolerateErrors) != 0 && read10Forced == 0;
    // READ(10) depends on the block length set in the drive, while READ CD says in the command
    // what it wants. Mode 2 also uses 2352 here, because ReadMode2 strips the header itself.
    if (!(command != ReadOpcode::Read10 && IsCdOrDdcd())) {
        uint32_t length = dataMode == DataMode::Mode1 && !raw ? kDataSector : kRawSector;
        SetReadBlockLength(length, tolerate, tolerate ? 0 : defaultRetryCount);
    }
    if (dataMode == DataMode::Audio)
        return ReadAudio(command, first, count, flags, buffer, resultWord);
    if (raw) {
        if (command == ReadOpcode::ReadCd) {
            EngineStatus status =
                Cmd::ReadCd(device, first, uint16_t(count), dataMode, 0xF8, buffer, false, 1);
            if (IsSuccess(status))
                return status;
        }
        // Reached when the command is not READ CD, and also after READ CD failed for whatever
        // reason.
        return Cmd::Read10(device, first, uint16_t(count), kRawSector, buffer, 1);
    }
    if (dataMode == DataMode::Mode1)
        return ReadMode1(command, first, count, tolerate, buffer);
    if (dataMode == DataMode::Mode2)
        return ReadMode2(command, first, count, buffer);
    return SetLastEngineStatus(QorStatus::InternalError, 30, 2);
}

// A write in state 1 blocks reading, and one in state 2 is flushed first. The request is then cut
// to the extent holding the first block and sent in pieces; blocks past the extent come back as
// zeros with Success.
EngineStatus Optical::Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                           uint32_t* resultWord, uint32_t)
{
    if (writeState == 1)
        return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::Read, 1);
    if (writeState == 2) {
        EngineStatus flushed = FlushWrite();
        if (!IsSuccess(flushed))
            return flushed;
    }
    writeState = 3;
    if (count == 0)
        return QorStatus::Success;
    if (needsRefresh != 0) {
        EngineStatus status = WaitUntilReady(kNoLimit, 0, 0, 0);
        if (!IsSuccess(status))
            return status;
        RefreshMedia(0);
    }
    EngineStatus status = FindTrackForBlock(block, 1);
    if (!IsSuccess(status))
        return status;
    const TrackEntry& track = tracks[cursorTrack];
    if ((track.flags & TrackFlag::Blank) != 0)
        return SetLastEngineStatus(QorStatus::InvalidOperation, QorOp::Read, 1);
    // This is the size the caller gets per sector. For Mode 2 it can be smaller than the 2352
    // bytes transferred, so offsets in the output use sector and the piece size uses transfer.
    uint32_t sector = (flags & ReadFlag::Raw) != 0 ? kRawSector : track.sectorSize;
    uint64_t bytes = SectorBytes(count, sector);
    if (bytes == 0)
        return SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::Read, 2);
    uint64_t extentEnd = uint64_t(track.extentStart[cursorExtent]) + track.extentLength[cursorExtent];
    // With an extent from 1000 to 1499, a read of 20 blocks at 1490 gives n = 10, and the last 10
    // are zeroed at the end.
    uint32_t n = block >= extentEnd ? 0 : uint32_t(std::min<uint64_t>(count, extentEnd - block));
    auto* out = static_cast<uint8_t*>(buffer);
    // Commands carry 16-bit counts and the transport's transfer limit; longer runs go in pieces.
    uint32_t transfer =
        (track.dataMode == DataMode::Mode1 && (flags & ReadFlag::Raw) == 0) ? kDataSector : kRawSector;
    // A transfer limit of 65536 bytes gives 32 sectors of 2048 or 27 of 2352. The lower bound of 1
    // keeps the loop moving when the limit is below one sector.
    uint32_t limit =
        device->maxTransferLength != 0 ? std::max<uint32_t>(device->maxTransferLength / transfer, 1) : 0xFFFF;
    uint32_t per = std::min<uint32_t>(limit, 0xFFFF);
    for (uint32_t done = 0; done < n;) {
        uint32_t run = std::min(per, n - done);
        status = ReadBlocks(block + done, run, track.dataMode, track.writeType, flags,
                            out + size_t(done) * sector, mode == 2 ? resultWord : nullptr);
        if (!IsSuccess(status))
            return status;
        done += run;
    }
    std::memset(out + size_t(n) * sector, 0, size_t(count - n) * sector);
    return status;
}

EngineStatus Optical::GetMediaError(uint32_t kind, uint32_t length, void* buffer, uint32_t* lengthOut)
{
    if (kind != 1)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::GetMediaError, 2);
    if (lengthOut != nullptr)
        *lengthOut = 4;
    if (buffer == nullptr)
        return QorStatus::Success;
    // The order is ASCQ, ASC, sense key, then 2 if there is any sense and 0 if not: an unknown
    // opcode gives 00 20 05 02. A shorter buffer gets the front of the record, a longer one is
    // filled with zeros.
    uint8_t record[4] = {device->LastAscq(), device->LastAsc(), device->LastSenseKey(),
                         uint8_t(device->lastSense[2] != 0 || device->LastAsc() != 0 ? 2 : 0)};
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, record, std::min<uint32_t>(length, 4));
    if (length > 4)
        std::memset(out + 4, 0, length - 4);
    return QorStatus::Success;
}

EngineStatus Optical::PlayAudio(uint32_t kind, uint32_t first, uint32_t count)
{
    if (writeState == 1)
        return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::PlayAudio, 1);
    if (count == 0)
        return QorStatus::Success;
    // The play commands take an inclusive last block: 75 blocks from 1000 end at 1074. The sum is
    // made in 64 bits so that a range past the last 32-bit address is refused instead of wrapping.
    if (uint64_t(first) + count - 1 > 0xFFFFFFFFu)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::PlayAudio, 2);
    if (kind == 0)
        return Cmd::PlayAudio10(device, first, first + count - 1, 1);
    if (kind == 1)
        return Cmd::PlayAudio12(device, first, first + count - 1, 1);
    return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::PlayAudio, 2);
}

EngineStatus Optical::ControlAudio(uint32_t kind)
{
    switch (kind) {
    case 0:
    case 1:
        return Cmd::PauseResume(device, kind == 1, 1);
    case 2:
        return Cmd::StopPlayScan(device, 1);
    default:
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::ControlAudio, 1);
    }
}

EngineStatus Optical::GetAudioPosition(int32_t* relative, int32_t* absolute)
{
    if (relative != nullptr)
        *relative = 0;
    if (absolute != nullptr)
        *absolute = 0;
    uint8_t answer[16] = {};
    EngineStatus status = Cmd::ReadSubchannelPosition(device, answer, 1);
    if (!IsSuccess(status))
        return status;
    // Within index 0 the relative time counts down to the start of the track, so it is returned as
    // a negative number.
    int32_t rel = int32_t(MsfToLba(false, answer[13], answer[14], answer[15]));
    if (answer[7] == 0)
        rel = -rel;
    if (relative != nullptr)
        *relative = rel;
    // Absolute disc time runs 150 frames ahead of block numbers: 00:02:00 is block 0.
    if (absolute != nullptr)
        *absolute = int32_t(MsfToLba(false, answer[9], answer[10], answer[11])) - 150;
    return status;
}
