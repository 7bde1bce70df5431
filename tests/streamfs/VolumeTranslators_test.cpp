// Which translators a volume holds for its flags, in what order, and what it asks of them.

#include "filesystem/FileSystemStartup.h"
#include "streamfs/Extent.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::FakeTranslatorsTest;
using Testing::ThrownNumber;

using VolumeTranslators = FakeTranslatorsTest;

TEST_F(VolumeTranslators, FlagsSelectTranslatorsInOrder)
{
    struct Step
    {
        // `set` is what SetFileSystem receives; `flags` and `kinds` are what the volume must
        // report afterwards. The steps of one case run on the same volume, so each starts from the
        // state the last one left.
        uint32_t set;
        uint32_t flags;
        std::vector<std::string> kinds;
    };
    struct Case
    {
        const char* what;
        uint32_t initial;
        std::vector<Step> steps;
    };
    // Some flags bring others along: 0x40000 adds 0x1 and 0x4, 0x10000 adds 0x1, 0x2000 and
    // 0x20000, and 0x200 adds 0x1. 0x4 and 0x10 both lead to a UDF translator. A new value
    // replaces the old one, except that the 0x20000 gained from 0x2000 outlives a change to 0x0.
    const Case cases[] = {
        {"bridge 1.02", 0, {{0x40000, 0x40005, {"Iso9660", "Udf"}}}},
        {"0x10000 implies XA and mode 2", 0, {{0x10000, 0x32001, {"Iso9660"}}}},
        {"UDF, then audio, in creation order", 0, {{0x4004, 0x4004, {"Udf", "AudioCd"}}}},
        {"UDF joins ISO 9660 behind it", 0x1, {{0x5, 0x5, {"Iso9660", "Udf"}}, {0x5, 0x5, {"Iso9660", "Udf"}}}},
        {"ISO group option forces ISO", 0, {{0x200, 0x201, {"Iso9660"}}}},
        {"ISO comes first even when added later", 0x10, {{0x11, 0x11, {"Iso9660", "Udf"}}}},
        {"a new revision keeps the UDF translator", 0x4, {{0x10, 0x10, {"Udf"}}}},
        {"mode 2 stays", 0x2000, {{0x0, 0x20000, {}}}},
        {"temporary VMG", 0, {{0x80, 0x80, {"TmpVmg"}}, {0x0, 0x0, {}}}},
    };
    for (const Case& c : cases) {
        StreamVolume_Impl volume(1000, c.initial, VolumeParms());
        for (const Step& step : c.steps) {
            volume.SetFileSystem(step.set);
            EXPECT_EQ(volume.GetFileSystem(), step.flags) << c.what;
            EXPECT_EQ(Kinds(volume), step.kinds) << c.what;
        }
    }
    // One creation per translator kind over all of it: the second 0x5 made nothing new.
    EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "Iso9660:create"), 6);
}

TEST_F(VolumeTranslators, RemovingIsoOrUdfRebuildsTheLayoutFirst)
{
    // Every translator plans one fixed, planned extent; on its destruction the test looks whether
    // that extent is still in the main list.
    std::map<TranslatorKind, uint32_t> placedAt{{TranslatorKind::Iso9660, 20000},
                                                {TranslatorKind::Udf, 20010},
                                                {TranslatorKind::AudioCd, 20020}};
    std::map<TranslatorKind, bool> stillPlanned;
    journal.onPlanVolumeMetadata = [&](StreamVolume_Impl& volume, TranslatorKind kind) {
        auto* extent = new ZeroesExtent(placedAt[kind], 2);
        extent->fixed = true;
        extent->planned = true;
        // The list keeps the extent only on success; on refusal it still belongs to the hook,
        // which must free it.
        if (!volume.GetMainExtentList().tryAllocate(extent, 0))
            delete extent;
    };
    // Called from the fake's destructor, so it sees the main list exactly as it is when the
    // translator goes. A rebuild that ran after the removal would still show the extent here.
    journal.onDestroy = [&](StreamVolume_Impl& volume, TranslatorKind kind) {
        bool found = false;
        for (const Extent* extent : volume.GetMainExtentList().getNodes())
            found = found || (extent->planned && extent->getStart() == placedAt[kind]);
        stillPlanned[kind] = found;
    };
    StreamVolume_Impl volume(30000, 0x5, VolumeParms());
    ASSERT_TRUE(volume.GetWriteZone() != nullptr);
    volume.SetFileSystem(0x4);
    // at() throws if the kind has no entry, so a translator that was never destroyed can't pass
    // for one whose extent was cleared.
    EXPECT_FALSE(stillPlanned.at(TranslatorKind::Iso9660));
    EXPECT_TRUE(volume.GetWriteZone() != nullptr); // the zone is placed again
    volume.GetMainExtentList().rewind();
    // Plans the UDF extent by hand, so that the second removal has something to clear. If the
    // place is already taken, the hook frees its new extent.
    journal.onPlanVolumeMetadata(volume, TranslatorKind::Udf);
    volume.SetFileSystem(0x0);
    EXPECT_FALSE(stillPlanned.at(TranslatorKind::Udf));
    EXPECT_EQ(Kinds(volume), std::vector<std::string>{});
}

