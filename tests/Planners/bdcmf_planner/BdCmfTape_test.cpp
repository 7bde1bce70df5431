// Cutting-master sets written onto a simulated tape drive through the real engine and device
// manager: every member file a labelled tape file in the set's order, the files read back off
// the tape judged by the tools of the field (xmllint, sha1sum, udfinfo, 7z, cmp and the
// bit-serial checksum reference), the verify pass that reads the set back over its marks.
#include "BdCmfTestTree.h"

#include "../planners/PlannerTestSupport.h"
#include "Planners/DeviceTarget.h"
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "core/DateTime.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/Pause.h"
#include "engine/Engine.h"
#include "engine/devices/QorDevice.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "streams/StreamFileSpec.h"
#include "support/SimulatedTape.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace bdcmftest;
using bdcmf::BDCMFPlanner;
using PlannerTesting::BuildVolume;
using PlannerTesting::ThrownNumber;

const DateTime kVolumeTime(TimeOfDay(9, 8, 7, 0), Date(24, 12, 2026), TimeZoneOffset(1, 0, 0));
// The labels' creation date of that time: 2026, day 358.
const std::string kLabelDate = "026358";

std::string Padded(const std::string& text, std::size_t width)
{
    return text + std::string(width - std::min(width, text.size()), ' ');
}

std::string Nuls(std::size_t count)
{
    return std::string(count, '\0');
}

// A planner that can change the tape just before its verify pass.
class TapePlanner : public BDCMFPlanner
{
public:
    using BDCMFPlanner::BDCMFPlanner;
    std::function<void()> beforeVerify;

    void VerifyLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> stream) override
    {
        if (beforeVerify)
            beforeVerify();
        BDCMFPlanner::VerifyLayer(volume, progress, stream);
    }
};

// One labelled file read off the tape.
struct TapeFile
{
    std::string name;
    std::uint32_t block = 0;
    std::uint32_t record = 0;
    std::string data;
};

// The tape's labelled files from its start: HDR1, HDR2, mark, data blocks of the record length,
// mark, EOF1, EOF2, mark; the labels checked against the name, the sequence number counted from
// 0001, the volume's date and the lengths HDR2 states.
std::vector<TapeFile> ReadTapeFiles(const std::vector<sim::TapeObject>& objects)
{
    std::vector<std::string> tape;
    for (const sim::TapeObject& object : objects)
        tape.push_back(object.filemark ? "FM" : std::string(object.data.begin(), object.data.end()));
    std::vector<TapeFile> files;
    std::size_t at = 0;
    while (at < tape.size()) {
        TapeFile file;
        const std::string& hdr1 = tape[at];
        EXPECT_EQ(hdr1.rfind("HDR1", 0), 0u) << "object " << at;
        if (hdr1.size() != 80 || hdr1.rfind("HDR1", 0) != 0 || at + 2 >= tape.size())
            return files;
        file.name = hdr1.substr(4, 17);
        file.name.erase(file.name.find_last_not_of(' ') + 1);
        char sequence[8];
        std::snprintf(sequence, sizeof sequence, "%04zu", files.size() + 1);
        const std::string label1 = Padded(file.name, 17) + "DVD   " + "0001" + sequence + "0001" + "01" +
                                   kLabelDate + " 00000" + " " + "000000" + Padded("", 13) + Nuls(7);
        EXPECT_EQ(hdr1, "HDR1" + label1) << file.name;
        const std::string& hdr2 = tape[at + 1];
        EXPECT_EQ(hdr2.size(), 80u) << file.name;
        if (hdr2.size() != 80)
            return files;
        file.block = static_cast<std::uint32_t>(std::stoul(hdr2.substr(5, 5)));
        file.record = static_cast<std::uint32_t>(std::stoul(hdr2.substr(10, 5)));
        char lengths[16];
        std::snprintf(lengths, sizeof lengths, "%05u%05u", file.block, file.record);
        const std::string label2 = std::string("F") + lengths + Nuls(35) + "00" + Nuls(28);
        EXPECT_EQ(hdr2, "HDR2" + label2) << file.name;
        EXPECT_EQ(tape[at + 2], "FM") << file.name;
        at += 3;
        while (at < tape.size() && tape[at] != "FM") {
            EXPECT_EQ(tape[at].size(), file.record) << file.name << " block at " << at;
            file.data += tape[at++];
        }
        EXPECT_LE(at + 4, tape.size()) << file.name << ": no trailer";
        if (at + 4 > tape.size()) {
            files.push_back(file);
            return files;
        }
        EXPECT_EQ(tape[at], "FM") << file.name;
        EXPECT_EQ(tape[at + 1], "EOF1" + label1) << file.name;
        EXPECT_EQ(tape[at + 2], "EOF2" + label2) << file.name;
        EXPECT_EQ(tape[at + 3], "FM") << file.name;
        at += 4;
        files.push_back(file);
    }
    return files;
}

