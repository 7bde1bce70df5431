// The signature writer over the test signature library, in a real write of a planned volume into
// a folder: the parameter record and the registered files, the layer switch at the break, every
// sector of the image signed once under its physical number, the per-layer digests against
// python3's hashlib over the written image, and the signature files. Then extents of 4 GiB and
// more, two writers side by side, and every refusal with what was made released.

#include "IntegrityTestSupport.h"
#include "api/ApiTestSupport.h"
#include "Planners/bdcmf/SignatureWriter.h"
#include "filesystem/FileSystemStartup.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace integritytest;
using PlannerTesting::BuildVolume;
using PlannerTesting::ThrownNumber;

// The file-system layer comes up once before the first test of the program and goes down after the
// last, so each test finds it initialised. A test that shuts it down itself has to bring it up
// again before it returns.
class FileSystemEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

// The registration runs as a static initialiser, before main reaches the test run. GoogleTest
// takes ownership of the object, so nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FileSystemEnvironment);

// Fills a file with bytes that depend on offset and seed. The low byte of i * 131 repeats every
// 256 bytes; the two shifts break that period. With seed 1, byte 0 is 1, while byte 256 is 1 ^ 1 =
// 0. Sectors exchanged or taken from another file therefore tend to change the digest.
void WritePattern(const fs::path& path, size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed) ^ (i >> 8) ^ (i >> 13));
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Two lowercase digits for each byte. The cast to an unsigned byte matters: a negative char would
// be widened with its sign and print more than two digits. The buffer holds the two digits and the
// terminating null.
std::string Hex(const void* data, size_t length)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<const std::uint8_t*>(data)[i]);
        text += pair;
    }
    return text;
}

