// The planner base and the data planners over described media: the file-system flag word, the
// file-system area, the volume parameters, the creation-mode tests, the default file systems, the
// factory, the base properties and the refusals of bad input.

#include "PlannerTestSupport.h"
#include "Planners/AudioCDPlanner.h"
#include "Planners/DataPlanner.h"
#include "Planners/PlannerFactory.h"
#include "Planners/VideoCdPlanner.h"
#include "Planners/bd/BDMVPlanner.h"
#include "Planners/dvdvideo/DVDPlanner.h"
#include "core/StatusTranslation.h"

#include <gtest/gtest.h>

namespace {

using namespace PlannerTesting;
using namespace PlannerBits;

// The planner's own file-system bits and the volume's flag word are two different numberings. Each
// row pairs the bits given to the planner with the word GetVolumeFlags must derive from them, plus
// whatever the format type contributes.
TEST(PlannerVolumeFlags, MapsEveryFileSystemBitAndAddsTheFormatTypesOwn)
{
    FakeTarget target;
    struct Case
    {
        uint32_t bits;
        uint32_t type;
        uint32_t flags;
    };
    // Flags combine by OR: 0x402 is 0x2 and 0x400, giving 0x1 | 0x4 = 0x5. Types 2, 3 and 4 bring
    // in 0x4000, 0x2000 and 0x10000, so bits 0x2 with type 4 give 0x10001. Bits 0x200000 with type
    // 2 stay at 0x4000 because both sources set the same flag. Bits 0x1 and 0x100000 yield
    // nothing, and type 5 adds nothing.
    const Case cases[] = {
        {0x2, 1, 0x1},          {0x4, 1, 0x200},        {0x6, 1, 0x201},         {0x8, 1, 0x400},
        {0x10, 1, 0x100},       {0x20, 1, 0x2},         {0x400, 1, 0x4},         {0x800, 1, 0x8},
        {0x1000, 1, 0x10},      {0x8000, 1, 0x20},      {0x2000, 1, 0x800},      {0x4000, 1, 0x1000},
        {0x4000000, 1, 0x80},   {0x8000000, 1, 0x40000}, {0x200000, 1, 0x4000},  {0x402, 1, 0x5},
        {0x1, 1, 0},            {0x0, 1, 0},            {0x100000, 1, 0},        {0x0, 2, 0x4000},
        {0x200000, 2, 0x4000},  {0x2, 3, 0x2001},       {0x2, 4, 0x10001},       {0x402, 5, 0x5},
    };
    for (const Case& c : cases) {
        TypedPlanner planner(&target, c.bits, c.type);
        EXPECT_EQ(planner.GetVolumeFlags(), c.flags) << std::hex << "bits 0x" << c.bits << " type " << c.type;
    }
}

// The size comes from one match, not from a sum over the bits. 0x8000402 gives the 15872 of
// 0x8000000 and ignores the 1504 that 0x400 alone would give.
TEST(PlannerAreaSize, FollowsTheFirstMatchingFileSystem)
{
    FakeTarget target;
    struct Case
    {
        uint32_t bits;
        uint32_t sectors;
    };
    // The mixed rows fix the order of the tests: 0x8000000 and 0x4000000 go before 0x400, 0x800
    // before 0x20 (0x822 gives 1504), and 0x20 before 0x2 (0x22 gives 1024). Bits without an area
    // of their own, such as 0x200000, give 0 just as an empty word does.
    const Case cases[] = {
        {0x8000000, 15872}, {0x8000402, 15872}, {0x4000000, 704}, {0x4000402, 704}, {0x400, 1504},
        {0x4000, 1504},     {0x822, 1504},      {0x22, 1024},     {0x20, 1024},     {0x2, 512},
        {0x4, 512},         {0x18, 512},        {0x200000, 0},    {0, 0},
    };
    for (const Case& c : cases) {
        DataPlanner planner(&target, c.bits);
        EXPECT_EQ(planner.GetFileSystemAreaSize(), c.sectors) << std::hex << c.bits;
    }
}

// The medium states the parameters depend on.
enum class Medium { BlankWriteOnce, BlankBdR, OverwriteDisc, ReadOnlyDisc, WriteType10 };

// Puts the target into one of the states above. The common fields are set first to a blank,
// writable medium with one empty track of 100000 sectors, and each case then changes what differs,
// so a new state needs to name its media type and its exceptions.
void Describe(FakeTarget& target, Medium medium)
{
    target.tracks = {Track(1, 1, 0, 100000, 0, 2, 0x2A, 0)};
    target.writable = true;
    target.overwrite = false;
    target.blank = true;
    switch (medium) {
    case Medium::BlankWriteOnce: target.mediaType = StreamFS::kMediaDvdMinusR; break;
    case Medium::BlankBdR: target.mediaType = StreamFS::kMediaBdR; break;
    case Medium::OverwriteDisc:
        target.mediaType = StreamFS::kMediaDvdPlusRw;
        target.overwrite = true;
        break;
    case Medium::ReadOnlyDisc:
        target.mediaType = StreamFS::kMediaDvdRom;
        target.writable = false;
        target.blank = false;
        break;
    case Medium::WriteType10:
        target.mediaType = StreamFS::kMediaBdR;
        target.blank = false;
        // The write type is carried by the track record, so this must follow the assignment of the
        // track list above, which would otherwise put the kind back to 2.
        target.tracks.front().kind = 10;
        break;
    }
}

// Runs GetVolumeParms over combinations of medium, file systems and creation mode. Each row gets a
// new target, planner and parameter block, so no row can inherit a value from the one before it.
TEST(PlannerVolumeParms, OverBitsMediaCreationModesAndTargetStates)
{
    struct Case
    {
        Medium medium;
        uint32_t bits;
        // A bit mask rather than a plain number: the rows below combine 1 with 2 or with 4, and
        // the expected volReadOnly is 1 exactly where bit 1 is present.
        uint32_t creation;
        // The expected area in sectors. It equals the planner's file-system area size unless the
        // VAT layout replaces it with 272 or read-only creation drops it to 0.
        uint32_t zone;
        uint8_t useVat;
        uint8_t udfReadOnly;
        uint8_t volReadOnly;
        uint8_t overwrite;
        uint32_t rsat;
    };
    // Compare the two 0x8000800 rows on the blank write-once medium: mode 2 keeps the full 15872
    // sectors, while mode 4 switches to 272 with the VAT on, yet udfUseRsat is 1 in both. On
    // overwrite media and on write type 10 the same bits leave udfUseRsat at 0.
    const Case cases[] = {
        // Ready write-once medium: only creation mode 4 with a UDF revision above 1.02 grows by VAT.
        {Medium::BlankWriteOnce, 0x800, 4, 272, 1, 0, 0, 0, 0},
        {Medium::BlankWriteOnce, 0x402, 4, 1504, 0, 1, 0, 0, 0},
        {Medium::BlankWriteOnce, 0x400, 4, 1504, 0, 1, 0, 0, 0},
        {Medium::BlankWriteOnce, 0x800, 2, 1504, 0, 1, 0, 0, 0},
        {Medium::BlankWriteOnce, 0x800, 8, 1504, 0, 1, 0, 0, 0},
        {Medium::BlankWriteOnce, 0x2, 4, 512, 0, 1, 0, 0, 0},
        {Medium::BlankWriteOnce, 0x8000800, 2, 15872, 0, 1, 0, 0, 1},
        {Medium::BlankWriteOnce, 0x8000800, 4, 272, 1, 0, 0, 0, 1},
        // Read-only creation: no area, unless creation mode 4 then asks for the VAT layout.
        {Medium::BlankWriteOnce, 0x800, 1 | 2, 0, 0, 1, 1, 0, 0},
        {Medium::BlankWriteOnce, 0x800, 1 | 4, 272, 1, 0, 1, 0, 0},
        // A blank BD-R asked for UDF 2.60, and a medium of write type 10: neither VAT nor read-only UDF.
        {Medium::BlankBdR, 0x4000, 4, 1504, 0, 0, 0, 0, 0},
        {Medium::BlankBdR, 0x2000, 4, 272, 1, 0, 0, 0, 0},
        {Medium::WriteType10, 0x800, 4, 1504, 0, 0, 0, 0, 0},
        {Medium::WriteType10, 0x8000800, 2, 15872, 0, 0, 0, 0, 0},
        // Targets not ready to write: overwrite media say so; the rest keep the defaults.
        {Medium::OverwriteDisc, 0x402, 2, 1504, 0, 1, 0, 1, 0},
        {Medium::OverwriteDisc, 0x8000800, 4, 15872, 0, 1, 0, 1, 0},
        {Medium::ReadOnlyDisc, 0x402, 2, 1504, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "medium " << int(c.medium) << " bits 0x" << std::hex << c.bits
                                        << " creation " << c.creation);
        FakeTarget target;
        Describe(target, c.medium);
        DataPlanner planner(&target, c.bits);
        StreamFS::VolumeParms parms;
        // A starting value that no row expects. It shows that the call really stores the size,
        // including the row where the right answer is 0.
        parms.zoneSize = 1;
        planner.GetVolumeParms(parms, c.creation);
        EXPECT_EQ(parms.zoneSize, c.zone);
        EXPECT_EQ(parms.identity.udfUseVat, c.useVat);
        EXPECT_EQ(parms.identity.udfReadOnly, c.udfReadOnly);
        EXPECT_EQ(parms.volReadOnly, c.volReadOnly);
        EXPECT_EQ(parms.volOverwriteMedium, c.overwrite);
        EXPECT_EQ(parms.udfUseRsat, c.rsat);
        // From here on the expectations are the same for every row: these settings depend on
        // neither the medium, the bits nor the creation mode.
        EXPECT_EQ(parms.identity.udfOmitSpaceBitmap, 1);
        EXPECT_EQ(parms.identity.udfNoSparing, 1);
        EXPECT_EQ(parms.udfContiguousFiles, 0) << "data planners place files freely";
        EXPECT_EQ(parms.mediaType, target.mediaType);
        EXPECT_EQ(parms.trackList, target.tracks);
    }
}

// The area may not be larger than the open, empty track that starts the last session. For 0x402
// the area would be 1504 sectors, but the track holds 800, so 800 is the answer.
TEST(PlannerVolumeParms, AnOpenSessionsSmallFirstTrackBoundsTheArea)
{
    FakeTarget target;
    target.blank = false;
    // Session 2 begins with an open, empty track of 800 sectors.
    target.tracks = {Track(1, 1, 0, 5000, 5000), Track(2, 2, 5000, 800, 0, 2, 0x2A, 5000),
                     Track(3, 2, 5800, 9000, 10, 2, 0x2A, 5810)};
    DataPlanner planner(&target, 0x402);
    StreamFS::VolumeParms parms;
    planner.GetVolumeParms(parms, 2);
    EXPECT_EQ(parms.zoneSize, 800u);

    // Written into, or without a valid next writable address, the track leaves the area alone.
    for (auto change : {+[](StreamFS::TrackRecord& t) { t.nextWritableAddress = 5001; },
                        +[](StreamFS::TrackRecord& t) { t.flags = 0x22; }}) {
        // Each pass starts from the intact track record, so the second change is tested alone and
        // not on top of the first.
        target.tracks[1] = Track(2, 2, 5000, 800, 0, 2, 0x2A, 5000);
        // The first change moves the next writable address from 5000 to 5001, one sector past the
        // track's start, so the track no longer counts as empty. The second clears bit 0x8 of the
        // flags (0x2A becomes 0x22), which marks the address as not valid. The unary plus turns
        // both lambdas into one function pointer type, as the braced list needs.
        change(target.tracks[1]);
        // The parameter block is reused, so on the first pass it still holds 800. Getting 1504
        // shows the size is worked out afresh and not narrowed from the old value.
        planner.GetVolumeParms(parms, 2);
        EXPECT_EQ(parms.zoneSize, 1504u);
    }
}

// These tests only say what a client may choose. GetVolumeParms does not repeat the refusal: asked
// for mode 4 with 0x400 on a blank write-once medium, it still answers with the 1504-sector
// layout.
TEST(PlannerCreationModes, FollowTheTargetAndTheFileSystems)
{
    struct Case
    {
        Medium medium;
        uint32_t bits;
        bool mode2, mode4, mode8;
    };
    // On write-once media mode 4 is lost as soon as another file system joins 0x800: 0x800 alone
    // allows it, 0xC00 and 0x802 do not. An empty word has nothing that stands in the way.
    // Overwrite media allow all three modes even with 0x402, and a read-only disc allows none.
    const Case cases[] = {
        {Medium::BlankWriteOnce, 0x800, true, true, true},   {Medium::BlankWriteOnce, 0x400, true, false, true},
        {Medium::BlankWriteOnce, 0xC00, true, false, true},   {Medium::BlankWriteOnce, 0x802, true, false, true},
        {Medium::BlankWriteOnce, 0x20, true, false, true},   {Medium::BlankWriteOnce, 0x0, true, true, true},
        {Medium::OverwriteDisc, 0x402, true, true, true},    {Medium::ReadOnlyDisc, 0x800, false, false, false},
    };
    for (const Case& c : cases) {
        FakeTarget target;
        Describe(target, c.medium);
        DataPlanner planner(&target, c.bits);
        EXPECT_EQ(planner.AllowsCreationMode2(), c.mode2) << std::hex << c.bits;
        EXPECT_EQ(planner.AllowsCreationMode4(), c.mode4) << std::hex << c.bits;
        EXPECT_EQ(planner.AllowsCreationMode8(), c.mode8) << std::hex << c.bits;
    }
}

TEST(DefaultDataPlanner, ChoosesTheFileSystemsByMediaType)
{
    // Types left out of this map must get no file systems at all. Within the range tried below
    // these are 0, 12, 20 and 24.
    const std::map<uint32_t, uint32_t> expected = {
        {1, 0x402},  {2, 0x402},  {5, 0x402},  {9, 0x402},  {21, 0x402},  {22, 0x402},  {23, 0x402},
        {3, 0x800},  {4, 0x800},  {10, 0x800}, {11, 0x800}, {13, 0x800},  {6, 0x20},    {7, 0x20},
        {8, 0x20},   {14, 0x2000}, {16, 0x2000}, {17, 0x2000}, {18, 0x2000}, {19, 0x2000}, {15, 0x4000},
    };
    for (uint32_t type = 0; type <= 24; ++type) {
        FakeTarget target;
        target.mediaType = type;
        DefaultDataPlanner planner(&target);
        const auto found = expected.find(type);
        const uint32_t bits = found == expected.end() ? 0 : found->second;
        EXPECT_EQ(planner.GetFileSystemFlags(), bits) << "media type " << type;
        EXPECT_EQ(planner.GetFormatType(), 1u);
        // No file systems, no volume: the C interface refuses a zero flag word.
        EXPECT_EQ(planner.GetVolumeFlags() == 0, bits == 0) << "media type " << type;
    }

    // On a CD-R the default is ISO 9660 with the second tree only, on a BD-R UDF 2.60.
    FakeTarget cd;
    cd.mediaType = StreamFS::kMediaCdRom;
    // Ties the chosen bits to the flag mapping: 0x20 turns into volume flag 0x2 here, and 0x4000
    // into 0x1000 for the BD-R below.
    EXPECT_EQ(DefaultDataPlanner(&cd).GetVolumeFlags(), 0x2u);
    FakeTarget bd;
    bd.mediaType = StreamFS::kMediaBdR;
    EXPECT_EQ(DefaultDataPlanner(&bd).GetVolumeFlags(), 0x1000u);
}

// Tries each format code twice, once with bits 1, which leave the file systems to the planner, and
// once with the explicit choice 0x402. The difference shows which planners listen to the client
// and which keep their own.
TEST(PlannerFactory, MakesDataPlannersForTheDataCodesAndDiscPlannersForTheCdCodes)
{
    FakeTarget target;
    target.mediaType = StreamFS::kMediaBdR;
    // The range runs past the known codes on both sides, so the codes without a planner are
    // covered too.
    for (int32_t code = -1; code <= 20; ++code) {
        SCOPED_TRACE(code);
        for (uint32_t bits : {0x1u, 0x402u}) {
            // This case has to come before the general call below, because here CreatePlanner
            // throws instead of returning and the exception would end the test.
            if (code == 11 && bits != 1) {
                // HD DVD video takes only the UDF revisions of its format.
                EXPECT_EQ(ThrownNumber([&] { CreatePlanner(bits, code, &target); }), -69003);
                continue;
            }
            std::unique_ptr<Planner> planner = CreatePlanner(bits, code, &target);
            if (code >= 2 && code <= 4) {
                // The CD planners ignore the client's file systems.
                ASSERT_NE(planner, nullptr);
                EXPECT_EQ(planner->GetTarget(), &target);
                EXPECT_EQ(planner->GetFormatType(), static_cast<uint32_t>(code));
                // Code 2 must give the audio planner and codes 3 and 4 the video one. The two
                // casts together make sure a planner is never both, and IsSvcd then separates 4
                // from 3.
                EXPECT_EQ(dynamic_cast<AudioCDPlanner*>(planner.get()) != nullptr, code == 2);
                auto* video = dynamic_cast<VCDPlanner*>(planner.get());
                EXPECT_EQ(video != nullptr, code != 2);
                if (video != nullptr) {
                    EXPECT_EQ(video->IsSvcd(), code == 4);
                }
                continue;
            }
            if (code == 12 || code == 14 || code == 15) {
                // DDP 2.00, DDP 3.00 and CMF sets: the replication planners, on the same target.
                ASSERT_NE(planner, nullptr);
                EXPECT_EQ(planner->GetFormatType(), static_cast<uint32_t>(code));
                EXPECT_EQ(planner->GetTarget(), &target);
                continue;
            }
            if (code == 16) {
                // BD cutting-master sets: the replication planner, on the same target.
                ASSERT_NE(planner, nullptr);
                EXPECT_EQ(planner->GetFormatType(), 16u);
                EXPECT_EQ(planner->GetTarget(), &target);
                continue;
            }
            if (code == 5) {
                // The DVD-Video planner keeps its own file systems too.
                ASSERT_NE(planner, nullptr);
                EXPECT_EQ(planner->GetTarget(), &target);
                EXPECT_EQ(planner->GetFormatType(), 5u);
                // The same 0x402 is expected when the client passed bits 1, so the value comes
                // from the planner and not from the argument.
                EXPECT_EQ(planner->GetFileSystemFlags(), 0x402u);
                EXPECT_NE(dynamic_cast<DVDPlanner*>(planner.get()), nullptr);
                continue;
            }
            if (code == 11) {
                ASSERT_NE(planner, nullptr);
                EXPECT_EQ(planner->GetTarget(), &target);
                EXPECT_EQ(planner->GetFormatType(), 11u);
                EXPECT_EQ(planner->GetFileSystemFlags(), 0x2000u);
                continue;
            }
            if (code == 9 || code == 10 || code == 17 || code == 18) {
                // The BD planners keep the code they were made with and their own file systems.
                ASSERT_NE(planner, nullptr);
                EXPECT_EQ(planner->GetTarget(), &target);
                EXPECT_EQ(planner->GetFormatType(), static_cast<uint32_t>(code));
                EXPECT_EQ(planner->GetFileSystemFlags(), 0x4000u);
                EXPECT_NE(dynamic_cast<BDMVPlanner*>(planner.get()), nullptr);
                continue;
            }
            if (code == 6 || code == 7) {
                // The recording planners are DVD-Video planners too (their answers are tested with them).
                ASSERT_NE(planner, nullptr);
                EXPECT_EQ(planner->GetFormatType(), static_cast<uint32_t>(code));
                EXPECT_NE(dynamic_cast<DVDPlanner*>(planner.get()), nullptr);
                continue;
            }
            // What reaches this point beyond 0 and 1 is -1, 8, 13, 19 and 20. For these the
            // factory returns null without throwing, so a caller must check the pointer.
            if (code != 0 && code != 1) {
                EXPECT_EQ(planner, nullptr);
                continue;
            }
            ASSERT_NE(planner, nullptr);
            EXPECT_EQ(planner->GetTarget(), &target);
            // Codes 0 and 1 both end in a planner that reports type 1, so the code 0 cannot be
            // read back from the planner.
            EXPECT_EQ(planner->GetFormatType(), 1u);
            auto* chosen = dynamic_cast<DataPlanner*>(planner.get());
            if (bits == 1) {
                EXPECT_EQ(chosen, nullptr) << "bits 1 leave the choice to the medium";
                // The target is a BD-R, so the default choice is 0x4000. On another medium the
                // same call would give other bits.
                EXPECT_EQ(planner->GetFileSystemFlags(), 0x4000u);
            } else {
                ASSERT_NE(chosen, nullptr);
                EXPECT_EQ(planner->GetFileSystemFlags(), 0x402u);
                // The bits can be changed after construction. The volume flags follow at once,
                // 0x800 giving 0x8, so they are not fixed when the planner is made.
                chosen->SetFileSystemFlags(0x800);
                EXPECT_EQ(planner->GetFileSystemFlags(), 0x800u);
                EXPECT_EQ(planner->GetVolumeFlags(), 0x8u);
            }
        }
    }
}

// The steps share one context and run in order: first the refusals while no volume exists, then
// the same questions once BuildVolume has filled it.
TEST(PlannerProperties, FreeBlocksAndTheUnavailableProperty)
{
    FakeTarget target;
    DataPlanner planner(&target, 0x402);
    Api::VolumeContext context;
    uint8_t buffer[8] = {};
    uint32_t length = 0;

    EXPECT_EQ(planner.GetProperty(context, 4, 8, nullptr, &length, 0, 0, 0), -97038);
    EXPECT_EQ(planner.GetProperty(context, 4, 8, buffer, nullptr, 0, 0, 0), -97038);
    // The size is checked before the volume: three bytes are too few, so the answer is -97010 and
    // not the missing-volume code. The length is still set to 4, which lets a caller ask for the
    // needed size and try again.
    EXPECT_EQ(planner.GetProperty(context, 4, 3, buffer, &length, 0, 0, 0), -97010);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(planner.GetProperty(context, 4, 4, buffer, &length, 0, 0, 0), -97037) << "no volume yet";
    // Cleared so that the 4 expected next must have been written by the call for property 257,
    // which reports its length even though it has no value to give.
    length = 0;
    EXPECT_EQ(planner.GetProperty(context, 257, 4, buffer, &length, 0, 0, 0), -97013);
    EXPECT_EQ(length, 4u);
    // For property 257 as well, a short buffer is reported ahead of the property being
    // unavailable.
    EXPECT_EQ(planner.GetProperty(context, 257, 2, buffer, &length, 0, 0, 0), -97010);
    EXPECT_EQ(planner.GetProperty(context, 5, 4, buffer, &length, 0, 0, 0), -97038);
    // Property 4 can be read but not set, and setting it gets the same refusal as the other ids.
    for (uint32_t id : {0u, 1u, 4u, 257u})
        EXPECT_EQ(planner.SetProperty(context, id, 4, buffer, 0, 0, 0), -97038);
    EXPECT_EQ(planner.GetVolumeCapacity(context), 0u);

    // An ASSERT, because the lines below dereference context.volume and could not go on without
    // it.
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    EXPECT_EQ(planner.GetProperty(context, 4, 8, buffer, &length, 0, 0, 0), 0);
    uint32_t freeBlocks = 0;
    // The value fills the first four bytes of the eight-byte buffer. Copying them out avoids
    // reading a uint32_t through a byte array that may not be aligned for it.
    std::memcpy(&freeBlocks, buffer, 4);
    EXPECT_EQ(freeBlocks, context.volume->GetNumFreeBlocks(1, 1, 0));
    // Loose bounds on purpose of robustness: the count must be close to the medium's size but
    // below it, since the file system itself takes some blocks.
    EXPECT_GT(freeBlocks, 90000u);
    EXPECT_LT(freeBlocks, target.capacity);
    uint32_t blockSize = 0, total = 0, capacityFree = 0, entries = 0;
    context.volume->GetCapacity(blockSize, total, capacityFree, entries);
    EXPECT_GT(capacityFree, 90000u);
    // The planner reports the free part of the capacity, not the total that GetCapacity also
    // returns.
    EXPECT_EQ(planner.GetVolumeCapacity(context), capacityFree);
}

TEST(PlannerEmptyTrackList, IsRefusedAsABadParameter)
{
    // A list without entries and no list at all must be refused alike, with the same number and
    // text.
    for (bool missing : {false, true}) {
        FakeTarget target;
        target.tracks.clear();
        target.noTrackList = missing;
        DataPlanner planner(&target, 0x402);
        Api::VolumeContext context;
        // A volume is present, so the refusal from PlanVolume can only be about the tracks and not
        // about a missing volume.
        context.volume = std::make_unique<StreamVolume>(1000, 0x5, StreamFS::VolumeParms{});
        std::string detail;
        StreamFS::VolumeParms parms;
        EXPECT_EQ(ThrownNumber([&] { planner.GetVolumeParms(parms, 2); }, &detail), -69003);
        EXPECT_EQ(detail, "Empty tracklist!");
        EXPECT_EQ(ThrownNumber([&] { planner.PrepareTarget(8); }, &detail), -69003);
        EXPECT_EQ(ThrownNumber([&] { planner.PlanVolume(context, nullptr, 2, 0); }, &detail), -69003);
        EXPECT_EQ(detail, "Empty tracklist!");
        // The throw leaves no half-made plan behind: the planned close mode still reads 0.
        EXPECT_EQ(planner.GetPlannedCloseMode(), 0u);
        // The thrown number is internal. Translated for the interface it becomes -97038, the code
        // GetProperty returns for a null buffer.
        EXPECT_EQ(Api::TranslateTovinException(-69003), -97038);
    }
}

// WriteVolume accepts only the close mode and flags that the last successful PlanVolume recorded.
// The steps go from no plan, through a plan with other arguments, to a plan that was dropped.
TEST(PlannerWriteVolume, NeedsTheSamePlan)
{
    FakeTarget target;
    DataPlanner planner(&target, 0x402);
    Api::VolumeContext context;
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    // Building the volume does not count as planning it, so writing now fails with -97045.
    EXPECT_EQ(planner.WriteVolume(*context.volume, nullptr, 2, 0, 2), -97045);

    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 1), 0);
    EXPECT_EQ(planner.GetPlannedCloseMode(), 2u);
    EXPECT_EQ(planner.GetPlannedFlags(), 1u);
    // The plan holds close mode 2 and flags 1. This call differs in the mode and the next one in
    // the flags, and either difference alone is enough for -97038.
    EXPECT_EQ(planner.WriteVolume(*context.volume, nullptr, 3, 1, 2), -97038);
    EXPECT_EQ(planner.WriteVolume(*context.volume, nullptr, 2, 0, 2), -97038);

    // A medium of write type 9 that the dual-layer write mode does not serve: nothing is planned.
    target.tracks.front().kind = 9;
    // A failed plan also discards the earlier good one. The mode and flags go back to 0, and the
    // arguments that matched before now get -97045, as if nothing had ever been planned.
    EXPECT_EQ(planner.PlanVolume(context, nullptr, 2, 1), -97034);
    EXPECT_EQ(planner.GetPlannedCloseMode(), 0u);
    EXPECT_EQ(planner.GetPlannedFlags(), 0u);
    EXPECT_EQ(planner.WriteVolume(*context.volume, nullptr, 2, 1, 2), -97045);
}

} // namespace
