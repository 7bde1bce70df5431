#include "streamfs/Editors/DirEntry.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "platform/Text.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "DirEntry";
constexpr size_t kUnsortedSearchLimit = 32;
constexpr size_t kShortTail = 8;

bool IsSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

int32_t Upper(char16_t c)
{
    return static_cast<int32_t>(platform::UpperCaseUtf16(c));
}

[[noreturn]] void IndexOutOfBounds(const char* method, int32_t line)
{
    ThrowStreamFsException(method, kSource, line, TovinException(Messages::VolBadParameter), "Index out of bounds");
}

void InsertSorted(std::vector<Extent*>& extents, Extent* extent)
{
    const uint32_t start = extent->getStart();
    auto at = std::find_if(extents.begin(), extents.end(), [start](Extent* e) { return e->getStart() > start; });
    extents.insert(at, extent);
}

} // namespace

DirEntry::DirEntry(DirEntry* parent, std::u16string name) : Name(std::move(name)), Parent(parent)
{
    if (parent != nullptr)
        Watcher = parent->Watcher;
}

DirEntry::~DirEntry()
{
    // Holders learn of the end first, while every field is still intact.
    if (Watcher != nullptr)
        Watcher->EntryDestroyed(this);
    if ((Flags & (kEntryMirror | kEntryOverlaid)) != 0) {
        for (Extent* extent : FileExtents)
            delete extent;
        FileExtents.clear();
    }
    if (MirrorLinks) {
        for (DirEntry* partner : *MirrorLinks) {
            if (partner == nullptr || !partner->MirrorLinks)
                continue;
            auto& links = *partner->MirrorLinks;
            auto it = std::find(links.begin(), links.end(), this);
            if (it != links.end())
                links.erase(it);
        }
    }
    // The index views keys inside the children, so it goes before them.
    ChildIndex.clear();
    Children.clear();
    StreamDirectory.reset();
}

int32_t DirEntry::CompareNames(std::u16string_view name, std::u16string_view entryName)
{
    auto entryUnit = [&](size_t i) -> int32_t { return i < entryName.size() ? Upper(entryName[i]) : 0; };
    size_t i = 0;
    for (; i < name.size() && name[i] != 0; ++i) {
        const int32_t difference = Upper(name[i]) - entryUnit(i);
        if (difference != 0)
            return difference;
    }
    return -entryUnit(i);
}

int32_t DirEntry::CompareNames(std::u16string_view name, const DirEntry& entry)
{
    return CompareNames(name, std::u16string_view(entry.Name));
}

std::u16string DirEntry::KeyOf(std::u16string_view name)
{
    std::u16string key;
    key.reserve(name.size());
    for (char16_t unit : name) {
        if (unit == 0)
            break;
        key.push_back(platform::UpperCaseUtf16(unit));
    }
    return key;
}

std::u16string_view DirEntry::ExactOf(std::u16string_view name)
{
    const size_t nul = name.find(u'\0');
    return nul == std::u16string_view::npos ? name : name.substr(0, nul);
}

bool DirEntry::FiledBefore(const DirEntry& a, const std::u16string& key, std::u16string_view exact)
{
    if (a.ParentKey != key)
        return a.ParentKey < key;
    return ExactOf(a.Name) < exact;
}

bool DirEntry::FiledBefore(const DirEntry& a, const DirEntry& b)
{
    return FiledBefore(a, b.ParentKey, ExactOf(b.Name));
}

DirEntry* DirEntry::FindNamedChild(std::u16string_view name, bool exact) const
{
    const std::u16string key = KeyOf(name);
    const std::u16string_view wanted = ExactOf(name);
    const auto [first, last] = ChildIndex.equal_range(key);
    DirEntry* only = nullptr;
    size_t variants = 0;
    for (auto it = first; it != last; ++it) {
        if (ExactOf(it->second->Name) == wanted)
            return it->second;
        only = it->second;
        ++variants;
    }
    // Another case of the name serves a caller only when it cannot mean two entries.
    return !exact && variants == 1 ? only : nullptr;
}

