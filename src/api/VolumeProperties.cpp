// The properties of a volume or format context: its file systems, content, status, name, sizes,
// times, counts and the settings of its volume parameters.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/ApiLog.h"
#include "api/DeviceSet.h"
#include "api/ExportFrame.h"
#include "api/FormatType.h"
#include "core/QsString.h"
#include "api/VolumeBody.h"
#include "Planners/DataPlanner.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

namespace Api {

namespace {

namespace Id {
// Clients pass these numbers through propertyId, so a value must not change. Some ids work one way
// only: Capacity can be read but not set, while SessionToLoad, FlushTime and the WriteFlag ids can
// be set but not read.
constexpr uint32_t FileSystems = 1;
constexpr uint32_t ContentType = 2;
constexpr uint32_t Status = 3;
constexpr uint32_t Name = 4;
constexpr uint32_t SectorSize = 5;
constexpr uint32_t Capacity = 6;
constexpr uint32_t ModifyTime = 7;
constexpr uint32_t CreateTime = 8;
constexpr uint32_t Separator = 9;
constexpr uint32_t SecondIdentifier = 10;
constexpr uint32_t WriteFlag8 = 11;
constexpr uint32_t Files = 12;
constexpr uint32_t Folders = 13;
constexpr uint32_t TruncateNames = 14;
constexpr uint32_t FreeBlocks = 15;
constexpr uint32_t UsedBlocks = 16;
constexpr uint32_t SessionToLoad = 17;
constexpr uint32_t WriteFlag20 = 18;
constexpr uint32_t WriteFlag40 = 19;
constexpr uint32_t FlushTime = 20;
constexpr uint32_t BootType = 21;
// Setting this id does the same as setting FileSystems; reading it gives InvalidParameter.
constexpr uint32_t FileSystemsAgain = 256;
} // namespace Id

// Compared for equality, not as a mask: the planner's flags must be exactly this value for the
// audio sector size to be reported.
constexpr uint32_t kAudioCdBits = 0x200000;
constexpr uint32_t kFoundMode2 = 0x20000;
constexpr uint32_t kUdf150Bit = 0x800;
constexpr uint32_t kWriteTypeOfPacketTrack = 10;

// Tells whether a property can be used only once the context has a state. In the getter the five
// exempt ids are answered from the planner, the context's own fields or a fixed rule, so they need
// no volume while the state is none.
bool NeedsState(uint32_t id, bool setter)
{
    if (setter)
        return id != Id::SessionToLoad;
    switch (id) {
    case Id::FileSystems:
    case Id::ContentType:
    case Id::Status:
    case Id::Name:
    case Id::SectorSize:
        return false;
    default:
        return true;
    }
}

// Without a planner the result is 0, which matches none of the bit tests, so callers fall into
// their default branch.
uint32_t PlannerFileSystems(VolumeContext& context)
{
    return context.planner ? context.planner->GetFileSystemFlags() : 0;
}

// Turns a missing volume into an exception, so the property cases can chain calls on the result
// without testing for null.
StreamVolume& Volume(VolumeContext& context)
{
    if (!context.volume)
        throw TovinException(Messages::VolBadParameter).SetDetail("No volume");
    return *context.volume;
}

// Setters assign straight through the returned reference, so they need no separate step to write
// the parameters back, unlike the name, which goes through GetVolumeInfo and SetVolumeInfo.
StreamFS::VolumeParms& Parms(VolumeContext& context)
{
    StreamFS::VolumeParms* parms = Volume(context).GetVolumeParmsPtr();
    if (parms == nullptr)
        throw TovinException(Messages::VolBadParameter).SetDetail("No volume parameters");
    return *parms;
}

// The result is null both when there is no volume and when the implementation is of another type.
// Callers take null as "no extent list to look at" and fall back to a simpler count.
const StreamFS::StreamVolume_Impl* VolumeImpl(VolumeContext& context)
{
    return dynamic_cast<const StreamFS::StreamVolume_Impl*>(
        context.volume ? context.volume->GetStreamImplementation().Get() : nullptr);
}

// What is left of the medium below `limit` in a prepared plan: the free sectors behind the data,
// the gap before a tail at the medium's end included. Free sectors among the planned structures
// are not: the image spans them. Reading it keeps the plan.
uint32_t FreeBehindPlan(VolumeContext& context, uint64_t limit)
{
    const uint32_t end = Volume(context).GetEndOfData();
    const StreamFS::StreamVolume_Impl* impl = VolumeImpl(context);
    // Without an extent list all blocks from the end of the data to the limit count as free. The
    // comparison keeps the unsigned subtraction from wrapping when the data ends beyond the limit.
    if (impl == nullptr)
        return limit > end ? static_cast<uint32_t>(limit - end) : 0;
    uint64_t count = 0;
    const StreamFS::ExtentList::Nodes& nodes = impl->GetMainExtentList().getNodes();
    // Walks from the back because only extents behind the data matter, which relies on the list
    // being in ascending order of start. Example with end 1000 and limit 5000: a free extent 1600
    // to 6000 adds 3400, a used one 1500 to 1600 adds nothing, a free one 900 to 1500 adds 500 and
    // ends the walk, giving 3900.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        const StreamFS::Extent* extent = *it;
        if (extent == nullptr)
            continue;
        // Each extent is clipped to the range from the end of the data to the limit. One that lies
        // wholly outside ends up with `to` not above `from`, and the test below then skips it
        // before the subtraction could wrap.
        const uint64_t from = std::max<uint64_t>(extent->getStart(), end);
        // The start is widened before the size is added, so an extent reaching past the 32-bit
        // range is still clipped correctly.
        const uint64_t to = std::min<uint64_t>(uint64_t{extent->getStart()} + extent->getSize(), limit);
        if (extent->isFreeSpace() && to > from)
            count += to - from;
        // Tested after the extent is counted, so a free extent that straddles the end of the data
        // still contributes the part behind it.
        if (extent->getStart() <= end)
            break;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu));
}

