// Fakes of a stream-volume entry and a stream volume that record the operations they are asked
// for, so that the handles' forwarding can be seen without a stream file-system volume.
#pragma once

#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemInterfaces.h"
#include "streams/StreamFileSpecInterface.h"
#include "streams/StreamVolumeInterface.h"

#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace fakes {

using namespace FileSystem;
using namespace StreamFS;

// Live fake objects, so that tests see each one deleted exactly once.
inline int g_live = 0;

// Each override appends a method name to calls and hands back a fixed answer, so a test learns
// which operation arrived and whether its result came back unchanged. Flags answer true, counts
// and sizes answer 7 except for GetPrePad, and the one raw pointer is null. Methods that take an
// object by reference to fill return that same object unwritten, which lets a caller compare
// addresses or find its own value still there. No setter changes what a getter answers later. The
// fields calls, lastSelf and streamOwners are the state a test reads afterwards.
class FakeStreamEntry : public FileSpec_IF, public FolderSpec_IF, public StreamFileSpec_IF
{
public:
    // The count rises here and falls in the destructor, so a test compares g_live before and after
    // the last handle goes away.
    FakeStreamEntry() { ++g_live; }
    // The destructor overrides a virtual one, so deleting the entry through an interface pointer
    // still lowers the count.
    ~FakeStreamEntry() override { --g_live; }
    // Names stand in call order and repeats are kept. Nothing here clears the list, so a test that
    // reuses an entry sees the earlier calls too.
    std::vector<std::string> calls;
    // Set by OpenFileChannelEx alone. It holds a counted reference, so if self was this very
    // entry, the field has to be emptied before the entry can be deleted and g_live can fall.
    CountedPtr<FileSpec_IF> lastSelf;
    // Stays 0 until CreateFromStream runs, then holds the owner count seen inside that call.
    uint32_t streamOwners = 0;

