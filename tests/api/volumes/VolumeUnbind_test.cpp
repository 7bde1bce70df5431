// An unbind touches only a bound file: every other entry stays as it is, a bound file gets its own
// content back, and only an entry that the bind itself made goes with the unbind.

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

class VolumeUnbind : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    int32_t Bind(QS_Volume& volume, const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        const std::string hostText = (root / "host" / "bound.bin").string();
        QS_String hostPath = Text(hostText);
        return QS_Volume_BindFileToPath(&volume, &path, &hostPath, nullptr);
    }

    static int32_t Unbind(QS_Volume& volume, const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_UnbindFile(&volume, &path, nullptr);
    }

    const std::string bound = Pattern(3000, 9);
};

// A flushed volume mounted again, with entries of every kind added to it: unbinding any of them,
// never bound, leaves the tree as it was, before and after the flush; an open file below a folder
// stays readable.
TEST_P(VolumeUnbind, AnEntryThatIsNotBoundStaysAsItIs)
{
    WriteFile(root / "host" / "bound.bin", bound);
    const std::string name = "notbound";
    QS_Volume& made = CreateImageVolume(name, GetParam().bits, "UNBIND");
    ASSERT_EQ(AddStreamBytes(made, "/s", "flushed stream"), 0);
    ASSERT_EQ(AddStreamBytes(made, "/dir/in", "flushed below", 0x1), 0);
    ASSERT_EQ(Flush(made), 0);
    QS_Volume& volume = MountImageAgain(made, name, 0x4);
    ASSERT_EQ(AddStreamBytes(volume, "/new stream", "unflushed stream"), 0);
    ASSERT_EQ(AddHostBytes(volume, "/host file", "unflushed host file"), 0);
    ASSERT_EQ(CreateEntry(volume, "/empty", QS_EntryType_File), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/dir/later", "unflushed below"), 0);
    QS_File open{0};
    ASSERT_EQ(OpenFile(volume, "/dir/in", QS_FileMode_Read, open), 0);
    const std::map<std::string, std::string> before = ListTree(volume, "/");
    for (const char* path : {"/s", "/dir", "/new stream", "/host file", "/empty", "/dir/later", "/", "/missing"}) {
        EXPECT_EQ(Unbind(volume, path), 0) << path;
        EXPECT_EQ(ListTree(volume, "/"), before) << path;
    }
    char byte = 0;
    uint32_t count = 1;
    uint32_t got = 0;
    EXPECT_EQ(QS_File_Read(&open, &count, &byte, &got), 0);
    EXPECT_EQ(got, 1u);
    ASSERT_EQ(QS_File_Close(&open), 0);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(ListTree(volume, "/"), before);
}

// A bound file reads the host file; unbound, a file of its own reads its own content again, and
// an entry the bind made on a free path is gone.
TEST_P(VolumeUnbind, AnUnboundFileGetsItsOwnContentBack)
{
    WriteFile(root / "host" / "bound.bin", bound);
    QS_Volume& volume = CreateImageVolume("own", GetParam().bits, "UNBIND");
    ASSERT_EQ(AddStreamBytes(volume, "/flushed", "flushed own bytes"), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/stream", "stream own bytes"), 0);
    ASSERT_EQ(AddHostBytes(volume, "/host", "host own bytes"), 0);
    const std::map<std::string, std::string> before = ListTree(volume, "/");
    for (const char* path : {"/flushed", "/stream", "/host", "/made"}) {
        ASSERT_EQ(Bind(volume, path), 0) << path;
        EXPECT_EQ(ReadVolumeFile(volume, path), bound) << path;
        EXPECT_EQ(Unbind(volume, path), 0) << path;
        EXPECT_EQ(ListTree(volume, "/"), before) << path;
    }
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(ListTree(volume, "/"), before);
}

INSTANTIATE_TEST_SUITE_P(Trees, VolumeUnbind, ::testing::ValuesIn(kVolumeTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

} // namespace
