// One file or folder of a stream volume's tree. An entry owns its children (ordered by a
// case-insensitive name comparison, exact names unique under it: names that differ only in case
// are two children, as a Linux folder or a disc holds them), its stream directory and its optional
// lists; its extent vectors hold references to extents that the volume's lists own, except on a
// mirror entry or an entry laid over other files' extents, which owns its recorded extents.
//
// Holders of raw entry pointers outside the tree (the file specs) learn of an entry's end through
// the tree's watcher: every entry of a tree carries it, and an entry tells it when it is destroyed.
#pragma once

#include "core/CountedPtr.h"
#include "core/DateTime.h"
#include "streamfs/Editors/OptionalField.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FileSystem {
class FileSpec_IF;
}

namespace StreamFS {

class Extent;
class DirEntry;

// The host path an entry was made from. An entry whose content extents read a host file shares
// that file's FileSpec, which the extents keep anyway and which holds the same path already, rather
// than a second copy of the path: in a tree of many small files the copy cost about a tenth of
// the memory. Any other path is held as text. Read it as a string (GetSourcePath, a conversion).
class SourcePathField
{
public:
    SourcePathField();
    SourcePathField(const SourcePathField&) = delete;
    SourcePathField& operator=(const SourcePathField&) = delete;
    ~SourcePathField();

    // Holds the path as text and lets go of a shared FileSpec.
    SourcePathField& operator=(std::u16string path);
    // From now on the path is the host FileSpec's operating-system path, which a FileSpec never changes.
    void Share(const CountedPtr<FileSystem::FileSpec_IF>& host);
    std::u16string get() const;
    operator std::u16string() const { return get(); }
    bool empty() const;
    friend bool operator==(const SourcePathField& a, std::u16string_view b) { return a.get() == b; }

private:
    OptionalField<std::u16string> text;
    CountedPtr<FileSystem::FileSpec_IF> host;
};

// Entry flags.
inline constexpr uint32_t kEntryAlias = 0x1;
inline constexpr uint32_t kEntryFlag2 = 0x2; // never a folder
inline constexpr uint32_t kEntryFolder = 0x4;
inline constexpr uint32_t kEntrySystem = 0x8;
inline constexpr uint32_t kEntryHidden = 0x10;
inline constexpr uint32_t kEntryWritten = 0x20;
inline constexpr uint32_t kEntryRealtime = 0x40;
inline constexpr uint32_t kEntryDataOffset = 0x80;
inline constexpr uint32_t kEntryStreamDirectory = 0x100;
inline constexpr uint32_t kEntryFlag200 = 0x200;
inline constexpr uint32_t kEntryBound = 0x400;
inline constexpr uint32_t kEntryMirror = 0x800;
inline constexpr uint32_t kEntryOverlaid = 0x1000; // extents laid over other files' extents (SSIF)
// A symbolic link taken from a host folder (with kEntryFlag2): a UDF tree records it as a link, a
// tree that cannot hold links leaves it out.
inline constexpr uint32_t kEntryHostLink = 0x2000;
// Made by a bind at a path where nothing was: an unbind before its data is written removes it.
inline constexpr uint32_t kEntryMadeByBind = 0x4000;

// UDF permission words.
inline constexpr uint32_t kFolderPermissions = 0x35AD;
inline constexpr uint32_t kFilePermissions = 0x318C;

struct MirrorFileExtent
{
    uint32_t start = 0;  // sector
    uint64_t length = 0; // bytes
    bool operator==(const MirrorFileExtent&) const = default;
};

// Told when an entry of the tree it watches is destroyed, before its memory goes.
class DirEntryWatcher
{
public:
    virtual ~DirEntryWatcher() = default;
    virtual void EntryDestroyed(DirEntry* entry) = 0;
};

class DirEntry
{
public:
    // A visitor of a walk; Match answers true to stop the walk at that entry.
    class DirEntryFinder
    {
    public:
        virtual ~DirEntryFinder() = default;
        virtual bool Match(DirEntry* entry) = 0;
    };

    DirEntry() = default;
    DirEntry(DirEntry* parent, std::u16string name);
    DirEntry(const DirEntry&) = delete;
    DirEntry& operator=(const DirEntry&) = delete;
    ~DirEntry();

