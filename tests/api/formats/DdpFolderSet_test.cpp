// A DDP 2.00 set made the way a client makes one: a folder device, a format of type 12 created on
// it, a dvdauthor VIDEO_TS tree and a host file added, the flush (with its verify pass). The set's
// files, their order and every field of the description file are checked; its MAIN.DAT must be
// byte for byte the image that the same files give as a DVD-Video format on an image-file device,
// and the tools of the field must read it as a disc image.

#include "Planners/premaster/ControlDataBuilder.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "support/SetTestFiles.h"
#include "support/DvdAuthorTree.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using settest::Text;
using settest::Slurp;
using settest::WriteBytes;
using settest::RunTool;
using settest::Digits;

std::string Padded(const std::string& text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

// A 2.00 map-stream record as the set writes it: control data ("D2") or main data ("D0"), with
// the offsets of the DVD cutting master format's map-stream table.
std::string MapStream(const std::string& type, uint32_t sectors, uint32_t start, const std::string& file)
{
    const std::string b4(4, ' ');
    return "VVVM" + type + Padded("", 8) + Digits(sectors, 8) + Digits(start, 8) + Padded("", 8) + "DV" + "0" +
           "0" + b4 + b4 + b4 + " " + "  " + "  " + Padded("", 12) + "017" + Padded(file, 17) + " " + b4 +
           Padded("", 8) + Padded("", 9) + Padded("", 15);
}

// The identifier: master identifier, sides, side, layers, layer, track path and disc size.
std::string Identifier(const std::string& master, const std::string& counts, const std::string& dir,
                       const std::string& size)
{
    return "DDP 2.00" + Padded("", 13) + Padded("", 8) + Padded("", 8) + " " + Padded(master, 48) + " " + "DV" +
           counts + dir + size + "0" + "0" + "  " + Padded("", 29);
}

class DdpFolderSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        source = scratch / "source";
        // The set is laid out as a DVD-Video disc, so it needs a real VIDEO_TS tree.
        tree = &dvdtest::PalTitleTree();
        fs::create_directories(source);
        fs::copy(tree->videoTs, source / "VIDEO_TS", fs::copy_options::recursive);
        WriteBytes(source / "readme.txt", 777, 3);
    }

    void TearDown() override
    {
        opened.CloseAll();
        FileSystem::Shutdown();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // A format of the type on the device at `path` (a folder or an image file), with the
    // source's two entries at the root and pinned times, so two formats plan alike.
    QS_Format& MakeFormat(const fs::path& path, uint32_t type)
    {
        return opened.Make(path, type, 0x402, "DDPTEST", source, {"VIDEO_TS", "readme.txt"});
    }

    int32_t SetU32(QS_Format& format, uint32_t id, uint32_t value)
    {
        return QS_Format_SetProperty(&format, &id, sizeof value, &value, 0, 0, nullptr);
    }

    int32_t Flush(QS_Format& format, uint32_t flags)
    {
        QS_Volume volume{format.handle};
        uint32_t closeMode = 1;
        return QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags);
    }

    std::vector<std::string> Listing(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("ddp_folder_set");
    fs::path source;
    const dvdtest::DvdTree* tree = nullptr;
    settest::OpenFormats opened;
};

