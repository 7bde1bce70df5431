/*
 * Forwards volume operations to a counted StreamVolume_IF and sends volume creation, probing and
 * usage scans through a table of function pointers. That table has to be filled by
 * SetStreamVolumeServices first; a null entry throws instead of being called. Member calls pass
 * through Checked, which rejects an empty handle before anything reaches the volume. One volume
 * object is referenced twice, as Volume_IF in the base class and as StreamVolume_IF here, and
 * construction and assignment set both.
 */
#include "streams/StreamVolume.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamHandleCheck.h"

#include <utility>

namespace StreamFS {
namespace {

// The table is built on first use with its pointers null, so code that installs services during
// static initialisation finds it ready. Later reads and writes take no lock, so installation has
// to finish before other threads use the table.
StreamVolumeServices& Services()
{
    static StreamVolumeServices services;
    return services;
}

// Marked noreturn so that callers can go on to use the tested pointer without an else branch. The
// message is the one whose number StreamStatus::NotSupported reports.
[[noreturn]] void NotInstalled()
{
    throw TovinException(Messages::AuthNotYetImplemented);
}

} // namespace

void SetStreamVolumeServices(const StreamVolumeServices& services)
{
    // Copies the whole table, so the caller's record may go away afterwards. It replaces rather
    // than merges: a pointer left null in the new table withdraws a service installed before.
    Services() = services;
}

const StreamVolumeServices& GetStreamVolumeServices()
{
    // Refers to the live table, not a snapshot, so a later installation shows through a reference
    // taken earlier.
    return Services();
}

} // namespace StreamFS

namespace {
const char kSource[] = "StreamVolume";
constexpr uint32_t kCheckLine = 20;
} // namespace

// The base starts out empty, because the volume object does not exist until the installed factory
// has run in the body.
StreamVolume::StreamVolume(uint32_t blockCount, uint32_t fileSystemFlags,
                           const StreamFS::VolumeParms& parameters)
{
    const StreamFS::StreamVolumeServices& services = StreamFS::GetStreamVolumeServices();
    if (services.createVolume == nullptr)
        StreamFS::NotInstalled();
    StreamFS::StreamVolume_IF* created = services.createVolume(blockCount, fileSystemFlags, parameters);
    // The raw pointer goes into the counted reference first; the cast then gives the base its
    // reference to the same object.
    stream.Reset(created);
    impl = stream.DynamicCast<FileSystem::Volume_IF>();
}

// Bases are initialised before members, so the cast reads the argument before the move empties it.
// The order is fixed by the language, not by the way the list is written.
StreamVolume::StreamVolume(CountedPtr<StreamFS::StreamVolume_IF> implementation)
    : Volume(implementation.DynamicCast<FileSystem::Volume_IF>()), stream(std::move(implementation))
{
}

StreamVolume& StreamVolume::operator=(const StreamVolume& other)
{
    Volume::operator=(other);
    // Without this step the base would refer to the new volume while the forwarding methods still
    // worked on the old one.
    stream = other.stream;
    return *this;
}

StreamVolume::~StreamVolume()
{
    // Gives up the stream-side reference first; the base's reference to the same object goes
    // afterwards, when the Volume destructor runs.
    stream.Release();
}

// The number passed in serves only the empty-handle report and does not affect forwarding. A const
// handle still yields a modifiable volume, since constness covers the reference and not the
// object. The result is borrowed and lasts only while some counted reference keeps the volume
// alive.
StreamFS::StreamVolume_IF& StreamVolume::Checked(const char* method, uint32_t line) const
{
    // ThrowEmptyStreamHandle must not return, because the dereference follows directly.
    if (stream.IsNull())
        ThrowEmptyStreamHandle(method, kSource, line, kCheckLine);
    return *stream;
}

void StreamVolume::Dump(void* context)
{
    Checked("StreamVolume::Dump", 106).Dump(context);
}

int32_t StreamVolume::WriteToFolder(FileSpec folder, Tickler* progress)
{
    FileSpec argument = std::move(folder); // released on every way out
    // The interface takes the folder by value, so the volume works on a copy while the local one
    // lives until the return. The move comes before the check, so an empty handle uses up the
    // argument too.
    return Checked("StreamVolume::WriteToFolder", 282).WriteToFolder(argument, progress);
}

void StreamVolume::SetStream(CountedPtr<rt_stream> newStream)
{
    CountedPtr<rt_stream> argument = std::move(newStream); // released on every way out
    Checked("StreamVolume::SetStream", 224).SV_SetStream(argument);
}

bool StreamVolume::GetMediaUsageList(CountedPtr<rt_stream> medium, const StreamFS::TrackList& tracks,
                                     StreamFS::RealtimeCopyExtentList& used, uint32_t& value, Tickler* progress)
{
    // Being static, this has no handle to check; the installed service pointer is the only
    // precondition.
    const StreamFS::StreamVolumeServices& services = StreamFS::GetStreamVolumeServices();
    if (services.getMediaUsageList == nullptr)
        StreamFS::NotInstalled();
    return services.getMediaUsageList(medium, tracks, used, value, progress);
}

