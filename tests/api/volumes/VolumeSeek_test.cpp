// A seek puts a reading file where it asks, whatever the file holds: the position property then
// tells that place, and a read there past the end gives nothing.

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

// Writes files of 0, 10 and 2048 bytes to one flushed image per volume tree, then checks seek,
// position and read in turn for each pairing of file and target.
class VolumeSeek : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
};

TEST_P(VolumeSeek, ThePositionIsWhereTheSeekPutIt)
{
    QS_Volume& volume = CreateImageVolume("seek", GetParam().bits, "SEEK");
    const struct
    {
        const char* path;
        size_t size;
    } files[] = {{"/empty", 0}, {"/ten", 10}, {"/block", 2048}};
    for (const auto& f : files) {
        if (f.size == 0) {
            ASSERT_EQ(CreateEntry(volume, f.path, QS_EntryType_File), 0);
        } else {
            ASSERT_EQ(AddStreamBytes(volume, f.path, Pattern(f.size, 3)), 0);
        }
    }
    ASSERT_EQ(Flush(volume), 0);
    for (const auto& f : files)
        for (uint64_t place : {uint64_t(0), uint64_t(2), uint64_t(12), uint64_t(5000)}) {
            SCOPED_TRACE(std::string(f.path) + " at " + std::to_string(place));
            // A fresh handle for each place, so no position carries over from the previous read.
            QS_File file{0};
            ASSERT_EQ(OpenFile(volume, f.path, QS_FileMode_Read, file), 0);
            uint64_t position = place;
            EXPECT_EQ(QS_File_Seek(&file, &position), 0);
            uint32_t id = QS_FileProperty_Position;
            // Starts at a value no case expects: from 0, a call that succeeded without storing a
            // position would pass at place 0. The 99 in got serves the same end.
            uint64_t told = ~uint64_t(0);
            uint32_t length = 0;
            EXPECT_EQ(QS_File_GetProperty(&file, &id, sizeof told, &told, &length, 0, 0, nullptr, nullptr), 0);
            EXPECT_EQ(told, place);
            char chunk[16];
            uint32_t count = sizeof chunk;
            uint32_t got = 99;
            EXPECT_EQ(QS_File_Read(&file, &count, chunk, &got), 0);
            // The comparison comes first because the unsigned subtraction would wrap past the end.
            // "/ten" gives 8 bytes at 2 and 0 at 12; "/block" at 2 gives a full 16.
            EXPECT_EQ(got, place < f.size ? std::min<uint64_t>(sizeof chunk, f.size - place) : 0u);
            EXPECT_EQ(QS_File_Close(&file), 0);
        }
}

// GoogleTest needs unique names of letters, digits or underscores here, which binds new
// kVolumeTrees entries.
INSTANTIATE_TEST_SUITE_P(Trees, VolumeSeek, ::testing::ValuesIn(kVolumeTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

} // namespace
