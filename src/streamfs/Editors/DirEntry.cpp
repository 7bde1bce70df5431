/*
 * Implements a tree of named entries in which a folder holds its children twice: in an owning
 * vector, put in name order only when an ordered read needs it, and in a hash table that answers
 * name lookups. CreateChild and Rename put a child into both through AdoptChild, and ReleaseChild
 * takes it out of both for erasing, detaching and moving. The hash stored at adoption ties the two
 * together, since the table finds a child by it even after the name has changed. Path lookups
 * descend through the hash table, while Find walks the ordered vector. The remaining code keeps
 * extent lists sorted, links mirror entries in both directions and undoes those links on
 * destruction.
 */
#include "streamfs/Editors/DirEntry.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FileSystemInterfaces.h"
#include "platform/Text.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "DirEntry";
// The longest unsorted tail that ReleaseChild scans child by child; a longer one makes it sort
// first.
constexpr size_t kUnsortedSearchLimit = 32;
// The longest tail that SortChildren inserts one child at a time; a ninth new child switches it to
// a merge.
constexpr size_t kShortTail = 8;

// Signed, so that CompareNames can subtract two units and get a negative result.
int32_t Upper(char16_t c)
{
    return static_cast<int32_t>(platform::UpperCaseUtf16(c));
}

[[noreturn]] void IndexOutOfBounds(const char* method, int32_t line)
{
    ThrowStreamFsException(method, kSource, line, TovinException(Messages::VolBadParameter), "Index out of bounds");
}

// Expects the vector to be in order of start already. An equal start goes behind those present: 20
// added to 10, 20, 30 lands between 20 and 30. The pointer is stored without a null check, and
// getStart is called on it first.
void InsertSorted(std::vector<Extent*>& extents, Extent* extent)
{
    const uint32_t start = extent->getStart();
    auto at = std::find_if(extents.begin(), extents.end(), [start](Extent* e) { return e->getStart() > start; });
    extents.insert(at, extent);
}

} // namespace

SourcePathField::SourcePathField() = default;
SourcePathField::~SourcePathField() = default;

SourcePathField& SourcePathField::operator=(std::u16string path)
{
    // The FileSpec has to go, because get() prefers it to the text and would keep returning the
    // old path.
    host.Reset();
    text = std::move(path);
    return *this;
}

void SourcePathField::Share(const CountedPtr<FileSystem::FileSpec_IF>& spec)
{
    text.clear();
    host = spec;
}

std::u16string SourcePathField::get() const
{
    std::u16string path;
    if (host)
        host->FileSpec_GetOsPath(path);
    else
        path = text.get();
    return path;
}

bool SourcePathField::empty() const
{
    return host ? get().empty() : text.empty();
}

// Sets only the upward link. The parent does not list the entry until AdoptChild files it, which
// is why a stream directory can have a parent without being one of its children.
DirEntry::DirEntry(DirEntry* parent, std::u16string name) : Name(std::move(name)), Parent(parent)
{
    if (parent != nullptr)
        Watcher = parent->Watcher;
}

// For writers only: getters read a missing Extras as defaults, so calling this on a read path
// would cost each plain file an allocation.
DirEntry::Extra& DirEntry::EditExtras()
{
    if (!Extras)
        Extras = std::make_unique<Extra>();
    return *Extras;
}

DirEntry::~DirEntry()
{
    // Holders learn of the end first, while every field is still intact.
    if (Watcher != nullptr)
        Watcher->EntryDestroyed(this);
    // Only entries with one of these flags own their recorded extents; for others the pointers are
    // dropped with the vector and the extents live on.
    if ((Flags & (kEntryMirror | kEntryOverlaid)) != 0) {
        for (Extent* extent : FileExtents)
            delete extent;
        FileExtents.clear();
    }
    // Removes the back links, so that no partner keeps a pointer to this entry. Each link takes
    // out one occurrence: a pair linked twice appears twice in both lists, and the two passes
    // erase both.
    if (Extras && Extras->mirrorLinks) {
        for (DirEntry* partner : *Extras->mirrorLinks) {
            if (partner == nullptr || !partner->Extras || !partner->Extras->mirrorLinks)
                continue;
            auto& links = *partner->Extras->mirrorLinks;
            auto it = std::find(links.begin(), links.end(), this);
            if (it != links.end())
                links.erase(it);
        }
    }
    if (Extras)
        Extras->folder.reset();
    Extras.reset();
}