uint32_t ProbeVolumeFileSystems(CountedPtr<rt_stream> medium, const StreamFS::TrackList& tracks,
                                std::string& volumeName, uint32_t session, Tickler* progress)
{
    // Works without a volume object, so a medium can be probed before anything is mounted.
    const StreamFS::StreamVolumeServices& services = StreamFS::GetStreamVolumeServices();
    if (services.probeVolumeFileSystems == nullptr)
        StreamFS::NotInstalled();
    return services.probeVolumeFileSystems(medium, tracks, volumeName, session, progress);
}

void StreamVolume::AddBootable(const std::string& bootImagePath, uint32_t bootType, uint32_t sectorCount,
                               uint32_t loadSegment)
{
    // The volume's interface knows sectorCount as loadSectors.
    Checked("StreamVolume::AddBootable", 80)
        .SV_AddBootable(bootImagePath, bootType, sectorCount, loadSegment);
}

uint32_t StreamVolume::GetBootType()
{
    return Checked("StreamVolume::GetBootType", 86).GetBootType();
}

void StreamVolume::CancelWrite()
{
    Checked("StreamVolume::CancelWrite", 99).CancelWrite();
}

bool StreamVolume::Mount(Tickler* progress)
{
    return Checked("StreamVolume::Mount", 113).SV_Mount(progress);
}

int32_t StreamVolume::Format(const std::u16string& volumeName, Tickler* progress, uint32_t sizeValue)
{
    // The volume's result goes back unchanged; this layer does not turn a failure code into an
    // exception.
    return Checked("StreamVolume::Format", 129).SV_Format(volumeName, progress, sizeValue);
}

void StreamVolume::GetCapacity(uint32_t& blockSize, uint32_t& totalBlocks, uint32_t& freeBlocks,
                               uint32_t& entryCount)
{
    Checked("StreamVolume::GetCapacity", 139).GetCapacity(blockSize, totalBlocks, freeBlocks, entryCount);
}

uint32_t StreamVolume::GetPartitionStart()
{
    return Checked("StreamVolume::GetPartitionStart", 151).GetPartitionStart();
}

rt_stream* StreamVolume::GetStream()
{
    // An uncounted pointer: a caller that wants to keep the stream must not rely on this to hold
    // it.
    return Checked("StreamVolume::GetStream", 165).GetStream();
}

CountedPtr<rt_stream>* StreamVolume::GetFilterStream()
{
    // Points at a counted reference instead of copying it, so the call itself adds no count.
    return Checked("StreamVolume::GetFilterStream", 171).GetFilterStream();
}

StreamFS::VolumeInformation& StreamVolume::GetVolumeInfo(StreamFS::VolumeInformation& info)
{
    return Checked("StreamVolume::GetVolumeInfo", 177).GetVolumeInfo(info);
}

StreamFS::VolumeParms* StreamVolume::GetVolumeParmsPtr()
{
    // The pointer is not const, so changes made through it reach the parameters without a further
    // call on this handle.
    return Checked("StreamVolume::GetVolumeParmsPtr", 183).GetVolumeParmsPtr();
}

void StreamVolume::SetSessionToLoad(uint32_t session)
{
    Checked("StreamVolume::SetSessionToLoad", 211).SetSessionToLoad(session);
}

void StreamVolume::SetTrackList(const StreamFS::TrackList& tracks)
{
    Checked("StreamVolume::SetTrackList", 231).SV_SetTrackList(tracks);
}

void StreamVolume::SetVolumeInfo(const StreamFS::VolumeInformation& info)
{
    Checked("StreamVolume::SetVolumeInfo", 238).SetVolumeInfo(info);
}

int32_t StreamVolume::PlanDualLayer(Tickler* progress, uint32_t value)
{
    return Checked("StreamVolume::PlanDualLayer", 252).PlanDualLayer(progress, value);
}

void StreamVolume::Plan(Tickler* progress)
{
    Checked("StreamVolume::Plan", 258).Plan(progress);
}

int32_t StreamVolume::Write(Tickler* progress, bool option)
{
    return Checked("StreamVolume::Write", 264).Write(progress, option);
}

void StreamVolume::Verify(Tickler* progress)
{
    Checked("StreamVolume::Verify", 270).Verify(progress);
}

void StreamVolume::WriteFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock, bool option)
{
    // Unlike Write, this hands back no result for the caller to test.
    Checked("StreamVolume::WriteFromTo", 276).WriteFromTo(progress, firstBlock, endBlock, option);
}

void StreamVolume::GetFSTotals(uint32_t& first, uint32_t& second)
{
    Checked("StreamVolume::GetFSTotals", 294).GetFSTotals(first, second);
}

uint32_t StreamVolume::GetEndOfData()
{
    return Checked("StreamVolume::GetEndOfData", 300).GetEndOfData();
}

