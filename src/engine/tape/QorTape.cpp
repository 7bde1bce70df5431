#include "engine/tape/QorTape.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/tape/TapeCommands.h"

#include <cstring>

namespace {

using Cmd::detail::Be32;
using Cmd::detail::PutBe32;

constexpr uint8_t kRecordSense = 1;
constexpr uint32_t kSetMediaPropertyOp = 16;

// Mode parameter header and block descriptor (SSC-3 8.3.1).
constexpr uint32_t kModeHeaderBytes = 12;
constexpr uint32_t kBlockSizeAt = 8; // bytes 8-11, read and written as one big-endian word
constexpr uint8_t kBufferedModeMask = 0x70;
constexpr uint8_t kBufferedMode1 = 0x10;

// Data compression mode page 0Fh (SSC-3 8.3.2) behind the header and block descriptor.
constexpr uint8_t kCompressionPage = 0x0F;
constexpr uint32_t kCompressionBytes = 28;
constexpr uint32_t kPageCodeAt = 12;
constexpr uint32_t kDceAt = 14; // bit 7 DCE, bit 6 DCC
constexpr uint32_t kDdeAt = 15; // bit 7 DDE
constexpr uint32_t kAlgorithmAt = 16;
constexpr uint8_t kDce = 0x80;
constexpr uint8_t kDcc = 0x40;
constexpr uint8_t kDde = 0x80;
constexpr uint8_t kParametersSavable = 0x80;
constexpr uint32_t kAlgorithmDclz = 0x20;

// Tape formats whose drives take DCLZ as their compression algorithm.
bool UsesDclz(uint8_t density)
{
    return density == 0x13 || density == 0x24 || density == 0x25 || density == 0x26;
}

constexpr uint32_t kMediaFlagsTape = 0x20A;
constexpr uint32_t kMediaFlags2Tape = 0x44;
constexpr uint32_t kMediaFlags2Compression = 0x80;
constexpr uint32_t kTapeMediaValue32 = 7;

} // namespace

QorTape::QorTape(uint32_t* outHandle, TapeDevice* owner, uint32_t openMode)
    : QorMedia(outHandle, owner, openMode), tapeDevice(owner)
{
    needsRefresh = 1;
    // LOAD: on a tape drive the start-stop unit's load bits load and retension the tape.
    Cmd::StartStopUnit(device, Cmd::StartStopAction::Load, kRecordSense);
}

EngineStatus QorTape::RefreshMedia(uint32_t)
{
    ResetMediaState();
    mediaValue1 = 1;
    mediaValue2 = 1;
    tableValid = 0;
    ResizeTrackTable(1);
    ResizeLayerTable(1);
    mediaValue14 = 2;
    mediaType = kTapeMediaBit;

    EngineStatus ready = Cmd::TestUnitReady(device, kRecordSense);
    if (!IsSuccess(ready)) {
        mediaFlags &= ~1u;
        return ready;
    }
    mediaFlags2 |= kMediaFlags2Tape;
    mediaFlags |= kMediaFlagsTape;
    mediaValue32 |= kTapeMediaValue32;
    // A tape takes one kind of write, whole blocks of user data at the current position; a media
    // stream chooses its write from this list.
    writeTypes[0] = 7;
    writeTypeCount = 1;
    dataModes[0] = 1;
    dataModeCount = 1;

    uint8_t mode[kModeHeaderBytes] = {};
    if (IsSuccess(Cmd::ModeSense6(device, 0, mode, sizeof(mode), kRecordSense))) {
        if (!tracks.empty())
            tracks[0].sectorSize = Be32(&mode[kBlockSizeAt]);
        // Unbuffered mode would make every write wait for the tape; buffered mode 1 lets the drive
        // report a write as soon as the data is in its buffer.
        if ((mode[2] & kBufferedModeMask) == 0)
            mode[2] |= kBufferedMode1;
        Cmd::ModeSelect6(device, sizeof(mode), mode, kRecordSense);
    }
    Cmd::ReadPosition(device, 1, nullptr, kRecordSense);
    return SetCompression(false, 0);
}

EngineStatus QorTape::SetCompression(bool set, uint32_t value)
{
    uint8_t page[kCompressionBytes] = {};
    if (!IsSuccess(Cmd::ModeSense6(device, kCompressionPage, page, sizeof(page), kRecordSense)))
        return QorStatus::Success;
    if ((page[kDceAt] & kDcc) == 0)
        return QorStatus::Success;
    mediaFlags2 |= kMediaFlags2Compression;
    mediaValue28 = (page[kDceAt] & kDce) != 0 ? 1 : 0;
    if (set) {
        if (value == 0)
            page[kDceAt] &= uint8_t(~kDce);
        else if (value == 1)
            page[kDceAt] |= kDce;
    }
    // Data written compressed elsewhere must stay readable whatever the compression setting.
    page[kDdeAt] |= kDde;
    if (UsesDclz(page[4]))
        PutBe32(&page[kAlgorithmAt], kAlgorithmDclz);
    page[kPageCodeAt] &= uint8_t(~kParametersSavable);
    page[0] = 0;
    page[1] = 0;
    EngineStatus selected = Cmd::ModeSelect6(device, sizeof(page), page, kRecordSense);
    if (!IsSuccess(selected))
        return QorStatus::Success;
    if (!IsSuccess(Cmd::ModeSense6(device, kCompressionPage, page, sizeof(page), kRecordSense)))
        return QorStatus::Success;
    if (set)
        mediaValue28 = (page[kDceAt] & kDce) != 0 ? 1 : 0;
    return selected;
}