// Works like a subtraction of NUL-terminated strings, with the end of either name counting as 0.
// "abc" against "AB" gives 67, the code of 'C'; "ab" against "ABC" gives -67; "ab" against "AB"
// gives 0.
int32_t DirEntry::CompareNames(std::u16string_view name, std::u16string_view entryName)
{
    auto entryUnit = [&](size_t i) -> int32_t { return i < entryName.size() ? Upper(entryName[i]) : 0; };
    size_t i = 0;
    for (; i < name.size() && name[i] != 0; ++i) {
        const int32_t difference = Upper(name[i]) - entryUnit(i);
        if (difference != 0)
            return difference;
    }
    // The name has ended here: 0 if the entry's name ends too, otherwise negative, so a prefix
    // sorts before the longer name.
    return -entryUnit(i);
}

int32_t DirEntry::CompareNames(std::u16string_view name, const DirEntry& entry)
{
    return CompareNames(name, std::u16string_view(entry.Name));
}

// Must fold case and stop at NUL exactly as CompareNames does. If the two differed, equal names
// could start at different slots and lookups would miss children that exist.
uint32_t DirEntry::HashOf(std::u16string_view name)
{
    uint32_t hash = 2166136261u;
    for (char16_t unit : name) {
        if (unit == 0)
            break;
        hash = (hash ^ platform::UpperCaseUtf16(unit)) * 16777619u;
    }
    return hash;
}

// The result is a view into the argument and lives no longer than the string behind it.
std::u16string_view DirEntry::ExactOf(std::u16string_view name)
{
    const size_t nul = name.find(u'\0');
    return nul == std::u16string_view::npos ? name : name.substr(0, nul);
}

// The second comparison makes the order total for names that differ only in case: "A" comes before
// "a", and both before "B". Without it their order would depend on when they were added.
bool DirEntry::FiledBefore(const DirEntry& a, std::u16string_view name)
{
    const int32_t byKey = CompareNames(a.Name, name);
    if (byKey != 0)
        return byKey < 0;
    return ExactOf(a.Name) < ExactOf(name);
}

// Compares pointers, not names, so a child renamed in place is still found as long as its
// FiledHash is untouched. Needs an existing folder. For an empty table the 0 returned equals the
// table's size and so means "none" as well.
size_t DirEntry::SlotOf(const DirEntry* child) const
{
    const std::vector<DirEntry*>& slots = Folder()->slots;
    if (slots.empty())
        return 0;
    const size_t mask = slots.size() - 1;
    // The loop ends because FileInTable keeps some slots free, so each probe run reaches a null.
    for (size_t at = child->FiledHash & mask; slots[at] != nullptr; at = (at + 1) & mask)
        if (slots[at] == child)
            return at;
    return slots.size();
}

// Expects FiledHash to be set and the folder to exist, both of which AdoptChild sees to. It does
// not look for duplicates.
void DirEntry::FileInTable(DirEntry* child)
{
    std::vector<DirEntry*>& slots = Folder()->slots;
    // At most four fifths full, so that a probe stays short.
    if ((Folder()->filed + 1) * 5 > slots.size() * 4) {
        // The first child makes 8 slots. Six children fit, since 6 * 5 = 30 is within 8 * 4 = 32;
        // the seventh gives 35 and doubles the table to 16.
        std::vector<DirEntry*> grown(std::max<size_t>(8, slots.size() * 2), nullptr);
        const size_t mask = grown.size() - 1;
        for (DirEntry* filed : slots) {
            if (filed == nullptr)
                continue;
            // Uses the stored hash rather than hashing the name again, so a child whose name was
            // changed in place stays where SlotOf will look for it.
            size_t at = filed->FiledHash & mask;
            while (grown[at] != nullptr)
                at = (at + 1) & mask;
            grown[at] = filed;
        }
        slots.swap(grown);
    }
    const size_t mask = slots.size() - 1;
    size_t at = child->FiledHash & mask;
    while (slots[at] != nullptr)
        at = (at + 1) & mask;
    slots[at] = child;
    ++Folder()->filed;
}

