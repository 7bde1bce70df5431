/*
 * Wraps a FileSpec whose implementation also offers the stream file interface, and forwards calls
 * to that interface. The handle keeps two references, the base's impl and its own stream, which
 * must refer to the same file. Forwarding methods pass through Checked, so an empty handle is
 * reported with the method's name before the interface is touched. The handle holds no file data
 * itself.
 */
#include "streams/StreamFileSpec.h"

#include "filesystem/StreamHandleCheck.h"

namespace {
const char kSource[] = "StreamFileSpec";
// Goes into each report beside the method's own number. These are fixed values rather than
// __LINE__, so moving code here does not change what is reported.
constexpr uint32_t kCheckLine = 24;
} // namespace

// The base is built before the members, so impl is already set when it is asked for the stream
// interface.
StreamFileSpec::StreamFileSpec(const FileSpec& spec)
    : FileSpec(spec), stream(impl.DynamicCast<StreamFS::StreamFileSpec_IF>())
{
    if (stream.IsNull())
        impl.Release();
}

StreamFileSpec& StreamFileSpec::operator=(const StreamFileSpec& other)
{
    // Both references must be assigned together, or the inherited methods would act on one file
    // and the stream methods on another.
    FileSpec::operator=(other);
    stream = other.stream;
    return *this;
}

StreamFileSpec::~StreamFileSpec()
{
    // A destructor body runs before the base destructor, so the stream reference goes before impl.
    stream.Release();
}

StreamFS::StreamFileSpec_IF& StreamFileSpec::Checked(const char* method, uint32_t line) const
{
    // ThrowEmptyStreamHandle must not return, because the next statement dereferences the pointer.
    // The method is const, yet it gives out a reference through which the file can be changed.
    if (stream.IsNull())
        ThrowEmptyStreamHandle(method, kSource, line, kCheckLine);
    return *stream;
}

void StreamFileSpec::CreateFromStream(CountedPtr<rt_stream> source, uint64_t size, uint32_t startBlock,
                                      uint32_t sectorSize, uint32_t option)
{
    CountedPtr<rt_stream> argument = std::move(source); // released on every way out
    Checked("StreamFileSpec::CreateFromStream", 73)
        .CreateFromStream(argument, size, startBlock, sectorSize, option);
}

FileChannel StreamFileSpec::OpenFileChannelEx(uint32_t mode, uint32_t minimumExtent, uint32_t startBlock,
                                              bool realtime)
{
    // Checked first, so an empty handle is reported before the stream pointer is used for the cast
    // below.
    StreamFS::StreamFileSpec_IF& entry = Checked("StreamFileSpec::OpenFileChannelEx", 119);
    CountedPtr<FileSystem::FileChannel_IF> channel;
    // The interface receives channel to fill in, and also its own object, cast to FileSpec_IF.
    entry.OpenFileChannelEx(channel, mode, minimumExtent, startBlock, realtime,
                            stream.DynamicCast<FileSystem::FileSpec_IF>());
    // Moving hands the local reference over to the returned FileChannel.
    return FileChannel(std::move(channel));
}

void StreamFileSpec::CreateMirrorFile(const FileSpec& source, uint32_t extentCount,
                                      const StreamFS::MirrorFileExtent* extents)
{
    // The interface name has a StreamFileSpec_ prefix here, as in DefineFile and CreateLinkedFile;
    // the other forwarding methods use the same name on both sides.
    Checked("StreamFileSpec::CreateMirrorFile", 66)
        .StreamFileSpec_CreateMirrorFile(source, extentCount, extents);
}

void StreamFileSpec::CreateFromFile(const FileSpec& source, uint64_t size, uint32_t startBlock,
                                    uint32_t sectorSize, uint32_t option)
{
    // Takes the same trailing arguments as CreateFromStream, but the source is borrowed by
    // reference, so there is nothing to release here.
    Checked("StreamFileSpec::CreateFromFile", 81)
        .CreateFromFile(source, size, startBlock, sectorSize, option);
}

void StreamFileSpec::DefineFile(uint64_t size, uint32_t startBlock, uint32_t sectorSize)
{
    Checked("StreamFileSpec::DefineFile", 88).StreamFileSpec_DefineFile(size, startBlock, sectorSize);
}

bool StreamFileSpec::RemoveIfDuplicate(const FileSpec& other)
{
    // Checked covers this handle only; other is passed on as it came, even if it is empty.
    return Checked("StreamFileSpec::RemoveIfDuplicate", 94).RemoveIfDuplicate(other);
}

void StreamFileSpec::DeletePart(uint32_t firstBlock, uint32_t lastBlock)
{
    Checked("StreamFileSpec::DeletePart", 100).DeletePart(firstBlock, lastBlock);
}

uint32_t StreamFileSpec::GetLBA()
{
    // The getters are not const, so they cannot be called through a const StreamFileSpec.
    return Checked("StreamFileSpec::GetLBA", 106).GetLBA();
}