    void FileSpec_CreateFile() override { calls.push_back("FileSpec_CreateFile"); }
    void FileSpec_CreateFolder() override { calls.push_back("FileSpec_CreateFolder"); }
    void FileSpec_Delete() override { calls.push_back("FileSpec_Delete"); }
    // The time is returned as it came. A test that fills it beforehand finds its own value, and
    // the returned reference has the address it passed in.
    DateTime& FileSpec_GetAccessTime(DateTime& time) override
    {
        calls.push_back("FileSpec_GetAccessTime");
        return time;
    }
    // The 7 has no meaning as a set of attributes here; it is a value to recognise on the far side
    // of the handle.
    uint32_t FileSpec_GetAttributes() override
    {
        calls.push_back("FileSpec_GetAttributes");
        return 7;
    }
    std::string& FileSpec_GetBaseName(std::string& name) override
    {
        calls.push_back("FileSpec_GetBaseName");
        return name;
    }
    // The path is not normalised or written, so an empty string passed in comes back empty.
    std::string& FileSpec_GetNormalizedPath(std::string& path) override
    {
        calls.push_back("FileSpec_GetNormalizedPath");
        return path;
    }
    DateTime& FileSpec_GetCreateTime(DateTime& time) override
    {
        calls.push_back("FileSpec_GetCreateTime");
        return time;
    }
    std::string& FileSpec_GetExtension(std::string& extension) override
    {
        calls.push_back("FileSpec_GetExtension");
        return extension;
    }
    uint64_t FileSpec_GetSize() override
    {
        calls.push_back("FileSpec_GetSize");
        return 7;
    }
    DateTime& FileSpec_GetModifyTime(DateTime& time) override
    {
        calls.push_back("FileSpec_GetModifyTime");
        return time;
    }
    std::string& FileSpec_GetName(std::string& name) override
    {
        calls.push_back("FileSpec_GetName");
        return name;
    }
    std::u16string& FileSpec_GetOsPath(std::u16string& path) override
    {
        calls.push_back("FileSpec_GetOsPath");
        return path;
    }
    std::string& FileSpec_GetPath(std::string& path) override
    {
        calls.push_back("FileSpec_GetPath");
        return path;
    }
    // The handle is neither set nor cleared. If it came in null it is still null on return, so a
    // caller must not expect a volume behind it.
    CountedPtr<Volume_IF>& FileSpec_GetVolume(CountedPtr<Volume_IF>& volume) override
    {
        calls.push_back("FileSpec_GetVolume");
        return volume;
    }
    bool FileSpec_IsAlias() override
    {
        calls.push_back("FileSpec_IsAlias");
        return true;
    }
    bool FileSpec_TestEntryFlag() override
    {
        calls.push_back("FileSpec_TestEntryFlag");
        return true;
    }
    // No comparison takes place: the answer is true for another entry, for this one and for a null
    // handle. The parameter's reference is dropped on return.
    bool FileSpec_IsSame(CountedPtr<FileSpec_IF> other) override
    {
        calls.push_back("FileSpec_IsSame");
        return true;
    }
    // IsFile and IsFolder both answer true, so code that branches on the kind of entry takes
    // whichever branch it tests first.
    bool FileSpec_IsFile() override
    {
        calls.push_back("FileSpec_IsFile");
        return true;
    }
    bool FileSpec_IsFolder() override
    {
        calls.push_back("FileSpec_IsFolder");
        return true;
    }
    // True from the start, without a preceding FileSpec_CreateFile, and still true after
    // FileSpec_Delete.
    bool FileSpec_Exists() override
    {
        calls.push_back("FileSpec_Exists");
        return true;
    }
    bool FileSpec_IsRoot() override
    {
        calls.push_back("FileSpec_IsRoot");
        return true;
    }
    // The name is ignored and child is left as it came, so no second entry is made and g_live does
    // not move.
    CountedPtr<FileSpec_IF>& FileSpec_GetChild(CountedPtr<FileSpec_IF>& child,
                                               const std::string& name) override
    {
        calls.push_back("FileSpec_GetChild");
        return child;
    }
    // Here self is dropped on return and not kept, unlike in OpenFileChannelEx, so lastSelf says
    // nothing about this call.
    CountedPtr<FileChannel_IF>& FileSpec_OpenFileChannel(CountedPtr<FileChannel_IF>& channel, uint32_t mode,
                                                         CountedPtr<FileSpec_IF> self) override
    {
        calls.push_back("FileSpec_OpenFileChannel");
        return channel;
    }
    CountedPtr<FileSpec_IF>& FileSpec_GetParent(CountedPtr<FileSpec_IF>& parent) override
    {
        calls.push_back("FileSpec_GetParent");
        return parent;
    }
    // The target is taken by value and released on return; only the name of the operation stays
    // behind.
    void FileSpec_Rename(CountedPtr<FileSpec_IF> target) override { calls.push_back("FileSpec_Rename"); }
    CountedPtr<FileSpec_IF>& FileSpec_GetRoot(CountedPtr<FileSpec_IF>& root) override
    {
        calls.push_back("FileSpec_GetRoot");
        return root;
    }
    // The setters discard their argument. The record proves that the call arrived, not which value
    // came with it.
    void FileSpec_SetAccessTime(const DateTime& time) override { calls.push_back("FileSpec_SetAccessTime"); }
    void FileSpec_SetAttributes(uint32_t attributes) override { calls.push_back("FileSpec_SetAttributes"); }
    void FileSpec_SetCreateTime(const DateTime& time) override { calls.push_back("FileSpec_SetCreateTime"); }
    void FileSpec_SetSize(uint64_t size) override { calls.push_back("FileSpec_SetSize"); }
    void FileSpec_SetModifyTime(const DateTime& time) override { calls.push_back("FileSpec_SetModifyTime"); }
    void FolderSpec_DeleteTree(CountedPtr<FolderSpec_IF> self) override
    {
        calls.push_back("FolderSpec_DeleteTree");
    }
    // The recursive flag is not recorded, so calls looks the same for true and false.
    void FolderSpec_DeleteContents(bool recursive, CountedPtr<FolderSpec_IF> self) override
    {
        calls.push_back("FolderSpec_DeleteContents");
    }
    // The iterator stays as it came. A null one remains null, and there is nothing to walk.
    CountedPtr<FolderSpec_Iterator>& FolderSpec_GetIterator(CountedPtr<FolderSpec_Iterator>& iterator,
                                                            CountedPtr<FolderSpec_IF> self) override
    {
        calls.push_back("FolderSpec_GetIterator");
        return iterator;
    }
    // The extents pointer is not read, so a null pointer or a count that does not match it has no
    // effect here.
    void StreamFileSpec_CreateMirrorFile(const FileSpec& source, uint32_t extentCount,
                                         const MirrorFileExtent* extents) override
    {
        calls.push_back("StreamFileSpec_CreateMirrorFile");
    }
    // The count is read while source is still a live parameter, so the parameter's own reference
    // is part of it. A caller that keeps one handle and passes a copy straight in would give 2,
    // and each further copy alive along the way adds one.
    void CreateFromStream(CountedPtr<rt_stream> source, uint64_t size, uint32_t startBlock,
                          uint32_t blockSize, uint32_t option) override
    {
        calls.push_back("CreateFromStream");
        streamOwners = source.UseCount();
    }
    // Takes a file in place of a stream and leaves streamOwners alone, so the number there still
    // belongs to the last CreateFromStream.
    void CreateFromFile(const FileSpec& source, uint64_t size, uint32_t startBlock, uint32_t blockSize,
                        uint32_t option) override
    {
        calls.push_back("CreateFromFile");
    }
    void StreamFileSpec_DefineFile(uint64_t size, uint32_t startBlock, uint32_t blockSize) override
    {
        calls.push_back("StreamFileSpec_DefineFile");
    }
    void DeletePart(uint32_t firstBlock, uint32_t lastBlock) override { calls.push_back("DeletePart"); }
    // Answers true without looking at other and without removing anything.
    bool RemoveIfDuplicate(const FileSpec& other) override
    {
        calls.push_back("RemoveIfDuplicate");
        return true;
    }
    CountedPtr<FileSystem::FileChannel_IF>&
    OpenFileChannelEx(CountedPtr<FileSystem::FileChannel_IF>& channel, uint32_t mode, uint32_t minimumExtent,
                      uint32_t startBlock, bool realtime, CountedPtr<FileSystem::FileSpec_IF> self) override
    {
        calls.push_back("OpenFileChannelEx");
        // Keeping self lets a test check that the handle passed on its own entry as the owner for
        // the channel. A later call overwrites it.
        lastSelf = self;
        return channel;
    }
    uint32_t GetLBA() override
    {
        calls.push_back("GetLBA");
        return 7;
    }
    // The structure is not filled in, so a caller reads back what it held before the call.
    void GetFileInfo(StreamFileInfo& info) override { calls.push_back("GetFileInfo"); }
    void SetCgmsInfo(const CgmsInfo& record) override { calls.push_back("SetCgmsInfo"); }
    void SetUdfPermissions(uint32_t permissions) override { calls.push_back("SetUdfPermissions"); }
    // Does not reflect SetUdfPermissions: after a call with 0 the answer is still 7.
    uint32_t GetUdfPermissions() override
    {
        calls.push_back("GetUdfPermissions");
        return 7;
    }
    void SetProDOSExtension(const ProDOSExtension& record) override { calls.push_back("SetProDOSExtension"); }
    void SetHFSExtension(const HFSExtension& record) override { calls.push_back("SetHFSExtension"); }
    void MoveTo(uint32_t block) override { calls.push_back("MoveTo"); }
    void SetRealtime(bool realtime) override { calls.push_back("SetRealtime"); }
    // Stays true even after SetRealtime(false), since the setter stores nothing.
    bool GetRealtime() override
    {
        calls.push_back("GetRealtime");
        return true;
    }
    void SetPrePad(uint32_t blocks) override { calls.push_back("SetPrePad"); }
    void SetIfoCpbiOffsets(const IfoCpbiOffsets& offsets) override { calls.push_back("SetIfoCpbiOffsets"); }
    void Bind(const FileSpec& host) override { calls.push_back("Bind"); }
    void Unbind() override { calls.push_back("Unbind"); }
    // Independent of Bind and Unbind, so the answer is true before the first and after the second.
    bool IsBound() override
    {
        calls.push_back("IsBound");
        return true;
    }
    // Neither the offset nor the value enters the result. Split(0, 0) and Split(4096, 1) both give
    // 7.
    uint32_t Split(uint64_t byteOffset, uint32_t value) override
    {
        calls.push_back("Split");
        return 7;
    }
    uint32_t FixLocation(bool fix) override
    {
        calls.push_back("FixLocation");
        return 7;
    }
    bool IsMirror() override
    {
        calls.push_back("IsMirror");
        return true;
    }
    uint32_t GetNumMirrors() override
    {
        calls.push_back("GetNumMirrors");
        return 7;
    }
    // The list is left as it came, although GetNumMirrors reports 7, so the two answers do not
    // describe one consistent entry.
    void GetMirrorFileExtentList(uint32_t index, MirrorExtentList& extents) override
    {
        calls.push_back("GetMirrorFileExtentList");
    }
    // Null is the whole answer, so a test can check that it is passed through but cannot read an
    // entry behind it.
    DirEntry* GetDirEntry() override
    {
        calls.push_back("GetDirEntry");
        return nullptr;
    }
    uint32_t GetMinExtentSize() override
    {
        calls.push_back("GetMinExtentSize");
        return 7;
    }
    void SetMinExtentSize(uint32_t blocks) override { calls.push_back("SetMinExtentSize"); }
    // The regions are not dereferenced, so a null list is accepted and also answers true.
    bool SetContiguousWrites(const WriteRegionList* regions) override
    {
        calls.push_back("SetContiguousWrites");
        return true;
    }
    // The 5 sets this answer apart from the 7 of the other numeric getters, so a handle that
    // called GetMinExtentSize by mistake would show in the result as well as in calls.
    uint32_t GetPrePad() override
    {
        calls.push_back("GetPrePad");
        return 5;
    }
    // The recorded text is shorter than the method's name. A test has to look for
    // "CreateLinkedFile", without the prefix that StreamFileSpec_CreateMirrorFile keeps in its
    // record.
    void StreamFileSpec_CreateLinkedFile(CountedPtr<FileSpec_IF>) override { calls.push_back("CreateLinkedFile"); }
};

