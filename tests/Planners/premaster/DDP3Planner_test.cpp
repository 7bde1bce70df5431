// The DDP 3.00 planner on a folder target: its fixed answers, the tables its records and files
// follow, its properties, the order in which one write produces the whole set of every layer,
// and the plans it refuses before anything is written.

#include "HdDvdSetTestSupport.h"
#include "Planners/PlannerFactory.h"
#include "core/StatusTranslation.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/universal_file_rt_stream.h"
#include "support/DvdAuthorTree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace hddvdtest;
using PlannerTesting::ThrownNumber;
using premaster::CMFPlanner;
using premaster::DDP3Planner;
using premaster::InnerPlannerQueries;
using premaster::LayerBreakFile;

// An inner planner that names its break files and reports a media type of its own; it notes the
// properties that reach it.
class BreakListPlanner : public DataPlanner, public InnerPlannerQueries
{
public:
    BreakListPlanner(FormatTarget* target, std::vector<LayerBreakFile> list)
        : DataPlanner(target, 0x2000), list(std::move(list))
    {
    }
    std::vector<LayerBreakFile> GetLayerBreakList() override { return list; }
    std::uint32_t GetEccBlockLength() override { return 32; }
    DataSource* FindFileDataSource(const std::string&) override { return nullptr; }
    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t flags) override
    {
        DataPlanner::GetVolumeParms(parms, flags);
        parms.mediaType = StreamFS::kMediaDvdRam;
        return parms;
    }
    int32_t SetProperty(Api::VolumeContext&, uint32_t id, uint32_t, const void*, uint32_t, uint32_t,
                        uint64_t) override
    {
        forwardedProperty = static_cast<int32_t>(id);
        return 0;
    }

    std::vector<LayerBreakFile> list;
    int32_t forwardedProperty = 0;
};

// Turns disc tags on, as the client's metadata does.
int32_t SetMetadata(DDP3Planner& planner, Api::VolumeContext& context)
{
    std::array<uint8_t, 6 * sizeof(QS_String) + sizeof(QS_TimeValue)> metadata{};
    const QS_TimeValue date{2024, 5, 6, 7, 8, 9, 2};
    std::memcpy(metadata.data() + 6 * sizeof(QS_String), &date, sizeof date);
    return planner.SetProperty(context, 0x70B, metadata.size(), metadata.data(), 0, 0, 0);
}

class DDP3PlannerTest : public HdDvdSetTest
{
};

