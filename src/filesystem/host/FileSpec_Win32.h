// The host implementation of the file-spec, alias and folder interfaces. One object names one
// absolute host path, whether or not anything exists there, in one normalised form: '/' as the
// only separator, "." and ".." resolved, no trailing '/' except for the root "/" itself. The path
// keeps the host's bytes, also those of a name that is no valid UTF-8: its paths and names are
// those bytes, and every host call is made with them.
#pragma once

#include "filesystem/FileSystemInterfaces.h"
#include "filesystem/host/HostApi.h"
#include "platform/HostEntry.h"

#include <atomic>
#include <string>

namespace FileSystem {

class Volume_Win32;

class FileSpec_Win32 : public FileSpec_IF, public AliasSpec_IF, public FolderSpec_IF
{
public:
    // A volume that is not a host volume counts as none; the path's own volume is then found.
    FileSpec_Win32(const std::string& path, CountedPtr<Volume_IF> volume);
    ~FileSpec_Win32() override;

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
    CountedPtr<Volume_IF>& FileSpec_GetVolume(CountedPtr<Volume_IF>& volume) override;
    bool FileSpec_IsAlias() override;
    bool FileSpec_TestEntryFlag() override;
    bool FileSpec_IsSame(CountedPtr<FileSpec_IF> other) override;
    bool FileSpec_IsFile() override;
    bool FileSpec_IsFolder() override;
    bool FileSpec_Exists() override;
    bool FileSpec_IsRoot() override;
    CountedPtr<FileSpec_IF>& FileSpec_GetChild(CountedPtr<FileSpec_IF>& child,
                                               const std::string& name) override;
    CountedPtr<FileChannel_IF>& FileSpec_OpenFileChannel(CountedPtr<FileChannel_IF>& channel, uint32_t mode,
                                                         CountedPtr<FileSpec_IF> self) override;
    CountedPtr<FileSpec_IF>& FileSpec_GetParent(CountedPtr<FileSpec_IF>& parent) override;
    void FileSpec_Rename(CountedPtr<FileSpec_IF> target) override;
    CountedPtr<FileSpec_IF>& FileSpec_GetRoot(CountedPtr<FileSpec_IF>& root) override;
    void FileSpec_SetAccessTime(const DateTime& time) override;
    void FileSpec_SetAttributes(uint32_t attributes) override;
    void FileSpec_SetCreateTime(const DateTime& time) override;
    void FileSpec_SetSize(uint64_t size) override;
    void FileSpec_SetModifyTime(const DateTime& time) override;

    CountedPtr<FileSpec_IF>& AliasSpec_Resolve(CountedPtr<FileSpec_IF>& target) override;

    void FolderSpec_DeleteTree(CountedPtr<FolderSpec_IF> self) override;
    void FolderSpec_DeleteContents(bool recursive, CountedPtr<FolderSpec_IF> self) override;
    CountedPtr<FolderSpec_Iterator>& FolderSpec_GetIterator(CountedPtr<FolderSpec_Iterator>& iterator,
                                                            CountedPtr<FolderSpec_IF> self) override;

    // The path as the host is given it.
    virtual std::u16string GetOsPath() const;
    // The host's attribute word (platform::kHostAttribute*); a missing path raises.
    uint32_t GetAttributesRaw() const;
    [[noreturn]] void ThrowError(uint32_t code) const;
    // What the entry itself is (a link is not followed), from the facts kept of it (a listing's,
    // while nothing has changed through the host layer since), else from a fresh look; false,
    // with nothing told, when the path names nothing or the facts do not say.
    bool DescribeEntry(platform::HostEntryStatus& status) const;

    class Iterator;

private:
    // A listed entry of a folder on that folder's volume, with the facts the listing read when the
    // change count stood at `changes`.
    FileSpec_Win32(const std::string& path, CountedPtr<Volume_Win32> folderVolume,
                   const platform::HostAttributeData& listed, uint64_t changes);
    // A listed entry of `folder` named `name`, a plain name (IsPlainChildName): the same spec the
    // constructor above makes of the folder's path and the name joined, made from the folder's
    // normal path as it is.
    FileSpec_Win32(const FileSpec_Win32& folder, const std::string& name, const platform::HostAttributeData& listed,
                   uint64_t changes);
    // One component, neither "." nor "..", without '/' or NUL.
    static bool IsPlainChildName(const std::string& name);
    // The path of a child; refuses a name that is no child.
    std::string ChildPath(const std::string& name);
    void SetPath(const std::string& utf8Path, const platform::HostAttributeData* listed);
    // `shownPath` names the path in a refusal (null: the FileSpec's own path). The components that
    // begin before `checkedUpTo` are known to fit the hinted volume's limit: they are held to it
    // again only when the path lies on another volume.
    void SettleVolume(const std::string* shownPath, const platform::HostAttributeData* listed,
                      size_t checkedUpTo = 1);
    enum class TimeKind : uint8_t { Creation, Access, Write };
    DateTime& GetTime(DateTime& time, TimeKind kind);
    void SetTime(const DateTime& time, TimeKind kind);
    std::string Utf8Path() const;

    // The facts of the entry: those of the last look while nothing has changed through the host
    // layer since (HostChangeCount), else a fresh look. False, with the host error set, when the
    // path names nothing; a failed look is never kept.
    bool Look(platform::HostAttributeData& data) const;
    // Keeps facts read when the change count stood at `changes`.
    void Remember(const platform::HostAttributeData& data, uint64_t changes) const;
    void Forget() const;
    // Forgets the facts and counts a change on every way out of an operation that alters the entry.
    class Change;

    // Every host path has the root "/": it is not kept per FileSpec.
    static constexpr char16_t kRoot[] = u"/";

    // Takes the facts for this thread alone and answers the change count they were read at.
    uint64_t HoldFacts() const;
    // Lets the facts go, now read at `changes` (0: none kept).
    void ReleaseFacts(uint64_t changes) const;

    std::u16string path;
    CountedPtr<Volume_Win32> volume;

    mutable platform::HostAttributeData facts;
    // The change count the facts were read at (0: none kept); its top bit, while set, holds them for
    // one thread. Threads may read and renew the facts of one FileSpec at once, but a hold is a copy of a
    // few words: a lock folded into the count serves where a mutex would cost 40 bytes per FileSpec.
    mutable std::atomic<uint64_t> factsState{0};
    static constexpr uint64_t kFactsHeld = uint64_t{1} << 63;
};

// Hands the system the plain path, as the wide variant does on this host.
class FileSpec_Win9X : public FileSpec_Win32
{
public:
    using FileSpec_Win32::FileSpec_Win32;
    std::u16string GetOsPath() const override;
};

class FileSpec_Win32::Iterator : public FolderSpec_Iterator
{
public:
    // With `checkReadable`, each regular file listed keeps among its facts whether this process may
    // read it (platform::HostAttributeData::readCheck), asked by the listed folder's descriptor.
    explicit Iterator(CountedPtr<FileSpec_Win32> folder, bool checkReadable = false);
    ~Iterator() override;
    CountedPtr<FileSpec_IF>& FolderSpec_Iterator_Next(CountedPtr<FileSpec_IF>& entry) override;

private:
    // Moves to the next entry that is not "." or ".."; closes the search at the end.
    void Advance();
    void Finish();

    CountedPtr<FileSpec_Win32> folder;
    platform::HostFolderSearch search = nullptr;
    FileSystem_Win32::FindData current;
    // The change count before the current entry was read: its facts become the child FileSpec's.
    uint64_t currentChanges = 0;
};

} // namespace FileSystem
