// The channel a stream volume's file spec opens on one of its files. Reading maps the file's
// recorded sectors in the volume's stream onto one sequential stream; writing claims free space
// for the file (as its writes need it, or all at opening for a channel with a minimum extent or a
// fixed start) and writes straight into the volume's stream at those sectors, padding a write
// that would cross into the next region (a layer break) so that the file continues exactly at the
// region's start.
#pragma once

#include "core/CountedPtr.h"
#include "filesystem/FileSystemInterfaces.h"

#include <cstdint>
#include <optional>
#include <vector>

class rt_stream;

namespace StreamFS {

class DirEntry;
class StreamFileSpec_Impl;
class StreamVolume_Impl;

// A run of sectors [first, end); consecutive regions abut (the layers of a dual-layer medium).
struct WriteRegion
{
    uint32_t first = 0;
    uint32_t end = 0;
};

class WriteRegionList : public std::vector<WriteRegion>
{
public:
    using std::vector<WriteRegion>::vector;
};

// What a channel asks of the file spec it was opened on beyond its file-spec interfaces; the stream
// volume's file spec implements it.
class StreamFileChannelOwner
{
public:
    virtual ~StreamFileChannelOwner() = default;
    // Called when the channel closes or goes.
    virtual void RemoveChannel(FileSystem::FileChannel_IF* channel) = 0;
    // Video CD track and item files are read and written as Mode 2 sectors.
    virtual bool IsVideoCdStreamFile() = 0;
};

class StreamFileChannel_Impl : public FileSystem::FileChannel_IF
{
public:
    // `spec` must be a stream volume's spec whose entry exists. Minimum extent 0 means the
    // default (1024 sectors for a real-time file, else 1); start sector 0 means no fixed start.
    StreamFileChannel_Impl(uint32_t mode, CountedPtr<StreamFileSpec_Impl> spec, uint32_t minimumExtent,
                           uint32_t startSector);
    ~StreamFileChannel_Impl() override;
    StreamFileChannel_Impl(const StreamFileChannel_Impl&) = delete;
    StreamFileChannel_Impl& operator=(const StreamFileChannel_Impl&) = delete;

    void FileChannel_Close() override;
    void FileChannel_Flush() override {}
    uint64_t FileChannel_GetSize() override;
    CountedPtr<FileSystem::FileSpec_IF>& FileChannel_GetFileSpec(CountedPtr<FileSystem::FileSpec_IF>& out) override;
    uint64_t FileChannel_GetPosition() override;
    bool FileChannel_IsOpen() override { return mode != 0; }
    void FileChannel_Read(void* buffer, uint64_t count, uint64_t& done) override;
    std::FILE* FileChannel_Detach() override { return nullptr; }
    void FileChannel_SetEndOfFile(uint64_t size) override;
    void FileChannel_Seek(uint64_t position) override;
    void FileChannel_Write(const void* buffer, uint64_t count) override;

    // Only on an empty write channel of one claimed run.
    bool SetContiguousWrites(const WriteRegionList& regions);
    uint64_t PadToAlignment(rt_stream& out, uint32_t units);
    bool CrossesBreak(uint64_t count);

    uint32_t GetGranule() const { return granule; }
    uint32_t GetNextBreak() const { return nextBreak; }
    uint64_t GetBytesWritten() const { return bytesWritten; }

private:
    bool IsReadMode() const { return (mode & 0x101) != 0; }
    bool IsWriteMode() const { return (mode & 0x232) != 0; }
    DirEntry& Entry() const;
    void SwitchWriteOptions(bool on);
    void ReshapeAtBreak(uint64_t padBytes);
    // Claims the sectors a write of `count` bytes reaches beyond what the channel holds.
    void ClaimFor(uint64_t count);
    // A read channel maps its file's sectors anew where the volume's layout changed since it
    // mapped them: a delete in front of files not yet written slides them into the freed space.
    void FollowLayout();

    CountedPtr<StreamFileSpec_Impl> spec;
    CountedPtr<rt_stream> stream;
    // A read position a seek put past what the stream holds (an empty file has none; a stream
    // stops at its last sector's end): the file is there, and reads there give nothing.
    std::optional<uint64_t> seekedPast;
    uint32_t mode = 0;
    uint32_t granule = 1;
    uint32_t nextBreak = 0;
    uint32_t startSector = 0;
    uint64_t bytesWritten = 0;
    // The unused rest of the file's last sector that a write channel's stream begins with; 0 when
    // the file ended at a sector's end.
    uint64_t leadBytes = 0;
    // Whether the channel claims free space as its writes need it (else all of it at opening),
    // the shortest run it starts a new piece in, and the bytes of a sector in its stream.
    bool claimsAsItWrites = false;
    uint32_t minimumRun = 1;
    uint64_t sectorBytes = 2048;
    WriteRegionList regions;
    StreamVolume_Impl* volume = nullptr;
    // The volume's stream the ranges lie in.
    rt_stream* target = nullptr;
    uint64_t blockSize = 2048;
    // The main list's layout when a read channel mapped its ranges, and their sector size.
    uint64_t mappedLayout = 0;
    uint64_t readSectorBytes = 2048;
    bool realtimeOption = false;
    bool option3 = false;
};

} // namespace StreamFS
