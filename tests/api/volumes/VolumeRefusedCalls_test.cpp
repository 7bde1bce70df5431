// A refused call changes nothing: a replace the volume refuses keeps the entry it was to replace,
// and a read-only mount refuses every call that would change the tree or an entry.

#include <functional>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

// Compares a volume's tree before and after calls that must be refused. Each test takes a ListTree
// snapshot of paths and contents, makes a call, checks its status and lists the tree again, then
// remounts the image to see that it holds the same. The first test works on writable volumes,
// where the arguments are at fault, and ends with replaces that are taken; the second mounts with
// access 0x1, where the mount itself is the reason. Both run over kVolumeTrees and leave out the
// mirror calls for trees marked joliet.
class VolumeRefusedCalls : public VolumeTest
{
protected:
    QS_Volume& NewVolume(const std::string& name, uint32_t fileSystems)
    {
        return CreateImageVolume(name, fileSystems, "REFUSED", 0x4);
    }

    // An empty list goes in as count 0 with a null pointer. `flags` is taken by value, so the call
    // gets the address of a local copy and the caller's value cannot change.
    static int32_t Mirror(QS_Volume& volume, const char* mirror, const char* source,
                          const std::vector<QS_MirrorExtent>& extents, uint32_t flags)
    {
        QS_String mirrorPath = Text(mirror);
        QS_String sourcePath = Text(source);
        return QS_Volume_CreateMirrorFile(&volume, &mirrorPath, &sourcePath, static_cast<uint32_t>(extents.size()),
                                          extents.empty() ? nullptr : extents.data(), &flags);
    }

    // Fills whatever length is asked for and reports success, so the source never runs short: a
    // refusal of a stream call that uses it cannot come from missing data.
    static int32_t Zeros(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 0, length);
        *bytesRead = static_cast<int32_t>(length);
        return 0;
    }
};

// A replace refused for its size, or for extents the volume refuses, or a mirror onto its own
// source, keeps the old file whole through the flush; one the volume takes replaces it.
TEST_F(VolumeRefusedCalls, ARefusedReplaceKeepsTheOldEntry)
{
    // 10000 bytes take five blocks of 2048, numbered 0 to 4, the last holding 1808 bytes; the
    // extents below are chosen against this size.
    const std::string source = Pattern(10000, 4);
    for (const VolumeTree& tree : kVolumeTrees) {
        SCOPED_TRACE(tree.name);
        const std::string name = std::string("replace") + tree.name;
        QS_Volume& volume = NewVolume(name, tree.bits);
        ASSERT_EQ(AddStreamBytes(volume, "/src.dat", source), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/m", "old m"), 0);
        const std::map<std::string, std::string> before = ListTree(volume, "/");
        QS_String path = Text("/m");
        // 2^45 bytes are 2^34 blocks of 2048, more than a 32-bit block number can count.
        uint64_t huge = uint64_t{1} << 45;
        uint32_t replace = 0x2;
        EXPECT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &huge, Zeros, nullptr, &replace),
                  QS_StorageError_NotEnoughFreeStorage);
        EXPECT_EQ(ListTree(volume, "/"), before);
        if (!tree.joliet) {
            // In order: no extent at all; 100000 bytes from a source of 10000; block 2 listed
            // before block 1; and 4096 bytes from block 0, which cover blocks 0 and 1, followed by
            // an extent that starts in block 1 again.
            for (const auto& extents : std::vector<std::vector<QS_MirrorExtent>>{
                     {},
                     {{0, 0, 100000}},
                     {{2, 0, 100}, {1, 0, 100}},
                     {{0, 0, 4096}, {1, 0, 100}},
                 }) {
                EXPECT_EQ(Mirror(volume, "/m", "/src.dat", extents, 0x2), QS_StorageError_InvalidParameter)
                    << extents.size() << " extents";
                EXPECT_EQ(ListTree(volume, "/"), before);
            }
            // The extent lies well inside the source, so the shared path is what gets this
            // refused.
            EXPECT_EQ(Mirror(volume, "/src.dat", "/src.dat", {{0, 0, 100}}, 0x2), QS_StorageError_InvalidParameter);
            EXPECT_EQ(ListTree(volume, "/"), before);
        }
        // The listings so far came from the open volume; the flush and remount show that no
        // refused replace was left pending for the image.
        ASSERT_EQ(Flush(volume), 0);
        QS_Volume& again = MountImageAgain(volume, name, 0x4);
        EXPECT_EQ(ListTree(again, "/"), before);
        // A replace that the volume takes puts the new file in the old one's place.
        std::map<std::string, std::string> after = before;
        ASSERT_EQ(AddStreamBytes(again, "/m", "new m", 0x2), 0);
        after["/m"] = "new m";
        EXPECT_EQ(ListTree(again, "/"), after);
        // A mirror reads its ranges once a flush has written it.
        if (!tree.joliet) {
            // Starting at block 1, the mirror covers source bytes 2048 to 5047. No flush lies
            // between this replace and the one above, so the last listing expects these bytes
            // where the tree is not joliet, and "new m" where it is.
            ASSERT_EQ(Mirror(again, "/m", "/src.dat", {{1, 0, 3000}}, 0x2), 0);
            after["/m"] = source.substr(2048, 3000);
        }
        ASSERT_EQ(Flush(again), 0);
        QS_Volume& last = MountImageAgain(again, name, 0x1);
        EXPECT_EQ(ListTree(last, "/"), after);
    }
}