    // The child that a lookup of the name finds (FindNamedChild) and false, or a new child at its
    // sorted place and true. With `exact`, only a child of exactly that name is found, so a name
    // that differs from an existing one only in case becomes a child of its own. Takes constant
    // time: the child is filed at once and put in order on the next ordered access.
    std::pair<bool, DirEntry*> CreateChild(const std::u16string& name, bool exact = false);
    // The child of exactly that name; else, unless `exact`, the one child whose name differs from
    // it only in case (none when several do). Null when nothing matches.
    DirEntry* FindNamedChild(std::u16string_view name, bool exact = false) const;
    // Moves and renames the entry; a clash in the new parent (any name equal but for case, the
    // entry's own included) throws "file already exists", a new
    // parent inside the entry's own subtree (the entry itself included) "Bad Parameter". The tree
    // is unchanged by a failure.
    void Rename(const std::u16string& newName, DirEntry* newParent);
    // Removes the child from the children and destroys it; nothing when it is not a child.
    void EraseChild(DirEntry* child);
    // Removes the child from the children and hands it to the caller; null when it is not a child.
    DirEntry* DetachChild(DirEntry* child);
    // Erases the entry from its parent (a root is not destroyed) and clears the reference.
    static void RemoveFromParent(DirEntry*& entry);
    // The existing stream directory and false, or a new one and true.
    std::pair<bool, DirEntry*> GetOrCreateStreamDirectory();
    // Does not re-sort the parent's children, nor refile the entry there; Rename does both. Writing
    // Name directly acts the same. Until the entry is filed again the parent's lookups and order
    // may miss it; its removal still finds it.
    void SetName(const std::u16string& name) { Name = name; }

    DirEntry* GetParent() const { return Parent; }
    uint32_t GetNumChildren() const { return Folder() ? static_cast<uint32_t>(Folder()->children.size()) : 0; }
    // In name order; the index is not checked.
    DirEntry* GetChild(uint32_t index) const
    {
        Contents* folder = Folder();
        if (folder->sorted != folder->children.size())
            SortChildren();
        return folder->children[index].get();
    }
    DirEntry* GetStreamDirectory() const { return Extras ? Extras->streamDirectory.get() : nullptr; }
    const std::u16string& GetName() const { return Name; }
    std::u16string GetSourcePath() const { return SourcePath.get(); }
    const DateTime& GetCreationTime() const { return CreationTime; }
    const DateTime& GetModificationTime() const { return ModificationTime; }
    const std::string& GetSystemUseData() const { return SystemUseData; }
    CountedPtr<std::vector<uint8_t>> GetByteBuffer() const
    {
        return Extras ? Extras->byteBuffer : CountedPtr<std::vector<uint8_t>>();
    }
    void SetByteBuffer(const CountedPtr<std::vector<uint8_t>>& buffer)
    {
        if (buffer || Extras)
            EditExtras().byteBuffer = buffer;
    }
    bool IsFolder() const { return (Flags & kEntryFolder) != 0; }
    bool IsRoot() const { return Parent == nullptr; }
    // True when this entry is `other` or lies beneath it.
    bool IsWithin(const DirEntry* other) const;

    // The separator is "/" unless another character is given; the path is built with it whatever
    // the names hold.
    std::u16string GetFullPath(char16_t separator = 0) const;
    // Found, the child, and its index in name order (the insertion point when not found).
    struct ChildSearch
    {
        bool found = false;
        DirEntry* child = nullptr;
        uint32_t index = 0;
    };
    ChildSearch FindChild(std::u16string_view name) const;
    // A path names this entry by its first component (the root by an empty one) and descendants
    // by the following ones, each found as FindNamedChild finds it. The path splits as Separators
    // says: with a '/' in it, a name holding '\\' (a host name may) is one component, found whole.
    DirEntry* FindByPath(std::u16string_view path, bool exact = false);
    DirEntry* Lookup(std::u16string_view path, bool exact = false) { return FindByPath(path, exact); }
    // Pre-order walk, children in their order, stream directories not entered.
    DirEntry* Find(DirEntryFinder& finder);

