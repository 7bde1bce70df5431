// Files placed where the caller says (DefineFile, CreateFileAtBlock): a place over the volume's
// own structures is refused when the file is placed, before any flush or after several, and a
// refused placement leaves nothing behind; whatever is accepted flushes. On every tree.

#include <functional>

#include "VolumeTestSupport.h"
#include "support/BdTreeWriter.h"

namespace {

using namespace voltest;

class VolumePlacement : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    QS_Volume& NewVolume(const std::string& name, uint32_t access = 0x4)
    {
        return CreateImageVolume(name, GetParam().bits, "PLACE", access);
    }

    static int32_t Zeros(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 0x5A, length);
        *bytesRead = static_cast<int32_t>(length);
        return 0;
    }

    static int32_t AtBlock(QS_Volume& volume, const std::string& volumePath, uint32_t block,
                           uint64_t size = 2048)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_CreateFileAtBlock(&volume, &path, block, size, Zeros, nullptr);
    }

    static int32_t Define(QS_Volume& volume, const std::string& volumePath, uint32_t block,
                          uint64_t size = 2048)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_DefineFile(&volume, &path, size, block);
    }

    // The field's UDF readers take the image the flush wrote, and libudfread reads each file's
    // bytes as given.
    void ExpectUdfReadersTakeIt(const fs::path& image, const std::map<std::string, std::string>& files)
    {
        if (GetParam().bits == 0x22)
            return;
        int status = 0;
        const std::string info = RunTool("udfinfo '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << info;
        for (const auto& [path, bytes] : files) {
            const bdtest::Bytes got = bdtest::UdfFileContent(image, path);
            EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes) << "libudfread, " << path;
        }
    }
};

// The blocks the volume writes its descriptors, anchors and first directories at: a file placed
// there by either call is refused with -97064 and leaves the tree as it was, on a new volume and
// after one and two flushes; the volume flushes afterwards and holds what it held.
TEST_P(VolumePlacement, OwnStructuresAreRefusedWhenPlaced)
{
    const std::string keep = "kept bytes";
    for (int flushes = 0; flushes <= 2; ++flushes) {
        SCOPED_TRACE(::testing::Message() << flushes << " flushes");
        const std::string name = "own" + std::to_string(flushes);
        QS_Volume& volume = NewVolume(name);
        ASSERT_EQ(AddStreamBytes(volume, "/keep", keep), 0);
        for (int i = 0; i < flushes; ++i)
            ASSERT_EQ(Flush(volume), 0);
        const std::map<std::string, std::string> before = ListTree(volume, "/");
        for (uint32_t block = 16; block <= 20; ++block) {
            for (const auto& [call, place] : std::vector<std::pair<const char*, std::function<int32_t()>>>{
                     {"CreateFileAtBlock", [&] { return AtBlock(volume, "/p/q/c", block); }},
                     {"DefineFile", [&] { return Define(volume, "/p/q/d", block); }},
                 }) {
                EXPECT_EQ(place(), QS_StorageError_NotEnoughFreeStorage) << call << " at " << block;
                EXPECT_EQ(ListTree(volume, "/"), before) << call << " at " << block;
                if (HasFailure())
                    return;
            }
        }
        ASSERT_EQ(Flush(volume), 0);
        EXPECT_EQ(ListTree(volume, "/"), before);
        QS_Volume& again = MountImageAgain(volume, name, 0x1);
        EXPECT_EQ(ListTree(again, "/"), before);
    }
}