// Deletes without leaving a marker: a bare null in the middle of a run would end later probes too
// early.
void DirEntry::UnfileSlot(size_t slot)
{
    std::vector<DirEntry*>& slots = Folder()->slots;
    const size_t mask = slots.size() - 1;
    // Moves back every later child of the run that the free slot would hide from its probe.
    size_t hole = slot;
    for (size_t at = (slot + 1) & mask; slots[at] != nullptr; at = (at + 1) & mask) {
        const size_t home = slots[at]->FiledHash & mask;
        // True when the child's home lies after the hole and up to its slot, counted around the
        // table's end; its probe then never crosses the hole and it stays. With 8 slots, the hole
        // at 6 and a child at 1, home 7 stays, while home 5 moves to 6.
        const bool homeAfterHole = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
        if (!homeAfterHole) {
            slots[hole] = slots[at];
            hole = at;
        }
    }
    // Moves only copy pointers, so the last hole still holds a duplicate until it is cleared here.
    slots[hole] = nullptr;
    --Folder()->filed;
}

DirEntry* DirEntry::FindNamedChild(std::u16string_view name, bool exact) const
{
    if (!Folder() || Folder()->slots.empty())
        return nullptr;
    const uint32_t hash = HashOf(name);
    const std::u16string_view wanted = ExactOf(name);
    const std::vector<DirEntry*>& slots = Folder()->slots;
    const size_t mask = slots.size() - 1;
    DirEntry* only = nullptr;
    size_t variants = 0;
    // Children equal but for case share a hash and therefore a probe run, so one pass sees them
    // all. With "Readme" and "README" filed, "readme" counts two variants and finds nothing; with
    // only one of them filed, it finds that one.
    for (size_t at = hash & mask; slots[at] != nullptr; at = (at + 1) & mask) {
        DirEntry* child = slots[at];
        if (child->FiledHash != hash || CompareNames(wanted, *child) != 0)
            continue;
        if (ExactOf(child->Name) == wanted)
            return child;
        only = child;
        ++variants;
    }
    // Another case of the name serves a caller only when it cannot mean two entries.
    return !exact && variants == 1 ? only : nullptr;
}

// Unlike FindNamedChild, this also answers true when several children match but for case, so
// Rename cannot take an ambiguous lookup for a free name.
bool DirEntry::HoldsKey(std::u16string_view name) const
{
    if (!Folder() || Folder()->slots.empty())
        return false;
    const uint32_t hash = HashOf(name);
    const std::vector<DirEntry*>& slots = Folder()->slots;
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask; slots[at] != nullptr; at = (at + 1) & mask)
        if (slots[at]->FiledHash == hash && CompareNames(name, *slots[at]) == 0)
            return true;
    return false;
}

// Does not check for a clash or set Parent; callers do both beforehand.
void DirEntry::AdoptChild(std::unique_ptr<DirEntry> child)
{
    if (!Folder())
        EditExtras().folder = std::make_unique<Contents>();
    DirEntry* raw = child.get();
    // The one place where the hash is set. It must stay unchanged while the child is filed, or
    // SlotOf could no longer find it.
    raw->FiledHash = HashOf(raw->Name);
    std::vector<std::unique_ptr<DirEntry>>& children = Folder()->children;
    // Children that arrive in order (a mounted folder, names counted upwards) never need sorting.
    const bool inOrder =
        Folder()->sorted == children.size() && (children.empty() || FiledBefore(*children.back(), raw->Name));
    // The order test above has to come before this, while back() is still the previous last child.
    children.push_back(std::move(child));
    FileInTable(raw);
    // Otherwise the child starts an unsorted tail, and later ones join it, whatever their names,
    // until SortChildren runs.
    if (inOrder)
        Folder()->sorted = children.size();
}