void StreamFileSpec::GetFileInfo(StreamFS::StreamFileInfo& info)
{
    Checked("StreamFileSpec::GetFileInfo", 133).GetFileInfo(info);
}

void StreamFileSpec::SetCgmsInfo(const StreamFS::CgmsInfo& record)
{
    // The record goes straight to the interface and no copy stays in the handle.
    Checked("StreamFileSpec::SetCgmsInfo", 139).SetCgmsInfo(record);
}

void StreamFileSpec::SetUdfPermissions(uint32_t permissions)
{
    Checked("StreamFileSpec::SetUdfPermissions", 145).SetUdfPermissions(permissions);
}

uint32_t StreamFileSpec::GetUdfPermissions()
{
    return Checked("StreamFileSpec::GetUdfPermissions", 151).GetUdfPermissions();
}

void StreamFileSpec::SetProDOSExtension(const StreamFS::ProDOSExtension& record)
{
    Checked("StreamFileSpec::SetProDOSExtension", 157).SetProDOSExtension(record);
}

void StreamFileSpec::SetHFSExtension(const StreamFS::HFSExtension& record)
{
    Checked("StreamFileSpec::SetHFSExtension", 163).SetHFSExtension(record);
}

void StreamFileSpec::MoveTo(uint32_t block)
{
    Checked("StreamFileSpec::MoveTo", 169).MoveTo(block);
}

void StreamFileSpec::SetRealtime(bool realtime)
{
    Checked("StreamFileSpec::SetRealtime", 175).SetRealtime(realtime);
}

bool StreamFileSpec::GetRealtime()
{
    return Checked("StreamFileSpec::GetRealtime", 181).GetRealtime();
}

void StreamFileSpec::SetPrePad(uint32_t blocks)
{
    Checked("StreamFileSpec::SetPrePad", 187).SetPrePad(blocks);
}

void StreamFileSpec::SetIfoCpbiOffsets(const StreamFS::IfoCpbiOffsets& offsets)
{
    Checked("StreamFileSpec::SetIfoCpbiOffsets", 199).SetIfoCpbiOffsets(offsets);
}

void StreamFileSpec::Bind(const FileSpec& host)
{
    Checked("StreamFileSpec::Bind", 205).Bind(host);
}

void StreamFileSpec::Unbind()
{
    Checked("StreamFileSpec::Unbind", 211).Unbind();
}

bool StreamFileSpec::IsBound()
{
    return Checked("StreamFileSpec::IsBound", 217).IsBound();
}

uint32_t StreamFileSpec::Split(uint64_t byteOffset, uint32_t value)
{
    // The offset is 64 bits wide, unlike the 32-bit block arguments of DeletePart and MoveTo.
    return Checked("StreamFileSpec::Split", 223).Split(byteOffset, value);
}

uint32_t StreamFileSpec::FixLocation(bool fix)
{
    return Checked("StreamFileSpec::FixLocation", 229).FixLocation(fix);
}

bool StreamFileSpec::IsMirror()
{
    return Checked("StreamFileSpec::IsMirror", 235).IsMirror();
}

uint32_t StreamFileSpec::GetNumMirrors()
{
    return Checked("StreamFileSpec::GetNumMirrors", 241).GetNumMirrors();
}

void StreamFileSpec::GetMirrorFileExtentList(uint32_t index, StreamFS::MirrorExtentList& extents)
{
    Checked("StreamFileSpec::GetMirrorFileExtentList", 247).GetMirrorFileExtentList(index, extents);
}

StreamFS::DirEntry* StreamFileSpec::GetDirEntry()
{
    // Returns a plain pointer; the handle takes no counted reference for it.
    return Checked("StreamFileSpec::GetDirEntry", 253).GetDirEntry();
}

uint32_t StreamFileSpec::GetMinExtentSize()
{
    return Checked("StreamFileSpec::GetMinExtentSize", 259).GetMinExtentSize();
}

void StreamFileSpec::SetMinExtentSize(uint32_t blocks)
{
    Checked("StreamFileSpec::SetMinExtentSize", 265).SetMinExtentSize(blocks);
}

bool StreamFileSpec::SetContiguousWrites(const StreamFS::WriteRegionList* regions)
{
    // A null list is not filtered out here and reaches the interface as null.
    return Checked("StreamFileSpec::SetContiguousWrites", 271).SetContiguousWrites(regions);
}

uint32_t StreamFileSpec::GetPrePad()
{
    return Checked("StreamFileSpec::GetPrePad", 193).GetPrePad();
}

void StreamFileSpec::CreateLinkedFile(const FileSpec& other)
{
    // Passes the implementation of other explicitly, where Bind and CreateFromFile pass the
    // FileSpec itself.
    Checked("StreamFileSpec::CreateLinkedFile", 60).StreamFileSpec_CreateLinkedFile(other.GetImplementation());
}
