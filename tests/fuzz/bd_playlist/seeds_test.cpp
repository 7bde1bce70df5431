// The seeds of the BD playlist fuzz target, written by the BD tree fixture writer, reach the reader
// they were made for and are taken by it; damaged inputs are refused by every reader.
#include "FuzzBdPlaylist.h"

#include "support/BdTreeWriter.h"
#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BdPlaylistFuzzSeeds, EachSeedChoosesAndFeedsItsReader)
{
    const support::FuzzSeed seeds[] = {
        {"stereo_angles.mpls.bin", "MPLS"},
        {"extent_points.clpi.bin", "CLPI"},
        {"interleaved_pair.bin", "PAIR"},
    };
    support::ExpectSeedsReachTheirRecords(QS_BD_PLAYLIST_FUZZ_CORPUS, seeds, bdfuzz::RecordName, bdfuzz::Run);
}

// The committed seeds are what the fixture writer makes today: a change of either shows here.
TEST(BdPlaylistFuzzSeeds, SeedsAreTheWritersFiles)
{
    bdtest::Playlist playlist;
    playlist.items = {{"00001", {"00003"}}};
    playlist.stereo = {{"00002", {"00004"}}};
    playlist.otherSubPathFirst = true;
    std::vector<std::uint8_t> mpls{0};
    const bdtest::Bytes written = bdtest::Mpls(playlist);
    mpls.insert(mpls.end(), written.begin(), written.end());
    EXPECT_EQ(support::ReadSeed(std::string(QS_BD_PLAYLIST_FUZZ_CORPUS) + "/stereo_angles.mpls.bin"), mpls);
}

TEST(BdPlaylistFuzzSeeds, DamagedInputsAreRefused)
{
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xA5}, std::uint8_t{0xFF}})
        for (unsigned selector = 0; selector < 3; ++selector) {
            std::vector<std::uint8_t> input(3000, fill);
            input[0] = static_cast<std::uint8_t>(selector);
            SCOPED_TRACE(bdfuzz::RecordName(input[0]));
            EXPECT_FALSE(bdfuzz::Run(input.data(), input.size()));
        }
}

} // namespace