// Past the descriptors, where the last plan put its tables and directories, where the UDF
// anchor lies and where UDF 2.50 puts the metadata partition's first chunk: a placement is
// refused or it flushes, and the image then lists the file at its size. Each block on a volume of
// its own, new or flushed twice before.
TEST_P(VolumePlacement, WhateverIsAcceptedFlushes)
{
    for (const int flushes : {0, 2})
        for (const uint32_t block :
             {21u, 22u, 24u, 32u, 33u, 40u, 255u, 256u, 257u, 288u, 289u, 290u, 300u, 319u, 320u, 321u, 352u}) {
            for (const bool define : {false, true}) {
                SCOPED_TRACE(::testing::Message() << (define ? "DefineFile" : "CreateFileAtBlock") << " at "
                                                  << block << " after " << flushes << " flushes");
                const std::string name =
                    "acc" + std::to_string(flushes) + "_" + std::to_string(block) + (define ? "d" : "c");
                QS_Volume& volume = NewVolume(name);
                ASSERT_EQ(AddStreamBytes(volume, "/keep", "kept bytes"), 0);
                ASSERT_EQ(CreateEntry(volume, "/f/g", QS_EntryType_Folder, 0x1), 0);
                for (int i = 0; i < flushes; ++i)
                    ASSERT_EQ(Flush(volume), 0);
                std::map<std::string, std::string> before = ListTree(volume, "/");
                const int32_t placed = define ? Define(volume, "/x", block) : AtBlock(volume, "/x", block);
                if (placed != 0) {
                    EXPECT_EQ(placed, QS_StorageError_NotEnoughFreeStorage);
                    EXPECT_EQ(ListTree(volume, "/"), before);
                }
                ASSERT_EQ(Flush(volume), 0);
                QS_Volume& again = MountImageAgain(volume, name, 0x1);
                uint16_t type = 0;
                uint64_t size = 0;
                QS_String path = Text("/x");
                EXPECT_EQ(QS_Volume_GetEntryInfo(&again, &path, &type, &size),
                          placed == 0 ? 0 : QS_StorageError_FileNotFound);
                std::map<std::string, std::string> files = {{"/keep", "kept bytes"}};
                if (placed == 0) {
                    EXPECT_EQ(size, 2048u);
                    if (!define) {
                        EXPECT_EQ(ReadVolumeFile(again, "/x"), std::string(2048, 0x5A));
                        files["/x"] = std::string(2048, 0x5A);
                    }
                }
                EXPECT_EQ(ReadVolumeFile(again, "/keep"), "kept bytes");
                EXPECT_EQ(ListFolder(again, "/f"), std::vector<std::string>{"/f/g"});
                ExpectUdfReadersTakeIt(root / (name + ".iso"), files);
                if (HasFailure())
                    return;
            }
        }
}

// A mounted image: a definition at block 0 (the system area) is refused as the descriptors are,
// and the image the next flush writes mounts again.
TEST_P(VolumePlacement, AMountedImageKeepsItsSystemArea)
{
    QS_Volume& made = NewVolume("sys");
    ASSERT_EQ(AddStreamBytes(made, "/keep", "kept bytes"), 0);
    ASSERT_EQ(Flush(made), 0);
    QS_Volume& volume = MountImageAgain(made, "sys", 0x4);
    const std::map<std::string, std::string> before = ListTree(volume, "/");
    EXPECT_EQ(Define(volume, "/x", 0, 100), QS_StorageError_NotEnoughFreeStorage);
    EXPECT_EQ(ListTree(volume, "/"), before);
    ASSERT_EQ(Flush(volume), 0);
    QS_Volume& again = MountImageAgain(volume, "sys", 0x1);
    EXPECT_EQ(ListTree(again, "/"), before);
}

// A placement refused over another file's data, at a size no volume holds, or at a path with a
// dot component leaves no entry and no folder it made on the way; the flush writes none.
TEST_P(VolumePlacement, ARefusedPlacementLeavesNothing)
{
    QS_Volume& volume = NewVolume("refused");
    ASSERT_EQ(AddStreamBytes(volume, "/held", std::string(5000, 'h')), 0);
    ASSERT_EQ(Flush(volume), 0);
    const std::map<std::string, std::string> before = ListTree(volume, "/");
    uint32_t held = 0;
    uint32_t id = QS_FileProperty_FirstBlock;
    uint32_t length = 0;
    QS_String heldPath = Text("/held");
    ASSERT_EQ(QS_Volume_GetEntryProperty(&volume, &heldPath, &id, sizeof held, &held, &length, 0, 0, nullptr,
                                         nullptr),
              0);
    ASSERT_GT(held, 32u);
    const struct
    {
        const char* path;
        uint32_t block;
        uint64_t size;
        int32_t status;
    } cases[] = {
        {"/c", held + 1, 2048, QS_StorageError_NotEnoughFreeStorage},
        {"/p/q/c", held - 1, 4096, QS_StorageError_NotEnoughFreeStorage},
        {"/p/q/c", 20000, uint64_t{1} << 45, QS_StorageError_NotEnoughFreeStorage},
        {"/p/c", 0, uint64_t{1} << 45, QS_StorageError_NotEnoughFreeStorage},
        {"./z", 20000, 2048, QS_StorageError_InvalidParameter},
        {"/p/../z", 20000, 2048, QS_StorageError_InvalidParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.path << " at " << c.block << ", " << c.size << " bytes");
        EXPECT_EQ(AtBlock(volume, c.path, c.block, c.size), c.status);
        EXPECT_EQ(ListTree(volume, "/"), before);
    }
    ASSERT_EQ(Flush(volume), 0);
    QS_Volume& again = MountImageAgain(volume, "refused", 0x1);
    EXPECT_EQ(ListTree(again, "/"), before);
    // The field's tools find the one file and no folder in the image.
    const std::string image = (root / "refused.iso").string();
    int tool = 0;
    if (GetParam().joliet) {
        const std::string find = RunTool("xorriso -indev " + image + " -joliet on -find /", &tool);
        EXPECT_EQ(tool, 0) << find;
        EXPECT_NE(find.find("'/held'"), std::string::npos) << find;
        EXPECT_EQ(find.find("'/c'"), std::string::npos) << find;
        EXPECT_EQ(find.find("'/p"), std::string::npos) << find;
    }
    if (GetParam().bits != 0x22) {
        const std::string info = RunTool("udfinfo " + image, &tool);
        EXPECT_EQ(tool, 0) << info;
        EXPECT_NE(info.find("numfiles=1\n"), std::string::npos) << info;
        EXPECT_NE(info.find("numdirs=1\n"), std::string::npos) << info;
    }
}

