// The signature and disc-tag writers in a real DDP 2.00 write into a folder, as the pre-master
// write runs them (made before the first file, in front of each layer's range, after each layer,
// after the last): every sector reaches the library once under its layer, whose digests python3's
// hashlib must find in the layer's MAIN.DAT; the control files and metadata are tagged; a tape
// gets no writer; a missing or failing library fails the write, before any file when it is missing.

#include "IntegrityTestSupport.h"
#include "Planners/premaster/DDP2Planner.h"
#include "core/ClientTime.h"
#include "filesystem/FileSystemStartup.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace integritytest;
using PlannerTesting::BuildVolume;
using PlannerTesting::ThrownNumber;
using premaster::DDP2Planner;

class FileSystemEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FileSystemEnvironment);

constexpr std::uint32_t kMediaTypeTape = 20;

void WritePattern(const fs::path& path, size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) ^ (i >> 8) ^ (i >> 13));
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

size_t FilesUnder(const fs::path& folder)
{
    size_t files = 0;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files += entry.is_directory() ? 0 : 1;
    return files;
}

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

// DDP 2.00 itself has no list of files to sign; the planners built on it have one. This one has
// an empty list, so the library gets its single placeholder entry.
class SigningDDP2Planner : public DDP2Planner
{
public:
    using DDP2Planner::DDP2Planner;
    std::vector<bdcmf::SignatureFile> GetSignatureFiles(StreamVolume&) override { return {}; }
};

struct LayerCase
{
    const char* name;
    std::uint32_t layers;
    std::uint32_t trackPath;
    // The set is made from a disc image of the source tree instead of the planned files.
    bool fromImage = false;
};

const std::vector<LayerCase> kLayerCases = {
    {"one layer", 1, 1},
    {"two layers, parallel", 2, 1},
    {"two layers, opposite", 2, 0},
    {"one layer, from an image", 1, 1, true},
    {"two layers, opposite, from an image", 2, 0, true},
};

class PreMasterIntegrityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WritePattern(source / "VIDEO_TS" / "VIDEO_TS.IFO", 12288, 1);
        WritePattern(source / "VIDEO_TS" / "VTS_01_1.VOB", 600001, 2);
        WritePattern(source / "notes.txt", 5000, 3);
        plugins.Use();
    }
    void TearDown() override
    {
        bdcmf::SetIntegrityLibraryFolder("");
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    void Fresh()
    {
        std::error_code ignored;
        for (const char* library : {kSignatureLibrary, kDiscTagLibrary}) {
            fs::remove(plugins.Library(library).string() + ".log", ignored);
            fs::remove(plugins.Library(library).string() + ".fail", ignored);
        }
        fs::remove_all(out, ignored);
        ctx = std::make_unique<Api::VolumeContext>();
    }

    void Build(DDP2Planner& planner, FormatTarget& target, std::uint32_t layers, std::uint32_t trackPath,
               bool fromImage = false)
    {
        // What the writers see does not depend on the layout: a data planner lays the files out,
        // so that the tree needs no authored video.
        planner.SetInnerPlanner(std::make_unique<premaster::StandInInnerPlanner>(&target, 0x402, 16));
        ASSERT_EQ(SetU32(planner, premaster::Property::kLayerCount, layers), 0);
        ASSERT_EQ(SetU32(planner, premaster::Property::kTrackPath, trackPath), 0);
        ASSERT_EQ(BuildVolume(*ctx, planner, target, 2), 0);
        if (fromImage) {
            const fs::path image = scratch / "disc.iso";
            if (!fs::exists(image)) {
                const std::string command =
                    "genisoimage -quiet -udf -V INTEGRITY -o '" + image.string() + "' '" + source.string() + "' 2>&1";
                ASSERT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed for this test";
            }
            const std::string path = image.string();
            QS_String name = Text(path);
            ASSERT_EQ(planner.SetProperty(*ctx, premaster::Property::kSourceImage, sizeof name, &name, 0, 0, 0), 0);
            return;
        }
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *ctx->volume, 0, 0), 0);
    }

    std::int32_t SetU32(DDP2Planner& planner, std::uint32_t id, std::uint32_t value)
    {
        return planner.SetProperty(*ctx, id, sizeof value, &value, 0, 0, 0);
    }

    std::int32_t SetMetadata(DDP2Planner& planner, const QS_TimeValue& date)
    {
        std::vector<QS_String> records;
        for (const std::string& text : metadataTexts)
            records.push_back(Text(text));
        std::vector<std::uint8_t> record(6 * sizeof(QS_String) + sizeof(QS_TimeValue));
        std::memcpy(record.data(), records.data(), 6 * sizeof(QS_String));
        std::memcpy(record.data() + 6 * sizeof(QS_String), &date, sizeof date);
        return planner.SetProperty(*ctx, premaster::Property::kMetadata, static_cast<std::uint32_t>(record.size()),
                                   record.data(), 0, 0, 0);
    }

    // Plans and writes (with the verify pass unless told otherwise); the thrown number, 0 when
    // nothing was thrown.
    std::int32_t PlanAndWrite(DDP2Planner& planner, std::int32_t& status, std::string& detail,
                              std::uint32_t flags = PlannerFlags::kWriteVerify)
    {
        status = -1;
        const std::int32_t thrown =
            ThrownNumber([&] { status = planner.PlanVolume(*ctx, nullptr, 1, 0); }, &detail);
        if (thrown != 0 || status != 0)
            return thrown;
        return ThrownNumber(
            [&] { status = planner.WriteVolume(*ctx->volume, nullptr, 1, flags, 2); }, &detail);
    }

    fs::path LayerFolder(std::uint32_t layers, std::uint32_t layer) const
    {
        return layers == 1 ? out : out / ("layer" + std::to_string(layer));
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("premaster_integrity");
    fs::path source = scratch / "source";
    fs::path out = scratch / "set";
    PluginFolder plugins{scratch / "plugins"};
    std::unique_ptr<Api::VolumeContext> ctx = std::make_unique<Api::VolumeContext>();
    const std::array<std::string, 6> metadataTexts = {"Title", "Studio", "Ünïcode", "Notes", "Five", "Six"};
    const QS_TimeValue metadataDate{2024, 5, 6, 7, 8, 9, 2};
};