// The 60-byte record written out field by field, little-endian, as the library reads it.
std::string RecordHex(std::uint32_t format, std::uint8_t layers, std::uint32_t trackPath, std::uint32_t discSize,
                      std::uint32_t start0, std::uint32_t length0, std::uint32_t start1, std::uint32_t length1)
{
    // The fields are packed without alignment: the format begins at byte 6, the layer count is
    // byte 10 and the track path begins at byte 11. Building the bytes by hand keeps the
    // expectation independent of the compiler's struct layout and of the machine's byte order.
    std::vector<std::uint8_t> record;
    auto u32 = [&record](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            record.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(60);
    record.push_back(2);
    record.push_back(0);
    u32(format);
    record.push_back(layers);
    u32(trackPath);
    u32(discSize);
    u32(start0);
    u32(length0);
    u32(start1);
    u32(length1);
    // The fields take 35 bytes (4 + 1 + 1 + 4 + 1 + 6 * 4); the remaining 25 must be zero in the
    // record the library receives.
    record.resize(60, 0);
    return Hex(record.data(), record.size());
}

// Gives extents the form the library's log uses, first sector and byte length, as in
// "100:5000,9000000:10". No extents give an empty text.
std::string ExtentText(const std::vector<bdcmf::SignatureFileExtent>& extents)
{
    std::string text;
    for (const bdcmf::SignatureFileExtent& extent : extents) {
        if (!text.empty())
            text += ',';
        text += std::to_string(extent.firstSector) + ":" + std::to_string(extent.length);
    }
    return text;
}

// Each test gets a small BDMV source tree and a plugin folder selected for the writers. Tests add
// what else they need, such as the library itself, which is not installed here.
class SignatureWriterTest : public WriterFixture
{
protected:
    SignatureWriterTest() : WriterFixture("bdcmf_signature") {}

    void SetUp() override
    {
        WritePattern(source / "BDMV" / "index.bdmv", 120, 1);
        // The length is no multiple of 2048: 300000 bytes are 146 full sectors and 992 bytes, so
        // the file ends inside its 147th sector.
        WritePattern(source / "BDMV" / "STREAM" / "00000.m2ts", 300000, 2);
        WritePattern(source / "BDMV" / "STREAM" / "00001.M2TS", 70001, 3);
        WritePattern(source / "BDMV" / "JAR" / "Übersicht.jar", 5000, 4);
        plugins.Use();
    }
};

// One way of writing the set. With onePass both layers go into one image; without it each layer of
// a two-layer volume gets its own folder, image and signature.
struct PassCase
{
    const char* name;
    std::uint32_t layers;
    bool onePass;
    bool verify = false;
};

TEST_F(SignatureWriterTest, SignsEverySectorOnceUnderItsLayer)
{
    const std::vector<PassCase> cases = {
        {"one layer", 1, true},
        {"two layers in one pass", 2, true},
        {"two layers in two passes", 2, false},
        // The verify pass compares the set and feeds no sector a second time.
        {"two layers in two passes, verified", 2, false, true},
    };
    plugins.Install("TestIntegrity", kSignatureLibrary);
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The checks below address the log by position from its first line, so each case has to
        // start without the lines of the one before.
        fs::remove(plugins.Library(kSignatureLibrary).string() + ".log", ignored);
        fs::remove_all(out, ignored);
        ctx = std::make_unique<Api::VolumeContext>();
        FolderTarget target(out.string());
        BdTestPlanner planner(&target);
        planner.onePass = c.onePass;
        planner.signatures = true;
        planner.signedPaths = {"/BDMV/STREAM/00000.m2ts", "/BDMV/JAR/Übersicht.jar"};
        Plan(planner, target, c.layers);
        ASSERT_EQ(planner.Write(*ctx->volume, c.verify ? PlannerFlags::kWriteVerify : 0), 0);
        ASSERT_FALSE(plugins.IsLoaded(kSignatureLibrary)) << "the library stays loaded after the write";
        // Only two layers in two passes make two integrity ranges; a single pass is one range even
        // when it crosses the break.
        EXPECT_EQ(planner.integrityRanges, c.layers == 2 && !c.onePass ? 2 : 1);

        const std::uint32_t total = planner.GetTotalSectors();
        const std::uint32_t l0 = planner.GetLayerLength(0);
        ASSERT_GT(total, 0u);
        if (c.layers == 2) {
            // Both layers must hold sectors, otherwise the switch and the second digest would have
            // nothing to prove.
            ASSERT_GT(l0, 0u);
            ASSERT_LT(l0, total);
        }
        // The physical number of layer 1's first sector is the 25-bit complement of layer 0's
        // last. With l0 = 0x1000, layer 0 ends at 0x100FFF, whose complement is 0x1EFF000 =
        // 0x1F00000 - 0x1000.
        const std::uint32_t start1 = 0x1F00000u - l0;
        const std::vector<LogLine> log = plugins.Log(kSignatureLibrary);
        // Five lines are the least that construction leaves with two signed files: allocation,
        // record, two registrations and the choice of layer 0. The fixed indices below rely on it.
        ASSERT_GE(log.size(), 5u);

        // Construction: the object, the record, the files in the planner's order, then layer 0.
        EXPECT_EQ(log[0].call, "fnServerAllocSig");
        EXPECT_EQ(log[0]["module"], "set");
        ASSERT_EQ(log[1].call, "slot1");
        // Starts are physical sector numbers and lengths are sector counts. One layer leaves the
        // second pair zero and has track path 0; two layers have track path 1 and split the total
        // at the break.
        const std::string record = c.layers == 1 ? RecordHex(3, 1, 0, 1, 0x100000, total, 0, 0)
                                                 : RecordHex(3, 2, 1, 1, 0x100000, l0, start1, total - l0);
        EXPECT_EQ(log[1]["record"], record);
        ASSERT_EQ(planner.listed.size(), 2u);
        // The library gets the volume paths with backslashes in place of slashes, and the name
        // outside ASCII otherwise unchanged.
        const char* const signedAs[] = {"\\BDMV\\STREAM\\00000.m2ts", "\\BDMV\\JAR\\Übersicht.jar"};
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(log[2 + i].call, "slot22");
            EXPECT_EQ(log[2 + i]["path"], signedAs[i]);
            // Both files are far below 4 GiB, so no extent is split and the registered list
            // matches the planner's one for one.
            EXPECT_EQ(log[2 + i]["count"], std::to_string(planner.listed[i].extents.size()));
            EXPECT_EQ(log[2 + i]["extents"], ExtentText(planner.listed[i].extents));
            EXPECT_FALSE(planner.listed[i].extents.empty());
        }
        ASSERT_EQ(log[4].call, "slot12");
        EXPECT_EQ(log[4]["layer"], "0");

        // Each logical sector once, under the physical number of its layer, and layer 1 selected
        // exactly when the sectors reach the break.
        std::vector<int> seen(total, 0);
        std::uint32_t layer = 0;
        std::uint32_t beforeSwitch = 0;
        int switches = 0;
        // The walk keeps the layer last selected, because the physical numbers of a call can only
        // be turned back into logical ones with the start of that layer.
        for (size_t i = 5; i < log.size(); ++i) {
            if (log[i].call == "slot12") {
                // The range starting at sector 0 selects layer 0 once more, before its first sector.
                layer = std::stoul(log[i]["layer"]);
                if (layer == 0) {
                    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0) << "layer 0 selected again inside the image";
                } else {
                    ++switches;
                }
                continue;
            }
            if (log[i].call != "slot5")
                continue;
            const std::uint32_t count = std::stoul(log[i]["count"]);
            const std::uint32_t physical = std::stoul(log[i]["physical"]);
            // Undoes the writer's numbering. With l0 = 0x1000, physical 0x100005 on layer 0 is
            // logical 5, and 0x1EFF005 on layer 1 is logical 0x1005.
            const std::uint32_t logical = layer == 0 ? physical - 0x100000 : physical - start1 + l0;
            // A physical number below the layer's start wraps to a huge logical one. Adding in 64
            // bits keeps the sum from wrapping back into range, and the assertion stops the test
            // before seen is indexed outside its bounds. On layer 0 of two, a run may end at the
            // break but not cross it.
            ASSERT_LE(std::uint64_t{logical} + count, layer == 0 && c.layers == 2 ? l0 : total) << "line " << i;
            if (layer == 1) {
                ASSERT_GE(logical, l0) << "line " << i;
            }
            for (std::uint32_t s = logical; s < logical + count; ++s)
                ++seen[s];
            if (layer == 0)
                beforeSwitch += count;
        }
        EXPECT_EQ(switches, c.layers == 2 ? 1 : 0);
        // Together with the single switch this fixes its place: all of layer 0 was signed before
        // layer 1 was selected.
        EXPECT_EQ(beforeSwitch, c.layers == 2 ? l0 : total);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(total)) << "a sector is missing or repeated";

        // The signature of each pass goes into its folder; the last one holds every layer's digest.
        const std::vector<LogLine> saves = Calls(log, "slot8");
        std::vector<fs::path> folders;
        if (c.layers == 2 && !c.onePass)
            folders = {out / "layer0", out / "layer1"};
        else
            folders = {out};
        // One save for each pass, so the loop can pair every save with its folder by index.
        ASSERT_EQ(saves.size(), folders.size());
        for (size_t i = 0; i < saves.size(); ++i) {
            EXPECT_EQ(saves[i]["path"], (folders[i] / "signature").string());
            EXPECT_EQ(saves[i]["reserved"], "0");
            EXPECT_EQ(saves[i]["flags"], "4294967295");
            EXPECT_TRUE(fs::exists(folders[i] / "signature"));
        }
        std::vector<LogLine> digests = Calls(log, "layer");
        // The erase below steps back from the end by the number of layers, which is only valid
        // when the log has at least that many digest lines.
        ASSERT_GE(digests.size(), c.layers);
        // Keeps the final digest of each layer and drops those an earlier pass logged when it
        // saved.
        digests.erase(digests.begin(), digests.end() - c.layers);
        if (c.layers == 1) {
            EXPECT_EQ(digests[0]["sectors"], std::to_string(total));
            // The widening comes before the multiplication, since a 32-bit byte count would
            // overflow from 2097152 sectors on.
            EXPECT_EQ(digests[0]["sha1"], PythonSha1(out / "UD.DAT", 0, std::uint64_t{total} * 2048));
        } else {
            // In one pass, front and back name the same folder and so the same image. In two
            // passes they are layer0 and layer1.
            const fs::path image0 = folders.front() / "UD.DAT";
            const fs::path image1 = folders.back() / "UD.DAT";
            // Layer 1 begins at byte l0 * 2048 of a shared image, but at byte 0 of an image of its
            // own.
            const std::uint64_t at1 = c.onePass ? std::uint64_t{l0} * 2048 : 0;
            EXPECT_EQ(fs::file_size(image0), c.onePass ? std::uint64_t{total} * 2048 : std::uint64_t{l0} * 2048);
            EXPECT_EQ(digests[0]["layer"], "0");
            EXPECT_EQ(digests[0]["sectors"], std::to_string(l0));
            EXPECT_EQ(digests[0]["sha1"], PythonSha1(image0, 0, std::uint64_t{l0} * 2048));
            EXPECT_EQ(digests[1]["layer"], "1");
            EXPECT_EQ(digests[1]["sectors"], std::to_string(total - l0));
            EXPECT_EQ(digests[1]["sha1"], PythonSha1(image1, at1, std::uint64_t{total - l0} * 2048));
        }
        EXPECT_EQ(CountOf(log, "fnServerRelSig"), 1u);
        // The release has to come last, after the saves and digests, because the object holds the
        // state they are made from.
        EXPECT_EQ(log.back().call, "fnServerRelSig");
        EXPECT_EQ(CountOf(log, "fnSetDbgFile"), 0u);
    }
}