TEST_F(DdpFolderSet, OneLayerSetHoldsTheImageOfTheSameFiles)
{
    // The folders a new volume makes for itself carry the clock's second, so the set and the
    // plain image are made side by side, and made again should a second have passed between.
    const std::string masterText = "MASTER-0001";
    fs::path setFolder;
    const fs::path imagePath = scratch / "plain.iso";
    for (int attempt = 0; attempt < 3; ++attempt) {
        setFolder = scratch / ("set" + std::to_string(attempt));
        fs::create_directories(setFolder);
        fs::remove(imagePath);
        QS_Format& set = MakeFormat(setFolder, 12);
        QS_Format& plain = MakeFormat(imagePath, 5);
        QS_String master = Text(masterText);
        uint32_t id = 0x701;
        ASSERT_EQ(QS_Format_SetProperty(&set, &id, sizeof master, &master, 0, 0, nullptr), 0);
        ASSERT_EQ(Flush(set, 1), 0);
        ASSERT_EQ(Flush(plain, 0), 0);
        ASSERT_EQ(QS_Format_Close(&plain), 0);
        if (Slurp(setFolder / "MAIN.DAT") == Slurp(imagePath))
            break;
    }

    // One layer: no layer folder, the four files.
    EXPECT_EQ(Listing(setFolder), (std::vector<std::string>{"CHECKSUM.CHK", "CONTROL.DAT", "DDPID", "MAIN.DAT"}));
    const std::string main = Slurp(setFolder / "MAIN.DAT");
    const std::string image = Slurp(imagePath);
    ASSERT_EQ(main.size() % 2048, 0u);
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(main == image) << "MAIN.DAT " << main.size() << " bytes, image " << image.size();
    int status = 0;
    EXPECT_EQ(RunTool("cmp " + (setFolder / "MAIN.DAT").string() + " " + imagePath.string(), status), "");
    EXPECT_EQ(status, 0);
    const uint32_t sectors = static_cast<uint32_t>(main.size() / 2048);

    // The description file: the identifier, then the control data and main data streams.
    const std::string ddpid = Slurp(setFolder / "DDPID");
    ASSERT_EQ(ddpid.size(), 3u * 128);
    EXPECT_EQ(ddpid.substr(0, 128), Identifier(masterText, "1010", "I", "B"));
    EXPECT_EQ(ddpid.substr(128, 128), MapStream("D2", 16, 0x2F200, "CONTROL.DAT"));
    EXPECT_EQ(ddpid.substr(256, 128), MapStream("D0", sectors, 0x30000, "MAIN.DAT"));

    // The control data of a single-layer disc of that size, from the builder.
    ControlDataBuilder builder;
    builder.SetLayerKind(ControlDataBuilder::kSingleLayer);
    builder.SetDataLength(sectors);
    std::vector<uint8_t> control(ControlDataBuilder::kDvdAreaBytes);
    ASSERT_EQ(builder.WriteControlDataAreaToMemory(3, control.data(), static_cast<uint32_t>(control.size())), 0);
    EXPECT_EQ(Slurp(setFolder / "CONTROL.DAT"), std::string(control.begin(), control.end()));

    const std::string checksums = Slurp(setFolder / "CHECKSUM.CHK");
    EXPECT_EQ(checksums.rfind("[Checksum]\r\nVersion=1.00\r\nDDPID=", 0), 0u) << checksums;
    EXPECT_NE(checksums.find("\r\nCONTROL.DAT="), std::string::npos) << checksums;
    EXPECT_NE(checksums.find("\r\nMAIN.DAT="), std::string::npos) << checksums;

    // The tools read MAIN.DAT as the disc.
    const std::string mainPath = (setFolder / "MAIN.DAT").string();
    std::string out = RunTool("isoinfo -d -i " + mainPath, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Volume id: DDPTEST"), std::string::npos) << out;
    EXPECT_NE(out.find("Volume size is: " + std::to_string(sectors)), std::string::npos) << out;
    out = RunTool("isoinfo -l -i " + mainPath, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("VTS_01_1.VOB"), std::string::npos) << out;
    EXPECT_NE(out.find("README.TXT"), std::string::npos) << out;
    const uint64_t vobBytes = fs::file_size(tree->videoTs / "VTS_01_1.VOB");
    out = RunTool("xorriso -indev " + mainPath + " -lsl /VIDEO_TS", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" " + std::to_string(vobBytes) + " "), std::string::npos) << out;
    size_t treeFiles = 0;
    for (const auto& entry : fs::directory_iterator(tree->videoTs))
        treeFiles += entry.is_regular_file() ? 1 : 0;
    out = RunTool("udfinfo " + mainPath, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("udfrev=1.02"), std::string::npos) << out;
    EXPECT_NE(out.find("numfiles=" + std::to_string(treeFiles + 1) + "\n"), std::string::npos) << out;
    // A DVD player's reader finds the title and its chapters on it.
    out = RunTool("lsdvd " + mainPath, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Title: 01"), std::string::npos) << out;
    EXPECT_NE(out.find("Chapters: 02"), std::string::npos) << out;
}

// libdvdread's UDF sector of a file of an image.
uint32_t UdfSector(const fs::path& image, const std::string& file)
{
    const std::string out =
        dvdtest::RunCapture("'" + dvdtest::DvdReadDumpProgram() + "' '" + image.string() + "' udf " + file);
    const std::string key = "udf." + file + ".sector=";
    const size_t at = out.find(key);
    if (at == std::string::npos)
        throw std::runtime_error("no UDF sector of " + file + " in: " + out);
    return static_cast<uint32_t>(std::stoul(out.substr(at + key.size())));
}

TEST_F(DdpFolderSet, TwoLayersGoIntoLayerFoldersThatJoinToTheImage)
{
    // Without a requested break the layers split evenly; with one, layer 0 ends where the DVD
    // planner's request puts the break: here the first sector of the title set's backup file.
    struct Case
    {
        uint32_t trackPath;
        std::string breakFile; // empty: no request
        uint32_t quarters;     // the offset inside the file, in quarters of its sectors
    };
    const Case cases[] = {
        {1, "", 0},
        {0, "", 0},
        {0, "/VIDEO_TS/VTS_01_0.BUP", 0},
        {1, "/VIDEO_TS/VTS_01_0.BUP", 0},
    };
    int run = 0;
    for (const Case& c : cases) {
        const uint32_t trackPath = c.trackPath;
        SCOPED_TRACE(std::to_string(trackPath) + " " + c.breakFile);
        const fs::path setFolder = scratch / ("set" + std::to_string(++run));
        fs::create_directories(setFolder);
        QS_Format& set = MakeFormat(setFolder, 12);
        // The request moves the video files so that the break lands on an ECC block: it is made
        // before the one-layer set that shows where the files lie.
        uint32_t offset = 0;
        if (!c.breakFile.empty()) {
            const std::string host = (tree->videoTs / fs::path(c.breakFile).filename()).string();
            offset = static_cast<uint32_t>(fs::file_size(host) / 2048 * c.quarters / 4);
            struct
            {
                QS_String path;
                uint32_t offset;
                uint32_t padding;
            } request{Text(c.breakFile), offset * 2048, 0};
            uint32_t id = 258;
            ASSERT_EQ(QS_Format_SetProperty(&set, &id, sizeof request, &request, 0, 0, nullptr), 0);
        }
        // The same volume written first as a one-layer set is the image the layers must split.
        ASSERT_EQ(Flush(set, 0), 0);
        const std::string image = Slurp(setFolder / "MAIN.DAT");
        ASSERT_EQ(image.size() % 2048, 0u);
        const uint32_t total = static_cast<uint32_t>(image.size() / 2048);
        // The even split on 16-sector ECC blocks.
        const uint32_t evenSplit = (total / 2 + 15) / 16 * 16;
        uint32_t layer0 = evenSplit;
        if (!c.breakFile.empty()) {
            const fs::path reference = scratch / "reference.img";
            fs::copy_file(setFolder / "MAIN.DAT", reference, fs::copy_options::overwrite_existing);
            layer0 = UdfSector(reference, c.breakFile) + offset;
            EXPECT_EQ(layer0 % 16, 0u);
            ASSERT_NE(layer0, evenSplit);
        }
        const uint32_t layer1 = total - layer0;
        for (const char* name : {"CHECKSUM.CHK", "CONTROL.DAT", "DDPID", "MAIN.DAT"})
            fs::remove(setFolder / name);

        ASSERT_EQ(SetU32(set, 0x702, 2), 0);
        ASSERT_EQ(SetU32(set, 0x705, trackPath), 0);
        ASSERT_EQ(SetU32(set, 0x706, 8), 0);
        ASSERT_EQ(Flush(set, 1), 0);

        EXPECT_EQ(Listing(setFolder), (std::vector<std::string>{"layer0", "layer1"}));
        const std::vector<std::string> full{"CHECKSUM.CHK", "CONTROL.DAT", "DDPID", "MAIN.DAT"};
        const std::vector<std::string> noControl{"CHECKSUM.CHK", "DDPID", "MAIN.DAT"};
        EXPECT_EQ(Listing(setFolder / "layer0"), full);
        EXPECT_EQ(Listing(setFolder / "layer1"), trackPath == 1 ? full : noControl);

        const std::string main0 = Slurp(setFolder / "layer0" / "MAIN.DAT");
        const std::string main1 = Slurp(setFolder / "layer1" / "MAIN.DAT");
        EXPECT_EQ(main0.size(), uint64_t{layer0} * 2048);
        EXPECT_EQ(main1.size(), uint64_t{layer1} * 2048);
        const std::string joined = main0 + main1;
        EXPECT_TRUE(joined == image) << "first difference at byte "
                                     << std::mismatch(joined.begin(), joined.end(), image.begin(), image.end()).first -
                                            joined.begin();

        const std::string dir = trackPath == 1 ? "I" : "O";
        const std::string ddpid0 = Slurp(setFolder / "layer0" / "DDPID");
        const std::string ddpid1 = Slurp(setFolder / "layer1" / "DDPID");
        ASSERT_EQ(ddpid0.size(), 3u * 128);
        EXPECT_EQ(ddpid0.substr(0, 128), Identifier("", "1020", dir, "A"));
        EXPECT_EQ(ddpid0.substr(128, 128), MapStream("D2", 16, 0x2F200, "CONTROL.DAT"));
        EXPECT_EQ(ddpid0.substr(256, 128), MapStream("D0", layer0, 0x30000, "MAIN.DAT"));

        ControlDataBuilder builder;
        std::vector<uint8_t> control(ControlDataBuilder::kDvdAreaBytes);
        if (trackPath == 1) {
            // Each layer describes itself as the layer of a parallel disc.
            ASSERT_EQ(ddpid1.size(), 3u * 128);
            EXPECT_EQ(ddpid1.substr(0, 128), Identifier("", "1021", dir, "A"));
            EXPECT_EQ(ddpid1.substr(128, 128), MapStream("D2", 16, 0x2F200, "CONTROL.DAT"));
            EXPECT_EQ(ddpid1.substr(256, 128), MapStream("D0", layer1, 0x30000, "MAIN.DAT"));
            builder.SetLayerKind(ControlDataBuilder::kParallelTrackPath);
            builder.SetDataLength(layer1);
            ASSERT_EQ(builder.WriteControlDataAreaToMemory(3, control.data(), 32768), 0);
            EXPECT_EQ(Slurp(setFolder / "layer1" / "CONTROL.DAT"), std::string(control.begin(), control.end()));
            builder.SetDataLength(layer0);
        } else {
            // Layer 1 counts down from the complement of layer 0's last physical sector.
            ASSERT_EQ(ddpid1.size(), 2u * 128);
            EXPECT_EQ(ddpid1.substr(0, 128), Identifier("", "1021", dir, "A"));
            const uint32_t start1 = ~(layer0 + 0x2FFFFu) & 0xFFFFFFu;
            EXPECT_EQ(ddpid1.substr(128, 128), MapStream("D0", layer1, start1, "MAIN.DAT"));
            builder.SetLayerKind(ControlDataBuilder::kOppositeTrackPath);
            builder.SetLayer0Length(layer0);
            builder.SetDataLength(total);
        }
        ASSERT_EQ(builder.WriteControlDataAreaToMemory(trackPath == 1 ? 3 : 4, control.data(), 32768), 0);
        EXPECT_EQ(Slurp(setFolder / "layer0" / "CONTROL.DAT"), std::string(control.begin(), control.end()));

        for (const char* layer : {"layer0", "layer1"}) {
            const std::string checksums = Slurp(setFolder / layer / "CHECKSUM.CHK");
            EXPECT_NE(checksums.find("\r\nMAIN.DAT="), std::string::npos) << layer << checksums;
            EXPECT_EQ(checksums.find("CONTROL.DAT") != std::string::npos,
                      std::string(layer) == "layer0" || trackPath == 1)
                << layer << checksums;
        }
    }
}

TEST_F(DdpFolderSet, ABreakInsideTheTitleVideoEndsLayerZeroThere)
{
    // A break inside a file changes the file's records from those of a one-layer disc, so the
    // layers are judged as a disc of their own: layer 0 ends at the requested sector of the video
    // file, the file reads back whole across the break and a DVD reader plays the title.
    const fs::path setFolder = scratch / "set";
    fs::create_directories(setFolder);
    QS_Format& set = MakeFormat(setFolder, 12);
    const std::string vobPath = "/VIDEO_TS/VTS_01_1.VOB";
    const fs::path hostVob = tree->videoTs / "VTS_01_1.VOB";
    const uint32_t offset = static_cast<uint32_t>(fs::file_size(hostVob) / 2048 * 3 / 4);
    struct
    {
        QS_String path;
        uint32_t offset;
        uint32_t padding;
    } request{Text(vobPath), offset * 2048, 0};
    uint32_t id = 258;
    ASSERT_EQ(QS_Format_SetProperty(&set, &id, sizeof request, &request, 0, 0, nullptr), 0);
    ASSERT_EQ(SetU32(set, 0x702, 2), 0);
    ASSERT_EQ(Flush(set, 1), 0);

    const std::string main0 = Slurp(setFolder / "layer0" / "MAIN.DAT");
    const std::string main1 = Slurp(setFolder / "layer1" / "MAIN.DAT");
    ASSERT_EQ(main0.size() % 2048, 0u);
    const uint32_t layer0 = static_cast<uint32_t>(main0.size() / 2048);
    const fs::path joined = scratch / "joined.img";
    std::ofstream(joined, std::ios::binary) << main0 << main1;

    EXPECT_EQ(layer0, UdfSector(joined, vobPath) + offset);
    EXPECT_EQ(layer0 % 16, 0u);
    EXPECT_EQ(Slurp(setFolder / "layer0" / "DDPID").substr(256, 128), MapStream("D0", layer0, 0x30000, "MAIN.DAT"));
    int status = 0;
    const fs::path extracted = scratch / "VTS_01_1.VOB";
    std::string out = RunTool("xorriso -osirrox on -indev " + joined.string() + " -extract " + vobPath + " " +
                                  extracted.string(),
                              status);
    EXPECT_EQ(status, 0) << out;
    out = RunTool("cmp " + hostVob.string() + " " + extracted.string(), status);
    EXPECT_EQ(status, 0) << out;
    out = RunTool("lsdvd " + joined.string(), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Chapters: 02"), std::string::npos) << out;
}

TEST_F(DdpFolderSet, RefusedPropertiesChangeNothing)
{
    const fs::path setFolder = scratch / "set";
    fs::create_directories(setFolder);
    QS_Format& set = MakeFormat(setFolder, 12);
    EXPECT_EQ(SetU32(set, 0x705, 2), QS_StorageError_InvalidParameter);
    EXPECT_EQ(SetU32(set, 0x702, 4), QS_StorageError_NotSupported);
    EXPECT_EQ(SetU32(set, 0x709, 2), QS_StorageError_InvalidParameter);
    EXPECT_EQ(SetU32(set, 0x70C, 7), QS_StorageError_InvalidParameter);
    const QS_StorageDevice spanning = opened.devices.front();
    uint32_t id = 0x708;
    EXPECT_EQ(QS_Format_SetProperty(&set, &id, sizeof spanning, &spanning, 0, 0, nullptr),
              QS_StorageError_InvalidOperation);
    const uint16_t shortValue = 1;
    id = 0x703;
    EXPECT_EQ(QS_Format_SetProperty(&set, &id, sizeof shortValue, &shortValue, 0, 0, nullptr),
              QS_StorageError_InvalidParameter);
    // Nothing took: a one-layer parallel set with its checksum file.
    ASSERT_EQ(Flush(set, 0), 0);
    EXPECT_EQ(Listing(setFolder), (std::vector<std::string>{"CHECKSUM.CHK", "CONTROL.DAT", "DDPID", "MAIN.DAT"}));
    EXPECT_EQ(Slurp(setFolder / "DDPID").substr(89, 6), "1010IB");
}

// Flips one byte of the set's checksum file once the flush is past its write pass, so that the
// verify pass meets a file that no longer holds what was written.
struct Flipper
{
    fs::path file;
    bool flipped = false;
};

int32_t FlipDuringVerify(uint32_t*, uint32_t percent, void*, void* context)
{
    auto* flipper = static_cast<Flipper*>(context);
    if (!flipper->flipped && percent != 0xFFFFFFFF && percent >= 90 && fs::exists(flipper->file)) {
        std::fstream file(flipper->file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(3);
        file.put('x');
        flipper->flipped = true;
    }
    return 0;
}

TEST_F(DdpFolderSet, TheVerifyPassFailsTheFlushOnAChangedFile)
{
    const fs::path setFolder = scratch / "set";
    fs::create_directories(setFolder);
    QS_Format& set = MakeFormat(setFolder, 12);
    Flipper flipper{setFolder / "CHECKSUM.CHK"};
    QS_Volume volume{set.handle};
    uint32_t closeMode = 1;
    uint32_t flags = 1;
    const int32_t status = QS_Volume_Flush(&volume, FlipDuringVerify, &flipper, &closeMode, &flags);
    EXPECT_EQ(status, QS_StorageError_CompareError);
    EXPECT_TRUE(flipper.flipped);
}

} // namespace
