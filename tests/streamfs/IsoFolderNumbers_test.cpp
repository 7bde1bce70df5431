// The folder numbers of the ISO 9660 and Joliet path tables: a record names its parent folder by a
// 16-bit number, so a folder numbered past 65,535 may hold files but no folder. Such a tree is
// refused while the volume's metadata is planned, with a detail that names the folder and the
// limit; a tree whose folders past that number are leaves is planned and its path tables list
// every folder under the right parent.

#include "IsoTranslatorOf.h"
#include "VolumeTestSupport.h"
#include "support/MemoryStream.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Translators/IsoTranslator.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace StreamFS {
namespace {

using Testing::IsoOf;
using Testing::ThrownNumber;

// More folders at the root than 16 bits can number: the root is folder 1, its children 2 on.
constexpr uint32_t kRootFolders = 65600;
// Room for a directory sector of every folder in both trees.
constexpr uint32_t kCapacity = 400000;

DirEntry* Folder(DirEntry* parent, const std::u16string& name)
{
    DirEntry* entry = parent->CreateChild(name).second;
    entry->Flags |= kEntryFolder;
    return entry;
}

// Names in path-table order, so the number of root folder i is i + 2.
std::u16string FolderName(uint32_t index)
{
    char name[8];
    std::snprintf(name, sizeof name, "A%05u", index);
    return Utf8ToWide(name);
}

// The root folders; the one at `parentIndex` also holds a folder "B".
void MakeTree(StreamVolume_Impl& volume, uint32_t parentIndex)
{
    DirEntry* root = volume.GetRootEntry();
    for (uint32_t i = 0; i < kRootFolders; ++i) {
        DirEntry* folder = Folder(root, FolderName(i));
        if (i == parentIndex)
            Folder(folder, u"B");
    }
}

void Plan(IsoTranslator& iso)
{
    iso.PrePlan();
    iso.PlanVolumeMetadata();
    iso.PlanFileMetadata();
}

class IsoFolderNumbers : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

TEST_F(IsoFolderNumbers, AFolderNumberedPast65535ThatHoldsAFolderIsRefusedInPlanning)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        uint32_t parentIndex;
    };
    const Case cases[] = {
        // Folder 65,536: the first number a parent field cannot hold.
        {"iso, folder 65536", kVolumeIso9660, 65534},
        {"iso and joliet, folder 65536", kVolumeIso9660 | kVolumeIsoSecondTree, 65534},
        {"iso and joliet, the last folder", kVolumeIso9660 | kVolumeIsoSecondTree, kRootFolders - 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StreamVolume_Impl volume(kCapacity, test.flags, VolumeParms());
        MakeTree(volume, test.parentIndex);
        IsoTranslator& iso = IsoOf(volume);
        iso.PrePlan();
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { iso.PlanVolumeMetadata(); }, &detail),
                  TovinException(Messages::VolInvalidOperation).GetNumber());
        // The detail names the folder, its number and the limit.
        const std::string path = "/" + WideToUtf8(FolderName(test.parentIndex));
        EXPECT_NE(detail.find(path + " is folder number " + std::to_string(test.parentIndex + 2)), std::string::npos)
            << detail;
        EXPECT_NE(detail.find("16-bit"), std::string::npos) << detail;
        EXPECT_NE(detail.find("65535"), std::string::npos) << detail;
    }
}

// Parent numbers of the records of a type L path table, in order.
std::vector<uint32_t> PathTableParents(IsoTranslator& iso, uint32_t tree)
{
    MemoryStream out;
    iso.WritePathTable(out, false, tree);
    const std::vector<uint8_t>& bytes = out.data;
    std::vector<uint32_t> parents;
    size_t at = 0;
    while (at + 8 <= bytes.size() && bytes[at] != 0) {
        parents.push_back(uint32_t{bytes[at + 6]} | uint32_t{bytes[at + 7]} << 8);
        at += 8 + bytes[at] + (bytes[at] & 1);
    }
    return parents;
}

TEST_F(IsoFolderNumbers, FoldersPast65535ThatHoldNoFolderArePlannedInBothPathTables)
{
    // The first root folder holds "B", numbered past 65,535 itself; no folder past 65,535 holds one.
    StreamVolume_Impl volume(kCapacity, kVolumeIso9660 | kVolumeIsoSecondTree, VolumeParms());
    MakeTree(volume, 0);
    IsoTranslator& iso = IsoOf(volume);
    std::string detail;
    ASSERT_EQ(ThrownNumber([&] { Plan(iso); }, &detail), 0) << detail;
    for (uint32_t tree = 0; tree < 2; ++tree) {
        SCOPED_TRACE(tree);
        const std::vector<uint32_t> parents = PathTableParents(iso, tree);
        // The root, its folders, then "B" under folder 2.
        ASSERT_EQ(parents.size(), kRootFolders + 2);
        for (uint32_t i = 0; i <= kRootFolders; ++i)
            ASSERT_EQ(parents[i], 1u) << i;
        EXPECT_EQ(parents.back(), 2u);
    }
}

} // namespace
} // namespace StreamFS