// With no target the capacity is 0. FreeBehindPlan then finds nothing below the limit and yields
// 0, and PlannedUsedBlocks reports the end of the data alone.
uint32_t TargetCapacity(VolumeContext& context)
{
    return context.target ? context.target->GetTargetCapacity() : 0;
}

// The blocks a prepared plan occupies: all but what it leaves free, so the structures a UDF tree
// lays at the medium's end count, and the gap the flush skips before them does not.
uint32_t PlannedUsedBlocks(VolumeContext& context)
{
    const uint32_t limit = TargetCapacity(context);
    if (limit == 0)
        return Volume(context).GetEndOfData();
    // With a limit of 5000, data ending at 1000 and 3900 blocks free, 1100 are used: the data plus
    // 100 blocks of structures behind it. If the data ends beyond the limit, nothing is free and
    // the maximum reports the end of the data instead of the smaller limit.
    return std::max(Volume(context).GetEndOfData(), limit - FreeBehindPlan(context, limit));
}

// Before a plan the free blocks are the medium's capacity less an estimate of the volume's from
// the numbers of files and folders, which may be off by a fifth either way.
uint32_t FreeBlocks(VolumeContext& context)
{
    if (!context.prepared)
        return GetVolumeFreeBlocks(context);
    return FreeBehindPlan(context, TargetCapacity(context));
}

