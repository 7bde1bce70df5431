// The directory-entry tree: sorted children, lookup, renames, paths, extent vectors and mirrors.

#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace StreamFS {
namespace {

using Testing::ThrownNumber;

// Names come back by child index, so a comparison with a whole vector fails on a wrong order as
// well as on a missing or extra child.
std::vector<std::u16string> ChildNames(const DirEntry& folder)
{
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < folder.GetNumChildren(); ++i)
        names.push_back(folder.GetChild(i)->Name);
    return names;
}

// The caller owns the tree through the returned pointer. The raw child pointers the tests keep are
// borrowed from it and end with it, or sooner when a child is erased.
std::unique_ptr<DirEntry> Root()
{
    auto root = std::make_unique<DirEntry>();
    root->Name = u"/";
    root->Flags = kEntryFolder;
    return root;
}

TEST(DirEntryTree, ChildrenSortWithoutRegardToCase)
{
    auto root = Root();
    // The names go in unsorted, so the order read back comes from the folder and not from the
    // order of creation.
    for (const char16_t* name : {u"b", u"C", u"a", u"\u00e9t\u00e9", u"\u0416\u0443\u043a", u"Z9"})
        EXPECT_TRUE(root->CreateChild(name).first);
    EXPECT_EQ(ChildNames(*root),
              (std::vector<std::u16string>{u"a", u"b", u"C", u"Z9", u"\u00e9t\u00e9", u"\u0416\u0443\u043a"}));
    // The same name in the other case, Latin and Cyrillic: the existing child comes back.
    const struct
    {
        const char16_t* name;
        // The spelling the child was first made with, which a later creation in another case must
        // not overwrite.
        const char16_t* found;
    } again[] = {{u"B", u"b"}, {u"c", u"C"}, {u"\u00c9T\u00c9", u"\u00e9t\u00e9"},
                 {u"\u0436\u0423\u041a", u"\u0416\u0443\u043a"}, {u"z9", u"Z9"}};
    for (const auto& c : again) {
        // Without the exact flag an existing child in another case counts as found: asking for "B"
        // returns false and the child still named "b".
        auto [created, child] = root->CreateChild(c.name);
        EXPECT_FALSE(created);
        EXPECT_EQ(child->Name, c.found);
    }
    // Still the six names of the first loop, as none of the five repeats added a child.
    EXPECT_EQ(root->GetNumChildren(), 6u);

    const auto missing = root->FindChild(u"bb");
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.index, 2u); // the insertion point, before "C"
    EXPECT_LT(DirEntry::CompareNames(u"ab", u"ABC"), 0);
    // The explicit length keeps the NUL and "zz" in the string. The comparison stops at the NUL,
    // so "ab" meets "AB" and the two are equal.
    EXPECT_EQ(DirEntry::CompareNames(std::u16string(u"ab\0zz", 5), u"AB"), 0);
}