    // Upper-cased unit by unit up to the name's first NUL: negative when the name sorts first.
    static int32_t CompareNames(std::u16string_view name, const DirEntry& entry);
    static int32_t CompareNames(std::u16string_view name, std::u16string_view entryName);
    static bool NamesEqual(std::u16string_view name, const DirEntry& entry) { return CompareNames(name, entry) == 0; }

    // Recorded and not-recorded extent vectors.
    void AddFileExtentPtrSorted(Extent* extent);
    void AddNonRecordedFileExtentPtrSorted(Extent* extent);
    void InsertFileExtentPtr(Extent* extent, uint32_t index);
    void EraseFileExtentPtr(uint32_t index);
    void EraseNonRecordedFileExtentPtr(uint32_t index);
    // Empties the recorded extents; a mirror destroys them first. A null entry is allowed.
    static void ClearFileExtents(DirEntry* entry);
    uint32_t GetNumFileExtents() const { return static_cast<uint32_t>(FileExtents.size()); }
    uint32_t GetNumNonRecordedFileExtents() const { return static_cast<uint32_t>(NonRecordedFileExtents.size()); }

    void SetIfoCpbiOffsets(const std::vector<uint32_t>& offsets);
    const std::vector<uint32_t>* GetIfoCpbiOffsets() const
    {
        return Extras ? Extras->ifoCpbiOffsets.get() : nullptr;
    }
    bool HasIfoCpbiOffsets() const { return GetIfoCpbiOffsets() != nullptr && !GetIfoCpbiOffsets()->empty(); }
    void SetMirrorFileExtents(const std::vector<MirrorFileExtent>& extents);
    const std::vector<MirrorFileExtent>* GetMirrorFileExtents() const
    {
        return Extras ? Extras->mirrorFileExtents.get() : nullptr;
    }
    bool HasMirrorFileExtents() const
    {
        return GetMirrorFileExtents() != nullptr && !GetMirrorFileExtents()->empty();
    }
    // The two words of a six-byte ISO 9660 system-use field; 0 unless set.
    uint32_t GetProDOSValue(uint32_t index) const
    {
        return Extras && index < 2 ? Extras->proDOSValues[index] : 0;
    }
    void SetProDOSValues(uint32_t first, uint32_t second)
    {
        if (first != 0 || second != 0 || Extras) {
            EditExtras().proDOSValues[0] = first;
            Extras->proDOSValues[1] = second;
        }
    }
    static void LinkMirrors(DirEntry* a, DirEntry* b);
    // The entries linked to this one as mirrors or sources; null when it was never linked.
    const std::vector<DirEntry*>* GetMirrorLinks() const
    {
        return Extras ? Extras->mirrorLinks.get() : nullptr;
    }
    static uint32_t GetNumMirrors(const DirEntry* entry);
    static void GetMirrorFileExtentList(const DirEntry* entry, uint32_t index, std::vector<MirrorFileExtent>& out);

    // The watcher of the tree; children and stream directories made later take it over.
    void SetWatcher(DirEntryWatcher* watcher) { Watcher = watcher; }
    DirEntryWatcher* GetWatcher() const { return Watcher; }

