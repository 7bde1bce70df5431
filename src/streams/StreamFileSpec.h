// The handle of a stream-volume entry: a FileSpec that also holds the entry's own interface. Made
// from a FileSpec of any other kind it is empty.
#pragma once

#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpecInterface.h"

// Pairs the FileSpec base with a second counted reference that reaches the same entry through its
// stream-specific interface. The two belong together, so assignment has to replace both; otherwise
// general file calls and stream calls would act on different entries.
class StreamFileSpec : public FileSpec
{
public:
    StreamFileSpec() = default;
    // Explicit, because the result may be empty: a plain FileSpec must not turn into a stream
    // handle unnoticed.
    explicit StreamFileSpec(const FileSpec& spec);
    StreamFileSpec(const StreamFileSpec& other) = default;
    StreamFileSpec& operator=(const StreamFileSpec& other);
    ~StreamFileSpec() override;

    void CreateMirrorFile(const FileSpec& source, uint32_t extentCount,
                          const StreamFS::MirrorFileExtent* extents);
    // The source comes by value, so the call holds its own counted reference while it runs. The
    // interface calls sectorSize blockSize.
    void CreateFromStream(CountedPtr<rt_stream> source, uint64_t size, uint32_t startBlock,
                          uint32_t sectorSize, uint32_t option);
    void CreateFromFile(const FileSpec& source, uint64_t size, uint32_t startBlock, uint32_t sectorSize,
                        uint32_t option);
    void DefineFile(uint64_t size, uint32_t startBlock, uint32_t sectorSize);
    bool RemoveIfDuplicate(const FileSpec& other);
    void DeletePart(uint32_t firstBlock, uint32_t lastBlock);
    uint32_t GetLBA();
    // The interface fills a counted channel reference and also wants one to the file spec itself;
    // callers here just get a FileChannel by value.
    FileChannel OpenFileChannelEx(uint32_t mode, uint32_t minimumExtent, uint32_t startBlock, bool realtime);
    void GetFileInfo(StreamFS::StreamFileInfo& info);
    void SetCgmsInfo(const StreamFS::CgmsInfo& record);
    void SetUdfPermissions(uint32_t permissions);
    uint32_t GetUdfPermissions();
    void SetProDOSExtension(const StreamFS::ProDOSExtension& record);
    void SetHFSExtension(const StreamFS::HFSExtension& record);
    void MoveTo(uint32_t block);
    void SetRealtime(bool realtime);
    bool GetRealtime();
    void SetPrePad(uint32_t blocks);
    void SetIfoCpbiOffsets(const StreamFS::IfoCpbiOffsets& offsets);
    void Bind(const FileSpec& host);
    void Unbind();
    bool IsBound();
    uint32_t Split(uint64_t byteOffset, uint32_t value);
    uint32_t FixLocation(bool fix);
    bool IsMirror();
    uint32_t GetNumMirrors();
    void GetMirrorFileExtentList(uint32_t index, StreamFS::MirrorExtentList& extents);
    // A bare pointer without a count, so holding it does not keep the entry alive.
    StreamFS::DirEntry* GetDirEntry();
    uint32_t GetMinExtentSize();
    void SetMinExtentSize(uint32_t blocks);
    bool SetContiguousWrites(const StreamFS::WriteRegionList* regions);
    uint32_t GetPrePad();
    void CreateLinkedFile(const FileSpec& other);

private:
    // Writes the trace line and throws when the handle is empty.
    StreamFS::StreamFileSpec_IF& Checked(const char* method, uint32_t line) const;

    // Null in an empty handle, which is the case Checked rejects.
    CountedPtr<StreamFS::StreamFileSpec_IF> stream;
};
