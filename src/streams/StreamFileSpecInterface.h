// What the StreamFileSpec handle forwards to: the own interface of a stream-volume entry. The
// records it passes through belong to the stream volume and are only named here.
#pragma once

#include "core/CountedPtr.h"
#include "filesystem/FileSystemInterfaces.h"

#include <cstdint>

#include "streams/rt_stream.h"
class FileSpec;

namespace StreamFS {

struct MirrorFileExtent;
class MirrorExtentList;
struct StreamFileInfo;
struct CgmsInfo;
struct ProDOSExtension;
struct HFSExtension;
class IfoCpbiOffsets;
class DirEntry;
class WriteRegionList;

class StreamFileSpec_IF
{
public:
    virtual ~StreamFileSpec_IF() = default;

    virtual void StreamFileSpec_CreateMirrorFile(const FileSpec& source, uint32_t extentCount,
                                                 const MirrorFileExtent* extents) = 0;
    virtual void CreateFromStream(CountedPtr<rt_stream> source, uint64_t size, uint32_t startBlock,
                                  uint32_t blockSize, uint32_t option) = 0;
    virtual void CreateFromFile(const FileSpec& source, uint64_t size, uint32_t startBlock,
                                uint32_t blockSize, uint32_t option) = 0;
    virtual void StreamFileSpec_DefineFile(uint64_t size, uint32_t startBlock, uint32_t blockSize) = 0;
    virtual void DeletePart(uint32_t firstBlock, uint32_t lastBlock) = 0;
    virtual bool RemoveIfDuplicate(const FileSpec& other) = 0;
    virtual CountedPtr<FileSystem::FileChannel_IF>&
    OpenFileChannelEx(CountedPtr<FileSystem::FileChannel_IF>& channel, uint32_t mode, uint32_t minimumExtent,
                      uint32_t startBlock, bool realtime, CountedPtr<FileSystem::FileSpec_IF> self) = 0;
    virtual uint32_t GetLBA() = 0;
    virtual void GetFileInfo(StreamFileInfo& info) = 0;
    virtual void SetCgmsInfo(const CgmsInfo& record) = 0;
    virtual void SetUdfPermissions(uint32_t permissions) = 0;
    virtual uint32_t GetUdfPermissions() = 0;
    virtual void SetProDOSExtension(const ProDOSExtension& record) = 0;
    virtual void SetHFSExtension(const HFSExtension& record) = 0;
    virtual void MoveTo(uint32_t block) = 0;
    virtual void SetRealtime(bool realtime) = 0;
    virtual bool GetRealtime() = 0;
    virtual void SetPrePad(uint32_t blocks) = 0;
    virtual void SetIfoCpbiOffsets(const IfoCpbiOffsets& offsets) = 0;
    virtual void Bind(const FileSpec& host) = 0;
    virtual void Unbind() = 0;
    virtual bool IsBound() = 0;
    virtual uint32_t Split(uint64_t byteOffset, uint32_t value) = 0;
    virtual uint32_t FixLocation(bool fix) = 0;
    virtual bool IsMirror() = 0;
    virtual uint32_t GetNumMirrors() = 0;
    virtual void GetMirrorFileExtentList(uint32_t index, MirrorExtentList& extents) = 0;
    virtual DirEntry* GetDirEntry() = 0;
    virtual uint32_t GetMinExtentSize() = 0;
    virtual void SetMinExtentSize(uint32_t blocks) = 0;
    virtual bool SetContiguousWrites(const WriteRegionList* regions) = 0;

    // The pre-pad setting: the entry's, or the file spec's own while no entry exists.
    virtual uint32_t GetPrePad() = 0;
    // Makes this file list the other file's very extents; a spec of another kind is ignored.
    virtual void StreamFileSpec_CreateLinkedFile(CountedPtr<FileSystem::FileSpec_IF> other) = 0;
};

} // namespace StreamFS
