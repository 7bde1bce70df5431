// Unfinalised DVD-R video through the C interface: a dvdauthor title set laid out as a recorder
// leaves it before finalising (TMP_VMGI at the end of the last recorded track of a simulated
// DVD-R, or through its anchor in a one-track image), opened, probed, mounted read only and every
// file read back against its source; the same tree finalised by genisoimage, and a disc without a
// TMP_VMGI, are told apart.
#include "VolumeTestSupport.h"
#include "api/formats/RecorderVolumeTest.h"
#include "streamfs/Translators/TmpVMGTranslator.h"
#include "support/DvdAuthorTree.h"
#include "support/UnfinalisedDvdR.h"

#include <atomic>
#include <cstdlib>

namespace {

using namespace unfinalised;
namespace fs = std::filesystem;

constexpr uint32_t kVolumeInterfaceTmpVmg = 0x4000000;
constexpr uint32_t kTitleSetStart = 2048; // after the anchors and the search area

std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes PadToSectors(Bytes bytes)
{
    bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
    return bytes;
}

// A recorded title set, its extra file and TMP_VMGI on a disc, with what each presented file holds.
struct RecordedDisc
{
    SparseDisc disc;
    std::map<std::string, std::string> files; // volume path -> content
    uint32_t tmpVmgi = 0;                      // sector, 16-aligned
    uint32_t end = 0;                          // first sector after the title-set track
};

RecordedDisc RecordTitleSet(const dvdtest::DvdTree& tree)
{
    RecordedDisc r;
    uint32_t at = kTitleSetStart;
    const auto put = [&](const std::string& volumePath, const Bytes& bytes) {
        const uint32_t start = at;
        r.disc.PlaceSectors(start, PadToSectors(bytes));
        r.files[volumePath] = AsText(bytes);
        at += static_cast<uint32_t>((bytes.size() + kSector - 1) / kSector);
        return start;
    };
    const Bytes ifo = tree.ReadFile("VTS_01_0.IFO");
    const Bytes menu = tree.ReadFile("VTS_01_0.VOB");
    const Bytes titles = tree.ReadFile("VTS_01_1.VOB");
    TitleSet set;
    set.ifoSectors = static_cast<uint16_t>((ifo.size() + kSector - 1) / kSector);
    set.vtsi = put("/VIDEO_TS/VTS_01_0.IFO", ifo);
    set.menu = true;
    set.menuSectors = static_cast<uint32_t>(menu.size() / kSector);
    set.menuStart = put("/VIDEO_TS/VTS_01_0.VOB", menu);
    set.titleSectors = static_cast<uint32_t>(titles.size() / kSector);
    set.titleStart = put("/VIDEO_TS/VTS_01_1.VOB", titles);
    set.bup = put("/VIDEO_TS/VTS_01_0.BUP", tree.ReadFile("VTS_01_0.BUP"));

    Layout l;
    l.sets = {set};
    const Bytes photo = Pattern(70000, 3);
    const Bytes bitmap = Pattern(300, 4);
    l.sbmBytes = static_cast<uint32_t>(bitmap.size());
    l.sbmStart = put("/SBM.TMP", bitmap);
    const uint32_t photoAt = put("/DCIM0001/PHOTOS01/IMG_0001.JPG", photo);
    l.extiSector = at++;
    l.categories = {{.sector = at++, .dir1 = "DCIM0001", .dir2 = "PHOTOS01",
                     .files = {{"IMG_0001.JPG", photoAt, static_cast<uint32_t>(photo.size())}}}};
    r.tmpVmgi = (at + 15) / 16 * 16;
    PlaceTmpVmgi(r.disc, r.tmpVmgi, l);
    r.files["/VMGI.TMP"] = AsText(TmpVmgiBytes(l));
    r.end = r.tmpVmgi + 16;
    r.disc.size = r.end;
    return r;
}

void WriteImage(const SparseDisc& disc, const fs::path& path)
{
    std::ofstream out(path, std::ios::binary);
    const Bytes bytes = disc.Read(0, disc.size * kSector);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const dvdtest::DvdTree& Tree()
{
    return dvdtest::NtscMenuTree();
}

// Counts the reader's calls while installed.
std::atomic<int> g_probes{0};
uint32_t CountingReader(CountedPtr<rt_stream> medium, const StreamFS::TrackList& tracks, uint32_t& flags,
                        std::u16string& name, uint32_t session)
{
    ++g_probes;
    return StreamFS::TmpVmgTranslatorRegistration().readVolumeName(std::move(medium), tracks, flags, name, session);
}

using UnfinalisedImages = voltest::VolumeTest;

std::string VolumeName(QS_Volume& volume)
{
    uint32_t id = 4;
    char buffer[64] = {};
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof buffer, buffer, &length, 0, 0, nullptr, nullptr), 0);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

TEST_F(UnfinalisedImages, OneTrackImageMountsThroughTheAnchor)
{
    RecordedDisc r = RecordTitleSet(Tree());
    r.disc.PlaceSectors(704, AnchorBytes(r.tmpVmgi, r.tmpVmgi));
    const fs::path image = root / "unfinalised.img";
    WriteImage(r.disc, image);

    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    uint32_t found = 0;
    QS_Volume& volume = OpenVolume(device, &found);
    EXPECT_EQ(found, kVolumeInterfaceTmpVmg);
    EXPECT_EQ(VolumeName(volume), "VRT VOLUME");
    ASSERT_EQ(Mount(volume, 0x1), 0);
    EXPECT_EQ(VolumeName(volume), "VRT VOLUME");
    std::map<std::string, std::string> expected = r.files;
    expected["/VIDEO_TS/"] = "";
    expected["/DCIM0001/"] = "";
    expected["/DCIM0001/PHOTOS01/"] = "";
    EXPECT_EQ(ListTree(volume, "/"), expected);
    EXPECT_EQ(CreateEntry(volume, "/new", QS_EntryType_Folder), QS_StorageError_InvalidAccess);

    // Once the device is free again: no writing.
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    volume.handle = 0;
    QS_Volume& writable = OpenVolume(device);
    EXPECT_EQ(Mount(writable, 0x2), QS_StorageError_InvalidAccess);
}

TEST_F(UnfinalisedImages, FinalisedAndTmpVmgiLessDiscsAreToldApart)
{
    const StreamFS::TranslatorRegistration saved =
        StreamFS::RegisterTranslator(StreamFS::TranslatorKind::TmpVmg,
                                     {StreamFS::TmpVmgTranslatorRegistration().create, &CountingReader});
    struct Restore
    {
        StreamFS::TranslatorRegistration saved;
        ~Restore() { StreamFS::RegisterTranslator(StreamFS::TranslatorKind::TmpVmg, saved); }
    } restore{saved};

    // The same title set finalised: ISO 9660 and UDF, and this reader is never asked.
    const fs::path finalised = root / "finalised.iso";
    int status = 0;
    const std::string output = voltest::RunTool(
        "genisoimage -quiet -dvd-video -o '" + finalised.string() + "' '" + Tree().root.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << output;
    g_probes = 0;
    uint32_t found = 0;
    QS_Volume& video = OpenVolume(OpenDevice(finalised, QS_DeviceKind_ImageFile), &found);
    EXPECT_NE(found & 0x2, 0u) << std::hex << found;   // ISO 9660
    EXPECT_NE(found & 0x400, 0u) << std::hex << found; // UDF 1.02
    EXPECT_EQ(found & kVolumeInterfaceTmpVmg, 0u) << std::hex << found;
    EXPECT_EQ(g_probes.load(), 0);
    ASSERT_EQ(Mount(video, 0x1), 0);
    EXPECT_EQ(ReadVolumeFile(video, "/VIDEO_TS/VTS_01_0.IFO"), AsText(Tree().ReadFile("VTS_01_0.IFO")));

    // The title set without its TMP_VMGI: asked, nothing found, no name.
    RecordedDisc r = RecordTitleSet(Tree());
    r.disc.sectors.erase(r.tmpVmgi);
    const fs::path bare = root / "bare.img";
    WriteImage(r.disc, bare);
    QS_Volume& none = OpenVolume(OpenDevice(bare, QS_DeviceKind_ImageFile), &found);
    EXPECT_EQ(found, 0u);
    EXPECT_GE(g_probes.load(), 1);
    EXPECT_EQ(VolumeName(none), "");
    EXPECT_NE(Mount(none, 0x1), 0);
}

// The incomplete disc on a simulated DVD-R: reserved video manager track, the title-set track with
// the TMP_VMGI in its last 16 blocks, the invisible track.
class UnfinalisedRecorder : public RecorderVolumeTest
{
};

TEST_F(UnfinalisedRecorder, IncompleteDiscMountsAndReadsBack)
{
    constexpr uint32_t kCapacity = 2298496;
    const RecordedDisc r = RecordTitleSet(Tree());
    drive_ = AddDrive(sim::RecorderConfig({0x11, 0x08}, 0x11),
                      IncompleteDvdR(r.disc, {{0, kTitleSetStart, true}, {kTitleSetStart, r.end - kTitleSetStart}},
                                     kCapacity));
    StartEngine();
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(QS_OpenStorageDevice(1, &records[0], nullptr), 0);

    uint32_t found = 0;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&records[0], &found, nullptr, nullptr, &volume), 0);
    EXPECT_EQ(found, kVolumeInterfaceTmpVmg);
    EXPECT_EQ(VolumeName(volume), "VRT VOLUME");
    uint32_t access = 0x1;
    ASSERT_EQ(QS_Volume_Mount(&volume, &access, nullptr, nullptr), 0);
    for (const auto& [path, content] : r.files) {
        SCOPED_TRACE(path);
        QS_String name = voltest::Text(path);
        uint32_t mode = QS_FileMode_Read;
        QS_File file{0};
        ASSERT_EQ(QS_Volume_OpenFile(&volume, &name, &mode, &file), 0);
        std::string read;
        for (;;) {
            char chunk[65536];
            uint32_t want = sizeof chunk;
            uint32_t got = 0;
            ASSERT_EQ(QS_File_Read(&file, &want, chunk, &got), 0);
            if (got == 0)
                break;
            read.append(chunk, got);
        }
        EXPECT_EQ(QS_File_Close(&file), 0);
        EXPECT_TRUE(read == content) << read.size() << " bytes read of " << content.size();
    }
}

} // namespace