// The free blocks the planner counts in the volume's space. Its count plans the metadata again
// and takes the holes between the planned structures as free; a prepared plan's count is what
// lies behind the data instead. A medium that jumps layers (kind 9) or whose volume ends before
// its last track (kind 10) bounds the volume's space otherwise: the planner counts it there, and
// the flush plans anew.
uint32_t VolumeCapacity(VolumeContext& context)
{
    if (!context.planner)
        return 0;
    const StreamFS::StreamVolume_Impl* impl = VolumeImpl(context);
    // All of these must hold for the prepared plan to be measured in place: a plan exists, its
    // extents can be walked, and neither special kind bounds the space differently.
    if (context.prepared && impl != nullptr && !impl->IsKind9Volume() && !impl->FirstTrackIsKind10())
        return FreeBehindPlan(context, impl->GetVolumeCapacity());
    // Cleared before the planner is called, because its count plans the metadata again and the
    // earlier plan no longer stands, even if the call throws. Reading Capacity can therefore
    // switch later reads of FreeBlocks and UsedBlocks from the plan's figures to estimates.
    context.prepared = false;
    return context.planner->GetVolumeCapacity(context);
}

// Every case either hands its value to PutFixed or CopyStringToBuffer, whose result becomes the
// status, or returns an error itself. Volume and Parms may also throw, so the caller runs this
// inside TranslatedBody.
int32_t GetVolumeProperty(VolumeContext& context, uint32_t id, uint32_t size, void* buffer, uint32_t* length)
{
    // The ids are listed besides the NeedsState test because it also returns true for ids the
    // getter doesn't know. Those must reach the default case: reading SessionToLoad without a
    // state gives InvalidParameter, not InvalidOperation.
    if (NeedsState(id, false) && context.state == kVolumeStateNone &&
        (id == Id::Capacity || id == Id::ModifyTime || id == Id::CreateTime || id == Id::Separator ||
         id == Id::SecondIdentifier || id == Id::Files || id == Id::Folders || id == Id::FreeBlocks ||
         id == Id::UsedBlocks || id == Id::BootType || id == Id::TruncateNames))
        return QS_StorageError_InvalidOperation;
    switch (id) {
    case Id::FileSystems:
        return PutFixed<uint32_t>(PlannerFileSystems(context), size, buffer, length);
    case Id::ContentType:
        return PutFixed<uint32_t>(context.contentType, size, buffer, length);
    // Bit 0x1 means the context has a state, 0x2 that it was modified, 0x4 that the target is
    // writable and has free blocks. A modified volume with room on a writable target gives 0x7;
    // without a state the value is 0 whatever the other fields hold.
    case Id::Status: {
        uint32_t bits = 0;
        if (context.state != kVolumeStateNone) {
            bits = 0x1;
            // The free block count comes last because it may walk the extent list or compute an
            // estimate, which is needless when the target is absent or not writable.
            if (context.target && context.target->IsWritable() && FreeBlocks(context) != 0)
                bits |= 0x4;
            if (context.modified)
                bits |= 0x2;
        }
        return PutFixed<uint32_t>(bits, size, buffer, length);
    }
    case Id::Name: {
        std::string name;
        // Without a state there may be no volume to ask, so the name kept in the context is
        // returned instead.
        if (context.state == kVolumeStateNone) {
            name = context.foundVolumeName;
        } else {
            StreamFS::VolumeInformation info;
            name = WideToUtf8(Volume(context).GetVolumeInfo(info).volumeName);
        }
        return CopyStringToBuffer(name, static_cast<char*>(buffer), length, size);
    }
    case Id::SectorSize: {
        // Starts from the 2048 bytes of a data sector. Only a purely audio setting gives 2352, and
        // otherwise a mode 2 file system found on the medium gives 2336. Audio bits combined with
        // others don't match the equality and go on to the second test.
        uint32_t sector = 2048;
        if (PlannerFileSystems(context) == kAudioCdBits)
            sector = 2352;
        else if ((context.foundFileSystems & kFoundMode2) != 0)
            sector = 2336;
        return PutFixed<uint32_t>(sector, size, buffer, length);
    }
    case Id::Capacity:
        return PutFixed<uint32_t>(VolumeCapacity(context), size, buffer, length);
    case Id::ModifyTime: {
        DateTime time;
        return PutFixed(ToClientTimeValue(Volume(context).GetVolumeModifyTime(time)), size, buffer, length);
    }
    case Id::CreateTime: {
        DateTime time;
        return PutFixed(ToClientTimeValue(Volume(context).GetVolumeCreateTime(time)), size, buffer, length);
    }
    case Id::Separator:
        return PutFixed<char>(Parms(context).separator, size, buffer, length);
    case Id::SecondIdentifier: {
        const uint32_t fileSystems = PlannerFileSystems(context);
        std::string text;
        // The identifier is held in two forms, narrow and wide, and the file system flags decide
        // which one is read. The high density test comes first, so the narrow form wins when bit
        // 0x2 is set as well. With neither, there is no identifier to report.
        if (FormatTypeHasHighDensityBits(fileSystems))
            text = AnsiToUtf8(Parms(context).identity.applicationIdentifier);
        else if ((fileSystems & 0x2) != 0)
            text = WideToUtf8(Parms(context).applicationIdentifier);
        else
            return QS_StorageError_InvalidOperation;
        return CopyStringToBuffer(text, static_cast<char*>(buffer), length, size);
    }
    case Id::Files:
    case Id::Folders: {
        uint32_t files = 0;
        uint32_t folders = 0;
        Volume(context).GetCounts(&files, &folders);
        return PutFixed<uint32_t>(id == Id::Files ? files : folders, size, buffer, length);
    }
    case Id::FreeBlocks:
        return PutFixed<uint32_t>(FreeBlocks(context), size, buffer, length);
    case Id::UsedBlocks: {
        // Before a plan the count is an estimate from the numbers of files and folders, which
        // may exceed the image by a fifth; a prepared plan knows what the flush writes, so a
        // client can take exactly the space it needs.
        if (context.prepared)
            return PutFixed<uint32_t>(PlannedUsedBlocks(context), size, buffer, length);
        // GetFSTotals delivers two numbers; only the second is the block count reported here.
        uint32_t first = 0;
        uint32_t second = 0;
        Volume(context).GetFSTotals(first, second);
        return PutFixed<uint32_t>(second, size, buffer, length);
    }
    case Id::TruncateNames:
        return PutFixed<uint32_t>(Parms(context).isoTruncateNames, size, buffer, length);
    case Id::BootType: {
        const uint32_t volumeType = Volume(context).GetBootType();
        uint32_t clientType = 0;
        // A boot type with no client equivalent is reported as 0 rather than as an error.
        if (MapBootTypeToClient(&volumeType, &clientType) != 0)
            clientType = 0;
        return PutFixed<uint32_t>(clientType, size, buffer, length);
    }
    default:
        return QS_StorageError_InvalidParameter;
    }
}

