// A tree of folders named by every split of a\a\...\a: each full path names its own entry, though a
// path with "\" also names an all-plain folder a/a/... and every folder holds names with "\".

#include "streamfs/Editors/DirEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace StreamFS {
namespace {

TEST(SplitNamesTree, EveryFolderIsFoundByItsFullPath)
{
    // A root folder for each count of names up to 16, and in a folder of k of them one for each
    // count up to 16 - k: 2^16 - 1 folders.
    constexpr int kNames = 16;
    DirEntry root;
    root.Flags |= kEntryFolder;
    struct Pending
    {
        DirEntry* folder;
        int used;
    };
    std::vector<Pending> pending{{&root, 0}};
    std::vector<DirEntry*> made;
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        std::u16string name;
        for (int count = 1; at.used + count <= kNames; ++count) {
            name += count == 1 ? u"a" : u"\\a";
            DirEntry* child = at.folder->CreateChild(name, true).second;
            child->Flags |= kEntryFolder;
            made.push_back(child);
            pending.push_back({child, at.used + count});
        }
    }
    ASSERT_EQ(made.size(), (size_t{1} << kNames) - 1);
    size_t wrong = 0;
    for (DirEntry* entry : made) {
        const std::u16string path = entry->GetFullPath();
        if (root.FindByPath(path) != entry || root.FindByPath(path, true) != entry)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // Without '/', "\" separates: the deepest all-plain folder.
    std::u16string windows;
    DirEntry* plain = &root;
    for (int i = 0; i < kNames; ++i) {
        windows += u"\\a";
        plain = plain->FindNamedChild(u"a");
    }
    EXPECT_EQ(root.FindByPath(windows), plain);
    EXPECT_EQ(plain->GetNumChildren(), 0u);
}

} // namespace
} // namespace StreamFS