TEST_F(DDP3PlannerTest, ConstructionAndFixedAnswers)
{
    FolderTarget target((scratch / "fixed").string());
    const struct
    {
        int32_t type;
        const char* idFile;
        const char* idString;
        bool positionsRanges;
    } cases[] = {{14, "DDPID", "DDP 3.00", true}, {15, "CMFID.DAT", "CMF 2.00", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<Planner> made = CreatePlanner(0x402, c.type, &target);
        auto* planner = dynamic_cast<DDP3Planner*>(made.get());
        ASSERT_NE(planner, nullptr);
        EXPECT_EQ(dynamic_cast<CMFPlanner*>(made.get()) != nullptr, c.type == 15);
        EXPECT_EQ(planner->GetFormatType(), static_cast<uint32_t>(c.type));
        EXPECT_EQ(planner->GetDdpIdFileName(), c.idFile);
        EXPECT_EQ(planner->GetDdpIdString(), c.idString);
        EXPECT_EQ(planner->GetDiscInfoFileName(), "DISCINFO.XML");
        EXPECT_EQ(planner->GetSourceSectorSize(), 2048u);
        EXPECT_EQ(planner->GetControlSectorSize(), 2048u);
        EXPECT_EQ(planner->GetControlSectorCount(), 32u);
        EXPECT_EQ(planner->GetDdpType(), 0u);
        EXPECT_EQ(planner->GetTitle(), "HDDVDVIDEO");
        EXPECT_EQ(planner->GetAuthor(), "HDDVDVIDEOAUTHOR");
        EXPECT_EQ(planner->GetCopyrightNotice(), "VIDEOOWNER");
        EXPECT_EQ(planner->GetAbstract(), "EXAMPLE");
        EXPECT_EQ(planner->GetDiscId(), "00000001-0001-0001-0001-000000000001");
        EXPECT_TRUE(planner->GetDiscInformationText().empty());
        EXPECT_EQ(planner->GetTarget(), &target);
        // The stand-in inner planner lays out UDF 2.50 on 32-sector ECC blocks.
        EXPECT_EQ(planner->GetFileSystemFlags(), 0x2000u);
        auto* queries = dynamic_cast<InnerPlannerQueries*>(planner->GetInnerPlanner());
        ASSERT_NE(queries, nullptr);
        EXPECT_EQ(queries->GetEccBlockLength(), 32u);
        EXPECT_FALSE(planner->WritesLayersInOnePass());
        EXPECT_FALSE(planner->PositionsRangeWrites());
        ASSERT_EQ(SetU32(*planner, 0x702, 2), 0);
        EXPECT_TRUE(planner->WritesLayersInOnePass());
        EXPECT_EQ(planner->PositionsRangeWrites(), c.positionsRanges);
        // A set of every layer goes into the target's folder itself.
        EXPECT_EQ(planner->GetLayerFolder(), (scratch / "fixed").string());

        // The volume is an HD DVD-ROM whatever the inner planner reports; properties the set
        // does not know reach the inner planner.
        auto* inner = new BreakListPlanner(&target, {});
        planner->SetInnerPlanner(std::unique_ptr<Planner>(inner));
        StreamFS::VolumeParms parms;
        EXPECT_EQ(planner->GetVolumeParms(parms, 2).mediaType, uint32_t{StreamFS::kMediaHdDvdRom});
        EXPECT_EQ(SetU32(*planner, 0x1234, 1), 0);
        EXPECT_EQ(inner->forwardedProperty, 0x1234);
    }
}

TEST_F(DDP3PlannerTest, DiscTypeCodesAndControlDataTypes)
{
    FolderTarget target((scratch / "fixed").string());
    DDP3Planner planner(&target);
    // The disc-tag writer's disc type code and the control data sector count per DDP type.
    const struct
    {
        uint32_t ddpType, discType, controlSectors;
    } types[] = {{0, 1, 32}, {1, 2, 32}, {2, 3, 16}};
    for (const auto& t : types) {
        ASSERT_EQ(SetU32(planner, 0x906, t.ddpType), 0);
        EXPECT_EQ(planner.GetIntegrityDiscType(), t.discType) << t.ddpType;
        EXPECT_EQ(planner.GetControlSectorCount(), t.controlSectors) << t.ddpType;
    }
    // The control data builder's type by layers, track path and DDP type; 0 where refused.
    const struct
    {
        uint32_t layers, trackPath, ddpType;
        int32_t type;
    } cases[] = {
        {1, 1, 0, 11}, {1, 0, 0, 11}, {2, 1, 0, 11}, {2, 0, 0, 12}, {2, 0, 1, 12}, {1, 1, 2, 13},
        {2, 1, 2, 13}, {2, 0, 2, 14}, {3, 1, 0, 11}, {3, 0, 0, 0},  {3, 0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layers) + " layers, path " + std::to_string(c.trackPath) + ", type " +
                     std::to_string(c.ddpType));
        ASSERT_EQ(SetU32(planner, 0x702, c.layers), 0);
        ASSERT_EQ(SetU32(planner, 0x705, c.trackPath), 0);
        ASSERT_EQ(SetU32(planner, 0x906, c.ddpType), 0);
        int32_t type = 0;
        std::string detail;
        const int32_t thrown = ThrownNumber([&] { type = planner.GetControlDataType(); }, &detail);
        if (c.type == 0) {
            EXPECT_EQ(thrown, -69003);
            EXPECT_EQ(detail, "Unsupported number of layers");
        } else {
            EXPECT_EQ(thrown, 0) << detail;
            EXPECT_EQ(type, c.type);
        }
    }
}