void DirEntry::AdoptChild(std::unique_ptr<DirEntry> child)
{
    DirEntry* raw = child.get();
    // Children that arrive in order (a mounted folder, names counted upwards) never need sorting.
    const bool inOrder =
        SortedChildren == Children.size() && (Children.empty() || FiledBefore(*Children.back(), *raw));
    Children.push_back(std::move(child));
    ChildIndex.emplace(std::u16string_view(raw->ParentKey), raw);
    if (inOrder)
        SortedChildren = Children.size();
}

void DirEntry::SortChildren() const
{
    const auto byKey = [](const std::unique_ptr<DirEntry>& a, const std::unique_ptr<DirEntry>& b) {
        return FiledBefore(*a, *b);
    };
    auto middle = Children.begin() + static_cast<std::ptrdiff_t>(SortedChildren);
    std::stable_sort(middle, Children.end(), byKey);
    if (Children.end() - middle <= static_cast<std::ptrdiff_t>(kShortTail)) {
        // A child or two added between ordered reads: placing each costs a search and a move of
        // pointers, not a comparison of every name.
        for (; middle != Children.end(); ++middle)
            std::rotate(std::upper_bound(Children.begin(), middle, *middle, byKey), middle, middle + 1);
    } else {
        // Only the children from where the first new one goes onwards need merging.
        std::inplace_merge(std::upper_bound(Children.begin(), middle, *middle, byKey), middle, Children.end(),
                           byKey);
    }
    SortedChildren = Children.size();
}

std::unique_ptr<DirEntry> DirEntry::ReleaseChild(DirEntry* child)
{
    if (child == nullptr)
        return nullptr;
    // Filed under its key with this very entry: a child. A detached entry, a stream directory or
    // another folder's child is not, even when its key is taken here.
    auto [first, last] = ChildIndex.equal_range(child->ParentKey);
    while (first != last && first->second != child)
        ++first;
    if (first == last)
        return nullptr;
    const auto filed = first;
    // A few children appended since the last sort are searched one by one; more are sorted in
    // first, so that removing many of them stays cheap.
    const auto sortedEnd = Children.begin() + static_cast<std::ptrdiff_t>(SortedChildren);
    auto at = Children.end();
    if (Children.size() - SortedChildren <= kUnsortedSearchLimit)
        at = std::find_if(sortedEnd, Children.end(), [child](const auto& c) { return c.get() == child; });
    else
        SortChildren();
    const bool inSortedPart = at == Children.end();
    if (inSortedPart)
        at = std::lower_bound(Children.begin(), Children.begin() + static_cast<std::ptrdiff_t>(SortedChildren), child,
                              [](const std::unique_ptr<DirEntry>& c, const DirEntry* target) {
                                  return FiledBefore(*c, *target);
                              });
    ChildIndex.erase(filed);
    std::unique_ptr<DirEntry> owned = std::move(*at);
    Children.erase(at);
    if (inSortedPart)
        --SortedChildren;
    return owned;
}

DirEntry::ChildSearch DirEntry::FindChild(std::u16string_view name) const
{
    if (SortedChildren != Children.size())
        SortChildren();
    ChildSearch result;
    const auto position = [this](const DirEntry& c) {
        return std::lower_bound(Children.begin(), Children.end(), &c,
                                [](const std::unique_ptr<DirEntry>& e, const DirEntry* target) {
                                    return FiledBefore(*e, *target);
                                }) -
               Children.begin();
    };
    if (DirEntry* found = FindNamedChild(name)) {
        result.found = true;
        result.child = found;
        result.index = static_cast<uint32_t>(position(*found));
        return result;
    }
    const std::u16string key = KeyOf(name);
    const std::u16string_view exact = ExactOf(name);
    const auto at = std::lower_bound(Children.begin(), Children.end(), 0,
                                     [&](const std::unique_ptr<DirEntry>& c, int) {
                                         return FiledBefore(*c, key, exact);
                                     });
    result.index = static_cast<uint32_t>(at - Children.begin());
    return result;
}