TEST_F(VolumeTranslators, AudioAndTemporaryVmgGoWithoutARebuild)
{
    StreamVolume_Impl volume(30000, 0x4, VolumeParms());
    // A lowered threshold survives only when no rebuild runs.
    volume.AllocateWithRetryAnywhere(volume.GetWriteZone(), new ZeroesExtent(0, 9000), 0);
    volume.AllocateWithRetryAnywhere(volume.GetWriteZone(), new ZeroesExtent(0, 5000), 0);
    // After the request for 5000 sectors the threshold is one below it, 4999, well under the 10016
    // that a rebuild restores. This makes the value a marker for whether one ran.
    ASSERT_EQ(volume.GetWriteZoneSize(), 4999u);
    volume.SetFileSystem(0x4084);
    EXPECT_EQ(Kinds(volume), (std::vector<std::string>{"Udf", "TmpVmg", "AudioCd"}));
    // Drops 0x80 and 0x4000 together while UDF stays; the unchanged 4999 proves that the layout
    // was left alone.
    volume.SetFileSystem(0x4);
    EXPECT_EQ(volume.GetWriteZoneSize(), 4999u);
    // Now UDF goes as well, and the return to 10016 shows the rebuild.
    volume.SetFileSystem(0x0);
    EXPECT_EQ(volume.GetWriteZoneSize(), 10016u);
}

TEST_F(VolumeTranslators, ConstructionPlansEveryTranslatorOnceAndReadOnlyPlansNone)
{
    {
        // The inner block ends the volume's life before the journal is read, so that the "destroy"
        // entries are there. They follow the order of creation, not the reverse.
        StreamVolume_Impl volume(1000, 0x40000, VolumeParms());
    }
    EXPECT_EQ(Calls("PlanVolumeMetadata"), (std::vector<std::string>{"Iso9660", "Udf"}));
    EXPECT_EQ(Calls("destroy"), (std::vector<std::string>{"Iso9660", "Udf"}));
    // Without this the entries of the first volume would make the read-only check below fail.
    journal.calls.clear();
    VolumeParms readOnly;
    readOnly.readOnly = 1;
    readOnly.trackList = {Testing::Track(1, 1, 0, 500, 500)};
    StreamVolume_Impl volume(500, 0x40000, readOnly);
    EXPECT_TRUE(Calls("PlanVolumeMetadata").empty());
    EXPECT_EQ(dynamic_cast<SimpleExtentList*>(&volume.GetMainExtentList()) != nullptr, true);
    EXPECT_EQ(volume.GetNumFreeBlocks(1, 1, 0), 0u);
}

TEST_F(VolumeTranslators, BootImagesGoToTheFirstBootableTranslator)
{
    StreamVolume_Impl volume(1000, 0x5, VolumeParms());
    EXPECT_EQ(volume.GetBootType(), 0u);
    std::string detail;
    // No kind is marked bootable yet, so the call throws before a translator receives an image.
    EXPECT_EQ(ThrownNumber([&] { volume.SV_AddBootable("/boot.img", 4, 3, 0x7C0); }, &detail), -69003);
    EXPECT_EQ(detail, "Bootable requires an ISO 9660 file system");

    // UDF is marked first on purpose: the answer 41 shows that the volume's own order decides,
    // with ISO 9660 ahead, and not the order of marking.
    journal.bootable[TranslatorKind::Udf] = true;
    journal.bootable[TranslatorKind::Iso9660] = true;
    EXPECT_EQ(volume.GetBootType(), 41u);
    journal.bootable[TranslatorKind::Iso9660] = false;
    EXPECT_EQ(volume.GetBootType(), 42u);

    // The file system is up only around the call that succeeds; the refused call above ran without
    // it.
    FileSystem::Initialize(nullptr);
    volume.SV_AddBootable("/images/boot.img", 4, 3, 0x7C0);
    FileSystem::Shutdown();
    // Only the chosen translator gets the image; ISO 9660 comes first in the volume but is no
    // longer bootable.
    EXPECT_EQ(Calls("SetBootImage"), std::vector<std::string>{"Udf"});
    EXPECT_EQ(journal.bootImage, "/images/boot.img");
    EXPECT_EQ(std::vector<uint32_t>(journal.bootArgs, journal.bootArgs + 3), (std::vector<uint32_t>{4, 3, 0x7C0}));
}

TEST_F(VolumeTranslators, AnUnregisteredKindFindsNothing)
{
    // The fixture restores only ISO 9660 and UDF, so this guard empties the TmpVmg registration
    // and puts it back in its destructor, even when an ASSERT leaves the test early. It is
    // declared before the volume and so outlives it.
    struct Unregistered
    {
        TranslatorRegistration saved = RegisterTranslator(TranslatorKind::TmpVmg, {});
        ~Unregistered() { RegisterTranslator(TranslatorKind::TmpVmg, saved); }
    } tmpVmg;
    // Needs no guard, since TearDown registers the saved UDF entry again.
    RegisterTranslator(TranslatorKind::Udf, {});
    StreamVolume_Impl volume(1000, 0x84, VolumeParms());
    // 0x84 is 0x80 plus 0x4. Both kinds still appear with empty registrations; their translators
    // just answer false below.
    ASSERT_EQ(Kinds(volume), (std::vector<std::string>{"Udf", "TmpVmg"}));
    for (const auto& translator : volume.GetTranslators()) {
        EXPECT_FALSE(translator->Mount(nullptr));
        EXPECT_FALSE(translator->IsBootable());
    }
    std::u16string name = u"stale";
    uint32_t flags = 0;
    // With an empty registration the call returns 0 and leaves the flags at 0.
    EXPECT_EQ(ReadVolumeName(TranslatorKind::TmpVmg, CountedPtr<rt_stream>(), TrackList{}, flags, name, 0), 0u);
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(journal.calls.empty() || Calls("create") == std::vector<std::string>{});
}

} // namespace
} // namespace StreamFS