// Plays the same part for a volume: an override logs its name and returns a fixed answer. Numbers
// are 7 except for WriteToFolder, flags are true and raw pointers are null. GetCounts alone writes
// through its output parameters; the others leave them as the caller set them. Mounting, planning
// and writing need no order here, because no call depends on an earlier one.
class FakeStreamVolume : public Volume_IF, public StreamVolume_IF
{
public:
    // Volumes and entries share g_live, so a test that holds one of each sees the count go up by
    // 2.
    FakeStreamVolume() { ++g_live; }
    ~FakeStreamVolume() override { --g_live; }
    std::vector<std::string> calls;
    // Written by SV_SetStream alone; 0 means that no stream has been set yet.
    uint32_t streamOwners = 0;

    // The root handle is left as it came and self is dropped on return, so the volume gains no
    // lasting owner.
    CountedPtr<FileSpec_IF>& Volume_GetRootFolder(CountedPtr<FileSpec_IF>& root,
                                                  CountedPtr<Volume_IF> self) override
    {
        calls.push_back("Volume_GetRootFolder");
        return root;
    }
    uint64_t Volume_GetCapacity() override
    {
        calls.push_back("Volume_GetCapacity");
        return 7;
    }
    // Gives the same 7 as the capacity, so the entry in calls is what tells the two queries apart.
    uint64_t Volume_GetFreeSpace() override
    {
        calls.push_back("Volume_GetFreeSpace");
        return 7;
    }
    uint64_t Volume_GetMaxFileSize() override
    {
        calls.push_back("Volume_GetMaxFileSize");
        return 7;
    }
    uint32_t Volume_GetMaxNameSize() override
    {
        calls.push_back("Volume_GetMaxNameSize");
        return 7;
    }
    std::string& Volume_GetName(std::string& name) override
    {
        calls.push_back("Volume_GetName");
        return name;
    }
    bool Volume_IsCaseSensitive() override
    {
        calls.push_back("Volume_IsCaseSensitive");
        return true;
    }
    // True for whatever volume is passed, including a null handle, since other is not looked at.
    bool Volume_IsSame(CountedPtr<Volume_IF> other) override
    {
        calls.push_back("Volume_IsSame");
        return true;
    }
    // Does not follow Volume_Mount or Volume_Dismount: the answer is true before the first and
    // after the second.
    bool Volume_IsMounted() override
    {
        calls.push_back("Volume_IsMounted");
        return true;
    }
    bool Volume_IsRemote() override
    {
        calls.push_back("Volume_IsRemote");
        return true;
    }
    bool Volume_IsRemovable() override
    {
        calls.push_back("Volume_IsRemovable");
        return true;
    }
    bool Volume_Mount() override
    {
        calls.push_back("Volume_Mount");
        return true;
    }
    void Volume_Dismount() override { calls.push_back("Volume_Dismount"); }
    void SV_AddBootable(const std::string& bootImagePath, uint32_t bootType, uint32_t loadSectors,
                        uint32_t loadSegment) override
    {
        calls.push_back("SV_AddBootable");
    }
    uint32_t GetBootType() override
    {
        calls.push_back("GetBootType");
        return 7;
    }
    void CancelWrite() override { calls.push_back("CancelWrite"); }
    // Recorded separately from Volume_Mount, so a test can tell which of the two interfaces a
    // handle went through. The progress pointer is not used and may be null.
    bool SV_Mount(Tickler* progress) override
    {
        calls.push_back("SV_Mount");
        return true;
    }
    // The 7 comes back as a signed result, and the volume name and size are dropped without a
    // check.
    int32_t SV_Format(const std::u16string& volumeName, Tickler* progress, uint32_t sizeValue) override
    {
        calls.push_back("SV_Format");
        return 7;
    }
    // None of the four references is written. A caller that reads them afterwards must have given
    // them values first, and finds those values unchanged.
    void GetCapacity(uint32_t& blockSize, uint32_t& totalBlocks, uint32_t& freeBlocks,
                     uint32_t& entryCount) override
    {
        calls.push_back("GetCapacity");
    }
    uint32_t GetPartitionStart() override
    {
        calls.push_back("GetPartitionStart");
        return 7;
    }
    // A plain pointer, so no ownership passes and the owner count of a stream given to
    // SV_SetStream does not change.
    rt_stream* GetStream() override
    {
        calls.push_back("GetStream");
        return nullptr;
    }
    // The pointer to the handle is itself null, which is not the same as a pointer to an empty
    // handle.
    CountedPtr<rt_stream>* GetFilterStream() override
    {
        calls.push_back("GetFilterStream");
        return nullptr;
    }
    VolumeInformation& GetVolumeInfo(VolumeInformation& info) override
    {
        calls.push_back("GetVolumeInfo");
        return info;
    }
    VolumeParms* GetVolumeParmsPtr() override
    {
        calls.push_back("GetVolumeParmsPtr");
        return nullptr;
    }
    void SetSessionToLoad(uint32_t session) override { calls.push_back("SetSessionToLoad"); }
    // The stream is counted while the parameter holds it, then released on return. The fake keeps
    // no reference, so the count falls again after the call and GetStream still answers null.
    void SV_SetStream(CountedPtr<rt_stream> stream) override
    {
        calls.push_back("SV_SetStream");
        streamOwners = stream.UseCount();
    }
    void SV_SetTrackList(const TrackList& tracks) override { calls.push_back("SV_SetTrackList"); }
    void SetVolumeInfo(const VolumeInformation& info) override { calls.push_back("SetVolumeInfo"); }
    int32_t PlanDualLayer(Tickler* progress, uint32_t value) override
    {
        calls.push_back("PlanDualLayer");
        return 7;
    }
    void Plan(Tickler* progress) override { calls.push_back("Plan"); }
    // The option is not recorded, and progress is not called, so a test cannot expect any tick
    // from it.
    int32_t Write(Tickler* progress, bool option) override
    {
        calls.push_back("Write");
        return 7;
    }
    void Verify(Tickler* progress) override { calls.push_back("Verify"); }
    void WriteFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock, bool option) override
    {
        calls.push_back("WriteFromTo");
    }
    // The folder arrives as a FileSpec by value and nothing is written into it. The 3 differs from
    // the 7 that Write returns, so a mix-up of the two shows in the result.
    int32_t WriteToFolder(FileSpec folder, Tickler* progress) override
    {
        calls.push_back("WriteToFolder");
        return 3;
    }
    // Both references keep the caller's values, unlike the pointers of GetCounts.
    void GetFSTotals(uint32_t& first, uint32_t& second) override { calls.push_back("GetFSTotals"); }
    uint32_t GetEndOfData() override
    {
        calls.push_back("GetEndOfData");
        return 7;
    }
    uint32_t GetEndOfDataWithEOMData() override
    {
        calls.push_back("GetEndOfDataWithEOMData");
        return 7;
    }
    // Either pointer may be null and is then skipped: GetCounts(nullptr, &n) sets n to 6. The two
    // values differ so that swapped arguments would be noticed.
    void GetCounts(uint32_t* files, uint32_t* folders) override
    {
        calls.push_back("GetCounts");
        if (files != nullptr)
            *files = 5;
        if (folders != nullptr)
            *folders = 6;
    }
    void SetVolumeCreateTime(const DateTime& time) override { calls.push_back("SetVolumeCreateTime"); }
    void SetVolumeModifyTime(const DateTime& time) override { calls.push_back("SetVolumeModifyTime"); }
    void SetVolumeFlushTime(const DateTime& time) override { calls.push_back("SetVolumeFlushTime"); }
    // Returns the caller's object untouched, even after SetVolumeCreateTime, which stores nothing.
    DateTime& GetVolumeCreateTime(DateTime& time) override
    {
        calls.push_back("GetVolumeCreateTime");
        return time;
    }
    DateTime& GetVolumeModifyTime(DateTime& time) override
    {
        calls.push_back("GetVolumeModifyTime");
        return time;
    }
    DateTime& GetCurrentTime(DateTime& time) override
    {
        calls.push_back("GetCurrentTime");
        return time;
    }
    void Dump(void* context) override { calls.push_back("Dump"); }
    void SetFileSystem(uint32_t flags) override { calls.push_back("SetFileSystem"); }
    // Stays 7 whatever flags SetFileSystem was given.
    uint32_t GetFileSystem() override
    {
        calls.push_back("GetFileSystem");
        return 7;
    }
    void GetCurrentTask(CurrentTask& task) override { calls.push_back("GetCurrentTask"); }
    void ReleaseArea(uint32_t firstBlock, uint32_t count) override { calls.push_back("ReleaseArea"); }
    void ReserveArea(uint32_t firstBlock, uint32_t count) override { calls.push_back("ReserveArea"); }
    // The three arguments do not affect the answer and are not recorded.
    uint32_t GetNumFreeBlocks(uint32_t a, uint32_t b, uint32_t c) override
    {
        calls.push_back("GetNumFreeBlocks");
        return 7;
    }
    RealtimeCopyExtentList& GetRealtimeCopyExtents(RealtimeCopyExtentList& extents) override
    {
        calls.push_back("GetRealtimeCopyExtents");
        return extents;
    }
    // The host volume is not read, and self is released on return, so the import leaves no extra
    // owner on the volume.
    void SV_ImportHostVolume(const Volume& host, CountedPtr<StreamVolume_IF> self) override
    {
        calls.push_back("SV_ImportHostVolume");
    }
    int32_t SV_Flush(Tickler* progress) override
    {
        calls.push_back("SV_Flush");
        return 7;
    }
    uint32_t GetPartitionLength() override
    {
        calls.push_back("GetPartitionLength");
        return 7;
    }
    // Neither pointer is written or tested, so null is accepted for both. A caller that passes
    // real variables must set them beforehand.
    uint32_t GetEmptyRange(uint32_t* start, uint32_t* length) override
    {
        calls.push_back("GetEmptyRange");
        return 7;
    }
    void GetWriteProgress(uint32_t* done, uint32_t* total) override { calls.push_back("GetWriteProgress"); }
    bool IsAppendable() override
    {
        calls.push_back("IsAppendable");
        return true;
    }
    // Does not reflect SetSessionToLoad; a test that sets session 2 still reads 7.
    uint32_t GetSessionToLoad() override
    {
        calls.push_back("GetSessionToLoad");
        return 7;
    }
    uint32_t PlanForR9(Tickler* progress) override
    {
        calls.push_back("PlanForR9");
        return 7;
    }
    uint32_t VerifyFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock) override
    {
        calls.push_back("VerifyFromTo");
        return 7;
    }
    // The buffer gets no text and no terminating NUL, so it must already hold a valid string if
    // the caller reads it as one.
    void GetFilesInError(char* buffer, uint32_t capacity) override { calls.push_back("GetFilesInError"); }
};

} // namespace fakes

#pragma GCC diagnostic pop