std::pair<bool, DirEntry*> DirEntry::CreateChild(const std::u16string& name, bool exact)
{
    if (DirEntry* existing = FindNamedChild(name, exact))
        return {false, existing};
    auto child = std::make_unique<DirEntry>(this, name);
    child->ParentKey = KeyOf(name);
    DirEntry* raw = child.get();
    AdoptChild(std::move(child));
    return {true, raw};
}

bool DirEntry::IsWithin(const DirEntry* other) const
{
    for (const DirEntry* at = this; at != nullptr; at = at->Parent)
        if (at == other)
            return true;
    return false;
}

void DirEntry::Rename(const std::u16string& newName, DirEntry* newParent)
{
    if (newParent == nullptr || newParent->IsWithin(this))
        ThrowStreamFsException("DirEntry::Rename", kSource, 151, TovinException(Messages::VolBadParameter),
                               "Attempt to move a folder into its own subtree");
    std::u16string key = KeyOf(newName);
    // Even this entry's own name in other letter case is a clash.
    if (newParent->ChildIndex.count(key) != 0)
        throw TovinException(TovinException(Messages::VolFileAlreadyExists)
                                 .SetDetail("Attempt to rename to an existing file/folder name"));
    std::unique_ptr<DirEntry> self = Parent != nullptr ? Parent->ReleaseChild(this) : nullptr;
    Name = newName;
    ParentKey = std::move(key); // only now: the old parent's index viewed the old key until here
    Parent = newParent;
    if (!self)
        self.reset(this); // a detached entry is taken over by its new parent
    newParent->AdoptChild(std::move(self));
}

DirEntry* DirEntry::DetachChild(DirEntry* child)
{
    return ReleaseChild(child).release();
}

void DirEntry::EraseChild(DirEntry* child)
{
    delete DetachChild(child);
}

void DirEntry::RemoveFromParent(DirEntry*& entry)
{
    if (entry != nullptr && entry->Parent != nullptr)
        entry->Parent->EraseChild(entry);
    entry = nullptr;
}

std::pair<bool, DirEntry*> DirEntry::GetOrCreateStreamDirectory()
{
    if (StreamDirectory)
        return {false, StreamDirectory.get()};
    StreamDirectory = std::make_unique<DirEntry>(this, Name);
    StreamDirectory->Flags |= kEntryStreamDirectory;
    return {true, StreamDirectory.get()};
}

std::u16string DirEntry::GetFullPath(char16_t separator) const
{
    const std::u16string sep(1, separator != 0 ? separator : u'/');
    if (Parent == nullptr)
        return sep;
    std::vector<const DirEntry*> chain;
    for (const DirEntry* at = this; at->Parent != nullptr; at = at->Parent)
        chain.push_back(at);
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += sep + (*it)->Name;
    return path;
}

std::u16string DirEntry::PathHead(std::u16string_view path)
{
    const auto at = std::find_if(path.begin(), path.end(), IsSeparator);
    return std::u16string(path.begin(), at);
}

std::u16string DirEntry::PathTail(std::u16string_view path)
{
    const auto at = std::find_if(path.begin(), path.end(), IsSeparator);
    return at == path.end() ? std::u16string() : std::u16string(at + 1, path.end());
}

DirEntry* DirEntry::FindByPath(std::u16string_view path, bool exact)
{
    DirEntry* entry = this;
    std::u16string rest(path);
    for (;;) {
        if (rest.empty())
            return entry;
        if (entry->Parent == nullptr && rest.size() == 1 && IsSeparator(rest[0]))
            return entry;
        if (exact ? ExactOf(rest) == ExactOf(entry->Name) : NamesEqual(rest, *entry))
            return entry;
        std::u16string tail = PathTail(rest);
        entry = entry->FindNamedChild(PathHead(tail), exact);
        if (entry == nullptr)
            return nullptr;
        rest = std::move(tail);
    }
}

DirEntry* DirEntry::Find(DirEntryFinder& finder)
{
    // An explicit stack: a mounted tree may be deeper than the call stack should be.
    struct Frame
    {
        DirEntry* entry;
        uint32_t next;
    };
    if (finder.Match(this))
        return this;
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.entry->GetNumChildren()) {
            stack.pop_back();
            continue;
        }
        DirEntry* child = top.entry->GetChild(top.next++);
        if (finder.Match(child))
            return child;
        stack.push_back({child, 0});
    }
    return nullptr;
}