uint32_t StreamVolume::GetEndOfDataWithEOMData()
{
    return Checked("StreamVolume::GetEndOfDataWithEOMData", 306).GetEndOfDataWithEOMData();
}

void StreamVolume::GetCounts(uint32_t* files, uint32_t* folders)
{
    // Null outputs pass straight through, as the interface allows for either one, so no test is
    // needed here.
    Checked("StreamVolume::GetCounts", 312).GetCounts(files, folders);
}

void StreamVolume::SetVolumeCreateTime(const DateTime& time)
{
    Checked("StreamVolume::SetVolumeCreateTime", 318).SetVolumeCreateTime(time);
}

void StreamVolume::SetVolumeModifyTime(const DateTime& time)
{
    Checked("StreamVolume::SetVolumeModifyTime", 324).SetVolumeModifyTime(time);
}

void StreamVolume::SetVolumeFlushTime(const DateTime& time)
{
    Checked("StreamVolume::SetVolumeFlushTime", 330).SetVolumeFlushTime(time);
}

DateTime& StreamVolume::GetVolumeCreateTime(DateTime& time)
{
    return Checked("StreamVolume::GetVolumeCreateTime", 336).GetVolumeCreateTime(time);
}

DateTime& StreamVolume::GetVolumeModifyTime(DateTime& time)
{
    return Checked("StreamVolume::GetVolumeModifyTime", 342).GetVolumeModifyTime(time);
}

DateTime& StreamVolume::GetCurrentTime(DateTime& time)
{
    return Checked("StreamVolume::GetCurrentTime", 348).GetCurrentTime(time);
}

void StreamVolume::SetFileSystem(uint32_t flags)
{
    Checked("StreamVolume::SetFileSystem", 354).SetFileSystem(flags);
}

uint32_t StreamVolume::GetFileSystem()
{
    return Checked("StreamVolume::GetFileSystem", 360).GetFileSystem();
}

void StreamVolume::GetCurrentTask(StreamFS::CurrentTask& task)
{
    Checked("StreamVolume::GetCurrentTask", 366).GetCurrentTask(task);
}

void StreamVolume::ReleaseArea(uint32_t firstBlock, uint32_t count)
{
    Checked("StreamVolume::ReleaseArea", 384).ReleaseArea(firstBlock, count);
}

void StreamVolume::ReserveArea(uint32_t firstBlock, uint32_t count)
{
    Checked("StreamVolume::ReserveArea", 390).ReserveArea(firstBlock, count);
}

uint32_t StreamVolume::GetNumFreeBlocks(uint32_t a, uint32_t b, uint32_t c)
{
    return Checked("StreamVolume::GetNumFreeBlocks", 396).GetNumFreeBlocks(a, b, c);
}

StreamFS::RealtimeCopyExtentList& StreamVolume::GetRealtimeCopyExtents(StreamFS::RealtimeCopyExtentList& extents)
{
    return Checked("StreamVolume::GetRealtimeCopyExtents", 402).GetRealtimeCopyExtents(extents);
}

void StreamVolume::ImportHostVolume(const Volume& host)
{
    // Checking first makes an empty handle throw before its null reference is passed on. The
    // second argument gives the volume a counted reference to itself, which it could not derive
    // from a bare this pointer.
    StreamFS::StreamVolume_IF& volume = Checked("StreamVolume::ImportHostVolume", 408);
    volume.SV_ImportHostVolume(host, stream);
}

int32_t StreamVolume::Flush(Tickler* progress)
{
    return Checked("StreamVolume::Flush", 414).SV_Flush(progress);
}

uint32_t StreamVolume::GetPartitionLength()
{
    return Checked("StreamVolume::GetPartitionLength", 420).GetPartitionLength();
}

uint32_t StreamVolume::GetEmptyRange(uint32_t* start, uint32_t* length)
{
    return Checked("StreamVolume::GetEmptyRange", 426).GetEmptyRange(start, length);
}

void StreamVolume::GetWriteProgress(uint32_t* done, uint32_t* total)
{
    Checked("StreamVolume::GetWriteProgress", 432).GetWriteProgress(done, total);
}

bool StreamVolume::IsAppendable()
{
    return Checked("StreamVolume::IsAppendable", 438).IsAppendable();
}

uint32_t StreamVolume::GetSessionToLoad()
{
    return Checked("StreamVolume::GetSessionToLoad", 444).GetSessionToLoad();
}

uint32_t StreamVolume::PlanForR9(Tickler* progress)
{
    return Checked("StreamVolume::PlanForR9", 450).PlanForR9(progress);
}

uint32_t StreamVolume::VerifyFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock)
{
    return Checked("StreamVolume::VerifyFromTo", 456).VerifyFromTo(progress, firstBlock, endBlock);
}

void StreamVolume::GetFilesInError(char* buffer, uint32_t capacity)
{
    // The capacity includes the terminator, so 256 leaves room for at most 255 characters of
    // paths. With capacity 0 the buffer stays untouched and must not be read as text.
    Checked("StreamVolume::GetFilesInError", 462).GetFilesInError(buffer, capacity);
}
