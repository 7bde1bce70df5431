// The file spec of a stream volume: one path of the volume's tree, which may name an entry or a
// place where an entry can be made. It is what the FileSpec, FolderSpec and StreamFileSpec handles
// hold for a path on a stream volume, so every client operation on a volume's files and folders
// arrives here.
//
// A spec does not keep its entry alive. The volume tells it when the entry is destroyed, by
// whatever path (another file spec, a mount, a format), and the file spec falls back to its path alone.
#pragma once

#include "filesystem/FileSystemInterfaces.h"
#include "streams/StreamFileSpecInterface.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/SourceSectorInfo.h"
#include "streamfs/StreamFS_StreamFileChannel_Impl.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFileInfo.h"

#include <cstdint>
#include <string>
#include <vector>

class FileSpec;
class multi_rt_stream;

namespace StreamFS {

class ContentExtent;
class Extent;

// The byte ranges of a mirror file, as its source's data sees them.
class MirrorExtentList : public std::vector<MirrorFileExtent>
{
public:
    using std::vector<MirrorFileExtent>::vector;
};

class StreamFileSpec_Impl : public FileSystem::FileSpec_IF,
                            public FileSystem::FolderSpec_IF,
                            public StreamFileSpec_IF,
                            public StreamFileChannelOwner,
                            private DirEntryHolder
{
public:
    class Iterator;

    // A blank spec of the volume: no path, no entry. Cloning it resolves the root.
    explicit StreamFileSpec_Impl(CountedPtr<StreamVolume_Impl> volume);
    StreamFileSpec_Impl(const StreamFileSpec_Impl& other);
    StreamFileSpec_Impl& operator=(const StreamFileSpec_Impl&) = delete;
    ~StreamFileSpec_Impl() override;

    // FileSpec_IF.
    void FileSpec_CreateFile() override;
    void FileSpec_CreateFolder() override;
    void FileSpec_Delete() override;
    DateTime& FileSpec_GetAccessTime(DateTime& time) override;
    uint32_t FileSpec_GetAttributes() override;
    std::string& FileSpec_GetBaseName(std::string& name) override;
    std::string& FileSpec_GetNormalizedPath(std::string& path) override;
    DateTime& FileSpec_GetCreateTime(DateTime& time) override;
    std::string& FileSpec_GetExtension(std::string& extension) override;
    uint64_t FileSpec_GetSize() override;
    DateTime& FileSpec_GetModifyTime(DateTime& time) override;
    std::string& FileSpec_GetName(std::string& name) override;
    std::u16string& FileSpec_GetOsPath(std::u16string& path) override;
    std::string& FileSpec_GetPath(std::string& path) override;
    CountedPtr<FileSystem::Volume_IF>& FileSpec_GetVolume(CountedPtr<FileSystem::Volume_IF>& volume) override;
    bool FileSpec_IsAlias() override;
    bool FileSpec_TestEntryFlag() override;
    bool FileSpec_IsSame(CountedPtr<FileSystem::FileSpec_IF> other) override;
    bool FileSpec_IsFile() override;
    bool FileSpec_IsFolder() override;
    bool FileSpec_Exists() override;
    bool FileSpec_IsRoot() override;
    CountedPtr<FileSystem::FileSpec_IF>& FileSpec_GetChild(CountedPtr<FileSystem::FileSpec_IF>& child,
                                                           const std::string& name) override;
    CountedPtr<FileSystem::FileChannel_IF>& FileSpec_OpenFileChannel(CountedPtr<FileSystem::FileChannel_IF>& channel,
                                                                     uint32_t mode,
                                                                     CountedPtr<FileSystem::FileSpec_IF> self) override;
    CountedPtr<FileSystem::FileSpec_IF>& FileSpec_GetParent(CountedPtr<FileSystem::FileSpec_IF>& parent) override;
    void FileSpec_Rename(CountedPtr<FileSystem::FileSpec_IF> target) override;
    CountedPtr<FileSystem::FileSpec_IF>& FileSpec_GetRoot(CountedPtr<FileSystem::FileSpec_IF>& root) override;
    void FileSpec_SetAccessTime(const DateTime& time) override;
    void FileSpec_SetAttributes(uint32_t attributes) override;
    void FileSpec_SetCreateTime(const DateTime& time) override;
    void FileSpec_SetSize(uint64_t size) override;
    void FileSpec_SetModifyTime(const DateTime& time) override;

    // FolderSpec_IF.
    void FolderSpec_DeleteTree(CountedPtr<FileSystem::FolderSpec_IF> self) override;
    void FolderSpec_DeleteContents(bool recursive, CountedPtr<FileSystem::FolderSpec_IF> self) override;
    CountedPtr<FileSystem::FolderSpec_Iterator>& FolderSpec_GetIterator(CountedPtr<FileSystem::FolderSpec_Iterator>& iterator,
                                                                        CountedPtr<FileSystem::FolderSpec_IF> self) override;

    // StreamFileSpec_IF.
    void StreamFileSpec_CreateMirrorFile(const FileSpec& source, uint32_t extentCount,
                                         const MirrorFileExtent* extents) override;
    void CreateFromStream(CountedPtr<rt_stream> source, uint64_t size, uint32_t startBlock, uint32_t blockSize,
                          uint32_t option) override;
    void CreateFromFile(const FileSpec& source, uint64_t size, uint32_t startBlock, uint32_t blockSize,
                        uint32_t option) override;
    // The block size argument is accepted; the run is measured in the volume's logical blocks.
    void StreamFileSpec_DefineFile(uint64_t size, uint32_t startBlock, uint32_t blockSize) override;
    void DeletePart(uint32_t firstBlock, uint32_t lastBlock) override;
    bool RemoveIfDuplicate(const FileSpec& other) override;
    CountedPtr<FileSystem::FileChannel_IF>& OpenFileChannelEx(CountedPtr<FileSystem::FileChannel_IF>& channel,
                                                              uint32_t mode, uint32_t minimumExtent,
                                                              uint32_t startBlock, bool realtime,
                                                              CountedPtr<FileSystem::FileSpec_IF> self) override;
    uint32_t GetLBA() override;
    void GetFileInfo(StreamFileInfo& info) override;
    void SetCgmsInfo(const CgmsInfo& record) override;
    void SetUdfPermissions(uint32_t permissions) override;
    uint32_t GetUdfPermissions() override;
    void SetProDOSExtension(const ProDOSExtension& record) override;
    void SetHFSExtension(const HFSExtension& record) override;
    void MoveTo(uint32_t block) override;
    void SetRealtime(bool realtime) override;
    bool GetRealtime() override;
    void SetPrePad(uint32_t blocks) override;
    void SetIfoCpbiOffsets(const IfoCpbiOffsets& offsets) override;
    void Bind(const FileSpec& host) override;
    void Unbind() override;
    bool IsBound() override;
    uint32_t Split(uint64_t byteOffset, uint32_t gapBlocks) override;
    // Answers 0.
    uint32_t FixLocation(bool fix) override;
    bool IsMirror() override;
    uint32_t GetNumMirrors() override;
    void GetMirrorFileExtentList(uint32_t index, MirrorExtentList& extents) override;
    DirEntry* GetDirEntry() override { return entry; }
    uint32_t GetMinExtentSize() override;
    void SetMinExtentSize(uint32_t blocks) override;
    bool SetContiguousWrites(const WriteRegionList* regions) override;
    uint32_t GetPrePad() override;
    void StreamFileSpec_CreateLinkedFile(CountedPtr<FileSystem::FileSpec_IF> other) override;

    // Content placement of files made from host files and streams.
    void CreateFromSource(const FileSpec* source, CountedPtr<rt_stream> stream, uint64_t size, uint32_t fixedStart,
                          uint32_t sectorSize, uint32_t startHint);
    uint32_t PrepareSourceInfo(uint64_t size, const FileSpec* source, SourceSectorInfo& info);
    bool ScanXaSectors(const FileSpec* source, uint32_t& leadingPad, uint32_t& trailingPad, bool& riff);
    uint32_t DataBytesPerSector(uint32_t sectorSize, const SourceSectorInfo& info) const;
    uint32_t DefaultUdfPermissions(const FileSpec* source, bool folder) const;
    // Fills the rest of the ECC block after a real-time file's extent with zeros it owns.
    void PadToEccBlock(Extent* extent);

    // Video CD names; each needs the volume's Video CD flag.
    bool IsVideoCdMpegTrack();
    bool IsVideoCdItem();
    bool IsVideoCdStreamFile() override;
    bool IsVideoCdEntriesFile();

    // Returns the entry's disc space: what a deletion, and a failed placement, does first.
    void ReleaseEntryExtents(DirEntry* target);

    // Services of the channels opened on the file spec.
    void ReserveChannelSpace(uint32_t minimumSectors, uint32_t alignment, uint32_t startSector);
    void FinishChannelWrite(uint64_t bytesWritten);
    uint64_t AddExtentRanges(multi_rt_stream& out, CountedPtr<rt_stream> volumeStream, uint64_t bytesPerSector,
                             uint64_t firstIndex);
    void RemoveChannel(FileSystem::FileChannel_IF* channel) override;
    uint32_t SectorsForBytes(uint64_t bytes) const;
    void RemoveNonRecordedExtentAt(uint32_t sector);
    void AddNonRecordedExtent(Extent* extent);

    // From now on the file spec names only the entry of exactly its path, and what it creates takes
    // exactly that name: the host-folder add makes `Case.txt` beside `case.txt`, where a lookup
    // of another case would find the one that exists. Such a name is the host's: one too long for
    // the volume is taken when the volume cuts names (each tree records a shortened form), and
    // otherwise refused with its path.
    void ResolveExactly();
    // The same for the last name of the path alone: the folders on the way are those an ordinary
    // lookup finds (another case of the only such folder included), and the entry is the one of
    // exactly the last name in that folder, or none.
    void ResolveLeafExactly();
    // The file spec of the child of exactly `name` in this folder, however the name would read as a
    // path: a host name may hold "\", which a volume path takes for a separator. It is found and
    // made by that name in this folder alone, never through a joined path, and takes the name as
    // the host folder add does (ResolveExactly). Null when this file spec names no folder.
    CountedPtr<FileSystem::FileSpec_IF> GetNamedChild(const std::u16string& name);
    // An entry for a symbolic link of a host folder: its target is read from the link when a UDF
    // tree is planned, never followed.
    void CreateSymbolicLink(const FileSpec& link);

    StreamVolume_Impl& GetVolume() const { return *volume; }
    const CountedPtr<StreamVolume_Impl>& GetCountedVolume() const { return volume; }
    // Without an entry, the path where one would be made.
    const std::string& GetStoredPath() const { return path; }
    const std::vector<FileSystem::FileChannel_IF*>& GetChannels() const { return channels; }

private:
    // Points the file spec at another entry (or none) and keeps the volume's list of holders right.
    void SetEntry(DirEntry* newEntry);
    // Points the file spec at the folder it names a child of (GetNamedChild), or none.
    void SetNamedIn(DirEntry* folder);
    // The path of the child this file spec names in its folder (namedIn set).
    std::string PathInNamedFolder() const;
    // The entry the file spec stands for, made from the description: by its own name in its
    // folder when it has one, else along its path.
    DirEntry* MakeEntry(const StreamFileInfo& description);
    void EntryGone(DirEntry* gone) override;
    // A copy of this spec, set on the entry with its full path.
    CountedPtr<FileSystem::FileSpec_IF> CopyOn(DirEntry* target);
    std::string FullPathOf(const DirEntry* target) const;
    // The deletion steps after the contents: extents, named streams, counts, the entry itself.
    void DeleteEntryItself();
    // Empties the folder entry's children; files release their extents unless a later sibling
    // shares the same first extent.
    void DeleteFolderContents(DirEntry* folder, bool recursive);
    void NameCheck(const std::string& name, const char* method, int32_t line);
    // The entry, or the "File Not Found Error" of an operation that needs one.
    DirEntry& RequireEntry(const char* method, int32_t line);
    // The Video CD track number from the sixth and seventh characters of the name.
    void TrackNumberFromName(SourceSectorInfo& info);

    std::string path;
    bool exactName = false;
    // Set with ResolveExactly: the name is a host folder's, not one the client chose.
    bool hostNamed = false;
    bool pendingRealtime = false;
    uint32_t pendingPrePad = 0;
    uint32_t minExtentSize = 1;
    DirEntry* entry = nullptr;
    // Set by GetNamedChild: the folder of the entry and the entry's own name there. While the
    // folder lives, they name the entry, whatever its name holds; without it, the path does.
    DirEntry* namedIn = nullptr;
    std::u16string ownName;
    CountedPtr<StreamVolume_Impl> volume;
    // The channels open on this spec, not held: each channel holds its spec and leaves this list
    // when it goes, so a channel its client drops unclosed does not keep spec and volume alive.
    // A copy of the file spec starts with none.
    std::vector<FileSystem::FileChannel_IF*> channels;
};

// Walks a folder spec's children in their sorted order.
class StreamFileSpec_Impl::Iterator : public FileSystem::FolderSpec_Iterator
{
public:
    explicit Iterator(CountedPtr<StreamFileSpec_Impl> folder);
    ~Iterator() override;
    CountedPtr<FileSystem::FileSpec_IF>& FolderSpec_Iterator_Next(CountedPtr<FileSystem::FileSpec_IF>& next) override;

private:
    CountedPtr<StreamFileSpec_Impl> folder;
    uint32_t index = 0;
};

} // namespace StreamFS