TEST_F(PreMasterIntegrityTest, SignedSetSignsEverySectorOnceUnderItsLayer)
{
    plugins.Install("TestIntegrity", kSignatureLibrary);
    for (const LayerCase& c : kLayerCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        FolderTarget target(out.string());
        SigningDDP2Planner planner(&target);
        Build(planner, target, c.layers, c.trackPath, c.fromImage);
        ASSERT_EQ(SetU32(planner, premaster::Property::kSignature, 1), 0);
        std::int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(planner, status, detail), 0) << detail;
        ASSERT_EQ(status, 0);
        EXPECT_FALSE(plugins.IsLoaded(kSignatureLibrary)) << "the library outlives the write";

        const std::uint32_t total = planner.GetTotalSectors();
        const std::uint32_t l0 = planner.GetLayerLength(0);
        ASSERT_GT(total, 0u);
        if (c.layers == 2) {
            ASSERT_TRUE(l0 > 0 && l0 < total) << l0 << " of " << total;
        }
        const std::vector<LogLine> log = plugins.Log(kSignatureLibrary);
        EXPECT_EQ(CountOf(log, "fnServerAllocSig"), 1u);
        EXPECT_EQ(CountOf(log, "fnServerRelSig"), 1u);
        const std::vector<LogLine> registered = Calls(log, "slot22");
        ASSERT_EQ(registered.size(), 1u);
        EXPECT_EQ(registered[0]["path"], "/dummy");
        EXPECT_EQ(registered[0]["extents"], "10016:2048");

        // In order: each logical sector once, under its layer's physical number, layer 1 selected
        // once, as its first sector comes; the verify pass feeds nothing.
        std::uint32_t logical = 0;
        std::uint32_t layer = 0;
        int switches = 0;
        bool accumulating = false;
        for (const LogLine& line : log) {
            if (line.call == "slot12" && accumulating) {
                EXPECT_EQ(line["layer"], "1");
                EXPECT_EQ(logical, l0);
                layer = 1;
                ++switches;
            } else if (line.call == "slot5") {
                accumulating = true;
                const std::uint32_t count = static_cast<std::uint32_t>(std::stoul(line["count"]));
                EXPECT_EQ(line["physical"], std::to_string(planner.ToPhysicalSector(logical))) << logical;
                EXPECT_EQ(layer, c.layers == 2 && logical >= l0 ? 1u : 0u) << logical;
                if (c.layers == 2 && logical < l0) {
                    EXPECT_LE(logical + count, l0) << "a batch crosses the break";
                }
                logical += count;
            } else if (line.call == "slot12" && line["layer"] != "0") {
                ADD_FAILURE() << "layer " << line["layer"] << " selected before any sector";
            }
        }
        EXPECT_EQ(logical, total);
        EXPECT_EQ(switches, c.layers == 2 ? 1 : 0);

        // One signature per layer folder, saved after the layer's pass; the last save holds each
        // layer's digest, which is that of the layer's MAIN.DAT.
        const std::vector<LogLine> saves = Calls(log, "slot8");
        ASSERT_EQ(saves.size(), c.layers);
        size_t lastSave = 0;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].call == "slot8")
                lastSave = i;
        std::vector<LogLine> digests;
        for (size_t i = lastSave + 1; i < log.size(); ++i)
            if (log[i].call == "layer")
                digests.push_back(log[i]);
        ASSERT_EQ(digests.size(), c.layers);
        for (std::uint32_t k = 0; k < c.layers; ++k) {
            SCOPED_TRACE(k);
            const fs::path folder = LayerFolder(c.layers, k);
            EXPECT_EQ(saves[k]["path"], (folder / "signature").string());
            EXPECT_TRUE(fs::is_regular_file(folder / "signature"));
            EXPECT_TRUE(fs::is_regular_file(folder / "CHECKSUM.CHK")) << "a signature keeps the checksum file";
            const fs::path main = folder / "MAIN.DAT";
            const std::uint64_t size = fs::file_size(main);
            EXPECT_EQ(size, std::uint64_t{planner.GetLayerLength(k)} * 2048);
            EXPECT_EQ(digests[k]["layer"], std::to_string(k));
            EXPECT_EQ(digests[k]["sectors"], std::to_string(size / 2048));
            EXPECT_EQ(digests[k]["sha1"], PythonSha1(main, 0, size));
        }
    }
}