// On a volume mounted read only every call that would change the tree or an entry gives -97017,
// and the tree stays as it was.
TEST_F(VolumeRefusedCalls, AReadOnlyMountRefusesEveryChange)
{
    // The host file really exists, so the calls that take a host path are not refused for a
    // missing source.
    WriteFile(root / "host" / "h.bin", "host bytes");
    const std::string host = (root / "host" / "h.bin").string();
    for (const VolumeTree& tree : kVolumeTrees) {
        SCOPED_TRACE(tree.name);
        const std::string name = std::string("readonly") + tree.name;
        QS_Volume& made = NewVolume(name, tree.bits);
        ASSERT_EQ(AddStreamBytes(made, "/a", Pattern(5000, 2)), 0);
        ASSERT_EQ(CreateEntry(made, "/d", QS_EntryType_Folder), 0);
        ASSERT_EQ(Flush(made), 0);
        QS_Volume& volume = MountImageAgain(made, name, 0x1);
        const std::map<std::string, std::string> before = ListTree(volume, "/");
        // /a and /d exist and /b does not. Calls that change an entry get one of the first two,
        // and calls that add one get /b, so that the path gives no other ground for refusal.
        QS_String a = Text("/a");
        QS_String d = Text("/d");
        QS_String b = Text("/b");
        QS_String hostPath = Text(host);
        uint32_t none = 0;
        uint32_t replace = 0x2;
        uint64_t size = 100;
        uint16_t file = QS_EntryType_File;
        uint32_t bootType = 5;
        // The lambdas capture the locals above by reference and run only in the loop below, so
        // those locals must keep their values until then. The string names the call in a failure
        // message.
        const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
            {"CreateEntry", [&] { return QS_Volume_CreateEntry(&volume, &b, &file, &none); }},
            {"CreateEntryFromHD", [&] { return QS_Volume_CreateEntryFromHD(&volume, &b, &hostPath, &none); }},
            {"CreateFileFromStream",
             [&] { return QS_Volume_CreateFileFromStream(&volume, &a, &size, Zeros, nullptr, &replace); }},
            {"DefineFile", [&] { return QS_Volume_DefineFile(&volume, &b, 2048, 9000); }},
            {"CreateFileAtBlock", [&] { return QS_Volume_CreateFileAtBlock(&volume, &b, 9000, 2048, Zeros, nullptr); }},
            {"DeleteEntry", [&] { return QS_Volume_DeleteEntry(&volume, &a, &none); }},
            {"DeletePartOfEntry", [&] { return QS_Volume_DeletePartOfEntry(&volume, &a, 0, 1); }},
            {"BindFileToPath existing", [&] { return QS_Volume_BindFileToPath(&volume, &a, &hostPath, nullptr); }},
            {"BindFileToPath new", [&] { return QS_Volume_BindFileToPath(&volume, &b, &hostPath, nullptr); }},
            {"UnbindFile file", [&] { return QS_Volume_UnbindFile(&volume, &a, nullptr); }},
            {"UnbindFile folder", [&] { return QS_Volume_UnbindFile(&volume, &d, nullptr); }},
            {"SetBootable", [&] { return QS_Volume_SetBootable(&volume, &hostPath, &bootType, 2048); }},
            {"SetEntryProperty path",
             [&] {
                 uint32_t id = QS_FileProperty_Path;
                 return QS_Volume_SetEntryProperty(&volume, &a, &id, sizeof b, &b, 0, 0, nullptr);
             }},
            {"SetEntryProperty size",
             [&] {
                 uint32_t id = QS_FileProperty_Size;
                 // Shorter than the 5000 bytes of /a, so the size is not refused for reaching past
                 // the data.
                 uint64_t shorter = 10;
                 return QS_Volume_SetEntryProperty(&volume, &a, &id, sizeof shorter, &shorter, 0, 0, nullptr);
             }},
            {"SetEntryProperty hidden",
             [&] {
                 uint32_t id = QS_FileProperty_Hidden;
                 uint32_t hidden = 1;
                 return QS_Volume_SetEntryProperty(&volume, &a, &id, sizeof hidden, &hidden, 0, 0, nullptr);
             }},
        };
        for (const auto& [call, run] : calls) {
            EXPECT_EQ(run(), QS_StorageError_InvalidAccess) << call;
            // Listing after every call, not once at the end, ties a changed tree to the call that
            // changed it.
            EXPECT_EQ(ListTree(volume, "/"), before) << call;
        }
        // The same changes through a handle the read-only volume opened.
        QS_File open{0};
        ASSERT_EQ(OpenFile(volume, "/a", QS_FileMode_Read, open), 0);
        const std::vector<std::pair<uint32_t, uint64_t>> fileSets = {
            {QS_FileProperty_Size, 10}, {QS_FileProperty_Hidden, 1}, {QS_FileProperty_RealTime, 1}};
        for (const auto& [id, value] : fileSets) {
            uint32_t property = id;
            const uint32_t word = static_cast<uint32_t>(value);
            // The size is passed as eight bytes and the other properties as four. Narrowing into
            // `word` first makes the four bytes hold the value 1 whatever the byte order; both
            // `value` and `word` outlive the call.
            const void* bytes = id == QS_FileProperty_Size ? static_cast<const void*>(&value) : &word;
            const uint32_t length = id == QS_FileProperty_Size ? sizeof value : sizeof word;
            EXPECT_EQ(QS_File_SetProperty(&open, &property, length, bytes, 0, 0, nullptr), QS_StorageError_InvalidAccess)
                << "QS_File_SetProperty " << id;
            EXPECT_EQ(ListTree(volume, "/"), before) << "QS_File_SetProperty " << id;
        }
        EXPECT_EQ(QS_File_Close(&open), 0);
        if (!tree.joliet) {
            // /b is new and the 100 bytes lie inside /a, so only the read-only mount stands in the
            // way.
            EXPECT_EQ(Mirror(volume, "/b", "/a", {{0, 0, 100}}, 0), QS_StorageError_InvalidAccess);
            EXPECT_EQ(ListTree(volume, "/"), before);
        }
        // The image is as the flush left it.
        QS_Volume& again = MountImageAgain(volume, name, 0x1);
        EXPECT_EQ(ListTree(again, "/"), before);
    }
}

} // namespace
