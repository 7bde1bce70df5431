// The flush that writes a volume as a new session and then records, behind it, copies of the
// previous session's UDF anchor and virtual-allocation-table File Entry, so that a reader looking at
// the end of the last session for an anchor (at V - 256) and a VAT (at V) still finds the earlier
// UDF file system.
#include "api/BridgeSession.h"

#include <cstring>
#include <span>
#include <vector>

#include "BitPacker/Output.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "api/DeviceSet.h"
#include "api/ExportFrame.h"
#include "api/FormatType.h"
#include "api/HandleRegistry.h"
#include "core/StatusTranslation.h"
#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "api/VolumeContext.h"
#include "api/VolumeTickle.h"
#include "core/Locks.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "formats/UDF/FileEntry.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/VolumeDescriptors.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/rt_stream.h"

namespace Api {

namespace {

constexpr uint64_t kBlock = 2048;
constexpr uint32_t kAnchorTag = 2;
constexpr uint32_t kFileEntryTag = 261;
constexpr uint32_t kUdf200Bit = 0x1000;
constexpr uint32_t kFoundFileSystem = 0x20000;

void ThrowIfFailed(rt_stream& stream, int32_t status)
{
    if (status != 0)
        throw MakeStreamStatusException(stream);
}

// Pads the write position with zeros to a whole block.
void PadToBlock(rt_stream& stream)
{
    const uint64_t position = stream.GetWritePosition();
    if (position % kBlock != 0)
        ThrowIfFailed(stream, stream.WriteZeros(kBlock - position % kBlock));
}

std::vector<uint8_t> ReadBlock(rt_stream& stream, uint64_t block)
{
    std::vector<uint8_t> bytes(kBlock);
    uint64_t count = 0;
    if (stream.ReadAt(block * kBlock, bytes.data(), bytes.size(), &count) != 0 || count != bytes.size())
        std::fill(bytes.begin(), bytes.end(), 0);
    return bytes;
}

uint32_t TagIdentifier(const std::vector<uint8_t>& block)
{
    return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8;
}

// Whether the volume just written put a block of its own at the block: extents that the write
// skips (free and dead space, places held for records the volume does not have) leave the medium
// as it was.
bool ListWritesBlock(const StreamFS::ExtentList& list, uint32_t block)
{
    for (const StreamFS::Extent* extent : list.getNodes()) {
        if (extent == nullptr || extent->isSkipWrite() || block < extent->getStart() ||
            block - extent->getStart() >= extent->getSize())
            continue;
        // A zone's write visits its inner extents, not the zone itself.
        if (const auto* zone = dynamic_cast<const StreamFS::ExtentListExtent*>(extent))
            return ListWritesBlock(zone->getInnerList(), block);
        return true;
    }
    return false;
}

bool VolumeWritesBlock(StreamVolume& volume, uint32_t block)
{
    auto* impl = dynamic_cast<StreamFS::StreamVolume_Impl*>(volume.GetStreamImplementation().Get());
    return impl == nullptr || ListWritesBlock(impl->GetMainExtentList(), block);
}

// Zeros at the places a reader of a multi-session disc without UDF looks for an anchor. It runs
// once the new volume is on the medium, so that a failed write leaves the last image as it was, and
// it clears only places where the new volume wrote none of its own.
void ZeroAnchorPlaces(StreamVolume& volume, FormatTarget& target)
{
    rt_stream& filter = **volume.GetFilterStream();
    const std::vector<uint8_t> zeros(kBlock, 0);
    // These writes clear stale anchors where there may be none; a failure leaves nothing worse.
    const auto clear = [&](uint32_t block) {
        if (!VolumeWritesBlock(volume, block))
            (void)filter.WriteAt(uint64_t(block) * kBlock, zeros.data(), zeros.size());
    };
    clear(256);
    clear(512);
    const uint32_t capacity = target.GetTargetCapacity();
    uint32_t end = capacity;
    const StreamFS::VolumeParms& parms = *volume.GetVolumeParmsPtr();
    if (parms.mediaType == 1 && !parms.trackList.empty() &&
        (parms.trackList.back().flags & StreamFS::kTrackFlagNwaValid) != 0)
        end = parms.trackList.back().nextWritableAddress;
    if (capacity >= 257 && end > capacity - 257)
        clear(capacity - 257);
    if (capacity >= 1 && end > capacity - 1)
        clear(capacity - 1);
}

} // namespace

BridgePlacement PlaceBridgeRecords(uint32_t nextWritable)
{
    BridgePlacement placement;
    placement.padding = 31 - nextWritable % 32;
    placement.fileEntryBlock = nextWritable + placement.padding + 256;
    placement.anchorBlock = placement.fileEntryBlock - 256;
    return placement;
}

void WriteBridgeRecords(StreamVolume& volume, FormatTarget& target, uint32_t fileSystems, uint32_t firstSector,
                        uint32_t lastSector)
{
    const StreamFS::TrackList* tracks = target.GetTrackList();
    if (tracks == nullptr || tracks->empty())
        return;
    const BridgePlacement place = PlaceBridgeRecords(tracks->back().nextWritableAddress);
    rt_stream& filter = **volume.GetFilterStream();
    const bool udf = FormatTypeHasHighDensityBits(fileSystems);

    std::vector<uint8_t> anchorBytes;
    UdfBitPacker::AnchorVolumeDescriptorPointer anchor;
    if (udf) {
        anchorBytes = ReadBlock(filter, uint64_t(firstSector) + 256);
        if (TagIdentifier(anchorBytes) != kAnchorTag)
            throw TovinException(Messages::VolInvalidFileSystem).SetDetail("AVDP not found!");
        UdfBitPacker::UnpackFromBytes(anchor, std::span<const uint8_t>(anchorBytes.data(), 512));
        anchor.mDescriptorTag.mLocation = place.anchorBlock;
    }
    const std::vector<uint8_t> entryBytes = ReadBlock(filter, lastSector);
    if (TagIdentifier(entryBytes) != kFileEntryTag)
        throw TovinException(Messages::VolInvalidFileSystem).SetDetail("Vat not found!");
    UdfBitPacker::FileEntry entry(entryBytes);
    // The partition is the previous session's, whatever the volume being flushed holds: a volume
    // created over that session knows no partition start of it, and one planned anew has its own.
    // The recorded entry gives it, as its block less its location.
    entry.mDescriptorTag.mLocation =
        entry.mDescriptorTag.mTagLocation.GetValue() + (place.fileEntryBlock - lastSector);

    ThrowIfFailed(filter, filter.SetWritePosition(uint64_t(tracks->back().nextWritableAddress) * kBlock));
    if (place.padding != 0)
        ThrowIfFailed(filter, filter.WriteZeros(uint64_t(place.padding) * kBlock));
    if (udf)
        WriteBitField(anchor, filter);
    else
        ThrowIfFailed(filter, filter.WriteZeros(kBlock));
    PadToBlock(filter);
    ThrowIfFailed(filter, filter.WriteZeros(255 * kBlock));
    WriteBitField(entry, filter);
    PadToBlock(filter);
    const CountedPtr<rt_stream> output = target.GetOutputStream();
    if (output && output->Flush() != 0)
        throw MakeStreamStatusException(*output);
}

int32_t FlushAndCloseBridgeSession(const QS_Volume* handle, QS_ProgressCallback callback, void* callbackContext,
                                   const uint32_t* closeModePointer)
{
    const uint32_t closeMode = closeModePointer != nullptr ? *closeModePointer : 0;
    if (closeMode < 1 || closeMode > 3)
        return QS_StorageError_InvalidParameter;
    const VolumeContextRef context = FindVolumeContextForHandle(handle);
    if (context == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    if (!context->volume || context->state == kVolumeStateNone || !context->target || !context->planner)
        return QS_StorageError_InvalidOperation;
    if ((context->accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    if (context->currentWriter != 0)
        return QS_StorageError_InvalidOperation;

    StreamVolume& volume = *context->volume;
    FormatTarget& target = *context->target;
    VolumeTickleImpl reporter(volume, nullptr, callback, callbackContext);
    int32_t status = 0;
    try {
        RefreshTrackList(*context);
        const bool ready = target.IsReadyToWrite();
        uint32_t firstSector = 0;
        uint32_t lastSector = 0;
        if (ready) {
            const StreamFS::TrackList& tracks = *target.GetTrackList();
            StreamFS::GetSessionInfo(tracks, StreamFS::GetLastRecordedSession(tracks), firstSector, lastSector);
        }
        StreamFS::VolumeParms& parms = *volume.GetVolumeParmsPtr();
        parms.bridgeSession = 1;
        const uint32_t fileSystems = context->planner->GetFileSystemFlags();
        if (target.IsOverwriteMedia() && (fileSystems & kUdf200Bit) != 0) {
            parms.writeOption8 = 0;
            parms.writeOption64 = 0;
            if (!target.HasMediaProperty29()) {
                parms.writeOption32 = 0;
                parms.zoneSize = TargetMediaTypeIn6To8Or12(target) ? 3872 : 10016;
            }
        }
        // Stale anchors of an earlier UDF session are a recorder's: an image file holds no block
        // past its data, and clearing the medium's last blocks would write toward its whole
        // capacity (8 TiB of an image's track).
        const bool clearStaleAnchors = target.IsOverwriteMedia() && !FormatTypeHasHighDensityBits(fileSystems) &&
                                       target.GetTargetKind() != kTargetImageFile;

        std::vector<Tickler> parts = Tickler(&reporter).SplitByWeights(
            context->prepared ? std::vector<double>{0.9, 0.1} : std::vector<double>{0.1, 0.8, 0.1});
        size_t next = 0;
        if (!context->prepared) {
            volume.Plan(&parts[next++]);
            if ((volume.GetFileSystem() & kFoundFileSystem) != 0)
                if (const int32_t prepared = context->planner->ReserveTargetTracks(volume, closeMode))
                    status = prepared;
        }
        if (status == 0) {
            status = TranslateTovinException(volume.Write(&parts[next++], false));
            if (status == 0 && clearStaleAnchors)
                ZeroAnchorPlaces(volume, target);
            // No session is closed over a failed write, and no bridge records are put behind it.
            if (status == 0 && ready) {
                WriteBridgeRecords(volume, target, fileSystems, firstSector, lastSector);
                parts[next].ReportFraction(0.5);
            }
            if (status == 0 && !(!target.IsOverwriteMedia() && closeMode == 1)) {
                const int32_t closed = target.CloseTrackOrSession(closeMode == 3 ? 1 : 0);
                // An image file or a folder has nothing to close.
                if (closed != 0 && closed != QS_StorageError_InvalidOperation)
                    status = closed;
            }
            if (status == 0) {
                parts[next].ReportFraction(1.0);
                RefreshTrackList(*context);
                context->modified = false;
                context->prepared = false;
            }
        }
    } catch (const TovinException& exception) {
        status = LogAndTranslateTovinException(exception);
    }
    // A plan may move entries, as a flush's does: the open files' known paths are read again
    // before the volume's mutex goes.
    MarkOpenFilePathsStale(*context);
    RefreshOpenFilePaths(*context);
    if (status != 0)
        reporter.ReportStatus(status);
    return status;
}

} // namespace Api

extern "C" int32_t QS_Volume_FlushAndCloseBridgeSession(QS_Volume* volume, QS_ProgressCallback callback,
                                                        void* callbackContext, uint32_t* closeMode)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Volume_FlushAndCloseBridgeSession(0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::PointerArg(volume), Api::PointerArg(reinterpret_cast<void*>(callback)),
                          Api::PointerArg(callbackContext), Api::Peek(closeMode));
        return Api::FlushAndCloseBridgeSession(volume, callback, callbackContext, closeMode);
    });
}
