// The separator a client chooses for the paths the volume hands out (volume property 9) changes
// nothing about which entry a call reaches: replacing, re-creating or looking up an existing
// entry works as it does under "/", and no entry with another name appears.
#include "VolumeTestSupport.h"

namespace voltest {
namespace {

// Runs two replacement cases under three separators, with paths always passed in "/" form. Fill
// supplies stream bytes that depend only on their position, and Filled builds the same bytes for
// comparison. The fixture's Tree switches to "/" for the listing and then sets the test parameter
// again, so one expected map serves all three separators.
int32_t Fill(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void*)
{
    for (uint32_t i = 0; i < length; ++i)
        static_cast<char*>(buffer)[i] = static_cast<char>('a' + (position + i) % 26);
    *bytesRead = static_cast<int32_t>(length);
    return 0;
}

// Must follow the same formula as Fill: 30 bytes are "a" to "z" and then "a" to "d".
std::string Filled(uint64_t size)
{
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

class VolumeChosenSeparator : public VolumeTest, public ::testing::WithParamInterface<char>
{
protected:
    // Leaves the separator unset, so a test can make entries before it calls Choose.
    QS_Volume& NewVolume()
    {
        QS_Volume& volume = OpenVolume(OpenDevice(root / "v.iso", QS_DeviceKind_ImageFile));
        EXPECT_EQ(Create(volume, 0x22, "SEPARATOR", 0x4), 0);
        return volume;
    }
    static int32_t Choose(QS_Volume& volume, char separator)
    {
        uint32_t id = QS_VolumeProperty_PathSeparator;
        return QS_Volume_SetProperty(&volume, &id, 1, &separator, 0, 0, nullptr);
    }
    static int32_t Stream(QS_Volume& volume, const std::string& volumePath, uint64_t size, uint32_t flags)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_CreateFileFromStream(&volume, &path, &size, Fill, nullptr, &flags);
    }
    // The tree as "/" lists it, whatever the volume's separator is now.
    std::map<std::string, std::string> Tree(QS_Volume& volume)
    {
        EXPECT_EQ(Choose(volume, '/'), 0);
        std::map<std::string, std::string> tree = ListTree(volume, "/");
        EXPECT_EQ(Choose(volume, GetParam()), 0);
        return tree;
    }
};

TEST_P(VolumeChosenSeparator, ReplacingAnExistingFileReplacesThatFile)
{
    WriteFile(root / "host.txt", "HOST");
    QS_Volume& volume = NewVolume();
    ASSERT_EQ(Choose(volume, GetParam()), 0);
    // This one-byte file holds "a", so "HOST" in the listing can only come from the host file.
    ASSERT_EQ(Stream(volume, "/..x", 1, 0x2), 0);
    EXPECT_EQ(AddHost(volume, "/..x", root / "host.txt", 0x2), 0);
    EXPECT_EQ(Tree(volume), (std::map<std::string, std::string>{{"/..x", "HOST"}}));
}

TEST_P(VolumeChosenSeparator, ARecreatedStreamFileStaysWhereItWas)
{
    QS_Volume& volume = NewVolume();
    // Made before the separator is chosen. The backslash belongs to the file's name, even in the
    // run where it becomes the separator. The second stream has 30 bytes instead of 20, so the
    // listing shows which one remained.
    ASSERT_EQ(Stream(volume, "/new/\\x", 20, 0x3), 0);
    ASSERT_EQ(Choose(volume, GetParam()), 0);
    ASSERT_EQ(Stream(volume, "/new/\\x", 30, 0x3), 0);
    ASSERT_EQ(CreateEntry(volume, "/new/k", QS_EntryType_Folder, 0x2), 0);
    EXPECT_EQ(Tree(volume), (std::map<std::string, std::string>{{"/new/", ""}, {"/new/k/", ""}, {"/new/\\x", Filled(30)}}));
}

INSTANTIATE_TEST_SUITE_P(Separators, VolumeChosenSeparator, ::testing::Values('/', '\\', ':'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the separators are spelled out.
                             return info.param == '/' ? std::string("Slash")
                                                      : info.param == '\\' ? std::string("Backslash")
                                                                           : std::string("Colon");
                         });

} // namespace
} // namespace voltest
