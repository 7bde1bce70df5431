// A file opened for reading before other files are deleted gives its own bytes: a delete in front
// of files not yet written lets them slide into the freed sectors, and a handle that kept the
// sectors its file had at the open read whatever lies there now.

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

class ReadsAfterEditsTest : public VolumeTest
{
protected:
    // The rest of the file from the handle's position.
    static std::string ReadRest(QS_File& file, int32_t& status)
    {
        std::string bytes;
        for (;;) {
            char chunk[3000];
            uint32_t count = sizeof chunk;
            uint32_t got = 0;
            status = QS_File_Read(&file, &count, chunk, &got);
            if (status != 0 || got == 0)
                return bytes;
            bytes.append(chunk, got);
        }
    }
    static void Rewind(QS_File& file)
    {
        uint64_t position = 0;
        EXPECT_EQ(QS_File_Seek(&file, &position), 0);
    }

};

struct Tree
{
    const char* name;
    uint32_t fileSystems;
};

const Tree kTrees[] = {{"joliet", 0x22}, {"udf201", 0x8000}, {"bridge", 0x422}};

// Files in front of the open ones are deleted, before any flush and after one; the handles read
// their own files then, after a flush, and new handles too.
TEST_F(ReadsAfterEditsTest, HandlesOpenedBeforeADeleteReadTheirOwnFiles)
{
    int number = 0;
    for (const Tree& tree : kTrees)
        for (const uint32_t access : {QS_VolumeAccess_Mode2, QS_VolumeAccess_Mode4, QS_VolumeAccess_Mode8})
            for (const bool flushFirst : {false, true}) {
                SCOPED_TRACE(std::string(tree.name) + " access " + std::to_string(access) +
                             (flushFirst ? " flushed first" : ""));
                QS_StorageDevice& device =
                    OpenDevice(root / ("v" + std::to_string(number++) + ".iso"), QS_DeviceKind_ImageFile);
                QS_Volume& volume = OpenVolume(device);
                ASSERT_EQ(Create(volume, tree.fileSystems, "READS", access), 0);
                if (flushFirst) {
                    ASSERT_EQ(Flush(volume), 0);
                }
                const std::map<std::string, std::string> files{
                    {"/b", Pattern(1, 2)}, {"/h", Pattern(5000, 3)}, {"/s", Pattern(2500, 4)}};
                ASSERT_EQ(AddStreamBytes(volume, "/k", Pattern(4096, 1)), 0);
                ASSERT_EQ(AddHostBytes(volume, "/g", Pattern(3000, 5)), 0);
                ASSERT_EQ(AddStreamBytes(volume, "/b", files.at("/b")), 0);
                ASSERT_EQ(AddHostBytes(volume, "/h", files.at("/h")), 0);
                ASSERT_EQ(AddStreamBytes(volume, "/s", files.at("/s")), 0);
                std::map<std::string, QS_File> handles;
                for (const auto& [path, bytes] : files) {
                    ASSERT_EQ(OpenFile(volume, path, QS_FileMode_Read, handles[path]), 0) << path;
                }
                ASSERT_EQ(DeletePath(volume, "/k"), 0);
                ASSERT_EQ(DeletePath(volume, "/g"), 0);
                for (const auto& [path, bytes] : files) {
                    int32_t status = 0;
                    const std::string got = ReadRest(handles[path], status);
                    EXPECT_TRUE(got == bytes || (status != 0 && got.empty()))
                        << path << " before the flush: status " << status << ", " << got.size() << " bytes";
                }
                ASSERT_EQ(Flush(volume), 0);
                for (auto& [path, file] : handles) {
                    Rewind(file);
                    int32_t status = 0;
                    EXPECT_TRUE(ReadRest(file, status) == files.at(path)) << path << " after the flush";
                    EXPECT_EQ(status, 0) << path;
                    EXPECT_EQ(QS_File_Close(&file), 0);
                    EXPECT_TRUE(ReadVolumeFile(volume, path) == files.at(path)) << path << " opened anew";
                }
                EXPECT_EQ(QS_Volume_Close(&volume), 0);
            }
}

} // namespace