// At the end of a small medium: a placement past its end, or where UDF keeps its last 304
// sectors (the reserve descriptors and the end area behind the data), is refused; one that is
// accepted flushes and the image lists it.
TEST_P(VolumePlacement, AtTheMediumsEnd)
{
    constexpr uint32_t kMedium = 20000;
    for (const uint32_t block : {kMedium - 305, kMedium - 304, kMedium - 288, kMedium - 1, kMedium, kMedium + 10}) {
        for (const bool define : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (define ? "DefineFile" : "CreateFileAtBlock") << " at " << block);
            const std::string name = "end" + std::to_string(block) + (define ? "d" : "c");
            QS_Volume& volume =
                OpenVolume(OpenDevice(root / (name + ".iso"), QS_DeviceKind_ImageFile, 0, true, kMedium));
            ASSERT_EQ(Create(volume, GetParam().bits, "END", 0x4), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/keep", "kept bytes"), 0);
            const std::map<std::string, std::string> before = ListTree(volume, "/");
            const int32_t placed = define ? Define(volume, "/x", block) : AtBlock(volume, "/x", block);
            const bool past = block + 1 > kMedium;
            const bool endArea = GetParam().bits != 0x22 && block + 1 > kMedium - 304;
            EXPECT_EQ(placed, past || endArea ? QS_StorageError_NotEnoughFreeStorage : 0);
            if (placed != 0) {
                EXPECT_EQ(ListTree(volume, "/"), before);
            }
            ASSERT_EQ(Flush(volume), 0);
            QS_Volume& again = MountImageAgain(volume, name, 0x1);
            EXPECT_EQ(ListFolder(again, "/").size(), placed == 0 ? 2u : 1u);
            EXPECT_EQ(ReadVolumeFile(again, "/keep"), "kept bytes");
            ExpectUdfReadersTakeIt(root / (name + ".iso"), {{"/keep", "kept bytes"}});
        }
    }
}

