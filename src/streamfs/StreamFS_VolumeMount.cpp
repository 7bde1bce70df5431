// Bringing a volume into use and out again: mounting the file systems already on the medium,
// formatting an empty volume, and flushing (plan, then write).
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_TaskGuard.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamVolume_Impl";

Tickler* PartOrNone(std::vector<Tickler>& parts, size_t index)
{
    return index < parts.size() ? &parts[index] : nullptr;
}

} // namespace

bool StreamVolume_Impl::SV_Mount(Tickler* progress)
{
    TaskGuard task(currentTask, kTaskMount);
    try {
        if (!mounted) {
            ResetVolume();
            CreateWriteZone(parms.zoneSize);
            info.volumeSpaceSize = 0;
            keepExistingLayout = parms.keepExistingLayout != 0;
            mounted = false;
            mountedWritable = false;
            MountedStructures structures(*this);
            // Every file system is read, also after one has been found: a bridge volume has two.
            for (const auto& translator : translators)
                if (translator->Mount(progress)) {
                    mounted = true;
                    if (parms.readOnly == 0)
                        mountedWritable = true;
                }
            if (mounted) {
                AddTrackAnchors();
                structures.Keep();
                PlanTranslatorMetadata();
                if (parms.identity.noAppend == 0 && !keepExistingLayout)
                    BlockUnwritableSpace();
                else
                    recordedSectors = std::max(recordedSectors, GetNextWritableAddress());
                extents->rewind();
            } else {
                throw TovinException(Messages::VolInvalidFileSystem).SetDetail("Mount failed");
            }
        }
        if (progress != nullptr)
            progress->ReportFraction(1.0);
    } catch (...) {
        mounted = false;
        mountedWritable = false;
        WriteStreamTraceLog("Exception thrown from StreamVolume_Impl::SV_Mount", kSource, __LINE__);
        throw;
    }
    return true;
}

int32_t StreamVolume_Impl::SV_Flush(Tickler* progress)
{
    if (parms.readOnly != 0)
        ThrowStreamFsException("StreamVolume_Impl::SV_Flush", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Flush attempt in read-only mode!");
    std::vector<Tickler> parts;
    if (progress != nullptr)
        parts = progress->SplitByWeights({0.1, 0.9});
    Plan(PartOrNone(parts, 0));
    const int32_t result = Write(PartOrNone(parts, 1), false);
    if (progress != nullptr)
        progress->ReportFraction(1.0);
    return result;
}

int32_t StreamVolume_Impl::SV_Format(const std::u16string& volumeName, Tickler* progress, uint32_t prepareUpTo)
{
    TaskGuard task(currentTask, kTaskFormat);
    if (parms.readOnly != 0)
        ThrowStreamFsException("StreamVolume_Impl::SV_Format", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Format attempt in read-only mode!");
    try {
        formatting = true;
        info.volumeName = volumeName;
        keepExistingLayout = parms.keepExistingLayout != 0;
        ResetVolume();
        AddTrackAnchors();
        info.logicalBlockSize = 2048;
        mounted = true;
        for (const TrackRecord& track : parms.trackList)
            staleEnd = std::max<uint32_t>(staleEnd, static_cast<uint32_t>(std::min<uint64_t>(
                                                        uint64_t{track.start} + track.recordedLength, 0xFFFFFFFFu)));
        if (progress != nullptr)
            progress->ReportFraction(0.0);
        PlanTranslatorMetadata();
        CreateWriteZone(parms.zoneSize);

        const bool prepare = !stream.IsNull() && (parms.mediaType == kMediaDvdMinusRw ||
                                                  parms.mediaType == kMediaHdDvdRw || parms.keepExistingLayout != 0);
        std::vector<Tickler> parts;
        if (progress != nullptr)
            parts = progress->SplitEvenly(static_cast<uint32_t>(translators.size() + (prepare ? 1 : 0)));
        size_t next = 0;
        if (prepare)
            PrepareMediaForWriteAt(prepareUpTo, PartOrNone(parts, next++));
        for (const auto& translator : translators)
            translator->Format(PartOrNone(parts, next++));

        if (progress != nullptr)
            progress->ReportFraction(1.0);
        formatting = false;
        plannedSectors = 0;
        plannedEnd = 0;
    } catch (...) {
        formatting = false;
        WriteStreamTraceLog("Exception thrown from StreamVolume_Impl::SV_Format", kSource, __LINE__);
        throw;
    }
    return 0;
}

} // namespace StreamFS