TEST_F(PreMasterIntegrityTest, DiscTagsTagTheControlFilesAndWriteTheMetadata)
{
    plugins.Install("TestIntegrity", kDiscTagLibrary);
    for (const LayerCase& c : kLayerCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        FolderTarget target(out.string());
        DDP2Planner planner(&target);
        Build(planner, target, c.layers, c.trackPath, c.fromImage);
        ASSERT_EQ(SetMetadata(planner, metadataDate), 0);
        std::int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(planner, status, detail), 0) << detail;
        ASSERT_EQ(status, 0);
        EXPECT_FALSE(plugins.IsLoaded(kDiscTagLibrary)) << "the library outlives the write";

        const std::vector<LogLine> log = plugins.Log(kDiscTagLibrary);
        ASSERT_FALSE(log.empty());
        const fs::path metadata = out / "Metadata";
        EXPECT_TRUE(fs::is_directory(metadata));
        ASSERT_EQ(log.front().call, "Initialize");
        EXPECT_EQ(log.front()["folder"], metadata.string());
        EXPECT_EQ(log.front()["exists"], "1");
        EXPECT_EQ(log.front()["layers"], std::to_string(c.layers));
        EXPECT_EQ(log.front()["discType"], "0");
        EXPECT_EQ(log.front()["format"], "0");

        // A CRC layer per disc layer, from its physical start over its MAIN.DAT's sectors.
        const std::vector<LogLine> starts = Calls(log, "StartNewCrcLayer");
        const std::vector<LogLine> finishes = Calls(log, "FinishCrcLayer");
        ASSERT_EQ(starts.size(), c.layers);
        ASSERT_EQ(finishes.size(), c.layers);
        for (const LogLine& packet : Calls(log, "AddDataToCrcPacket"))
            EXPECT_EQ(packet["inLayer"], "1");
        for (std::uint32_t k = 0; k < c.layers; ++k) {
            SCOPED_TRACE(k);
            const fs::path folder = LayerFolder(c.layers, k);
            const fs::path main = folder / "MAIN.DAT";
            const std::uint64_t size = fs::file_size(main);
            EXPECT_EQ(starts[k]["physical"], std::to_string(planner.ToPhysicalSector(planner.GetLayerStart(k))));
            EXPECT_EQ(finishes[k]["layer"], std::to_string(k));
            EXPECT_EQ(finishes[k]["sectors"], std::to_string(size / 2048));
            EXPECT_EQ(finishes[k]["sha1"], PythonSha1(main, 0, size));
            EXPECT_FALSE(fs::exists(folder / "CHECKSUM.CHK")) << "disc tags replace the checksum file";
            // Each layer has the control data file that the tags name, zeros on layer 1 of an
            // opposite track path.
            ASSERT_TRUE(fs::is_regular_file(folder / "CONTROL.DAT"));
            const std::string control = Slurp(folder / "CONTROL.DAT");
            EXPECT_EQ(control.size(), 32768u);
            if (k == 1 && c.trackPath == 0) {
                EXPECT_EQ(control, std::string(32768, '\0'));
            }
        }

        // After the layers: the control files, then the metadata, last.
        ASSERT_GE(log.size(), 2u);
        const LogLine& tag = log[log.size() - 2];
        const LogLine& texts = log.back();
        ASSERT_EQ(tag.call, "WriteDiscTagInControlData");
        EXPECT_EQ(tag["path0"], (metadata / "CONTROL.DAT").string());
        EXPECT_EQ(tag["path1"], c.layers == 2 ? (metadata / "CONTROL.DAT").string() : metadata.string() + "/");
        ASSERT_EQ(texts.call, "WriteMetadataFiles");
        for (size_t i = 0; i < metadataTexts.size(); ++i)
            EXPECT_EQ(texts["text" + std::to_string(i + 1)], metadataTexts[i]);
        EXPECT_EQ(texts["date"], "2024-05-06T07:08:09+01:00");
        EXPECT_EQ(CountOf(log, "WriteDiscTagInControlData"), 1u);
        EXPECT_EQ(CountOf(log, "WriteMetadataFiles"), 1u);
    }
}