// Changes the file systems in the planner first and then in the volume. All refusals that need no
// change come before the first write, and later failures put the planner's old flags back.
int32_t SetFileSystems(VolumeContext& context, uint32_t size, const void* value)
{
    StreamFS::VolumeParms& parms = Parms(context);
    if (parms.identity.udfUseVat != 0 && (context.accessFlags & 0x4) != 0)
        return QS_StorageError_InvalidOperation;
    if (size < 4)
        return QS_StorageError_InvalidParameter;
    // The cast also gives null when the context has no planner, so both a missing planner and one
    // of another type are refused here.
    auto* planner = dynamic_cast<DataPlanner*>(context.planner.get());
    if (planner == nullptr)
        return QS_StorageError_InvalidOperation;
    // Only the first track is looked at. Without a target or without tracks this test has nothing
    // to object to.
    if (context.target) {
        const StreamFS::TrackList* tracks = context.target->GetTrackList();
        if (tracks != nullptr && !tracks->empty() && (*tracks)[0].kind == kWriteTypeOfPacketTrack)
            return QS_StorageError_InvalidOperation;
    }
    // The planner judges the new bits; a refused set leaves the ones it had.
    const uint32_t before = planner->GetFileSystemFlags();
    planner->SetFileSystemFlags(ReadValue<uint32_t>(value));
    const uint32_t flags = planner->GetVolumeFlags();
    // Volume flags of 0 mean the planner has no use for the requested bits. The volume hasn't been
    // touched yet, so restoring the planner is enough.
    if (flags == 0) {
        planner->SetFileSystemFlags(before);
        return QS_StorageError_InvalidParameter;
    }
    try {
        Volume(context).SetFileSystem(flags);
    } catch (...) {
        // The planner already holds the new bits when the volume throws. Restoring them before the
        // exception goes on keeps the two in agreement.
        planner->SetFileSystemFlags(before);
        throw;
    }
    return 0;
}

