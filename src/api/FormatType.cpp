/*
 * Answers yes-or-no questions about file-system bit masks and medium type numbers, translates boot
 * emulation numbers in both directions, and reserves a track on a recorder. The tests on plain
 * numbers are pure; two of the target tests just fetch the medium type and pass it to them. Both
 * boot mappings go through one table, so the two directions cannot drift apart. No state is kept
 * between calls, and only the reservation writes to the target's output stream.
 */
#include "api/FormatType.h"

#include <array>

#include "Planners/FormatTarget.h"
#include "devicemanager/media_rt_stream.h"
#include "qs_storage.h"
#include "streams/rt_stream.h"

namespace Api {

namespace {

// Client value -> volume value; the inverse table is derived from it.
constexpr std::array<uint32_t, 8> kClientToVolumeBoot = {0, 3, 1, 2, 4, 5, 6, 7};

// The table holds each of 0-7 once, so one range check serves both directions and the backward
// search has exactly one match. Client 1 gives volume 3, and volume 3 is found at index 1, which
// gives client 1 back; volume 1 gives client 2.
int32_t MapThrough(const uint32_t* from, uint32_t* to, bool inverse)
{
    if (from == nullptr || to == nullptr || *from >= kClientToVolumeBoot.size())
        return QS_StorageError_InvalidParameter;
    if (!inverse) {
        *to = kClientToVolumeBoot[*from];
        return 0;
    }
    for (uint32_t client = 0; client < kClientToVolumeBoot.size(); ++client)
        if (kClientToVolumeBoot[client] == *from) {
            *to = client;
            return 0;
        }
    return QS_StorageError_InvalidParameter;
}

} // namespace

bool FormatTypeHasCdBits(uint8_t value)
{
    return (value & kApiIsoFamilyBits) != 0;
}

bool FormatTypeHasHighDensityBits(uint32_t value)
{
    return (value & kApiUdfRevisionBits) != 0;
}

bool MediaTypeIn6To8Or12(uint32_t mediaType)
{
    return (mediaType >= 6 && mediaType <= 8) || mediaType == 12;
}

bool IsDvdMediaType(int32_t mediaType)
{
    return (mediaType >= 1 && mediaType <= 5) || (mediaType >= 9 && mediaType <= 11) || mediaType == 13 ||
           mediaType == 23;
}

int32_t MapBootTypeToVolume(const uint32_t* clientType, uint32_t* volumeType)
{
    return MapThrough(clientType, volumeType, false);
}

int32_t MapBootTypeToClient(const uint32_t* volumeType, uint32_t* clientType)
{
    return MapThrough(volumeType, clientType, true);
}

} // namespace Api

// ---- tests on a write target ------------------------------------------------------------------

namespace Api {

namespace {

constexpr uint32_t kWholeSessionTrackKind = 10;
constexpr uint32_t kBdRMediaType = 15;
constexpr uint32_t kDvdMinusRDlMediaType = 11;
constexpr uint32_t kUdf260Bit = 0x4000;
// UDF 1.50 and later: UDF 1.02 alone does not make a target worth a UDF choice.
constexpr uint32_t kUdfAfter102Bits = 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000;
// DVD-R DL: a reserved track gets its first 32 sectors zeroed.
constexpr uint64_t kReservedTrackZeroBytes = 65536;

} // namespace

bool TargetMediaTypeIn6To8Or12(FormatTarget& target)
{
    return MediaTypeIn6To8Or12(target.GetMediaType());
}

bool IsDvdMediaTarget(FormatTarget& target)
{
    return IsDvdMediaType(static_cast<int32_t>(target.GetMediaType()));
}

// A null or empty track list refuses nothing. A blank BD-R is refused as soon as bit 0x4000 is
// set, whatever other bits come with it. Elsewhere, on a ready target, 0x400 alone gives false,
// while 0xC00 passes through its 0x800 bit.
bool TargetAcceptsHighDensityFormat(FormatTarget& target, uint32_t fileSystems)
{
    const StreamFS::TrackList* tracks = target.GetTrackList();
    if (tracks != nullptr && !tracks->empty() && tracks->front().kind == kWholeSessionTrackKind)
        return false;
    if (target.GetMediaType() == kBdRMediaType && target.IsBlank() && (fileSystems & kUdf260Bit) != 0)
        return false;
    if (!target.IsReadyToWrite())
        return false;
    return (fileSystems & kUdfAfter102Bits) != 0;
}

int32_t ReserveTrackOnTarget(uint32_t size, uint32_t secondValue, FormatTarget& target)
{
    const CountedPtr<rt_stream> output = target.GetOutputStream();
    auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(output.Get());
    if (media == nullptr)
        return 0;
    if (!media->ReserveTrack(size, secondValue))
        return QS_StorageError_DeviceError;
    if (target.GetMediaType() != kDvdMinusRDlMediaType)
        return 0;
    uint64_t start = 0;
    const StreamFS::TrackList* tracks = target.GetTrackList();
    if (tracks != nullptr && !tracks->empty() && (tracks->back().flags & StreamFS::kTrackFlagNwaValid) != 0)
        start = tracks->back().nextWritableAddress;
    // The address counts 2048-byte sectors and the position counts bytes: a next writable address
    // of 16 gives 32768. Without a valid address in the last track, the zeros go to position 0.
    media->SetWritePosition(start * 2048);
    const int32_t written = media->WriteZeros(kReservedTrackZeroBytes);
    // The result is kept first, so the status is cleared and the position put back to 0 after a
    // failed write too.
    media->ClearStatus();
    media->SetWritePosition(0);
    // A reserved track whose start could not be zeroed is not a usable reservation.
    return written != 0 ? QS_StorageError_DeviceError : 0;
}

} // namespace Api