std::vector<std::string> Names(const std::vector<TapeFile>& files)
{
    std::vector<std::string> names;
    for (const TapeFile& file : files)
        names.push_back(file.name);
    return names;
}

// The checksum file as the bit-serial reference computes it over the named files of a folder.
std::string ReferenceChecksumFile(const fs::path& folder, const std::vector<std::string>& names)
{
    std::string command = std::string(QS_PYTHON3) + " " + QS_PREMASTER_TEST_DIR + "/crc_reference.py";
    for (const std::string& name : names)
        command += " " + name + " " + Quote((folder / name).string());
    int status = 0;
    std::string text = RunCommand(command, status);
    return status == 0 ? text : "reference failed: " + text;
}

class BdCmfTapeTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        DeviceManager::SetPauseFunction([](std::uint32_t) {});
        FileSystem::Initialize(nullptr);
    }

    void TearDown() override
    {
        StopTape();
        FileSystem::Shutdown();
        DeviceManager::SetPauseFunction(nullptr);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // Closes the planner, the device record, the drive list and the engine, so that a case of a
    // table starts on a drive that has seen nothing.
    void StopTape()
    {
        planner.reset();
        ctx.reset();
        target.reset();
        layout.reset();
        if (record.handle != 0 && record.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&record);
        record = QS_StorageDevice{};
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        while (Engine::IsStarted())
            Engine::Stop();
    }

    // A new blank tape drive, the host tree and a planner on the drive with the tree added at
    // the root and the volume's clock fixed.
    void Prepare(std::size_t extraClip = 0)
    {
        StopTape();
        tape = bus.bus().AddTape("/dev/nst0", std::make_shared<sim::SimulatedTape>(), 0, 1, 0);
        std::uint32_t mask = DeviceKind::Optical | DeviceKind::Tape;
        ASSERT_EQ(Engine::SetEngineProperty(4, sizeof(mask), &mask), 0u);
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        std::uint32_t found = 0;
        ASSERT_EQ(Engine::RefreshDevices(&found), 0u);
        ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
        // Room for the largest set here many times over, but not for a user data that runs on
        // towards the tape's end: such a write fails instead of filling the tape.
        tape->capacityBlocks = 20000;
        std::error_code ignored;
        fs::remove_all(scratch / "source", ignored);
        layout = std::make_unique<xmltest::PluginLayout>(std::vector<xmltest::PluginCopy>{
            {xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
        tree = MakeBdTree(scratch / "source");
        if (extraClip != 0) {
            tree.push_back({"/BDMV/STREAM/00002.m2ts", scratch / "source" / "BDMV" / "STREAM" / "00002.m2ts"});
            WriteHostFile(tree.back().host, bdcmftest::Pattern(extraClip, 99u));
        }
        target = std::make_unique<DeviceTarget>(record);
        ASSERT_TRUE(target->IsMediaReady());
        ASSERT_EQ(target->GetMediaType(), 20u) << "the drive holds a tape";
        planner = std::make_unique<TapePlanner>(target.get());
        planner->SetInnerPlanner(std::make_unique<UdfInnerPlanner>(target.get()));
        ctx = std::make_unique<Api::VolumeContext>();
        ASSERT_EQ(BuildVolume(*ctx, *planner, *target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner->AddFolderFromHostFolder(FileSpec((scratch / "source").string()), root,
                                                   *ctx->volume, 0, 0),
                  0);
        ctx->volume->SetVolumeFlushTime(kVolumeTime);
    }

    int32_t SetU32(std::uint32_t id, std::uint32_t value)
    {
        return planner->SetProperty(*ctx, id, 4, &value, 0, 0, 0);
    }
    int32_t SetText(std::uint32_t id, const std::string& text)
    {
        TextValue value(text);
        return planner->SetProperty(*ctx, id, sizeof(QS_String), &value.record, 0, 0, 0);
    }

    // Plans and writes; the thrown number (0 when nothing was thrown), the status in `status`.
    int32_t PlanAndWrite(int32_t& status, std::string& detail, std::uint32_t flags)
    {
        status = -1;
        const int32_t thrown =
            ThrownNumber([&] { status = planner->PlanVolume(*ctx, nullptr, 1, flags); }, &detail);
        if (thrown != 0 || status != 0)
            return thrown;
        return ThrownNumber([&] { status = planner->WriteVolume(*ctx->volume, nullptr, 1, flags, 2); }, &detail);
    }
    void WriteSet(std::uint32_t flags)
    {
        int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(status, detail, flags), 0) << detail;
        ASSERT_EQ(status, 0);
    }

    // The tape's files as host files of `folder`: each file's bytes up to its size (the cut size
    // of a binary file, a text up to its zero fill); the last block's fill must be zeros.
    void ExtractTapeFiles(const std::vector<TapeFile>& files, const fs::path& folder)
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
        for (const TapeFile& file : files) {
            SCOPED_TRACE(file.name);
            std::uint64_t size = planner->GetCutFileSize(file.name);
            if (file.name == "FAI.DAT" || file.name == "BDCMF.CMF" || file.name == "BDCMF.SHA" ||
                file.name == "CHECKSUM.CHK") {
                const std::size_t end = file.data.find_last_not_of('\0');
                size = end == std::string::npos ? 0 : end + 1;
            }
            ASSERT_LE(size, file.data.size());
            EXPECT_LT(file.data.size() - size, std::max<std::uint64_t>(file.record, 1));
            EXPECT_EQ(file.data.substr(size), Nuls(file.data.size() - size));
            WriteHostFile(folder / file.name, file.data.substr(0, size));
        }
    }

    std::string Query(const fs::path& file, const std::string& xpath)
    {
        int status = 0;
        std::string value = RunCommand("xmllint --xpath " + Quote(xpath) + " " + Quote(file.string()), status);
        EXPECT_EQ(status, 0) << xpath << ": " << value;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    // What the tools say of a set read off the tape: both documents well-formed, each `File` of
    // the image data the size and digest of the file on tape, the digest file the digest of the
    // document, the checksum file the reference's over the checksummed files, and the user data
    // the volume of the tree.
    void ExpectToolsAcceptTheSet(const fs::path& folder, const std::vector<std::string>& checksummed)
    {
        int status = 0;
        for (const char* document : {"FAI.DAT", "BDCMF.CMF"}) {
            const std::string lint = RunCommand("xmllint --noout " + Quote((folder / document).string()), status);
            EXPECT_EQ(status, 0) << document << ": " << lint;
        }
        const fs::path cmf = folder / "BDCMF.CMF";
        const int count = std::stoi(Query(cmf, "count(/CMFInfo/ImageData/File)"));
        EXPECT_GT(count, 0);
        for (int i = 1; i <= count; ++i) {
            const std::string at = "/CMFInfo/ImageData/File[" + std::to_string(i) + "]";
            const std::string name = Query(cmf, "string(" + at + "/@Name)");
            SCOPED_TRACE(name);
            ASSERT_TRUE(fs::exists(folder / name));
            EXPECT_EQ(Query(cmf, "string(" + at + "/@Size)"), std::to_string(fs::file_size(folder / name)));
            EXPECT_EQ(Query(cmf, "string(" + at + "/HashValue)"), Sha1sumUpper(folder / name));
        }
        EXPECT_EQ(Slurp(folder / "BDCMF.SHA"), Sha1sumUpper(cmf));
        if (!checksummed.empty()) {
            EXPECT_EQ(Slurp(folder / "CHECKSUM.CHK"), ReferenceChecksumFile(folder, checksummed));
        }

        const std::string info = RunCommand("udfinfo " + Quote((folder / "UD.DAT").string()), status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("udfrev=2.50"), std::string::npos) << info;
        const fs::path extracted = scratch / "extracted";
        std::error_code ignored;
        fs::remove_all(extracted, ignored);
        const std::string unpacked =
            RunCommand("7z x -y -o" + Quote(extracted.string()) + " " + Quote((folder / "UD.DAT").string()), status);
        ASSERT_EQ(status, 0) << unpacked;
        for (const TreeFile& file : tree) {
            const std::string cmp = RunCommand(
                "cmp " + Quote(file.host.string()) + " " + Quote((extracted / file.volumePath.substr(1)).string()),
                status);
            EXPECT_EQ(status, 0) << file.volumePath << ": " << cmp;
        }
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("bdcmf_tape");
    sim::ScopedTapeBus bus;
    std::shared_ptr<sim::SimulatedTape> tape;
    QS_StorageDevice record{};
    std::unique_ptr<xmltest::PluginLayout> layout;
    std::vector<TreeFile> tree;
    std::unique_ptr<DeviceTarget> target;
    std::unique_ptr<TapePlanner> planner;
    std::unique_ptr<Api::VolumeContext> ctx;
};

// One BD layer, two BD layers (one pass, one tape) and BD9: the files in the set's order, each
// with its label lengths, read back by the tools; the verify pass reads the tape over its marks
// instead of writing.
TEST_F(BdCmfTapeTest, EachSetIsALabelledFileSequenceTheToolsRead)
{
    struct Case
    {
        const char* name;
        std::uint32_t layers;
        std::uint32_t generalType;
        std::vector<std::string> files;
        // Bytes of one more clip: enough makes the user control data larger than a label states.
        std::size_t extraClip = 0;
        bool verify = true;
    };
    const std::vector<Case> cases = {
        {"one layer", 1, 0, {"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT", "BDCMF.CMF"}},
        {"two layers", 2, 0, {"PIC.DAT", "PACL0.DAT", "PACL1.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT", "BDCMF.CMF"}},
        {"BD9", 1, 1, {"UD.DAT", "UCD.DAT", "CONTROL.DAT", "FAI.DAT", "BDCMF.CMF"}},
        {"user control data beyond five digits",
         1,
         0,
         {"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT", "BDCMF.CMF"},
         5700 * 2048,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.extraClip);
        ASSERT_EQ(SetU32(0x702, c.layers), 0);
        ASSERT_EQ(SetU32(0xA01, c.generalType), 0);
        WriteSet(c.verify ? 1 : 0);
        const std::vector<TapeFile> files = ReadTapeFiles(tape->objects);
        std::vector<std::string> expected = c.files;
        expected.push_back("BDCMF.SHA");
        expected.push_back("CHECKSUM.CHK");
        ASSERT_EQ(Names(files), expected);
        const std::uint32_t total = planner->GetTotalSectors();
        for (const TapeFile& file : files) {
            std::uint32_t block = 2048;
            std::uint32_t recordLength = 2048;
            if (file.name == "PIC.DAT" || file.name.rfind("PACL", 0) == 0)
                block = 65536;
            else if (file.name == "UD.DAT")
                block = 32768;
            else if (file.name == "UCD.DAT")
                block = total * (c.generalType == 0 ? 18 : 6);
            else if (file.name == "CHECKSUM.CHK")
                block = recordLength = 16;
            // A length beyond the label's five digits is stated as the block the data is in.
            if (block > 99999)
                block = 2048;
            EXPECT_EQ(file.block, block) << file.name;
            EXPECT_EQ(file.record, recordLength) << file.name;
        }
        if (c.layers == 2) {
            const std::string cmf = planner->GetCmfInfoText();
            EXPECT_NE(cmf.find("L0SectorSize=\"" + std::to_string(planner->GetLayerLength(0)) + "\""),
                      std::string::npos);
        }
        const fs::path folder = scratch / "fromtape";
        ExtractTapeFiles(files, folder);
        EXPECT_EQ(fs::file_size(folder / "UD.DAT"), std::uint64_t{total} * 2048);
        EXPECT_EQ(Slurp(folder / "BDCMF.CMF"), planner->GetCmfInfoText());
        // (The bit-serial reference is left out where the user data is large: it is slow.)
        ExpectToolsAcceptTheSet(folder, c.extraClip == 0 ? c.files : std::vector<std::string>{});
        if (c.extraClip != 0) {
            EXPECT_GT(std::uint64_t{total} * 18, 99999u) << "the row needs a larger user control data";
        }

        if (!c.verify)
            continue;
        // The verify pass rewound and read the set back, spacing over its marks.
        const auto commands = tape->History();
        const auto rewind = std::find_if(commands.rbegin(), commands.rend(),
                                         [](const sim::CommandRecord& command) { return command.cdb[0] == 0x01; });
        ASSERT_NE(rewind, commands.rend());
        const auto verify = rewind.base();
        EXPECT_TRUE(std::any_of(verify, commands.end(), [](const sim::CommandRecord& command) {
            return command.cdb[0] == 0x08;
        }));
        EXPECT_TRUE(std::any_of(verify, commands.end(), [](const sim::CommandRecord& command) {
            return command.cdb[0] == 0x11;
        }));
        EXPECT_TRUE(std::none_of(verify, commands.end(), [](const sim::CommandRecord& command) {
            return command.cdb[0] == 0x0A || command.cdb[0] == 0x10;
        }));
    }
}

// A second write of the same planner replaces the set on the tape and describes itself; a user
// data byte changed on the tape as the verify part begins fails the write.
TEST_F(BdCmfTapeTest, ASecondWriteDescribesItselfAndVerifyFindsAChangedByte)
{
    Prepare();
    WriteSet(0);
    const std::string first = planner->GetCmfInfoText();
    ASSERT_EQ(SetText(0xA0B, "Second title"), 0);
    WriteSet(0);
    const std::vector<TapeFile> files = ReadTapeFiles(tape->objects);
    ASSERT_EQ(Names(files), (std::vector<std::string>{"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT",
                                                      "BDCMF.CMF", "BDCMF.SHA", "CHECKSUM.CHK"}));
    const fs::path folder = scratch / "second";
    ExtractTapeFiles(files, folder);
    const std::string second = Slurp(folder / "BDCMF.CMF");
    EXPECT_NE(second, first);
    EXPECT_NE(second.find("<TitleName>Second title</TitleName>"), std::string::npos);
    ExpectToolsAcceptTheSet(folder, {"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT", "BDCMF.CMF"});

    bool tampered = false;
    planner->beforeVerify = [&] {
        // The third data block of the user data: after its HDR1, HDR2 and mark.
        auto& objects = tape->objects;
        for (std::size_t i = 0; i + 5 < objects.size(); ++i) {
            const std::string head(objects[i].data.begin(), objects[i].data.end());
            if (head.rfind("HDR1UD.DAT ", 0) == 0 && !objects[i + 5].filemark) {
                objects[i + 5].data[5] ^= 0x40;
                tampered = true;
                break;
            }
        }
    };
    int32_t status = 0;
    std::string detail;
    // The drive's compare of the block read back.
    EXPECT_EQ(PlanAndWrite(status, detail, 1), -92021) << status << " " << detail;
    EXPECT_TRUE(tampered);
}

// Disc tags asked for on a tape: a tape gets no disc-tag writer, so the write neither fails for
// want of one nor writes anything of it; the set keeps its files and, as disc tags replace the
// checksum file, has none.
TEST_F(BdCmfTapeTest, ATapeGetsNoDiscTagWriter)
{
    Prepare();
    std::array<std::uint8_t, 6 * sizeof(QS_String) + sizeof(QS_TimeValue)> metadata{};
    const QS_TimeValue date{2024, 5, 6, 7, 8, 9, 2};
    std::memcpy(metadata.data() + 6 * sizeof(QS_String), &date, sizeof date);
    ASSERT_EQ(planner->SetProperty(*ctx, 0x70B, metadata.size(), metadata.data(), 0, 0, 0), 0);
    WriteSet(1);
    const std::vector<TapeFile> files = ReadTapeFiles(tape->objects);
    EXPECT_EQ(Names(files), (std::vector<std::string>{"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT",
                                                      "BDCMF.CMF", "BDCMF.SHA"}));
    const fs::path folder = scratch / "tags";
    ExtractTapeFiles(files, folder);
    ExpectToolsAcceptTheSet(folder, {});
}

} // namespace

// A tape that ends, refuses a write or refuses a mark inside the user data ends the write with an
// error: the user data's trailer and the files after it never reach the tape.
TEST_F(BdCmfTapeTest, ATapeThatEndsOrRefusesFailsTheWrite)
{
    // Before the user data's blocks: PIC.DAT's and PACL0.DAT's frames (2 + 32 + 2 blocks each)
    // and its header labels, 74 blocks; and 7 marks before the one that ends its data.
    struct Case
    {
        const char* name;
        std::function<void(sim::SimulatedTape&)> knob;
        int32_t thrown; // 0: any error
    };
    const Case cases[] = {
        {"tape ends", [](sim::SimulatedTape& t) { t.capacityBlocks = 100; }, 0},
        {"WRITE refused", [](sim::SimulatedTape& t) { t.writesBeforeFailure = 90; }, 0},
        {"WRITE FILEMARKS refused", [](sim::SimulatedTape& t) { t.filemarkWritesBeforeFailure = 7; }, -69004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        c.knob(*tape);
        int32_t status = 0;
        std::string detail;
        const int32_t thrown = PlanAndWrite(status, detail, 1);
        if (c.thrown != 0) {
            EXPECT_EQ(thrown, c.thrown) << detail;
            EXPECT_EQ(detail, "Error writing File Mark");
        } else {
            EXPECT_TRUE(thrown != 0 || status != 0) << "the write reported success";
        }
        bool userDataBegun = false;
        for (const sim::TapeObject& object : tape->objects) {
            const std::string text(object.data.begin(), object.data.end());
            userDataBegun = userDataBegun || text.rfind("HDR1UD.DAT ", 0) == 0;
            EXPECT_NE(text.rfind("EOF1UD.DAT ", 0), 0u);
            EXPECT_NE(text.rfind("HDR1UCD.DAT ", 0), 0u);
            EXPECT_NE(text.rfind("HDR1CHECKSUM.CHK", 0), 0u);
        }
        EXPECT_TRUE(userDataBegun);
    }
}