EngineStatus QorTape::GetMediaError(uint32_t, uint32_t, void*, uint32_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorTape::Format(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorTape::Erase(const uint64_t*)
{
    return QorStatus::NotImplemented;
}

EngineStatus QorTape::SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t, uint64_t)
{
    if (data == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kSetMediaPropertyOp, 1);
    if (length < 4)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kSetMediaPropertyOp, 2);
    if (id != kTapeCompressionProperty)
        return QorStatus::NotImplemented;
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return SetCompression(true, value);
}

EngineStatus QorTape::SetTrackPropertyEx(uint32_t, uint32_t id, uint32_t length, const void* data, uint32_t,
                                         uint64_t)
{
    if (data == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::SetTrackProperty, 1);
    if (length < 4)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::SetTrackProperty, 2);
    if (id != kTapeBlockSizeProperty)
        return QorStatus::NotImplemented;
    uint32_t blockSize = 0;
    std::memcpy(&blockSize, data, sizeof(blockSize));
    uint8_t mode[kModeHeaderBytes] = {};
    EngineStatus status = Cmd::ModeSense6(device, 0, mode, sizeof(mode), kRecordSense);
    if (IsSuccess(status) && Be32(&mode[kBlockSizeAt]) != blockSize) {
        mode[0] = 0; // the mode data length is reserved in MODE SELECT
        mode[1] = 0;
        PutBe32(&mode[kBlockSizeAt], blockSize);
        status = Cmd::ModeSelect6(device, sizeof(mode), mode, kRecordSense);
        if (IsSuccess(status) && !tracks.empty())
            tracks[0].sectorSize = blockSize;
    }
    needsRefresh = 1;
    return status;
}

EngineStatus QorTape::Read(uint32_t, uint32_t, uint32_t count, void* buffer, uint32_t, uint32_t*, uint32_t)
{
    return Transfer(true, count, buffer);
}

EngineStatus QorTape::OpenWrite(const uint64_t*)
{
    return QorStatus::Success;
}

EngineStatus QorTape::Write(const uint64_t* words)
{
    return Transfer(false, uint32_t(words[2]), reinterpret_cast<void*>(uintptr_t(words[3])));
}

EngineStatus QorTape::CloseWrite(const uint64_t*)
{
    return QorStatus::Success;
}

EngineStatus QorTape::Transfer(bool read, uint32_t count, void* buffer)
{
    uint32_t operation = read ? QorOp::Read : QorOp::Write;
    uint32_t blockSize = tracks.empty() ? 0 : tracks[0].sectorSize;
    // A count the 16-bit field cannot carry would move fewer blocks than asked without a word;
    // variable-block mode (block size 0) would move no data at all.
    if (count > kTapeMaxCount)
        return SetLastEngineStatus(QorStatus::InvalidParameter, operation, 20);
    if (blockSize == 0)
        return SetLastEngineStatus(QorStatus::InvalidParameter, operation, 21);
    if (count != 0 && buffer == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, operation, 22);
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (read) {
        uint32_t transferred = 0;
        return Cmd::Read6(device, blockSize, uint16_t(count), bytes, &transferred, kRecordSense);
    }
    return Cmd::Write6(device, blockSize, uint16_t(count), bytes, kRecordSense);
}

EngineStatus QorTape::WriteFilemarks(uint32_t count, uint64_t value)
{
    if (count > kTapeMaxCount)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::WriteFilemark, 4);
    auto* out = reinterpret_cast<uint32_t*>(uintptr_t(value));
    return Cmd::WriteFilemarks(device, uint16_t(count), out, kRecordSense);
}

EngineStatus QorTape::SeekTape(uint32_t operation, uint64_t value, uint64_t)
{
    auto space = [&](uint8_t code) {
        auto count = int64_t(value);
        if (count < Cmd::kSpaceCountMin || count > Cmd::kSpaceCountMax)
            return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::Seek, 3);
        return Cmd::Space(device, code, int32_t(count), kRecordSense);
    };
    switch (operation) {
    case TapeSeek::Rewind:
        return Cmd::Rewind(device, false, kRecordSense);
    case TapeSeek::SpaceFilemarks:
        return space(Cmd::SpaceCode::Filemarks);
    case TapeSeek::EndOfData:
        return Cmd::Space(device, Cmd::SpaceCode::EndOfData, 0, kRecordSense);
    case TapeSeek::Locate:
        if (value > 0xFFFFFFFFu)
            return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::Seek, 4);
        return Cmd::Locate10(device, uint32_t(value), kRecordSense);
    case TapeSeek::SpaceBlocks:
        return space(Cmd::SpaceCode::Blocks);
    default:
        return QorStatus::NotImplemented;
    }
}

QorMedia* NewTapeMedium(QorDevice* device, uint32_t mode, uint32_t* outHandle)
{
    auto* tape = dynamic_cast<TapeDevice*>(device);
    if (tape == nullptr)
        return nullptr;
    void* memory = AllocateHandle(sizeof(QorTape));
    if (memory == nullptr)
        return nullptr;
    return new (memory) QorTape(outHandle, tape, mode);
}