TEST_F(SignatureWriterTest, AVolumeWithoutFilesToSignRegistersTheDummy)
{
    plugins.Install("TestIntegrity", kSignatureLibrary);
    FolderTarget target(out.string());
    BdTestPlanner planner(&target);
    Plan(planner, target, 1);
    { bdcmf::SignatureWriter writer(planner, *ctx->volume); }
    const std::vector<LogLine> registered = Calls(plugins.Log(kSignatureLibrary), "slot22");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0]["path"], "/dummy");
    EXPECT_EQ(registered[0]["count"], "1");
    EXPECT_EQ(registered[0]["extents"], "10016:2048");
}

// Registered lengths are 32-bit, so a longer extent has to be cut. The table checks the cutting
// alone; a planned 5 GiB file then checks that the constructor applies it.
TEST_F(SignatureWriterTest, ExtentsOf4GiBOrMoreAreRegisteredInPieces)
{
    struct PieceCase
    {
        std::vector<bdcmf::SignatureFileExtent> extents;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    };
    // A full piece is 0xFFFFF800 bytes, the largest multiple of 2048 below 4 GiB, or 0x1FFFFF
    // sectors. From sector 7, 5 GiB becomes that piece and 0x40000800 bytes from sector 7 +
    // 0x1FFFFF. A length of 0xFFFFFFFF still fits and stays whole, and an empty extent keeps its
    // single pair.
    const std::vector<PieceCase> cases = {
        {{{100, 5000}}, {{100, 5000}}},
        {{{100, 0xFFFFFFFFull}}, {{100, 0xFFFFFFFFu}}},
        {{{100, 0x100000000ull}}, {{100, 0xFFFFF800u}, {100 + 0x1FFFFF, 0x800}}},
        {{{7, 5ull << 30}, {9000000, 10}}, {{7, 0xFFFFF800u}, {7 + 0x1FFFFF, 0x40000800u}, {9000000, 10}}},
        {{{3, 0}}, {{3, 0}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<QsSignatureExtent> pairs = bdcmf::SignatureExtentPairs(cases[i].extents);
        ASSERT_EQ(pairs.size(), cases[i].pairs.size());
        for (size_t p = 0; p < pairs.size(); ++p) {
            EXPECT_EQ(pairs[p].firstSector, cases[i].pairs[p].first);
            EXPECT_EQ(pairs[p].lengthBytes, cases[i].pairs[p].second);
        }
    }

    // A sparse 5 GiB stream file in a planned volume reaches the library whole, in pieces.
    const fs::path big = source / "BDMV" / "STREAM" / "00002.m2ts";
    {
        std::ofstream(big, std::ios::binary).put('x');
    }
    // Growing the file sets its size without writing 5 GiB, and the volume below is only planned,
    // so its content never has to be copied.
    fs::resize_file(big, 5ull << 30);
    plugins.Install("TestIntegrity", kSignatureLibrary);
    FolderTarget target(out.string());
    BdTestPlanner planner(&target);
    planner.signedPaths = {"/BDMV/STREAM/00002.m2ts"};
    Plan(planner, target, 1);
    { bdcmf::SignatureWriter writer(planner, *ctx->volume); }
    ASSERT_EQ(planner.listed.size(), 1u);
    std::uint64_t listedBytes = 0;
    for (const bdcmf::SignatureFileExtent& extent : planner.listed[0].extents)
        listedBytes += extent.length;
    EXPECT_EQ(listedBytes, 5ull << 30);
    // The volume keeps the file as one extent: the pieces are the writer's.
    ASSERT_EQ(planner.listed[0].extents.size(), 1u) << ExtentText(planner.listed[0].extents);
    const std::vector<LogLine> registered = Calls(plugins.Log(kSignatureLibrary), "slot22");
    ASSERT_EQ(registered.size(), 1u);
    std::uint64_t registeredBytes = 0;
    std::uint64_t nextSector = planner.listed[0].extents.front().firstSector;
    // Reads the logged list back: pairs are separated by commas, sector and length by a colon.
    std::stringstream extents(registered[0]["extents"]);
    std::string pair;
    size_t pieces = 0;
    while (std::getline(extents, pair, ',')) {
        const std::uint64_t sector = std::stoull(pair.substr(0, pair.find(':')));
        const std::uint64_t length = std::stoull(pair.substr(pair.find(':') + 1));
        EXPECT_LT(length, 1ull << 32);
        if (planner.listed[0].extents.size() == 1) {
            EXPECT_EQ(sector, nextSector) << "pieces of one extent follow each other";
        }
        // The division is exact for every full piece, so the next one must begin at the sector
        // right after it.
        nextSector = sector + length / 2048;
        registeredBytes += length;
        ++pieces;
    }
    EXPECT_EQ(registeredBytes, 5ull << 30);
    EXPECT_EQ(registered[0]["count"], std::to_string(pieces));
    EXPECT_GE(pieces, 2u);
}

// Two writers live at once, each with a library from a different folder, and the older goes first.
// Separate folders mean separate logs, which show whose library received each call.
TEST_F(SignatureWriterTest, ASecondWriterKeepsItsOwnLibrary)
{
    PluginFolder first(scratch / "first");
    PluginFolder second(scratch / "second");
    first.Install("TestIntegrity", kSignatureLibrary);
    second.Install("TestIntegrity", kSignatureLibrary);
    FolderTarget target(out.string());
    BdTestPlanner planner(&target);
    Plan(planner, target, 1);
    first.Use();
    // Each writer is built while its own folder is selected. Held by pointers, they can be
    // destroyed in a chosen order instead of the reverse of construction.
    auto one = std::make_unique<bdcmf::SignatureWriter>(planner, *ctx->volume);
    second.Use();
    auto two = std::make_unique<bdcmf::SignatureWriter>(planner, *ctx->volume);
    const std::vector<std::uint8_t> sector(2048, 0x5A);
    // The first writer is used after the second was made and the other folder selected, so a
    // function pointer shared between writers would send this call to the wrong log. Logical
    // sector 7 must arrive as 0x100007.
    one->AccumSigSectors(sector.data(), 7, 1);
    one.reset();
    EXPECT_EQ(CountOf(first.Log(kSignatureLibrary), "fnServerRelSig"), 1u);
    EXPECT_EQ(CountOf(second.Log(kSignatureLibrary), "fnServerRelSig"), 0u) << "the first writer's object went to the second library";
    EXPECT_FALSE(first.IsLoaded(kSignatureLibrary));
    EXPECT_TRUE(second.IsLoaded(kSignatureLibrary));
    const std::vector<LogLine> signedFirst = Calls(first.Log(kSignatureLibrary), "slot5");
    ASSERT_EQ(signedFirst.size(), 1u);
    EXPECT_EQ(signedFirst[0]["physical"], std::to_string(0x100000 + 7));
    EXPECT_EQ(CountOf(second.Log(kSignatureLibrary), "slot5"), 0u);
    two.reset();
    EXPECT_EQ(CountOf(second.Log(kSignatureLibrary), "fnServerRelSig"), 1u);
    EXPECT_FALSE(second.IsLoaded(kSignatureLibrary));
}

// One refusal and its expected end: what the library lacks or rejects, or which planner value has
// no code, then the error number and text, and how far the write had come.
struct FailureCase
{
    const char* name;
    const char* variant; // empty: no library at all
    // The name of the call to refuse, optionally with a number telling which of its calls that is;
    // empty refuses none.
    const char* failOn;
    std::uint32_t layers;
    std::uint32_t formatType;
    std::uint32_t discSize;
    std::uint32_t trackPath;
    std::int32_t number;
    const char* detail;
    bool allocated;   // the object existed and must have been released
    bool beforeFiles; // nothing of the set was written
};

TEST_F(SignatureWriterTest, EveryRefusalEndsTheWriteWithItsErrorAndReleasesWhatWasMade)
{
    // Marks the rows that do not ask for a track path of their own.
    constexpr std::uint32_t kNone = ~0u;
    const char* const load = "Dll Failed to load";
    const char* const init = "Error initializing SignatureWriter";
    const char* const setLayer = "Error returned from SetLayer in SignatureWriter";
    // The rows follow the life of a writer. Failures to load or allocate give -69017 and leave no
    // object to release. Later ones give -69010 and must release it; those in the constructor come
    // before UD.DAT exists, those during signing or saving after. The layer switch is the third
    // slot12: construction makes the first, the range starting at sector 0 the second.
    const std::vector<FailureCase> cases = {
        {"library absent", "", "", 1, 16, 0, kNone, -69017, load, false, true},
        {"no allocation export", "TestIntegrity_nofnServerAllocSig", "", 1, 16, 0, kNone, -69017, load, false, true},
        {"no release export", "TestIntegrity_nofnServerRelSig", "", 1, 16, 0, kNone, -69017, load, false, true},
        {"no debug-file export", "TestIntegrity_nofnSetDbgFile", "", 1, 16, 0, kNone, -69017, load, false, true},
        {"allocation refused", "TestIntegrity", "fnServerAllocSig", 1, 16, 0, kNone, -69017, load, false, true},
        {"initialisation refused", "TestIntegrity", "slot1", 1, 16, 0, kNone, -69010, init, true, true},
        {"registration refused", "TestIntegrity", "slot22 2", 1, 16, 0, kNone, -69010, init, true, true},
        {"layer 0 refused", "TestIntegrity", "slot12 1", 1, 16, 0, kNone, -69010, setLayer, true, true},
        {"layer switch refused", "TestIntegrity", "slot12 3", 2, 16, 0, kNone, -69010, setLayer, true, false},
        {"sectors refused", "TestIntegrity", "slot5 2", 1, 16, 0, kNone, -69010, "Error returned from AccumSigSectors",
         true, false},
        {"save refused", "TestIntegrity", "slot8", 1, 16, 0, kNone, -69010,
         "Error returned from SaveComputedSig in SignatureWriter", true, false},
        {"disc size without a code", "TestIntegrity", "", 1, 16, 10, kNone, -69010,
         "Unsupported disc size passed into SignatureWriter", true, true},
        {"track path without a code", "TestIntegrity", "", 1, 16, 0, 2, -69010,
         "Unsupported track path passed into SignatureWriter", true, true},
        {"format type without a code", "TestIntegrity", "", 1, 13, 0, kNone, -69010,
         "Unsupported format type passed into SignatureWriter", true, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clearing the folder removes the library, the refusal setting and the log of the previous
        // case, so none of them can affect this one.
        fs::remove_all(plugins.folder, ignored);
        fs::create_directories(plugins.folder);
        fs::remove_all(out, ignored);
        if (*c.variant != '\0')
            plugins.Install(c.variant, kSignatureLibrary);
        if (*c.failOn != '\0')
            plugins.FailOn(kSignatureLibrary, std::string(c.failOn) + "\n");
        ctx = std::make_unique<Api::VolumeContext>();
        FolderTarget target(out.string());
        BdTestPlanner planner(&target);
        planner.signatures = true;
        planner.signedPaths = {"/BDMV/index.bdmv", "/BDMV/STREAM/00001.M2TS"};
        planner.formatType = c.formatType;
        planner.discSizeOverride = c.discSize;
        planner.trackPathOverride = c.trackPath;
        Plan(planner, target, c.layers);
        std::string detail;
        int32_t status = 0;
        // The error has to leave Write as an exception; its number is compared here and its text
        // on the next line.
        EXPECT_EQ(ThrownNumber([&] { status = planner.Write(*ctx->volume); }, &detail), c.number);
        EXPECT_EQ(detail, c.detail);
        EXPECT_FALSE(plugins.IsLoaded(kSignatureLibrary)) << "the library stays loaded";
        EXPECT_EQ(fs::exists(out / "UD.DAT"), !c.beforeFiles);
        const std::vector<LogLine> log = plugins.Log(kSignatureLibrary);
        EXPECT_EQ(CountOf(log, "fnServerRelSig"), c.allocated ? 1u : 0u) << "the object is not released once";
        if (*c.failOn != '\0' && c.allocated) {
            // The refused call is the last before the release: nothing went on after it.
            ASSERT_GE(log.size(), 2u);
            // Cuts the setting at its first space: "slot12 3" gives "slot12", and "slot8" stays
            // whole.
            const std::string call(c.failOn, std::strcspn(c.failOn, " "));
            // The last line is the release, so the refused call stands just before it. The library
            // logs a call even when it refuses it.
            EXPECT_EQ(log[log.size() - 2].call, call);
            if (call == "slot12" && c.layers == 2) {
                EXPECT_EQ(log[log.size() - 2]["layer"], "1") << "the refusal was not the switch to layer 1";
            }
        }
        // Values are translated to the library's codes after the allocation but before the record
        // is sent, so these rows release an object that was never initialised.
        if (c.discSize != 0 || c.trackPath != kNone || c.formatType != 16) {
            EXPECT_EQ(CountOf(log, "slot1"), 0u) << "the record went out with a value without a code";
            EXPECT_EQ(CountOf(log, "slot22"), 0u) << "a file was registered first";
        }
    }
}

} // namespace

namespace {

// Here the folder comes from storage start-up and not from the fixture, and a writer must then
// load its library from there.
TEST_F(SignatureWriterTest, StartUpHandsTheLibraryFolderToTheWriters)
{
    const fs::path libraryFolder = scratch / "library";
    PluginFolder beside(libraryFolder);
    beside.Install("TestIntegrity", kSignatureLibrary);
    // Replaces the folder the fixture selected, so that the one found after StorageInit can only
    // have been set by start-up.
    bdcmf::SetIntegrityLibraryFolder("");
    apitest::ResetLibrary(libraryFolder);
    ASSERT_TRUE(Api::StorageInit());
    // The folder is kept with a trailing slash.
    EXPECT_EQ(bdcmf::GetIntegrityLibraryFolder(), libraryFolder.string() + "/");
    {
        FolderTarget target(out.string());
        BdTestPlanner planner(&target);
        Plan(planner, target, 1);
        bdcmf::SignatureWriter writer(planner, *ctx->volume);
        EXPECT_TRUE(beside.IsLoaded(kSignatureLibrary));
    }
    // The writer was destroyed at the end of the block above, so its release is already in the
    // log.
    EXPECT_EQ(CountOf(beside.Log(kSignatureLibrary), "fnServerRelSig"), 1u);
    // The volume context goes before the shutdown, while the storage layer it was made on is still
    // up.
    ctx.reset();
    Api::StorageShutdown();
    // The rest of the program runs on the file-system layer of its environment.
    FileSystem::Initialize(nullptr);
}

} // namespace