// On a tape the set carries its checksum file and labels only: no library is loaded or told
// anything, with signatures or disc tags asked for.
TEST_F(PreMasterIntegrityTest, ATapeGetsNoIntegrityWriter)
{
    plugins.Install("TestIntegrity", kSignatureLibrary);
    plugins.Install("TestIntegrity", kDiscTagLibrary);
    for (const bool tags : {false, true}) {
        SCOPED_TRACE(tags ? "disc tags" : "signature");
        Fresh();
        PlannerTesting::FakeTarget target;
        target.kind = kTargetRecorder;
        target.mediaType = kMediaTypeTape;
        auto* tape = new MemoryStream();
        target.stream = CountedPtr<rt_stream>(tape);
        SigningDDP2Planner planner(&target);
        Build(planner, target, 1, 1);
        if (tags)
            ASSERT_EQ(SetMetadata(planner, metadataDate), 0);
        else
            ASSERT_EQ(SetU32(planner, premaster::Property::kSignature, 1), 0);
        std::int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(planner, status, detail, 0), 0) << detail;
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(tape->data.empty());
        EXPECT_FALSE(fs::exists(plugins.Library(kSignatureLibrary).string() + ".log"));
        EXPECT_FALSE(fs::exists(plugins.Library(kDiscTagLibrary).string() + ".log"));
    }
}