// Near the end of media of sizes that leave the end area no 32-sector boundary right behind the
// reserve descriptors: every placement is refused, or it flushes and the image lists it.
TEST_P(VolumePlacement, NearTheEndOfAnyMedium)
{
    for (const uint32_t medium : {20017u, 20031u}) {
        for (uint32_t block = medium - 340; block < medium - 290; block += 3) {
            SCOPED_TRACE(::testing::Message() << "block " << block << " of " << medium);
            const std::string name = "near" + std::to_string(medium) + "_" + std::to_string(block);
            QS_Volume& volume =
                OpenVolume(OpenDevice(root / (name + ".iso"), QS_DeviceKind_ImageFile, 0, true, medium));
            ASSERT_EQ(Create(volume, GetParam().bits, "END", 0x4), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/keep", "kept bytes"), 0);
            const int32_t placed = AtBlock(volume, "/x", block);
            if (placed != 0) {
                EXPECT_EQ(placed, QS_StorageError_NotEnoughFreeStorage);
            }
            ASSERT_EQ(Flush(volume), 0);
            QS_Volume& again = MountImageAgain(volume, name, 0x1);
            EXPECT_EQ(ListFolder(again, "/").size(), placed == 0 ? 2u : 1u);
            std::map<std::string, std::string> files = {{"/keep", "kept bytes"}};
            if (placed == 0) {
                EXPECT_EQ(ReadVolumeFile(again, "/x"), std::string(2048, 0x5A));
                files["/x"] = std::string(2048, 0x5A);
            }
            ExpectUdfReadersTakeIt(root / (name + ".iso"), files);
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, VolumePlacement, ::testing::ValuesIn(kVolumeTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

// genisoimage's images (ISO 9660 with UDF 1.02) begin the UDF partition right behind the anchor
// and lay the files close behind it, below where our own plan puts its file set.
class PeerImagePlacement : public VolumeTest
{
protected:
    static int32_t Fives(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 5, length);
        *bytesRead = static_cast<int32_t>(length);
        return 0;
    }
};

// Mounted, a file laid again where a deleted one lay is accepted by both calls that place files,
// the partition's first blocks (the image's file set) stay refused, and the flush writes an image
// that our mount, xorriso, udfinfo and libudfread read whole.
TEST_F(PeerImagePlacement, AFileLaidAgainWhereADeletedOneLay)
{
    const std::map<std::string, std::string> peer = {
        {"/a.bin", Pattern(6000, 71)}, {"/other.bin", Pattern(2048, 72)}, {"/sub/c.txt", Pattern(100, 73)}};
    for (const auto& [path, bytes] : peer)
        WriteFile(root / "peer" / path.substr(1), bytes);
    for (const uint32_t access : {0x4u, 0x2u}) {
        SCOPED_TRACE("access " + std::to_string(access));
        const fs::path image = root / ("peer" + std::to_string(access) + ".iso");
        int status = 0;
        const std::string made = RunTool("genisoimage -quiet -J -R -udf -o '" + image.string() + "' '" +
                                             (root / "peer").string() + "'",
                                         &status);
        ASSERT_EQ(status, 0) << made;
        QS_Volume& volume = OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile));
        ASSERT_EQ(Mount(volume, access), 0);
        uint32_t id = QS_FileProperty_FirstBlock;
        uint32_t length = 0;
        uint32_t otherBlock = 0;
        uint32_t innerBlock = 0;
        QS_String other = Text("/other.bin");
        QS_String inner = Text("/sub/c.txt");
        ASSERT_EQ(QS_Volume_GetEntryProperty(&volume, &other, &id, 4, &otherBlock, &length, 0, 0, nullptr, nullptr), 0);
        ASSERT_EQ(QS_Volume_GetEntryProperty(&volume, &inner, &id, 4, &innerBlock, &length, 0, 0, nullptr, nullptr), 0);
        // The files lie behind the partition's file set, below block 290.
        ASSERT_GT(otherBlock, 258u);
        ASSERT_LT(otherBlock, 290u);
        ASSERT_GT(innerBlock, 258u);
        ASSERT_LT(innerBlock, 290u);
        for (const uint32_t block : {0u, 16u, 256u, 257u, 258u}) {
            QS_String x = Text("/x");
            EXPECT_EQ(QS_Volume_DefineFile(&volume, &x, 100, block), QS_StorageError_NotEnoughFreeStorage) << block;
        }
        ASSERT_EQ(DeletePath(volume, "/other.bin"), 0);
        ASSERT_EQ(DeletePath(volume, "/sub/c.txt"), 0);
        QS_String again = Text("/again");
        EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &again, otherBlock, 100, Fives, nullptr), 0);
        QS_String redefined = Text("/sub/redefined");
        EXPECT_EQ(QS_Volume_DefineFile(&volume, &redefined, 100, innerBlock), 0);
        std::map<std::string, std::string> files = {
            {"/a.bin", peer.at("/a.bin")}, {"/again", std::string(100, 5)}, {"/sub/redefined", peer.at("/sub/c.txt")}};
        // Every other block there is refused, or it takes a new file that the flush writes.
        for (uint32_t block = 259; block < 290; ++block) {
            const std::string path = "/low" + std::to_string(block);
            QS_String low = Text(path);
            const int32_t placed = QS_Volume_CreateFileAtBlock(&volume, &low, block, 2048, Fives, nullptr);
            if (placed == 0)
                files[path] = std::string(2048, 5);
            else
                EXPECT_EQ(placed, QS_StorageError_NotEnoughFreeStorage) << block;
        }
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        QS_Volume& mounted = OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile));
        ASSERT_EQ(Mount(mounted, 0x1), 0);
        std::map<std::string, std::string> listed = ListTree(mounted, "/");
        std::erase_if(listed, [](const auto& entry) { return entry.first.back() == '/'; });
        EXPECT_TRUE(listed == files) << "our mount";
        const fs::path out = root / ("extract" + std::to_string(access));
        const std::string log = RunTool(
            "xorriso -osirrox on -joliet on -indev '" + image.string() + "' -extract / '" + out.string() + "'", &status);
        ASSERT_EQ(status, 0) << log;
        std::map<std::string, std::string> extracted;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                extracted["/" + entry.path().lexically_relative(out).string()] = ReadFile(entry.path());
        EXPECT_TRUE(extracted == files) << "xorriso";
        const std::string info = RunTool("udfinfo '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << info;
        for (const auto& [path, bytes] : files) {
            const bdtest::Bytes got = bdtest::UdfFileContent(image, path);
            EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes) << "libudfread, " << path;
        }
    }
}

// UDF 2.50 and 2.60 keep their file set, file entries and directories in a metadata partition
// whose chunks the plan lays where there is room.
constexpr VolumeTree kMetadataPartitionTrees[] = {
    {"Udf250", 0x2000, false},
    {"Udf260", 0x4000, false},
};
INSTANTIATE_TEST_SUITE_P(MetadataPartition, VolumePlacement, ::testing::ValuesIn(kMetadataPartitionTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

} // namespace