void DirEntry::SortChildren() const
{
    const auto byKey = [](const std::unique_ptr<DirEntry>& a, const std::unique_ptr<DirEntry>& b) {
        return FiledBefore(*a, b->Name);
    };
    std::vector<std::unique_ptr<DirEntry>>& children = Folder()->children;
    auto middle = children.begin() + static_cast<std::ptrdiff_t>(Folder()->sorted);
    // Sorting the tail first gives the merge its second ordered range and makes *middle the
    // smallest new child, so nothing ahead of its place has to move.
    std::stable_sort(middle, children.end(), byKey);
    if (children.end() - middle <= static_cast<std::ptrdiff_t>(kShortTail)) {
        // A child or two added between ordered reads: placing each costs a search and a move of
        // pointers, not a comparison of every name.
        for (; middle != children.end(); ++middle)
            std::rotate(std::upper_bound(children.begin(), middle, *middle, byKey), middle, middle + 1);
    } else {
        // Only the children from where the first new one goes onwards need merging.
        std::inplace_merge(std::upper_bound(children.begin(), middle, *middle, byKey), middle, children.end(),
                           byKey);
    }
    Folder()->sorted = children.size();
}

// The returned child keeps its Parent and FiledHash; only the folder's vector and table forget it.
std::unique_ptr<DirEntry> DirEntry::ReleaseChild(DirEntry* child)
{
    if (child == nullptr || !Folder())
        return nullptr;
    // Filed in this very entry's table: a child. A detached entry, a stream directory or another
    // folder's child is not, even when its name is taken here.
    const size_t slot = SlotOf(child);
    if (slot >= Folder()->slots.size())
        return nullptr;
    std::vector<std::unique_ptr<DirEntry>>& children = Folder()->children;
    // A few children appended since the last sort are searched one by one; more are sorted in
    // first, so that removing many of them stays cheap.
    const auto isChild = [child](const std::unique_ptr<DirEntry>& c) { return c.get() == child; };
    auto at = children.end();
    if (children.size() - Folder()->sorted <= kUnsortedSearchLimit)
        at = std::find_if(children.begin() + static_cast<std::ptrdiff_t>(Folder()->sorted), children.end(),
                          isChild);
    else
        SortChildren();
    // SortChildren reorders without reallocating, so `at` still equals end() after it. Both
    // branches thus lead here to a search of the sorted part.
    const bool inSortedPart = at == children.end();
    if (inSortedPart) {
        const auto sortedEnd = children.begin() + static_cast<std::ptrdiff_t>(Folder()->sorted);
        at = std::lower_bound(children.begin(), sortedEnd, child,
                              [](const std::unique_ptr<DirEntry>& c, const DirEntry* target) {
                                  return FiledBefore(*c, target->Name);
                              });
        // A name changed in place since the sort may have moved out of order.
        if (at == sortedEnd || at->get() != child)
            at = std::find_if(children.begin(), sortedEnd, isChild);
    }
    // The slot found at the start is still right, because sorting the vector does not touch the
    // table.
    UnfileSlot(slot);
    // Ownership is taken before the erase, which would otherwise destroy the child.
    std::unique_ptr<DirEntry> owned = std::move(*at);
    children.erase(at);
    // With 10 of 12 children sorted, removing a sorted one leaves 9 of 11, and removing one from
    // the tail leaves 10 of 11.
    if (inSortedPart)
        --Folder()->sorted;
    return owned;
}

