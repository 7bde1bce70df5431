// Our own images mount back: a host folder made at test time is written through a stream volume
// into an image, a second stream volume mounts that image, and the mounted tree has the folder's
// names, sizes and bytes, read through the volume's file specs and channels.

#include "support/FolderVolume.h"
#include "IsoMountSupport.h"

#include "streams/StreamVolume.h"

#include <gtest/gtest.h>

#include <map>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using namespace IsoTesting;

// Folders carry size 0 on both the host and the mounted side, so comparing two nodes never depends
// on what size a file system reports for a directory.
struct Node
{
    bool folder = false;
    uint64_t size = 0;
    bool operator==(const Node&) const = default;
};

// Lets gtest print readable nodes when the two trees differ.
std::ostream& operator<<(std::ostream& out, const Node& node)
{
    return out << (node.folder ? "folder" : "file ") << node.size;
}

using Tree = std::map<std::string, Node>;

Tree HostTree(const fs::path& root)
{
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // The generic UTF-8 form has forward slashes on every host, so DOCS/ONE.DAT becomes the
        // key "/DOCS/ONE.DAT", the same shape MountedTree stores.
        const std::u8string relative = fs::relative(item.path(), root).generic_u8string();
        const std::string path = "/" + std::string(relative.begin(), relative.end());
        tree[path] = item.is_directory() ? Node{true, 0} : Node{false, item.file_size()};
    }
    return tree;
}

// Adds everything below the entry but not the entry itself, so the root is absent here just as it
// is from HostTree.
void MountedTree(const DirEntry& entry, Tree& tree)
{
    for (uint32_t i = 0; i < entry.GetNumChildren(); ++i) {
        const DirEntry& child = *entry.GetChild(i);
        tree[WideToUtf8(child.GetFullPath())] = child.IsFolder() ? Node{true, 0} : Node{false, child.Size};
        MountedTree(child, tree);
    }
}

class IsoRoundTrip : public HostFilesTest
{
protected:
    // Returns the image path even when the flush fails: gtest's ASSERT macros need a void
    // function, so failures are recorded with EXPECT and the test goes on. The writing volume is
    // local and is gone before the caller mounts the image.
    fs::path Build(const fs::path& source, uint32_t flags, const std::string& name)
    {
        VolumeParms parms;
        parms.mediaType = kMediaCdRom;
        ::StreamVolume volume(40000, flags, parms);
        volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        auto& impl = dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation());
        impl.GetVolumeInfoPtr()->volumeName = u"ROUND_TRIP";
        const fs::path image = scratch / (name + ".iso");
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        std::string detail;
        // Starts at a value other than success, so a flush that throws before assigning it fails
        // the second check too.
        int32_t flushed = -1;
        EXPECT_EQ(Testing::ThrownNumber([&] { flushed = volume.Flush(nullptr); }, &detail), 0) << detail;
        EXPECT_EQ(flushed, 0);
        return image;
    }

    Scratch scratch{"IsoRoundTrip"};
};

// The sizes cover no data, part of a 2048-byte sector, exactly one and two sectors, and files
// ending inside a sector: 5000 bytes fill two sectors and 904 bytes of a third.
TEST_F(IsoRoundTrip, OwnImagesMountWithTheSourceTreeAndBytes)
{
    // Names every level records as they stand; the Joliet cases add names only Joliet keeps.
    const std::vector<std::pair<std::string, size_t>> common = {
        {"EMPTY.BIN", 0},
        {"FIVE.TXT", 5000},
        {"README", 17},
        {"DOCS/ONE.DAT", 2048},
        {"DOCS/DEEP/DEEPER/LARGE.BIN", 300001},
        {"DOCS/DEEP/TWO.DAT", 4096},
    };
    const std::vector<std::pair<std::string, size_t>> jolietOnly = {
        {"DOCS/a long Mixed Case name.text", 10},
        {"Ünïcødé/naïve résumé.txt", 777},
    };
    struct Case
    {
        uint32_t flags;
        const char* name;
    } cases[] = {
        {kVolumeIso9660, "level1"},
        {kVolumeIso9660 | kVolumeIsoSecondTree, "level1_joliet"},
        {kVolumeIso9660 | kVolumeIso400, "level3"},
        {kVolumeIso9660 | kVolumeIso400 | kVolumeIsoSecondTree, "level3_joliet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool joliet = (c.flags & kVolumeIsoSecondTree) != 0;
        const fs::path source = scratch / (std::string(c.name) + "_source");
        // Each file gets its own seed, 1 to 6 for the common files and 7 and 8 for the Joliet
        // ones, so contents swapped between files show up.
        uint32_t seed = 1;
        for (const auto& [path, size] : common)
            WriteBytes(source / fs::u8path(path), Pattern(size, seed++));
        if (joliet)
            for (const auto& [path, size] : jolietOnly)
                WriteBytes(source / fs::u8path(path), Pattern(size, seed++));
        // No file path creates this folder, so it checks that a directory without children
        // survives.
        fs::create_directories(source / "EMPTY");

        const fs::path image = Build(source, c.flags, c.name);
        CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(image);
        ASSERT_TRUE(volume->SV_Mount(nullptr));
        EXPECT_EQ(IsoOf(*volume).IsJoliet(), joliet);
        EXPECT_EQ(volume->CopyVolumeInfo().volumeName, u"ROUND_TRIP");

        // Read back from disk rather than from the lists, so the parent folders count too: 6 files
        // and 4 folders without Joliet. Map equality also rejects extra mounted entries.
        const Tree expected = HostTree(source);
        Tree mounted;
        MountedTree(*volume->GetRootEntry(), mounted);
        EXPECT_EQ(mounted, expected);
        for (const auto& [path, node] : expected) {
            if (node.folder)
                continue;
            // The char8_t copy makes the path decode as UTF-8. The leading slash must go, because
            // appending an absolute path would discard the source folder.
            const std::u8string host(path.begin(), path.end());
            EXPECT_EQ(ReadThroughVolume(volume, path), ReadBytes(source / fs::path(host.substr(1))))
                << path;
        }
    }
}

} // namespace
} // namespace StreamFS