// Reads a 32-bit value but accepts only 0 and 1, so the byte never gets a truncated number: 256 is
// refused instead of being stored as 0. On refusal the byte keeps its old value.
int32_t SetWriteFlagByte(uint8_t& byte, uint32_t size, const void* value)
{
    if (size < 4)
        return QS_StorageError_InvalidParameter;
    const uint32_t flag = ReadValue<uint32_t>(value);
    if (flag > 1)
        return QS_StorageError_InvalidParameter;
    byte = static_cast<uint8_t>(flag);
    return 0;
}

// The order of the checks decides which error a client sees: access first, then an unknown id,
// then a missing state. An unknown id on a context without a state thus gives InvalidParameter.
int32_t SetVolumeProperty(VolumeContext& context, uint32_t id, uint32_t size, const void* value)
{
    if ((context.accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    const bool known = id == Id::FileSystems || id == Id::FileSystemsAgain || id == Id::Name ||
                       id == Id::ModifyTime || id == Id::CreateTime || id == Id::Separator ||
                       id == Id::SecondIdentifier || id == Id::WriteFlag8 || id == Id::SessionToLoad ||
                       id == Id::WriteFlag20 || id == Id::WriteFlag40 || id == Id::FlushTime ||
                       id == Id::TruncateNames;
    if (!known)
        return QS_StorageError_InvalidParameter;
    if (NeedsState(id, true) && context.state == kVolumeStateNone)
        return QS_StorageError_InvalidOperation;
    switch (id) {
    case Id::FileSystems:
    case Id::FileSystemsAgain:
        return SetFileSystems(context, size, value);
    case Id::Name: {
        if (Parms(context).identity.udfUseVat != 0 && (PlannerFileSystems(context) & kUdf150Bit) != 0 &&
            (context.accessFlags & 0x4) != 0)
            return QS_StorageError_InvalidOperation;
        // The value is a QS_String structure, so the size is checked against the structure and not
        // against the length of its text.
        if (size < sizeof(QS_String))
            return QS_StorageError_InvalidParameter;
        const std::u16string name = Utf8ToWide(QsString::ToString(static_cast<const QS_String*>(value)));
        StreamFS::VolumeInformation info;
        // The current information is read first so that writing it back changes the name and
        // leaves the other fields as they were.
        Volume(context).GetVolumeInfo(info);
        info.volumeName = name;
        Volume(context).SetVolumeInfo(info);
        break;
    }
    case Id::ModifyTime:
    case Id::CreateTime:
    case Id::FlushTime: {
        if (size < 8)
            return QS_StorageError_InvalidParameter;
        DateTime time;
        ConvertTimeValue(time, static_cast<const QS_TimeValue*>(value));
        if (id == Id::ModifyTime)
            Volume(context).SetVolumeModifyTime(time);
        else if (id == Id::CreateTime)
            Volume(context).SetVolumeCreateTime(time);
        else
            Volume(context).SetVolumeFlushTime(time);
        break;
    }
    case Id::Separator: {
        // One byte is read without a size test of its own, because QS_Volume_SetProperty has
        // already refused a size of 0.
        const char separator = *static_cast<const char*>(value);
        if (separator != '/' && separator != '\\' && separator != ':')
            return QS_StorageError_InvalidParameter;
        Parms(context).separator = separator;
        return 0;
    }
    case Id::SecondIdentifier: {
        if (size < sizeof(QS_String))
            return QS_StorageError_InvalidParameter;
        const std::string text = QsString::ToString(static_cast<const QS_String*>(value));
        StreamFS::VolumeParms& parms = Parms(context);
        // Both forms are written whatever the file systems are, so the getter finds the new text
        // in whichever one it chooses, even if the file systems are changed afterwards.
        parms.identity.applicationIdentifier = Utf8ToAnsi(text);
        parms.applicationIdentifier = Utf8ToWide(text);
        break;
    }
    case Id::WriteFlag8:
        return SetWriteFlagByte(Parms(context).writeOption8, size, value);
    case Id::WriteFlag20:
        return SetWriteFlagByte(Parms(context).writeOption32, size, value);
    case Id::WriteFlag40:
        return SetWriteFlagByte(Parms(context).writeOption64, size, value);
    case Id::TruncateNames: {
        // Names a tree cannot hold are cut (and numbered apart) instead of refused. It changes what
        // a plan records, so a prepared plan is made again; the volume itself is not modified.
        const int32_t status = SetWriteFlagByte(Parms(context).isoTruncateNames, size, value);
        // A refused value changes nothing, so the prepared plan is kept in that case.
        if (status == 0)
            context.prepared = false;
        return status;
    }
    case Id::SessionToLoad:
        if (size < 4)
            return QS_StorageError_InvalidParameter;
        context.sessionToLoad = ReadValue<uint32_t>(value);
        return 0;
    default:
        return QS_StorageError_InvalidParameter;
    }
    // Reached only by the cases that break: the name, the three times and the second identifier.
    // The others return directly, so setting the separator, a write flag or the session to load
    // does not mark the volume modified here.
    MarkModified(context);
    return 0;
}

} // namespace

} // namespace Api