DirEntry::ChildSearch DirEntry::FindChild(std::u16string_view name) const
{
    ChildSearch result;
    if (!Folder())
        return result;
    if (Folder()->sorted != Folder()->children.size())
        SortChildren();
    const std::vector<std::unique_ptr<DirEntry>>& children = Folder()->children;
    const auto position = [&children](std::u16string_view wanted) {
        return std::lower_bound(children.begin(), children.end(), wanted,
                                [](const std::unique_ptr<DirEntry>& e, std::u16string_view target) {
                                    return FiledBefore(*e, target);
                                }) -
               children.begin();
    };
    if (DirEntry* found = FindNamedChild(name)) {
        result.found = true;
        result.child = found;
        // Looks up the child's own spelling, not the caller's. If "README" is the only child and
        // "readme" was asked for, the caller's spelling would give 1, although the child is at 0.
        result.index = static_cast<uint32_t>(position(found->Name));
        return result;
    }
    result.index = static_cast<uint32_t>(position(name));
    return result;
}

std::pair<bool, DirEntry*> DirEntry::CreateChild(const std::u16string& name, bool exact)
{
    // An ambiguous name is not found either: with "Readme" and "README" present, asking for
    // "readme" without `exact` creates a third child.
    if (DirEntry* existing = FindNamedChild(name, exact))
        return {false, existing};
    auto child = std::make_unique<DirEntry>(this, name);
    DirEntry* raw = child.get();
    AdoptChild(std::move(child));
    return {true, raw};
}

// Follows Parent links, so a stream directory and what lies under it count as within the entry
// that owns them. A null `other` gives false.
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
    // Even this entry's own name in other letter case is a clash.
    if (newParent->HoldsKey(newName))
        throw TovinException(TovinException(Messages::VolFileAlreadyExists)
                                 .SetDetail("Attempt to rename to an existing file/folder name"));
    // Each check that can refuse the move comes before this line. From here until AdoptChild,
    // `self` owns the entry and no folder lists it.
    std::unique_ptr<DirEntry> self = Parent != nullptr ? Parent->ReleaseChild(this) : nullptr;
    Name = newName; // only now: the old parent found the entry by its old hash until here
    Parent = newParent;
    if (!self)
        self.reset(this); // a detached entry is taken over by its new parent
    newParent->AdoptChild(std::move(self));
}

// The caller becomes the owner and must delete the entry or file it again with Rename. Its Parent
// still points here.
DirEntry* DirEntry::DetachChild(DirEntry* child)
{
    return ReleaseChild(child).release();
}

void DirEntry::EraseChild(DirEntry* child)
{
    delete DetachChild(child);
}

// A root, or an entry its parent does not list, is not destroyed, yet the caller's pointer is
// cleared all the same.
void DirEntry::RemoveFromParent(DirEntry*& entry)
{
    if (entry != nullptr && entry->Parent != nullptr)
        entry->Parent->EraseChild(entry);
    entry = nullptr;
}

std::pair<bool, DirEntry*> DirEntry::GetOrCreateStreamDirectory()
{
    std::unique_ptr<DirEntry>& directory = EditExtras().streamDirectory;
    if (directory)
        return {false, directory.get()};
    // Kept apart from the children, so name lookups and Find do not meet it. It copies the name as
    // it is now; a later change of this entry's name does not reach it.
    directory = std::make_unique<DirEntry>(this, Name);
    directory->Flags |= kEntryStreamDirectory;
    return {true, directory.get()};
}

std::u16string DirEntry::GetFullPath(char16_t separator) const
{
    const std::u16string sep(1, separator != 0 ? separator : u'/');
    if (Parent == nullptr)
        return sep;
    std::vector<const DirEntry*> chain;
    // Stops before the root, whose name is left out: "B" in folder "A" under the root gives
    // "/A/B".
    for (const DirEntry* at = this; at->Parent != nullptr; at = at->Parent)
        chain.push_back(at);
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += sep + (*it)->Name;
    return path;
}