TEST_F(PreMasterIntegrityTest, AMissingOrFailingLibraryFailsTheWrite)
{
    struct Case
    {
        const char* name;
        bool tags;
        const char* variant; // installed under the library's name; null: none
        const char* failOn;  // the control file's line; null: none
        bool signing;        // a planner with a list to sign
        std::int32_t thrown;
        const char* detail;
        bool beforeAnyFile;
    };
    const std::int32_t fatal = Messages::VolFatalError.GetId();
    const std::vector<Case> cases = {
        {"no signature library", false, nullptr, nullptr, true, -69017, nullptr, true},
        {"no disc-tag library", true, nullptr, nullptr, true, -69017, nullptr, true},
        {"disc-tag library without an export", true, "TestIntegrity_noFinishCrcLayer", nullptr, true, -69017,
         nullptr, true},
        {"DDP 2.00 lists nothing to sign", false, "TestIntegrity", nullptr, false, -69012,
         "Signature File not supported for DDP2", true},
        {"initialisation refused", false, "TestIntegrity", "slot1", true, fatal, "Error initializing SignatureWriter",
         true},
        {"Initialize refused", true, "TestIntegrity", "Initialize", true, fatal,
         "Error returned from DiscTagWriterDll.dll", true},
        {"a sector batch refused", false, "TestIntegrity", "slot5 2", true, fatal,
         "Error returned from AccumSigSectors", false},
        {"saving refused", false, "TestIntegrity", "slot8", true, fatal,
         "Error returned from SaveComputedSig in SignatureWriter", false},
        {"a CRC packet refused", true, "TestIntegrity", "AddDataToCrcPacket 2", true, fatal,
         "Error returned from DiscTagWriterDll.dll", false},
        {"the control data tag refused", true, "TestIntegrity", "WriteDiscTagInControlData", true, fatal,
         "Error returned from DiscTagWriterDll.dll", false},
        {"the metadata refused", true, "TestIntegrity", "WriteMetadataFiles", true, fatal,
         "Error returned from DiscTagWriterDll.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const char* library = c.tags ? kDiscTagLibrary : kSignatureLibrary;
        std::error_code ignored;
        fs::remove(plugins.Library(kSignatureLibrary), ignored);
        fs::remove(plugins.Library(kDiscTagLibrary), ignored);
        if (c.variant != nullptr)
            plugins.Install(c.variant, library);
        if (c.failOn != nullptr)
            plugins.FailOn(library, std::string(c.failOn) + "\n");
        FolderTarget target(out.string());
        std::unique_ptr<DDP2Planner> planner =
            c.signing ? std::make_unique<SigningDDP2Planner>(&target) : std::make_unique<DDP2Planner>(&target);
        Build(*planner, target, 1, 1);
        if (c.tags)
            ASSERT_EQ(SetMetadata(*planner, metadataDate), 0);
        else
            ASSERT_EQ(SetU32(*planner, premaster::Property::kSignature, 1), 0);
        std::int32_t status = 0;
        std::string detail;
        EXPECT_EQ(PlanAndWrite(*planner, status, detail), c.thrown);
        if (c.detail != nullptr) {
            EXPECT_EQ(detail, c.detail);
        }
        EXPECT_FALSE(plugins.IsLoaded(library)) << "the library outlives the failed write";
        // (The disc-tag writer makes its metadata folder before it initialises the library.)
        if (c.beforeAnyFile) {
            EXPECT_EQ(FilesUnder(out), 0u) << "a file was written before the failure";
        }
        // No good set: a signed set lacks its signature, a set that failed inside its image also
        // its checksum file (written after MAIN.DAT).
        EXPECT_FALSE(fs::exists(out / "signature"));
        if (!c.tags && !c.beforeAnyFile && std::string(c.failOn).rfind("slot5", 0) == 0) {
            EXPECT_FALSE(fs::exists(out / "CHECKSUM.CHK"));
            EXPECT_LT(fs::file_size(out / "MAIN.DAT"), std::uint64_t{planner->GetTotalSectors()} * 2048);
        }
        if (c.variant != nullptr && !c.tags) {
            const std::vector<LogLine> log = plugins.Log(library);
            EXPECT_EQ(CountOf(log, "fnServerAllocSig"), CountOf(log, "fnServerRelSig")) << "the object was kept";
        }
    }
}

TEST_F(PreMasterIntegrityTest, AnInvalidMetadataDateIsRefusedAndChangesNothing)
{
    FolderTarget target(out.string());
    DDP2Planner planner(&target);
    Build(planner, target, 1, 1);
    for (const QS_TimeValue& bad : {QS_TimeValue{2024, 13, 1, 0, 0, 0, 0}, QS_TimeValue{2024, 2, 30, 0, 0, 0, 0},
                                    QS_TimeValue{0, 0, 0, 0, 0, 0, 0}, QS_TimeValue{2024, 1, 1, 24, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(bad.year) + "-" + std::to_string(bad.month) + "-" + std::to_string(bad.day));
        EXPECT_EQ(SetMetadata(planner, bad), QS_StorageError_InvalidParameter);
        EXPECT_FALSE(planner.IsDiscTagEnabled());
        EXPECT_TRUE(planner.IsChecksumFileEnabled());
        EXPECT_EQ(planner.GetMetadataTexts()[0], "None specified");
    }
    ASSERT_EQ(SetMetadata(planner, metadataDate), 0);
    EXPECT_TRUE(planner.IsDiscTagEnabled());
    DateTime expected;
    Api::ConvertTimeValue(expected, &metadataDate);
    EXPECT_TRUE(planner.GetMetadataDate() == expected);
    EXPECT_EQ(planner.GetMetadataTexts()[2], "Ünïcode");
}

} // namespace