using namespace Api;

extern "C" int32_t QS_Volume_GetProperty(QS_Volume* volume, uint32_t* propertyId, uint32_t bufferSize, void* buffer,
                                         uint32_t* length, uint32_t, uint32_t, void*, void*)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_GetProperty(0x%08x, 0x%08x, %d, 0x%08x, 0x%08x)", PointerArg(volume),
                     Peek(propertyId), static_cast<int>(bufferSize), PointerArg(buffer), PointerArg(length));
        // The context stays locked until the lambda returns, so the property is read and the
        // buffer logged under the same lock.
        LockedVolume context(FindVolumeContextForHandle(volume));
        if (!context || propertyId == nullptr || buffer == nullptr || length == nullptr)
            return int32_t(QS_StorageError_InvalidParameter);
        const int32_t status =
            TranslatedBody([&] { return GetVolumeProperty(*context, *propertyId, bufferSize, buffer, length); });
        ApiDumpBuffer(LogCategory::Volume, *length < bufferSize ? *length : bufferSize, buffer, kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Volume_SetProperty(QS_Volume* volume, uint32_t* propertyId, uint32_t valueSize,
                                         const void* value, int32_t reserved1, int32_t reserved2, void* reserved3)
{
    return RunExport([&] {
        ApiCallTrace("QS_Volume_SetProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                     PointerArg(volume), Peek(propertyId), valueSize, PointerArg(value), uint32_t(reserved1),
                     uint32_t(reserved2), PointerArg(reserved3));
        // The value is logged before the arguments are checked, so refused calls show up too;
        // hence the separate null test.
        if (value != nullptr)
            ApiDumpBuffer(LogCategory::Volume, valueSize, value, kDumpIn);
        // A new separator changes every path.
        LockedVolume context(FindVolumeContextForHandle(volume), OtherEntries::MayMove);
        // Refusing a size of 0 here guarantees SetVolumeProperty at least one byte. Properties
        // that need more check the size themselves.
        if (!context || propertyId == nullptr || value == nullptr || valueSize == 0)
            return int32_t(QS_StorageError_InvalidParameter);
        return TranslatedBody([&] { return SetVolumeProperty(*context, *propertyId, valueSize, value); });
    });
}