void DirEntry::AddFileExtentPtrSorted(Extent* extent)
{
    InsertSorted(FileExtents, extent);
}

void DirEntry::AddNonRecordedFileExtentPtrSorted(Extent* extent)
{
    InsertSorted(NonRecordedFileExtents, extent);
}

void DirEntry::InsertFileExtentPtr(Extent* extent, uint32_t index)
{
    if (index > FileExtents.size())
        IndexOutOfBounds("DirEntry::InsertFileExtentPtr", 262);
    FileExtents.insert(FileExtents.begin() + index, extent);
}

void DirEntry::EraseFileExtentPtr(uint32_t index)
{
    if (index >= FileExtents.size())
        IndexOutOfBounds("DirEntry::EraseFileExtentPtr", 269);
    FileExtents.erase(FileExtents.begin() + index);
}

void DirEntry::EraseNonRecordedFileExtentPtr(uint32_t index)
{
    if (index >= NonRecordedFileExtents.size())
        IndexOutOfBounds("DirEntry::EraseNonRecordedFileExtentPtr", 276);
    NonRecordedFileExtents.erase(NonRecordedFileExtents.begin() + index);
}

void DirEntry::ClearFileExtents(DirEntry* entry)
{
    if (entry == nullptr)
        return;
    if ((entry->Flags & kEntryMirror) != 0)
        for (Extent* extent : entry->FileExtents)
            delete extent;
    entry->FileExtents.clear();
}

void DirEntry::SetIfoCpbiOffsets(const std::vector<uint32_t>& offsets)
{
    if (!IfoCpbiOffsets)
        IfoCpbiOffsets = std::make_unique<std::vector<uint32_t>>();
    *IfoCpbiOffsets = offsets;
}

void DirEntry::SetMirrorFileExtents(const std::vector<MirrorFileExtent>& extents)
{
    if (!MirrorFileExtents)
        MirrorFileExtents = std::make_unique<std::vector<MirrorFileExtent>>();
    *MirrorFileExtents = extents;
}

void DirEntry::LinkMirrors(DirEntry* a, DirEntry* b)
{
    if (a == nullptr || b == nullptr)
        return;
    if (!a->MirrorLinks)
        a->MirrorLinks = std::make_unique<std::vector<DirEntry*>>();
    if (!b->MirrorLinks)
        b->MirrorLinks = std::make_unique<std::vector<DirEntry*>>();
    a->MirrorLinks->push_back(b);
    b->MirrorLinks->push_back(a);
}

uint32_t DirEntry::GetNumMirrors(const DirEntry* entry)
{
    if (entry == nullptr || !entry->MirrorLinks || (entry->Flags & kEntryMirror) != 0)
        return 0;
    return static_cast<uint32_t>(entry->MirrorLinks->size());
}

void DirEntry::GetMirrorFileExtentList(const DirEntry* entry, uint32_t index, std::vector<MirrorFileExtent>& out)
{
    if (index >= GetNumMirrors(entry))
        return;
    const DirEntry* mirror = (*entry->MirrorLinks)[index];
    if (mirror != nullptr && mirror->MirrorFileExtents)
        out = *mirror->MirrorFileExtents;
}

bool OwnerOf::Match(DirEntry* entry)
{
    for (uint32_t i = 0; i < entry->FileExtents.size(); ++i)
        if (entry->FileExtents[i] == target) {
            index = i;
            recorded = 1;
            return true;
        }
    for (uint32_t i = 0; i < entry->NonRecordedFileExtents.size(); ++i)
        if (entry->NonRecordedFileExtents[i] == target) {
            index = i;
            recorded = 0;
            return true;
        }
    return false;
}

bool FilesInErrorCollector::Match(DirEntry* entry)
{
    if (entry->ErrorStatus != 0)
        entries.push_back(entry);
    return false;
}

} // namespace StreamFS