// Names that differ only in case are children of their own when made by exact name; a lookup
// takes the exact name first, and another case only where it can mean one child.
TEST(DirEntryTree, NamesThatDifferOnlyInCase)
{
    auto root = Root();
    // The second argument asks for an exact name. Without it, the creations of the other two
    // spellings would return this child instead of making their own.
    DirEntry* lower = root->CreateChild(u"case.txt", true).second;
    const auto [createdTitle, title] = root->CreateChild(u"Case.txt", true);
    const auto [createdUpper, upper] = root->CreateChild(u"CASE.TXT", true);
    EXPECT_TRUE(createdTitle);
    EXPECT_TRUE(createdUpper);
    EXPECT_FALSE(root->CreateChild(u"Case.txt", true).first); // the exact name is found again
    DirEntry* folder = root->CreateChild(u"Mixed", true).second;
    DirEntry* twin = root->CreateChild(u"mixed", true).second;
    DirEntry* only = twin->CreateChild(u"only.txt", true).second;
    DirEntry* inFolder = folder->CreateChild(u"Twin", true).second;
    DirEntry* inFolderTwin = folder->CreateChild(u"twin", true).second;
    // One order: by the name without case, then by code units.
    EXPECT_EQ(ChildNames(*root), (std::vector<std::u16string>{u"CASE.TXT", u"Case.txt", u"case.txt", u"Mixed", u"mixed"}));

    const struct
    {
        const char16_t* path;
        // When set, another case is never accepted. When clear, it is accepted only if one child
        // fits: "/mixed/ONLY.TXT" finds the single only.txt, while "/cASE.txt" fits three children
        // and gives null. "/MIXED/only.txt" gives null as well, since both folders fit its first
        // name, even though just one of them holds the file.
        bool exact;
        DirEntry* expected;
    } cases[] = {
        {u"/case.txt", false, lower},       {u"/Case.txt", false, title},     {u"/CASE.TXT", false, upper},
        {u"/cASE.txt", false, nullptr},     {u"/cASE.txt", true, nullptr},    {u"/Mixed/Twin", false, inFolder},
        {u"/Mixed/twin", true, inFolderTwin}, {u"/mixed/ONLY.TXT", false, only}, {u"/mixed/ONLY.TXT", true, nullptr},
        {u"/MIXED/only.txt", false, nullptr}, {u"/Mixed/TWIN", false, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(root->FindByPath(cases[i].path, cases[i].exact), cases[i].expected) << "case " << i;
    // Without `exact`, creation finds what a lookup finds and makes a child only where none is.
    EXPECT_EQ(twin->CreateChild(u"ONLY.TXT"), std::make_pair(false, only));
    // Three children match this name without case and none exactly, so even a creation without the
    // exact flag finds nothing to return and makes a fourth spelling.
    EXPECT_TRUE(root->CreateChild(u"cAsE.TxT").first);
    EXPECT_EQ(root->GetNumChildren(), 6u);

    // Removing one twin leaves the others found and in order.
    root->EraseChild(title);
    EXPECT_EQ(root->FindByPath(u"/case.txt"), lower);
    EXPECT_EQ(root->FindByPath(u"/CASE.TXT"), upper);
    // With its exact holder gone, "Case.txt" still matches three other spellings, so the lookup
    // has no single answer and gives null.
    EXPECT_EQ(root->FindByPath(u"/Case.txt"), nullptr);
    // Among names equal without case, code units decide: "cAsE.TxT" comes before "case.txt"
    // because 'A' (0x41) is below 'a' (0x61).
    EXPECT_EQ(ChildNames(*root), (std::vector<std::u16string>{u"CASE.TXT", u"cAsE.TxT", u"case.txt", u"Mixed", u"mixed"}));
    const auto search = root->FindChild(u"Mixed");
    ASSERT_TRUE(search.found);
    EXPECT_EQ(search.child, folder);
    // Three spellings of case.txt fill indexes 0 to 2, and the exact name picks "Mixed" ahead of
    // its twin at index 4.
    EXPECT_EQ(search.index, 3u);
}

// Both separators are accepted, and names match without regard to case. A lone separator gives the
// start itself, but an empty component elsewhere, as in "/a/" or "//a", matches no child and gives
// null.
TEST(DirEntryTree, LookupByPath)
{
    auto root = Root();
    DirEntry* a = root->CreateChild(u"a").second;
    DirEntry* b = a->CreateChild(u"\u00c4b").second;
    const struct
    {
        const char16_t* path;
        DirEntry* from;
        DirEntry* expected;
    } cases[] = {
        {u"", root.get(), root.get()},     {u"/", root.get(), root.get()}, {u"\\", root.get(), root.get()},
        {u"/a", root.get(), a},            {u"\\A", root.get(), a},        {u"a", root.get(), nullptr},
        {u"/a/", root.get(), nullptr},     {u"/a/\u00e4B", root.get(), b}, {u"\\a\\\u00e4b", root.get(), b},
        {u"//a", root.get(), nullptr},     {u"a/\u00c4b", a, b},           {u"x/\u00c4b", a, b}, // the first component names the start
        {u"/a/zz", root.get(), nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].from->FindByPath(cases[i].path), cases[i].expected) << "case " << i;
}

// Each name below the root is preceded by one separator. The root's own name adds nothing to a
// child's path, so x gives "/x" and not "//x".
TEST(DirEntryTree, FullPaths)
{
    auto root = Root();
    DirEntry* x = root->CreateChild(u"x").second;
    DirEntry* y = x->CreateChild(u"y").second;
    EXPECT_EQ(root->GetFullPath(), u"/");
    EXPECT_EQ(x->GetFullPath(), u"/x");
    EXPECT_EQ(y->GetFullPath(u'\\'), u"\\x\\y");
    EXPECT_EQ(y->GetFullPath(), u"/x/y");
}

TEST(DirEntryTree, RenameKeepsBothFoldersSortedAndRefusesClashesAndCycles)
{
    auto root = Root();
    DirEntry* one = root->CreateChild(u"one").second;
    DirEntry* two = root->CreateChild(u"two").second;
    DirEntry* inner = one->CreateChild(u"inner").second;
    DirEntry* file = root->CreateChild(u"m").second;
    for (const char16_t* name : {u"a", u"z"})
        two->CreateChild(name);

    // A rename takes the new name and the new parent together, so one call both moves the file out
    // of the root and files it between "a" and "z".
    file->Rename(u"q", two);
    EXPECT_EQ(ChildNames(*root), (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_EQ(ChildNames(*two), (std::vector<std::u16string>{u"a", u"q", u"z"}));
    EXPECT_EQ(file->GetParent(), two);
    file->Rename(u"b", two); // within the same folder: re-sorted
    EXPECT_EQ(ChildNames(*two), (std::vector<std::u16string>{u"a", u"b", u"z"}));

    struct Case
    {
        const char* what;
        DirEntry* entry;
        const char16_t* name;
        DirEntry* parent;
        // The number the rename must throw: -69019 where the name is taken in the target folder,
        // -69003 where the move would make a cycle or the entry is the root.
        int32_t error;
    };
    // The file itself counts as a holder of its name, so renaming it to "b" or "B" where it
    // already is gets refused like a clash with a sibling.
    const Case refused[] = {
        {"own name", file, u"b", two, -69019},
        {"own name in other case", file, u"B", two, -69019},
        {"a sibling's name", file, u"Z", two, -69019},
        {"into itself", one, u"x", one, -69003},
        {"into its child", one, u"x", inner, -69003},
        {"root anywhere", root.get(), u"r", two, -69003},
    };
    // The tree is not rebuilt between rows, so each row relies on the refusals before it having
    // changed nothing.
    for (const Case& c : refused) {
        // These are copies of the names, taken before the call, so that a rename which throws
        // after altering one of the folders would show up as a difference.
        const auto rootBefore = ChildNames(*root);
        const auto oneBefore = ChildNames(*one);
        const auto twoBefore = ChildNames(*two);
        const std::u16string nameBefore = c.entry->Name;
        DirEntry* parentBefore = c.entry->GetParent();
        EXPECT_EQ(ThrownNumber([&] { c.entry->Rename(c.name, c.parent); }), c.error) << c.what;
        EXPECT_EQ(ChildNames(*root), rootBefore) << c.what;
        EXPECT_EQ(ChildNames(*one), oneBefore) << c.what;
        EXPECT_EQ(ChildNames(*two), twoBefore) << c.what;
        EXPECT_EQ(c.entry->Name, nameBefore) << c.what;
        EXPECT_EQ(c.entry->GetParent(), parentBefore) << c.what;
    }
}

TEST(DirEntryTree, RemovalAndStreamDirectories)
{
    auto root = Root();
    DirEntry* a = root->CreateChild(u"a").second;
    root->CreateChild(u"b");
    DirEntry* stranger = nullptr;
    {
        DirEntry other;
        stranger = &other;
        // The stranger is a local object, so an erase that deleted its argument without first
        // finding it among the children would free memory that was never allocated on the heap.
        root->EraseChild(stranger); // not a child: nothing happens
    }
    EXPECT_EQ(root->GetNumChildren(), 2u);
    // RemoveFromParent takes the pointer by reference and sets it to null, so a copy is passed.
    // The variable a still holds the old address afterwards and must not be used.
    DirEntry* held = a;
    DirEntry::RemoveFromParent(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(ChildNames(*root), std::vector<std::u16string>{u"b"});
    DirEntry* rootRef = root.get();
    // The root has no parent to be removed from. Its pointer is cleared all the same, but the
    // entry lives on, as the next check of its children shows.
    DirEntry::RemoveFromParent(rootRef);
    EXPECT_EQ(rootRef, nullptr);
    EXPECT_EQ(root->GetNumChildren(), 1u);

    DirEntry* b = root->GetChild(0);
    // The stream directory is made on first request and returned again on the second. It takes its
    // owner's name and has the owner as parent, yet is not counted among the owner's children.
    auto [created, streams] = b->GetOrCreateStreamDirectory();
    EXPECT_TRUE(created);
    EXPECT_EQ(streams->Flags & kEntryStreamDirectory, kEntryStreamDirectory);
    EXPECT_EQ(streams->Name, u"b");
    EXPECT_EQ(streams->GetParent(), b);
    EXPECT_EQ(b->GetOrCreateStreamDirectory(), std::make_pair(false, streams));
    EXPECT_EQ(b->GetNumChildren(), 0u);

    // Walks do not enter stream directories.
    streams->ErrorStatus = 5;
    b->ErrorStatus = 7;
    // Both entries now carry a nonzero error status, so a result of b alone shows that the walk
    // passed the stream directory by.
    FilesInErrorCollector collector;
    EXPECT_EQ(root->Find(collector), nullptr);
    EXPECT_EQ(collector.entries, std::vector<DirEntry*>{b});
}

// A name written in place after the entry was filed (as SetName does) leaves the entry where it
// was: removing it, detaching it or renaming it away still takes that very entry, and every
// sibling stays found and in order.
TEST(DirEntryTree, EntryRenamedInPlaceIsStillTakenOutWhole)
{
    // Gives names that ascend with i even without regard to case: 0 is "nAa", 27 is "nBb" and 59
    // is "nCh".
    const auto numbered = [](int i) {
        return u"n" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
               std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    };
    enum class Way { Erase, Detach, RenameAway };
    const struct
    {
        const char* what;
        Way way;
        // Index into the ascending names, whichever order the children were made in.
        int pick;
        // "NBB" is another case of number 27, "nBb", while the entry that receives it is number
        // 10, "nAk". Removal must take the entry itself and not the sibling whose name matches.
        const char16_t* inPlace; // the name written in place
        bool reversed;           // made in descending order and not read in order before
    } cases[] = {
        {"erased, now sorting first", Way::Erase, 40, u"0first", false},
        {"erased, now sorting last", Way::Erase, 3, u"~last", false},
        {"detached, another case of a sibling", Way::Detach, 10, u"NBB", false},
        {"renamed away, now sorting last", Way::RenameAway, 0, u"~last", false},
        {"erased, made unordered", Way::Erase, 20, u"0first", true},
        {"detached, made unordered", Way::Detach, 50, u"~last", true},
    };
    for (const auto& c : cases) {
        auto root = Root();
        DirEntry* elsewhere = root->CreateChild(u"elsewhere").second;
        DirEntry* folder = root->CreateChild(u"folder").second;
        std::vector<std::u16string> names;
        for (int i = 0; i < 60; ++i)
            names.push_back(numbered(i));
        for (int i = 0; i < 60; ++i)
            folder->CreateChild(names[c.reversed ? 59 - i : i]);
        // This check reads the children in order. The reversed cases skip it, so there the name
        // changes before the test has made any ordered read.
        if (!c.reversed) {
            ASSERT_EQ(ChildNames(*folder), names) << c.what; // sorted before the name changes
        }
        DirEntry* changed = folder->FindNamedChild(names[c.pick], true);
        ASSERT_NE(changed, nullptr) << c.what;
        // The new name no longer tells where the entry is filed: number 40 becomes "0first", which
        // would sort ahead of all its siblings. A removal that searched by the current name alone
        // would miss it.
        changed->SetName(c.inPlace);
        if (c.way == Way::Erase) {
            folder->EraseChild(changed);
        } else if (c.way == Way::Detach) {
            // Detaching hands the entry over to the caller, so the unique pointer frees it at the
            // end of the block.
            std::unique_ptr<DirEntry> taken(folder->DetachChild(changed));
            EXPECT_EQ(taken.get(), changed) << c.what;
        } else {
            // The entry must leave its old folder despite the changed name, and be filed in the
            // new one under "moved".
            changed->Rename(u"moved", elsewhere);
            EXPECT_EQ(elsewhere->FindNamedChild(u"moved", true), changed) << c.what;
            EXPECT_EQ(changed->GetParent(), elsewhere) << c.what;
        }
        names.erase(names.begin() + c.pick);
        EXPECT_EQ(ChildNames(*folder), names) << c.what;
        // Looking up each of the 59 siblings by exact name shows that the searches still work,
        // which the ordered list alone would not prove.
        for (const std::u16string& name : names) {
            const DirEntry* found = folder->FindNamedChild(name, true);
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_EQ(found->Name, name) << c.what;
        }
    }
}

// An entry made as a file can take children later, and a folder emptied of them is as a new one.
TEST(DirEntryTree, ChildrenComeAndGoOnAnyEntry)
{
    auto root = Root();
    DirEntry* file = root->CreateChild(u"plain.txt").second;
    EXPECT_EQ(file->GetNumChildren(), 0u);
    EXPECT_EQ(file->FindNamedChild(u"x"), nullptr);
    EXPECT_FALSE(file->FindChild(u"x").found);
    // With no children, the insertion point is 0.
    EXPECT_EQ(file->FindChild(u"x").index, 0u);
    EXPECT_EQ(root->FindByPath(u"/plain.txt/x"), nullptr);
    EXPECT_EQ(file->DetachChild(root.get()), nullptr); // not its child

    file->Flags |= kEntryFolder;
    // The second round starts from the folder the first one emptied, so anything left over from
    // the erased children would show there.
    for (int round = 0; round < 2; ++round) {
        std::vector<DirEntry*> made;
        // Exact names are needed to keep "A" and "a" apart. The vector keeps the order of
        // creation, so made[0] is "b", made[1] is "A", made[2] is "a" and made[3] is "c".
        for (const char16_t* name : {u"b", u"A", u"a", u"c"})
            made.push_back(file->CreateChild(name, true).second);
        EXPECT_EQ(ChildNames(*file), (std::vector<std::u16string>{u"A", u"a", u"b", u"c"})) << round;
        EXPECT_EQ(root->FindByPath(u"/plain.txt/B"), made[0]) << round;
        EXPECT_EQ(file->FindNamedChild(u"C"), made[3]) << round;
        EXPECT_EQ(file->FindNamedChild(u"A"), made[1]) << round;
        EXPECT_EQ(file->FindNamedChild(u"a"), made[2]) << round;
        for (DirEntry* child : made)
            file->EraseChild(child);
        EXPECT_EQ(file->GetNumChildren(), 0u) << round;
        EXPECT_EQ(file->FindNamedChild(u"b"), nullptr) << round;
        EXPECT_EQ(file->FindChild(u"b").index, 0u) << round;
    }
}

// Children and the fields few entries have live in one record: made by whichever comes first,
// neither may disturb the other, and the end of the entry still ends (and reports) every child and
// its stream directory.
TEST(DirEntryTree, ChildrenAndRareFieldsKeepEachOtherWhicheverComesFirst)
{
    struct Counter : DirEntryWatcher
    {
        // The name is copied during the call, because the entry is on its way out and its pointer
        // is of no use later.
        void EntryDestroyed(DirEntry* entry) override { names.push_back(entry->Name); }
        std::vector<std::u16string> names;
    };
    for (const bool childrenFirst : {true, false}) {
        SCOPED_TRACE(childrenFirst);
        // Declared outside the inner block so that it outlives the tree, whose entries report to
        // it as the block ends.
        Counter counter;
        {
            auto root = Root();
            // Set on the root before any child exists. The entries made below it are expected to
            // report their end as well.
            root->SetWatcher(&counter);
            DirEntry* folder = root->CreateChild(u"folder").second;
            folder->Flags |= kEntryFolder;
            auto addChildren = [folder] {
                folder->CreateChild(u"b");
                folder->CreateChild(u"a");
            };
            auto addRare = [folder] {
                folder->SetProDOSValues(7, 9);
                folder->SetByteBuffer(CountedPtr<std::vector<uint8_t>>(new std::vector<uint8_t>{1, 2}));
                // Renamed because it starts out with the owner's name, and the report of its end
                // could then not be told from that of the folder.
                folder->GetOrCreateStreamDirectory().second->Name = u"streams";
            };
            if (childrenFirst) {
                addChildren();
                addRare();
            } else {
                addRare();
                addChildren();
            }
            EXPECT_EQ(ChildNames(*folder), (std::vector<std::u16string>{u"a", u"b"}));
            EXPECT_EQ(folder->FindNamedChild(u"B"), folder->GetChild(1));
            EXPECT_EQ(folder->GetProDOSValue(0), 7u);
            EXPECT_EQ(folder->GetProDOSValue(1), 9u);
            ASSERT_TRUE(folder->GetByteBuffer());
            EXPECT_EQ(folder->GetByteBuffer()->size(), 2u);
            ASSERT_NE(folder->GetStreamDirectory(), nullptr);
            EXPECT_EQ(folder->GetStreamDirectory()->Name, u"streams");
            // The stream directory and the rare fields add nothing to the count of children at any
            // level.
            EXPECT_EQ(root->GetNumChildren(), 1u);
            EXPECT_EQ(folder->GetChild(0)->GetNumChildren(), 0u);
        }
        // Sorting leaves the order of destruction open. The comparison still demands each of the
        // five names exactly once, so an entry reported twice or not at all fails.
        std::sort(counter.names.begin(), counter.names.end());
        EXPECT_EQ(counter.names, (std::vector<std::u16string>{u"/", u"a", u"b", u"folder", u"streams"}));
    }
}

TEST(DirEntryExtents, SortedInsertAndBounds)
{
    DirEntry entry;
    // The first argument is the position that the sorted insert goes by. The extents are locals,
    // so the entry may hold their addresses but must never delete them.
    ZeroesExtent at10(10, 1), alsoAt10(10, 2), at5(5, 1), at20(20, 1);
    entry.AddFileExtentPtrSorted(&at10);
    entry.AddFileExtentPtrSorted(&at20);
    entry.AddFileExtentPtrSorted(&alsoAt10);
    entry.AddFileExtentPtrSorted(&at5);
    // An extent with an equal position goes after the one already there: alsoAt10 follows at10,
    // although at20 had been added before it.
    EXPECT_EQ(entry.FileExtents, (std::vector<Extent*>{&at5, &at10, &alsoAt10, &at20}));
    entry.AddNonRecordedFileExtentPtrSorted(&at20);
    entry.AddNonRecordedFileExtentPtrSorted(&at5);
    EXPECT_EQ(entry.NonRecordedFileExtents, (std::vector<Extent*>{&at5, &at20}));

    std::string detail;
    // Four extents allow erasing at 0 to 3, so 4 is refused. Inserting also allows the count
    // itself, so 4 appends and 5 is refused.
    EXPECT_EQ(ThrownNumber([&] { entry.EraseFileExtentPtr(4); }, &detail), -69003);
    EXPECT_EQ(detail, "Index out of bounds");
    EXPECT_EQ(ThrownNumber([&] { entry.EraseNonRecordedFileExtentPtr(2); }), -69003);
    EXPECT_EQ(ThrownNumber([&] { entry.InsertFileExtentPtr(&at5, 5); }), -69003);
    entry.InsertFileExtentPtr(&at5, 4); // at the count: appended
    EXPECT_EQ(entry.FileExtents.back(), &at5);
    entry.EraseFileExtentPtr(0);
    EXPECT_EQ(entry.GetNumFileExtents(), 4u);
    // Both start at 9, which is no valid index in either list, so a value that was never written
    // would be noticed.
    uint32_t index = 9, recorded = 9;
    OwnerOf owner(&at20, index, recorded);
    EXPECT_TRUE(owner.Match(&entry));
    // After the append and the erase at the front, the list is at10, alsoAt10, at20, at5, which
    // puts at20 at 2. In the non-recorded list it follows at5, at 1.
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(recorded, 1u);
    ZeroesExtent nowhere(0, 1);
    OwnerOf none(&nowhere, index, recorded);
    EXPECT_EQ(entry.Find(none), nullptr);
    DirEntry::ClearFileExtents(&entry);
    // Null is accepted and does nothing.
    DirEntry::ClearFileExtents(nullptr);
    EXPECT_EQ(entry.GetNumFileExtents(), 0u);
}

TEST(DirEntryExtents, MirrorsLinkBothWaysAndUnlinkOnDestruction)
{
    auto root = Root();
    DirEntry* source = root->CreateChild(u"source").second;
    DirEntry* mirror = root->CreateChild(u"mirror").second;
    mirror->Flags |= kEntryMirror;
    mirror->SetMirrorFileExtents({{100, 4096}, {200, 10}});
    mirror->FileExtents.push_back(new ZeroesExtent(100, 2)); // a mirror owns its extents
    DirEntry::LinkMirrors(source, mirror);
    // Only the source's side counts as having mirrors. The mirror holds a link back, yet its own
    // count is 0, and a null entry gives 0 too.
    EXPECT_EQ(DirEntry::GetNumMirrors(source), 1u);
    EXPECT_EQ(DirEntry::GetNumMirrors(mirror), 0u);
    EXPECT_EQ(DirEntry::GetNumMirrors(nullptr), 0u);
    // Starts with a marker pair, so that an untouched list can be told from a cleared one. The
    // valid index then replaces the contents and the marker is gone.
    std::vector<MirrorFileExtent> copy{{1, 1}};
    DirEntry::GetMirrorFileExtentList(source, 1, copy); // index past the links: unchanged
    EXPECT_EQ(copy.size(), 1u);
    DirEntry::GetMirrorFileExtentList(source, 0, copy);
    EXPECT_EQ(copy, (std::vector<MirrorFileExtent>{{100, 4096}, {200, 10}}));

    DirEntry* second = root->CreateChild(u"second").second;
    second->Flags |= kEntryMirror;
    DirEntry::LinkMirrors(source, second);
    // The end of a mirror must take its link out of the source, or the source would keep a pointer
    // to a destroyed entry. The count drops from 2 to 1.
    root->EraseChild(second);
    EXPECT_EQ(DirEntry::GetNumMirrors(source), 1u);
    // The same holds the other way round: the mirror's link list remains but is emptied, and the
    // mirror itself lives on.
    root->EraseChild(source);
    ASSERT_NE(mirror->GetMirrorLinks(), nullptr);
    EXPECT_TRUE(mirror->GetMirrorLinks()->empty());
    EXPECT_FALSE(source == nullptr);

    mirror->SetIfoCpbiOffsets({4, 8});
    EXPECT_TRUE(mirror->HasIfoCpbiOffsets());
    // Setting an empty list counts as having no offsets, so this is the way to clear them.
    mirror->SetIfoCpbiOffsets({});
    EXPECT_FALSE(mirror->HasIfoCpbiOffsets());
}

} // namespace
} // namespace StreamFS