DirEntry* DirEntry::FindByPath(std::u16string_view path, bool exact)
{
    // Built once from the whole path. In "A/b\c" the '/' makes "b\c" a single name, but the
    // remainder alone no longer shows that.
    const Separators split(path);
    DirEntry* entry = this;
    std::u16string_view rest = path;
    for (;;) {
        if (rest.empty())
            return entry;
        if (entry->Parent == nullptr && rest.size() == 1 && split(rest[0]))
            return entry;
        if (exact ? ExactOf(rest) == ExactOf(entry->Name) : NamesEqual(rest, *entry))
            return entry;
        // Drops the component of the current entry and looks up the next. From an unnamed root,
        // "/A/B" becomes "A/B" and finds child A; "A/B" then becomes "B" and finds B, which
        // matches the whole remainder on the next round.
        const size_t at = split.First(rest);
        rest = at == std::u16string_view::npos ? std::u16string_view() : rest.substr(at + 1);
        const size_t end = split.First(rest);
        entry = entry->FindNamedChild(rest.substr(0, end == std::u16string_view::npos ? rest.size() : end), exact);
        if (entry == nullptr)
            return nullptr;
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
        // Also shields GetChild, which dereferences the folder without a check, from entries that
        // have no children.
        if (top.next >= top.entry->GetNumChildren()) {
            stack.pop_back();
            continue;
        }
        // The index advances before the push below, which may reallocate the stack and leave `top`
        // dangling. A finder must not add or remove children during the walk, since the frames
        // hold positions.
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
    InsertSorted(NonRecordedFileExtents.edit(), extent);
}

// An index equal to the size appends. The position is the caller's choice, so order by start is
// not enforced here.
void DirEntry::InsertFileExtentPtr(Extent* extent, uint32_t index)
{
    if (index > FileExtents.size())
        IndexOutOfBounds("DirEntry::InsertFileExtentPtr", 262);
    FileExtents.insert(FileExtents.begin() + index, extent);
}

// Drops the pointer without destroying the extent; on a mirror entry the caller thereby becomes
// responsible for it.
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
    std::vector<Extent*>& extents = NonRecordedFileExtents.edit();
    extents.erase(extents.begin() + index);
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
    std::unique_ptr<std::vector<uint32_t>>& kept = EditExtras().ifoCpbiOffsets;
    if (!kept)
        kept = std::make_unique<std::vector<uint32_t>>();
    *kept = offsets;
}

void DirEntry::SetMirrorFileExtents(const std::vector<MirrorFileExtent>& extents)
{
    std::unique_ptr<std::vector<MirrorFileExtent>>& kept = EditExtras().mirrorFileExtents;
    if (!kept)
        kept = std::make_unique<std::vector<MirrorFileExtent>>();
    *kept = extents;
}

// Links go both ways because the destructor finds the lists to clean through its own. Repeated
// calls add repeated links.
void DirEntry::LinkMirrors(DirEntry* a, DirEntry* b)
{
    if (a == nullptr || b == nullptr)
        return;
    for (DirEntry* side : {a, b})
        if (!side->EditExtras().mirrorLinks)
            side->Extras->mirrorLinks = std::make_unique<std::vector<DirEntry*>>();
    a->Extras->mirrorLinks->push_back(b);
    b->Extras->mirrorLinks->push_back(a);
}

// Links are mutual, so a mirror has a filled list too; its flag makes it report 0, and only the
// source counts its mirrors.
uint32_t DirEntry::GetNumMirrors(const DirEntry* entry)
{
    if (entry == nullptr || !entry->Extras || !entry->Extras->mirrorLinks ||
        (entry->Flags & kEntryMirror) != 0)
        return 0;
    return static_cast<uint32_t>(entry->Extras->mirrorLinks->size());
}

// Leaves `out` as it was when the index is out of range or the mirror has no list, so the caller
// should pass it in empty. The range check covers a null entry as well, which counts 0 mirrors.
void DirEntry::GetMirrorFileExtentList(const DirEntry* entry, uint32_t index, std::vector<MirrorFileExtent>& out)
{
    if (index >= GetNumMirrors(entry))
        return;
    const DirEntry* mirror = (*entry->Extras->mirrorLinks)[index];
    if (mirror != nullptr && mirror->GetMirrorFileExtents() != nullptr)
        out = *mirror->GetMirrorFileExtents();
}

// Writes index and recorded only on a match, so after a failed walk the caller's variables keep
// their former values.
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
    // Answering false keeps Find going, so Find itself returns null and the result is in
    // `entries`, in walk order.
    return false;
}

} // namespace StreamFS