TEST_F(DDP3PlannerTest, FileNamesByLayersTrackPathAndDiscTags)
{
    FolderTarget target((scratch / "fixed").string());
    const struct
    {
        uint32_t layers, trackPath;
        bool discTags;
        const char *control0, *control1, *image1Ddp, *image1Cmf;
    } cases[] = {
        {1, 1, false, "CONTROL.DAT", "CONTROL.DAT", "IMAGE.DAT", "IMAGE.DAT"},
        {2, 1, false, "CONTROL0.DAT", "CONTROL1.DAT", "IMAGE.DAT", "IMAGE1.DAT"},
        {2, 0, false, "CONTROL.DAT", "CONTROL.DAT", "IMAGE.DAT", "IMAGE1.DAT"},
        {2, 0, true, "CONTROL0.DAT", "CONTROL1.DAT", "IMAGE.DAT", "IMAGE1.DAT"},
        {1, 0, true, "CONTROL.DAT", "CONTROL.DAT", "IMAGE.DAT", "IMAGE.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layers) + " layers, path " + std::to_string(c.trackPath) +
                     (c.discTags ? ", disc tags" : ""));
        DDP3Planner ddp(&target);
        CMFPlanner cmf(&target);
        for (DDP3Planner* planner : {static_cast<DDP3Planner*>(&ddp), static_cast<DDP3Planner*>(&cmf)}) {
            ASSERT_EQ(SetU32(*planner, 0x702, c.layers), 0);
            ASSERT_EQ(SetU32(*planner, 0x705, c.trackPath), 0);
            if (c.discTags) {
                ASSERT_EQ(SetMetadata(*planner, *ctx), 0);
            }
            EXPECT_EQ(planner->GetControlFileName(0), c.control0);
            EXPECT_EQ(planner->GetControlFileName(1), c.control1);
        }
        EXPECT_EQ(ddp.GetImageFileName(0), "IMAGE.DAT");
        EXPECT_EQ(ddp.GetImageFileName(1), c.image1Ddp);
        EXPECT_EQ(cmf.GetImageFileName(0), c.layers > 1 ? "IMAGE0.DAT" : "IMAGE.DAT");
        EXPECT_EQ(cmf.GetImageFileName(1), c.image1Cmf);
    }
}

TEST_F(DDP3PlannerTest, TextPropertiesReplaceTheTextOnlyWhenReadable)
{
    FolderTarget target((scratch / "fixed").string());
    DDP3Planner planner(&target);
    const std::string title = "Ein Titel \xE2\x82\xAC";
    QS_String value{QS_StringType_Utf8, 0, title.size() + 1, const_cast<char*>(title.c_str())};
    EXPECT_EQ(planner.SetProperty(*ctx, 0x901, sizeof value, &value, 0, 0, 0), 0);
    EXPECT_EQ(planner.GetTitle(), title);
    QS_String empty{QS_StringType_Utf8, 0, 0, nullptr};
    EXPECT_EQ(planner.SetProperty(*ctx, 0x904, sizeof empty, &empty, 0, 0, 0), 0);
    EXPECT_EQ(planner.GetAbstract(), "");
    // No text behind a non-zero length: the reader's error, the old text stays.
    QS_String broken{QS_StringType_Utf8, 0, 5, nullptr};
    EXPECT_EQ(planner.SetProperty(*ctx, 0x901, sizeof broken, &broken, 0, 0, 0), QS_StorageError_InvalidParameter);
    EXPECT_EQ(planner.SetProperty(*ctx, 0x902, sizeof value - 1, &value, 0, 0, 0),
              QS_StorageError_InvalidParameter);
    EXPECT_EQ(planner.GetTitle(), title);
    EXPECT_EQ(planner.GetAuthor(), "HDDVDVIDEOAUTHOR");
    for (const uint32_t id : {0x902u, 0x903u, 0x905u}) {
        EXPECT_EQ(planner.SetProperty(*ctx, id, sizeof value, &value, 0, 0, 0), 0);
    }
    EXPECT_EQ(planner.GetAuthor(), title);
    EXPECT_EQ(planner.GetCopyrightNotice(), title);
    EXPECT_EQ(planner.GetDiscId(), title);
    EXPECT_EQ(SetU32(planner, 0x906, 3), QS_StorageError_InvalidParameter);
    const uint16_t two = 2;
    EXPECT_EQ(planner.SetProperty(*ctx, 0x906, sizeof two, &two, 0, 0, 0), QS_StorageError_InvalidParameter);
    EXPECT_EQ(planner.GetDdpType(), 0u);
}

