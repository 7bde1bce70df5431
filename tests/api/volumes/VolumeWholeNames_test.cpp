// What a client gives through the C interface comes back whole: a label cut only before a
// character that does not fit (judged by libblkid for Joliet and udfinfo for UDF), folders "x" and
// "x." of an ISO 9660 image without Joliet mounted back with their files, and a file time past
// 2155 recorded as the record's last moment (judged by isoinfo).

#include <sys/stat.h>

#include <fcntl.h>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

const std::string kEmoji = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16

std::string Repeat(const std::string& unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

class VolumeWholeNames : public VolumeTest
{
protected:
    // A new image of the host tree with the label, flushed and closed.
    void MakeImage(const fs::path& image, uint32_t fileSystems, const std::string& label, const fs::path& tree,
                   const std::string& application = "")
    {
        QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        ASSERT_EQ(Create(volume, fileSystems, label), 0);
        if (!application.empty()) {
            uint32_t id = QS_VolumeProperty_SecondIdentifier;
            QS_String text = Text(application);
            ASSERT_EQ(QS_Volume_SetProperty(&volume, &id, sizeof text, &text, 0, 0, nullptr), 0);
        }
        ASSERT_EQ(AddHost(volume, "/", tree), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
    }
};

TEST_F(VolumeWholeNames, LabelsAreCutBeforeACharacterThatDoesNotFit)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "f.txt", "file\n");

    // A Joliet volume id holds 16 units: "a" and seven emoji, then a blank where the eighth's
    // first half would have gone. The application id holds 64.
    const fs::path joliet = root / "joliet.iso";
    MakeImage(joliet, QS_FileSystem_IsoJoliet, "a" + Repeat(kEmoji, 8), tree, "x" + Repeat(kEmoji, 32));
    for (const auto& [key, expected] : {std::pair<std::string, std::string>{"LABEL", "a" + Repeat(kEmoji, 7)},
                                        {"APPLICATION_ID", "x" + Repeat(kEmoji, 31)}}) {
        int status = 0;
        const std::string out = RunTool("LC_ALL=C.UTF-8 blkid -p -o value -s " + key + " " + joliet.string(), &status);
        EXPECT_EQ(status, 0) << out;
        // libblkid adds what the primary descriptor holds past the Joliet text's length.
        EXPECT_EQ(out.rfind(expected + " ", 0), 0u) << key << "=" << out;
    }

    // A UDF volume id holds 15 units of 16 bits: seven emoji of nine or ten (nine is what a
    // client gets as the default label from a folder of that name); the logical volume id 63.
    for (const size_t count : {9, 10}) {
        SCOPED_TRACE(count);
        const fs::path udf = root / ("udf" + std::to_string(count) + ".iso");
        MakeImage(udf, QS_FileSystem_Udf201, Repeat(kEmoji, count), tree);
        int status = 0;
        const std::string info = RunTool("LC_ALL=C.UTF-8 udfinfo " + udf.string(), &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("\nvid=" + Repeat(kEmoji, 7) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("\nlvid=" + Repeat(kEmoji, count) + "\n"), std::string::npos) << info;
        EXPECT_EQ(info.find("\xEF\xBF\xBD"), std::string::npos) << info;
    }
}

TEST_F(VolumeWholeNames, FoldersWithAndWithoutATrailingDotMountFromAnIsoOnlyImage)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "x" / "in.txt", Pattern(3000, 1));
    WriteFile(tree / "x." / "in.txt", Pattern(5000, 2));
    WriteFile(tree / "x." / "y." / "deep.txt", Pattern(700, 3));
    const fs::path image = root / "level3.iso";
    MakeImage(image, QS_FileSystem_Iso9660 | QS_FileSystem_IsoLevel3, "DOTS", tree);

    int status = 0;
    const std::string find = RunTool("xorriso -indev " + image.string() + " -find / 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << find;
    for (const char* path : {"'/x/in.txt'", "'/x./in.txt'", "'/x./y./deep.txt'"})
        EXPECT_NE(find.find(path), std::string::npos) << path << "\n" << find;

    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& mounted = OpenVolume(again);
    ASSERT_EQ(Mount(mounted, 0x1), 0);
    const std::map<std::string, std::string> expected = {
        {"/x/", ""},
        {"/x/in.txt", Pattern(3000, 1)},
        {"/x./", ""},
        {"/x./in.txt", Pattern(5000, 2)},
        {"/x./y./", ""},
        {"/x./y./deep.txt", Pattern(700, 3)},
    };
    EXPECT_EQ(ListTree(mounted, "/"), expected);
}

TEST_F(VolumeWholeNames, AFileTimePast2155IsTheRecordsLastMoment)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "late.txt", "late\n");
    // 2446-05-10 12:00:00 UTC, a time ext4 keeps.
    const struct timespec times[2] = {{15032347200, 0}, {15032347200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree / "late.txt").c_str(), times, 0), 0);
    const fs::path image = root / "late.iso";
    MakeImage(image, QS_FileSystem_IsoJoliet, "LATE", tree);
    for (const std::string& options : {std::string(), std::string("-J ")}) {
        int status = 0;
        const std::string listing = RunTool("TZ=UTC isoinfo -l " + options + "-i " + image.string(), &status);
        EXPECT_EQ(status, 0) << listing;
        const size_t name = listing.find(options.empty() ? "LATE.TXT;1" : "late.txt");
        ASSERT_NE(name, std::string::npos) << listing;
        const size_t line = listing.rfind('\n', name);
        EXPECT_NE(listing.substr(line, name - line).find("Dec 31 2155"), std::string::npos) << listing;
    }
}

} // namespace
