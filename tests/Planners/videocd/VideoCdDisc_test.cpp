// Video CDs and Super Video CDs end to end: the planner builds the disc from the reference tree
// through the C interface onto a blank CD-R in a simulated recorder, and the recorder's dump of
// the session is judged against the reference disc.

#include "VideoCdDiscSupport.h"

namespace {

using namespace videocdtest;

class VideoCdDisc : public VideoCdDiscTest
{
};

TEST_P(VideoCdDisc, FromTheReferenceTreeOntoACdR)
{
    const DiscKind& kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(PrepareReference(kind));

    drive_ = AddDrive(sim::RecorderConfig({kCdRProfile, 0x08}, kCdRProfile),
                      sim::BlankDisc(kCdRProfile, kCdRSectors, 0));
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&record, &found, nullptr, nullptr, &volume), 0);
    CreateFormat(kind.svcd);
    ASSERT_NO_FATAL_FAILURE(WriteTree());
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    ASSERT_TRUE(drive_->DumpCdSession((folder / "ours").string()));
    JudgeOurs(kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoCdDisc, kDiscKinds, KindName);

} // namespace