    // Laid out widest first, so that the entries of a large tree waste no padding.
    std::u16string Name;
    std::u16string IsoName; // set by the ISO 9660 name legaliser or by mounting
    SourcePathField SourcePath;
    // A host link's: the volume path of the file of the added folder it names, which a tree
    // without links records under the link's name (empty: the link names nothing it may hold).
    OptionalField<std::u16string> LinkContentPath;
    // A bound entry's: the host file it reads while bound. The entry's own source path stays, so
    // that an unbind gives it back its own content.
    OptionalField<std::u16string> BoundPath;
    OptionalField<std::string> SystemUseData;
    // Set by UDF planning when a file identifier cannot hold the own name: the name recorded
    // instead. Empty: the own name.
    OptionalField<std::u16string> UdfName;
    Extent* DirectoryExtents[2] = {nullptr, nullptr};
    Extent* UdfEntryExtent = nullptr;
    std::vector<Extent*> FileExtents;
    OptionalField<std::vector<Extent*>> NonRecordedFileExtents;
    DirEntry* Parent = nullptr;
    uint64_t Size = 0;
    uint64_t RecordedSize = 0;
    uint64_t UdfEntryValue = 0;

private:
    DirEntryWatcher* Watcher = nullptr;
    struct Contents;
    struct Extra;
    // What few entries have, made when one of them is first set; a folder's children are among
    // them, so that a file pays for one pointer, not two.
    std::unique_ptr<Extra> Extras;

public:
    DateTime CreationTime;
    DateTime ModificationTime;
    uint32_t Flags = 0;
    uint32_t DataOffset = 0;
    uint32_t MinExtentSize = 0;
    uint32_t PrePad = 0;
    uint32_t UserValue32 = 0;
    uint32_t ErrorStatus = 0;
    uint32_t DirectoryNumber = 0;
    uint32_t CgmsInfo = 0;
    uint32_t UdfPermissions = 0;
    uint16_t CgmsInfo2 = 0;

private:
    // The hash this entry is filed under in its parent's table.
    uint32_t FiledHash = 0;

    // What only an entry with children needs, made with its first child. Building a folder must
    // not cost the size of the folder per child, so children are appended and sorted once, when
    // they are next read in order; names are found through a hash table of the children.
    struct Contents
    {
        std::vector<std::unique_ptr<DirEntry>> children;
        size_t sorted = 0; // children[0, sorted) are in order
        // Open addressing with linear probing; a power of two of slots, or none. Each child is
        // placed by its FiledHash.
        std::vector<DirEntry*> slots;
        size_t filed = 0;
    };

    struct Extra
    {
        // Lazy sorting from const readers is safe because the volume serialises every use of its tree.
        std::unique_ptr<Contents> folder;
        CountedPtr<std::vector<uint8_t>> byteBuffer;
        std::unique_ptr<std::vector<uint32_t>> ifoCpbiOffsets;
        std::unique_ptr<std::vector<MirrorFileExtent>> mirrorFileExtents;
        std::unique_ptr<std::vector<DirEntry*>> mirrorLinks;
        std::unique_ptr<DirEntry> streamDirectory;
        uint32_t proDOSValues[2] = {0, 0};
    };
    Extra& EditExtras();
    // Null until the entry's first child.
    Contents* Folder() const { return Extras ? Extras->folder.get() : nullptr; }

    // Hash of a name's key: the name upper-cased unit by unit up to its first NUL. Names equal
    // under CompareNames hash alike.
    static uint32_t HashOf(std::u16string_view name);
    // The name up to its first NUL: what a lookup compares exactly.
    static std::u16string_view ExactOf(std::u16string_view name);
    // The children's order: by key, then names equal but for case by their code units.
    static bool FiledBefore(const DirEntry& a, std::u16string_view name);
    // Files the child under the hash of its name, appended after the children already there.
    void AdoptChild(std::unique_ptr<DirEntry> child);
    // Unfiles and removes the child; null when it is not a child.
    std::unique_ptr<DirEntry> ReleaseChild(DirEntry* child);
    // Sorts the children appended since the last ordered access into the ones already in order.
    void SortChildren() const;
    // The table's slot that holds the child, or the table's size when it holds none.
    size_t SlotOf(const DirEntry* child) const;
    void FileInTable(DirEntry* child);
    // True when a child's name equals the name but for case.
    bool HoldsKey(std::u16string_view name) const;
    void UnfileSlot(size_t slot);
};

// Finds the entry that lists an extent, and where.
class OwnerOf : public DirEntry::DirEntryFinder
{
public:
    OwnerOf(const Extent* target, uint32_t& index, uint32_t& recorded)
        : target(target), index(index), recorded(recorded)
    {
    }
    bool Match(DirEntry* entry) override;

private:
    const Extent* target;
    uint32_t& index;
    uint32_t& recorded; // 1 recorded, 0 not recorded
};

// Collects the entries whose files failed; visits the whole tree.
class FilesInErrorCollector : public DirEntry::DirEntryFinder
{
public:
    bool Match(DirEntry* entry) override;
    std::vector<DirEntry*> entries;
};

} // namespace StreamFS