TEST_F(DDP3PlannerTest, OneWriteMakesTheWholeSetInItsOrder)
{
    const struct
    {
        const char* name;
        uint32_t layers;
        bool checksumFile;
        std::vector<std::string> calls;
    } cases[] = {
        {"one layer",
         1,
         true,
         {"file DDPID", "file DISCINFO.XML", "control 0", "file CONTROL.DAT", "image 0", "file IMAGE.DAT",
          "file CHECKSUM.CHK"}},
        {"two layers, no checksum file",
         2,
         false,
         {"file DDPID", "file DISCINFO.XML", "control 0", "file CONTROL0.DAT", "control 1", "file CONTROL1.DAT",
          "image 0", "file IMAGE.DAT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx = std::make_unique<Api::VolumeContext>();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        FolderTarget target(out.string());
        Recording<DDP3Planner> planner(&target);
        Build(planner, target);
        ASSERT_EQ(SetU32(planner, 0x702, c.layers), 0);
        ASSERT_EQ(SetU32(planner, 0x709, c.checksumFile ? 1 : 0), 0);
        std::string textBeforeVerify;
        planner.beforeVerify = [&] { textBeforeVerify = planner.GetDiscInformationText(); };
        int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(planner, status, detail, nullptr, 1), 0) << detail;
        ASSERT_EQ(status, 0);

        // The write, then the verify pass over the same files in the same order.
        std::vector<std::string> expected = c.calls;
        for (const std::string& call : c.calls)
            expected.push_back(call.rfind("file ", 0) == 0 ? "verify " + call.substr(5) : call);
        EXPECT_EQ(planner.calls, expected);
        // The verify pass compares against the text of the write, not a new one.
        EXPECT_EQ(planner.builds, 1);
        EXPECT_FALSE(textBeforeVerify.empty());
        EXPECT_EQ(planner.GetDiscInformationText(), textBeforeVerify);
        EXPECT_EQ(Slurp(out / "DISCINFO.XML"), textBeforeVerify);
        EXPECT_EQ(fs::exists(out / "CHECKSUM.CHK"), c.checksumFile);

        // The one image file holds every sector of the volume, as the volume writes itself.
        const fs::path directPath = scratch / "direct.img";
        {
            CountedPtr<rt_stream> direct(new universal_file_rt_stream(
                FileSpec(directPath.string()), universal_file_rt_stream::kRead | universal_file_rt_stream::kWrite |
                                                   universal_file_rt_stream::kTruncate));
            ctx->volume->SetStream(direct);
            ctx->volume->WriteFromTo(nullptr, 0, ctx->volume->GetEndOfData(), true);
            ASSERT_EQ(direct->Flush(), 0);
            ctx->volume->SetStream(target.GetOutputStream());
        }
        EXPECT_EQ(fs::file_size(out / "IMAGE.DAT"), uint64_t{planner.GetTotalSectors()} * 2048);
        EXPECT_EQ(fs::file_size(directPath), fs::file_size(out / "IMAGE.DAT"));
        int cmpStatus = 0;
        EXPECT_EQ(xmltest::RunCommand("cmp " + directPath.string() + " " + (out / "IMAGE.DAT").string(), cmpStatus),
                  "");
        EXPECT_EQ(cmpStatus, 0);
        fs::remove(directPath);
    }
}

TEST_F(DDP3PlannerTest, VerifyFindsAChangeInAnyFileOfTheTwoLayerSet)
{
    // A byte flipped after the write: in the disc information file, in layer 1's control data
    // and in layer 1's part of the one image file.
    const struct
    {
        const char* file;
        bool inLayer1;
        uint64_t at;
    } cases[] = {{"DISCINFO.XML", false, 60}, {"CONTROL1.DAT", false, 5}, {"IMAGE.DAT", true, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ctx = std::make_unique<Api::VolumeContext>();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        FolderTarget target(out.string());
        Recording<DDP3Planner> planner(&target);
        Build(planner, target);
        ASSERT_EQ(SetU32(planner, 0x702, 2), 0);
        planner.beforeVerify = [&] {
            const uint64_t at = c.at + (c.inLayer1 ? uint64_t{planner.GetLayerStart(1)} * 2048 : 0);
            std::fstream file(out / c.file, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(at));
            const char byte = static_cast<char>(file.get());
            file.seekp(static_cast<std::streamoff>(at));
            file.put(static_cast<char>(byte ^ 0x10));
        };
        int32_t status = 0;
        std::string detail;
        // The comparing stream's mismatch, which the C interface reports as a compare error.
        const int32_t thrown = PlanAndWrite(planner, status, detail, nullptr, 1);
        EXPECT_EQ(Api::TranslateTovinException(thrown), QS_StorageError_CompareError) << thrown << " " << detail;
        EXPECT_FALSE(planner.IsVerifying());
    }
}

TEST_F(DDP3PlannerTest, DiscTagsGiveLayerOneOfAnOppositeDiscTheControlFileItsRecordsList)
{
    // Both set forms: the DDP 2.00 set of layer 1 and the DDP 3.00 set of both layers. A DDP 2.00
    // set is laid out as a DVD-Video disc, so it is made of a real VIDEO_TS tree.
    const fs::path dvdSource = scratch / "dvdsource";
    fs::create_directories(dvdSource);
    fs::copy(dvdtest::PalTitleTree().videoTs, dvdSource / "VIDEO_TS", fs::copy_options::recursive);
    for (const bool three : {false, true}) {
        SCOPED_TRACE(three ? "DDP 3.00" : "DDP 2.00");
        ctx = std::make_unique<Api::VolumeContext>();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        FolderTarget target(out.string());
        std::unique_ptr<premaster::DDP2Planner> planner =
            three ? std::make_unique<DDP3Planner>(&target) : std::make_unique<premaster::DDP2Planner>(&target);
        ASSERT_EQ(PlannerTesting::BuildVolume(*ctx, *planner, target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        const fs::path& from = three ? source : dvdSource;
        ASSERT_EQ(planner->AddFolderFromHostFolder(FileSpec(from.string()), root, *ctx->volume, 0, 0), 0);
        uint32_t value = 2;
        ASSERT_EQ(planner->SetProperty(*ctx, 0x702, 4, &value, 0, 0, 0), 0);
        value = 0;
        ASSERT_EQ(planner->SetProperty(*ctx, 0x705, 4, &value, 0, 0, 0), 0);
        // Written without disc tags (their writer is not there), then asked for the files of
        // layer 1 with disc tags on.
        ASSERT_EQ(planner->PlanVolume(*ctx, nullptr, 1, 0), 0);
        ASSERT_EQ(planner->WriteVolume(*ctx->volume, nullptr, 1, 0, 2), 0);
        std::array<uint8_t, 6 * sizeof(QS_String) + sizeof(QS_TimeValue)> metadata{};
        const QS_TimeValue date{2024, 5, 6, 7, 8, 9, 2};
        std::memcpy(metadata.data() + 6 * sizeof(QS_String), &date, sizeof date);
        ASSERT_EQ(planner->SetProperty(*ctx, 0x70B, metadata.size(), metadata.data(), 0, 0, 0), 0);
        planner->SetCurrentLayer(1);
        const fs::path written = fs::path(planner->GetLayerFolder()) / (three ? "CONTROL1.DAT" : "CONTROL.DAT");
        EXPECT_FALSE(fs::exists(written));

        MemoryStream records;
        planner->WriteMapStreamRecords(records);
        const std::string listed(records.data.begin(), records.data.end());
        const std::string controlName = three ? "CONTROL1.DAT" : "CONTROL.DAT";
        // The records: for DDP 3.00 disc information, two control, two image; for the layer 1
        // set of DDP 2.00 control and main data.
        ASSERT_EQ(listed.size(), (three ? 5u : 2u) * 128);
        const size_t control1 = three ? 2 * 128 : 0;
        EXPECT_EQ(listed.substr(control1 + 4, 2), "D2");
        // The file name field: at byte 45 of a 3.00 record, 74 of a 2.00 one.
        EXPECT_EQ(listed.substr(control1 + (three ? 45 : 74), controlName.size()), controlName);

        CountedPtr<rt_stream> setStream(new MemoryStream());
        planner->WriteControlFile(setStream, *ctx->volume, 1);
        const std::string bytes = Slurp(written);
        EXPECT_EQ(bytes.size(), three ? 65536u : 32768u) << written;
        EXPECT_EQ(bytes, std::string(bytes.size(), '\0'));
    }
}

TEST_F(DDP3PlannerTest, RefusedPlansWriteNothing)
{
    // DDP type 1 is one layer on the parallel track path.
    const struct
    {
        uint32_t layers, trackPath;
        int32_t status;
    } typeOne[] = {{2, 1, -97037}, {1, 0, -97037}, {1, 1, 0}};
    for (const auto& c : typeOne) {
        SCOPED_TRACE(std::to_string(c.layers) + " layers, path " + std::to_string(c.trackPath));
        ctx = std::make_unique<Api::VolumeContext>();
        FolderTarget target(out.string());
        DDP3Planner planner(&target);
        Build(planner, target);
        ASSERT_EQ(SetU32(planner, 0x906, 1), 0);
        ASSERT_EQ(SetU32(planner, 0x702, c.layers), 0);
        ASSERT_EQ(SetU32(planner, 0x705, c.trackPath), 0);
        EXPECT_EQ(planner.PlanVolume(*ctx, nullptr, 1, 0), c.status);
        EXPECT_TRUE(c.status == 0 || planner.GetLayerBreaks().empty());
    }
    EXPECT_TRUE(FolderEmpty());

    // Layer 1 longer than layer 0: the break at the start of the first file, with more data
    // behind it than the file-system area before it.
    for (const bool cmf : {false, true}) {
        SCOPED_TRACE(cmf ? "CMF" : "DDP 3.00");
        std::ofstream(source / "zeros.bin").close();
        fs::resize_file(source / "zeros.bin", 8u << 20);
        ctx = std::make_unique<Api::VolumeContext>();
        FolderTarget target(out.string());
        std::unique_ptr<DDP3Planner> planner =
            cmf ? std::make_unique<CMFPlanner>(&target) : std::make_unique<DDP3Planner>(&target);
        auto* inner = new BreakListPlanner(&target, {});
        planner->SetInnerPlanner(std::unique_ptr<Planner>(inner));
        Build(*planner, target);
        std::string first;
        uint32_t firstLba = 0xFFFFFFFF;
        for (const char* path : {"/a.bin", "/zeros.bin", "/HVDVD_TS/HV001M01.EVO"}) {
            StreamFileSpec file;
            StreamFS::GetVolumeFileSpec(file, path, *ctx->volume);
            if (file.GetLBA() < firstLba) {
                firstLba = file.GetLBA();
                first = path;
            }
        }
        inner->list = {{first, 0}};
        ASSERT_EQ(SetU32(*planner, 0x702, 2), 0);
        int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(*planner, status, detail), 0) << detail;
        EXPECT_EQ(status, -97046);
        EXPECT_TRUE(FolderEmpty());
    }
}

} // namespace
