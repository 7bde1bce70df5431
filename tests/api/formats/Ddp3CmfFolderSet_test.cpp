// HD DVD replication sets (DDP 3.00, type 14; CMF 2.00, type 15) made the way a client makes them:
// a folder device, the format created on it, an HVDVD_TS tree and a host file added, the flush
// with its verify pass.
// The set's files, their order, every field of the description file, the control data and the
// disc information file are checked; the image data must be byte for byte the image that the same
// files give as a data format on an image-file device, and the tools of the field must read it.

#include "../../Planners/hddvd/HdDvdTrees.h"
#include "Planners/premaster/ControlDataBuilder.h"
#include "qs_storage.h"
#include "support/SetTestFiles.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

std::string Blanks(size_t count)
{
    return std::string(count, ' ');
}

std::string Hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%8.6X", value);
    return text;
}

// What the description file of a set must say; `cmf` for type 15.
struct SetShape
{
    bool cmf = false;
    std::string master;
    uint32_t layers = 1;
    uint32_t trackPath = 1;
    uint32_t discSize = 12;
};

std::string Identifier3(const SetShape& set, const std::string& type = "HD", const std::string& oneLayer = "0")
{
    const std::string layer = set.layers > 1 ? "A" : oneLayer;
    return std::string(set.cmf ? "CMF 2.00" : "DDP 3.00") + Blanks(29) + " " + Padded(set.master, 48) + " " + type +
           "1" + "0" + std::to_string(set.layers) + layer + (set.trackPath != 0 ? "I" : "O") +
           (set.discSize == 12 ? "B" : "A") + Blanks(33);
}

// One 3.00 map stream with the fields that differ between entries.
std::string MapStream3(const std::string& type, const std::string& length, const std::string& start,
                       const std::string& cdm, const std::string& digit, const std::string& layer,
                       const std::string& file, const std::string& offset)
{
    return "VVVM" + type + Blanks(8) + length + start + Blanks(8) + cdm + digit + digit + " " + " " + layer +
           Padded(file, 17) + offset + Blanks(54);
}

std::string DiscInfoStream(const SetShape& set, uint64_t bytes)
{
    return MapStream3("D7", Digits(bytes, 8), Blanks(8), Blanks(2), " ", " ", "DISCINFO.XML",
                      set.cmf ? Blanks(12) : Digits(0, 12));
}

std::string ControlStream(const SetShape& set, uint32_t layer, const std::string& file, bool threeX = false)
{
    return MapStream3("D2", threeX ? "00000016" : "00000032", threeX ? "  02F200" : "  01E400", "DV", "0",
                      std::to_string(layer), file,
                      set.cmf ? Blanks(12) : Digits(0, 12));
}

std::string ImageStream(const SetShape& set, uint32_t layer, uint32_t sectors, uint32_t physicalStart,
                        uint32_t firstInFile, const std::string& file)
{
    return MapStream3("D0", Digits(sectors, 8), Hex8(physicalStart), "DV", "0", std::to_string(layer), file,
                      set.cmf ? Blanks(12) : Digits(uint64_t{firstInFile} * 2048, 12));
}

// The control data of a disc as the builder gives it for one layer's file.
std::string ControlData(int32_t type, ControlDataBuilder::LayerKind kind, uint32_t layer0, uint32_t dataLength,
                        size_t bytes = 65536)
{
    ControlDataBuilder builder;
    builder.SetLayerKind(kind);
    if (kind == ControlDataBuilder::kOppositeTrackPath)
        builder.SetLayer0Length(layer0);
    builder.SetDataLength(dataLength);
    std::vector<uint8_t> area(65728);
    EXPECT_EQ(builder.WriteControlDataAreaToMemory(type, area.data(), static_cast<uint32_t>(area.size())), 0);
    return std::string(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(bytes));
}

// The names of a checksum file, in its order.
std::vector<std::string> ChecksumNames(const std::string& text)
{
    std::vector<std::string> names;
    size_t at = text.find("Version=1.00\r\n");
    if (at == std::string::npos)
        return names;
    at += 14;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        names.push_back(line.substr(0, line.find('=')));
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return names;
}

class Ddp3CmfFolderSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The disc information file is built through the XML plug-in.
        layout = std::make_unique<xmltest::PluginLayout>(std::vector<xmltest::PluginCopy>{
            {xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
        source = scratch / "source";
        // The set is laid out as an HD DVD disc, so it needs an HVDVD_TS tree.
        fs::create_directories(source / "HVDVD_TS");
        for (const auto& [name, bytes] : hddvdplannertest::StandardTree()) {
            std::ofstream(source / "HVDVD_TS" / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ++treeFiles;
        }
        WriteBytes(source / "readme.txt", 777, 3);
    }

    void TearDown() override
    {
        opened.CloseAll();
        layout.reset();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // A format of the type on the device at `path` (a folder or an image file), with the
    // source's two entries at the root and pinned times, so that two formats plan alike.
    QS_Format& MakeFormat(const fs::path& path, uint32_t type)
    {
        return opened.Make(path, type, 0x2000, "HDTEST", source, {"HVDVD_TS", "readme.txt"});
    }

    int32_t SetU32(QS_Format& format, uint32_t id, uint32_t value)
    {
        return QS_Format_SetProperty(&format, &id, sizeof value, &value, 0, 0, nullptr);
    }

    int32_t SetText(QS_Format& format, uint32_t id, const std::string& text)
    {
        QS_String value = Text(text);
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

    // `cmp` of the file with the bytes of the command's output; an empty text when they agree.
    std::string Compare(const std::string& command, const fs::path& file, int& status)
    {
        return RunTool(command + " | cmp - " + file.string(), status);
    }

    // Flushes the format as a one-layer set without verify and keeps its image data as the
    // reference that the layers must split; the set's files are removed.
    fs::path OneLayerReference(QS_Format& set, const fs::path& setFolder, uint32_t& total)
    {
        EXPECT_EQ(Flush(set, 0), 0);
        const fs::path reference = scratch / ("reference" + std::to_string(set.handle) + ".img");
        fs::rename(setFolder / "IMAGE.DAT", reference);
        for (const auto& entry : fs::directory_iterator(setFolder))
            fs::remove(entry.path());
        total = static_cast<uint32_t>(fs::file_size(reference) / 2048);
        return reference;
    }

    // An XPath query of the disc information file; `status` xmllint's.
    std::string XPath(const fs::path& file, const std::string& query, int& status)
    {
        std::string value = RunTool("xmllint --xpath '" + query + "' " + file.string(), status);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    std::unique_ptr<xmltest::PluginLayout> layout;
    fs::path scratch = testsupport::MakeUniqueTempFolder("ddp3_folder_set");
    fs::path source;
    size_t treeFiles = 0;
    settest::OpenFormats opened;
};

TEST_F(Ddp3CmfFolderSet, OneLayerSetsOfBothForms)
{
    for (const uint32_t type : {14u, 15u}) {
        SCOPED_TRACE(type);
        const bool cmf = type == 15;
        const std::string idFile = cmf ? "CMFID.DAT" : "DDPID";
        const fs::path setFolder = scratch / ("set" + std::to_string(type));
        fs::create_directories(setFolder);
        QS_Format& set = MakeFormat(setFolder, type);
        ASSERT_EQ(SetText(set, 0x701, "HD-MASTER-7"), 0);
        ASSERT_EQ(SetText(set, 0x901, "Titel \xC3\xA4\xE2\x82\xAC"), 0);
        ASSERT_EQ(SetText(set, 0x904, ""), 0);
        ASSERT_EQ(SetText(set, 0x905, "12345678-0001-0001-0001-000000000009"), 0);
        ASSERT_EQ(Flush(set, 1), 0);

        std::vector<std::string> files{"CHECKSUM.CHK", "CONTROL.DAT", "DISCINFO.XML", "IMAGE.DAT", idFile};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(Listing(setFolder), files);
        const fs::path imageFile = setFolder / "IMAGE.DAT";
        const uint64_t imageBytes = fs::file_size(imageFile);
        ASSERT_EQ(imageBytes % 2048, 0u);
        const uint32_t sectors = static_cast<uint32_t>(imageBytes / 2048);

        // The files were written in the set's order, as the checksum file lists them.
        const std::string checksums = Slurp(setFolder / "CHECKSUM.CHK");
        EXPECT_EQ(ChecksumNames(checksums),
                  (std::vector<std::string>{idFile, "DISCINFO.XML", "CONTROL.DAT", "IMAGE.DAT"}))
            << checksums;

        const fs::path discInfo = setFolder / "DISCINFO.XML";
        const SetShape shape{cmf, "HD-MASTER-7"};
        const std::string ddpid = Slurp(setFolder / idFile);
        ASSERT_EQ(ddpid.size(), 4u * 128);
        EXPECT_EQ(ddpid.substr(0, 128), Identifier3(shape));
        EXPECT_EQ(ddpid.substr(128, 128), DiscInfoStream(shape, fs::file_size(discInfo)));
        EXPECT_EQ(ddpid.substr(256, 128), ControlStream(shape, 0, "CONTROL.DAT"));
        EXPECT_EQ(ddpid.substr(384, 128), ImageStream(shape, 0, sectors, 0x30000, 0, "IMAGE.DAT"));

        EXPECT_TRUE(Slurp(setFolder / "CONTROL.DAT") ==
                    ControlData(11, ControlDataBuilder::kSingleLayer, 0, sectors));

        // The disc information file, judged by xmllint.
        int status = 0;
        std::string out = RunTool("xmllint --noout " + discInfo.string(), status);
        EXPECT_EQ(status, 0) << out;
        const std::pair<std::string, std::string> queries[] = {
            {"string(//NumberLayers)", "1"},
            {"string(//LayerType)", "PTP"},
            {"count(//Layer)", "1"},
            {"string(//Layer[@Type=\"0\"]/StartAddress)", "0"},
            {"string(//Layer[@Type=\"0\"]/Length)", std::to_string(sectors)},
            {"string(//DateTime/@Type)", "Created"},
            {"string-length(//BCA)", "152"},
            {"string(//Title)", "Titel \xC3\xA4\xE2\x82\xAC"},
            {"string(//Author)", "HDDVDVIDEOAUTHOR"},
            {"count(//Abstract)", "1"},
            {"count(//Abstract/text())", "0"},
            {"count(//DID)", cmf ? "0" : "1"},
            {"string(//DID)", cmf ? "" : "12345678-0001-0001-0001-000000000009"},
        };
        for (const auto& [query, value] : queries)
            EXPECT_EQ(XPath(discInfo, query, status), value) << query;

        // The image data is a UDF 2.50 disc of the HD DVD minimum size holding the files.
        out = RunTool("udfinfo " + imageFile.string(), status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("udfrev=2.50"), std::string::npos) << out;
        EXPECT_NE(out.find("numfiles=" + std::to_string(treeFiles + 1) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nblocks=" + std::to_string(sectors) + "\n"), std::string::npos) << out;
        EXPECT_GE(sectors, 130560u);
        // The HD DVD layout put the standard content at the sectors its IFO headers give, as
        // libudfread finds the files.
        const std::map<std::string, bdtest::UdfFile> placed = bdtest::UdfFiles(imageFile);
        ASSERT_TRUE(placed.count("/HVDVD_TS/HV000I01.IFO"));
        const uint32_t base = placed.at("/HVDVD_TS/HV000I01.IFO").sector;
        for (const PlacementEntry& entry : hddvdplannertest::kStandardList) {
            ASSERT_TRUE(placed.count(entry.path)) << entry.path;
            EXPECT_EQ(placed.at(entry.path).sector, base + entry.offset) << entry.path;
        }
        fs::remove_all(setFolder);
    }
}

TEST_F(Ddp3CmfFolderSet, TwoLayerSetsSplitTheImageOfOneLayer)
{
    struct Case
    {
        uint32_t type;
        uint32_t trackPath;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {14, 1, {"CHECKSUM.CHK", "CONTROL0.DAT", "CONTROL1.DAT", "DDPID", "DISCINFO.XML", "IMAGE.DAT"}},
        {14, 0, {"CHECKSUM.CHK", "CONTROL.DAT", "DDPID", "DISCINFO.XML", "IMAGE.DAT"}},
        {15, 1, {"CHECKSUM.CHK", "CMFID.DAT", "CONTROL0.DAT", "CONTROL1.DAT", "DISCINFO.XML", "IMAGE0.DAT",
                 "IMAGE1.DAT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " track path " + std::to_string(c.trackPath));
        const bool cmf = c.type == 15;
        const fs::path setFolder = scratch / "set";
        fs::create_directories(setFolder);
        QS_Format& set = MakeFormat(setFolder, c.type);
        uint32_t total = 0;
        const fs::path reference = OneLayerReference(set, setFolder, total);
        // The even split on 32-sector ECC blocks.
        const uint32_t layer0 = (total / 2 + 31) / 32 * 32;
        const uint32_t layer1 = total - layer0;

        ASSERT_EQ(SetU32(set, 0x702, 2), 0);
        ASSERT_EQ(SetU32(set, 0x705, c.trackPath), 0);
        ASSERT_EQ(Flush(set, 1), 0);
        // One set in the one folder, not a folder per layer.
        EXPECT_EQ(Listing(setFolder), c.files);

        int status = 0;
        if (cmf) {
            const std::string image0 = (setFolder / "IMAGE0.DAT").string();
            const std::string image1 = (setFolder / "IMAGE1.DAT").string();
            EXPECT_EQ(fs::file_size(image0), uint64_t{layer0} * 2048);
            EXPECT_EQ(Compare("cat " + image0 + " " + image1, reference, status), "");
        } else {
            EXPECT_EQ(Compare("cat " + (setFolder / "IMAGE.DAT").string(), reference, status), "");
        }
        EXPECT_EQ(status, 0);

        const SetShape shape{cmf, "", 2, c.trackPath};
        const fs::path discInfo = setFolder / "DISCINFO.XML";
        const std::string ddpid = Slurp(setFolder / (cmf ? "CMFID.DAT" : "DDPID"));
        std::vector<std::string> records{Identifier3(shape), DiscInfoStream(shape, fs::file_size(discInfo))};
        const std::string image0 = cmf ? "IMAGE0.DAT" : "IMAGE.DAT";
        const std::string image1 = cmf ? "IMAGE1.DAT" : "IMAGE.DAT";
        if (c.trackPath == 1) {
            records.push_back(ControlStream(shape, 0, "CONTROL0.DAT"));
            records.push_back(ControlStream(shape, 1, "CONTROL1.DAT"));
            records.push_back(ImageStream(shape, 0, layer0, 0x30000, 0, image0));
            // Layer 1 of a DDP 3.00 set starts behind layer 0 in the one image file.
            records.push_back(ImageStream(shape, 1, layer1, 0x30000, cmf ? 0 : layer0, image1));
            EXPECT_TRUE(Slurp(setFolder / "CONTROL0.DAT") ==
                        ControlData(11, ControlDataBuilder::kParallelTrackPath, 0, layer0));
            EXPECT_TRUE(Slurp(setFolder / "CONTROL1.DAT") ==
                        ControlData(11, ControlDataBuilder::kParallelTrackPath, 0, layer1));
        } else {
            // Control data for layer 0 only; layer 1 counts down from the complement of layer
            // 0's last physical sector.
            records.push_back(ControlStream(shape, 0, "CONTROL.DAT"));
            records.push_back(ImageStream(shape, 0, layer0, 0x30000, 0, image0));
            records.push_back(ImageStream(shape, 1, layer1, ~(layer0 + 0x2FFFFu) & 0xFFFFFFu, layer0, image1));
            EXPECT_TRUE(Slurp(setFolder / "CONTROL.DAT") ==
                        ControlData(12, ControlDataBuilder::kOppositeTrackPath, layer0, total));
        }
        ASSERT_EQ(ddpid.size(), records.size() * 128);
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(ddpid.substr(i * 128, 128), records[i]) << "record " << i;

        const std::pair<std::string, std::string> queries[] = {
            {"string(//NumberLayers)", "2"},
            {"string(//LayerType)", c.trackPath == 1 ? "PTP" : "OTP"},
            {"string(//Layer[1]/@Type)", "0"},
            {"string(//Layer[2]/@Type)", "1"},
            {"string(//Layer[2]/StartAddress)", std::to_string(layer0)},
            {"string(//Layer[2]/Length)", std::to_string(layer1)},
        };
        for (const auto& [query, value] : queries)
            EXPECT_EQ(XPath(discInfo, query, status), value) << query;

        std::vector<std::string> listed = ChecksumNames(Slurp(setFolder / "CHECKSUM.CHK"));
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> written = c.files;
        written.erase(written.begin()); // the checksum file itself
        EXPECT_EQ(listed, written);
        EXPECT_EQ(QS_Format_Close(&set), 0);
        fs::remove_all(setFolder);
        fs::remove(reference);
    }
}

TEST_F(Ddp3CmfFolderSet, DdpTypesOneAndTwo)
{
    const fs::path setFolder = scratch / "set";
    fs::create_directories(setFolder);
    QS_Format& set = MakeFormat(setFolder, 14);
    const SetShape shape;
    int status = 0;

    // Type 1 is a one-layer disc on the parallel track path; anything else plans nothing.
    ASSERT_EQ(SetU32(set, 0x906, 1), 0);
    ASSERT_EQ(SetU32(set, 0x702, 2), 0);
    EXPECT_EQ(Flush(set, 0), QS_StorageError_InvalidOperation);
    ASSERT_EQ(SetU32(set, 0x702, 1), 0);
    ASSERT_EQ(SetU32(set, 0x705, 0), 0);
    EXPECT_EQ(Flush(set, 0), QS_StorageError_InvalidOperation);
    EXPECT_TRUE(fs::is_empty(setFolder));
    ASSERT_EQ(SetU32(set, 0x705, 1), 0);
    ASSERT_EQ(Flush(set, 1), 0);
    uint32_t sectors = static_cast<uint32_t>(fs::file_size(setFolder / "IMAGE.DAT") / 2048);
    std::string ddpid = Slurp(setFolder / "DDPID");
    ASSERT_EQ(ddpid.size(), 4u * 128);
    EXPECT_EQ(ddpid.substr(0, 128), Identifier3(shape, "TW", "1"));
    EXPECT_EQ(ddpid.substr(256, 128), ControlStream(shape, 1, "CONTROL.DAT"));
    EXPECT_EQ(ddpid.substr(384, 128), ImageStream(shape, 1, sectors, 0x30000, 0, "IMAGE.DAT"));
    const fs::path discInfo = setFolder / "DISCINFO.XML";
    EXPECT_EQ(XPath(discInfo, "string(//Layer/@Type)", status), "1");
    EXPECT_EQ(XPath(discInfo, "substring(//BCA, 1, 16)", status), "100111044c120000");
    EXPECT_EQ(fs::file_size(setFolder / "CONTROL.DAT"), 65536u);

    // Type 2: 16 control sectors of the DVD zone, no BCA.
    ASSERT_EQ(SetU32(set, 0x906, 2), 0);
    ASSERT_EQ(Flush(set, 1), 0);
    sectors = static_cast<uint32_t>(fs::file_size(setFolder / "IMAGE.DAT") / 2048);
    ddpid = Slurp(setFolder / "DDPID");
    ASSERT_EQ(ddpid.size(), 4u * 128);
    EXPECT_EQ(ddpid.substr(0, 128), Identifier3(shape, "3X"));
    EXPECT_EQ(ddpid.substr(128, 128), DiscInfoStream(shape, fs::file_size(discInfo)));
    EXPECT_EQ(ddpid.substr(256, 128), ControlStream(shape, 0, "CONTROL.DAT", true));
    EXPECT_EQ(ddpid.substr(384, 128), ImageStream(shape, 0, sectors, 0x30000, 0, "IMAGE.DAT"));
    EXPECT_TRUE(Slurp(setFolder / "CONTROL.DAT") ==
                ControlData(13, ControlDataBuilder::kSingleLayer, 0, sectors, 32768));
    EXPECT_EQ(XPath(discInfo, "count(//BCA)", status), "0");
    EXPECT_EQ(XPath(discInfo, "name(//Layer/following-sibling::*[1])", status), "Title");
}

TEST_F(Ddp3CmfFolderSet, RefusedPropertiesChangeNothing)
{
    const fs::path setFolder = scratch / "set";
    fs::create_directories(setFolder);
    QS_Format& set = MakeFormat(setFolder, 14);
    const std::string replacement = "REPLACED";
    const QS_String text = Text(replacement);
    const QS_String noBuffer{QS_StringType_Utf8, 0, 8, nullptr};
    const uint32_t three = 3;
    const uint32_t two = 2;
    const uint32_t four = 4;
    const uint16_t shortType = 1;
    struct Case
    {
        uint32_t id;
        uint32_t size;
        const void* value;
        int32_t status;
    };
    const Case cases[] = {
        {0x901, sizeof(QS_String) - 1, &text, QS_StorageError_InvalidParameter},
        {0x902, 4, &text, QS_StorageError_InvalidParameter},
        {0x903, sizeof(QS_String), nullptr, QS_StorageError_InvalidParameter},
        {0x904, 0, &text, QS_StorageError_InvalidParameter},
        {0x905, 16, &text, QS_StorageError_InvalidParameter},
        // A text that cannot be read is the reader's bad parameter.
        {0x901, sizeof(QS_String), &noBuffer, QS_StorageError_InvalidParameter},
        {0x906, sizeof three, &three, QS_StorageError_InvalidParameter},
        {0x906, sizeof shortType, &shortType, QS_StorageError_InvalidParameter},
        {0x705, sizeof two, &two, QS_StorageError_InvalidParameter},
        {0x702, sizeof four, &four, QS_StorageError_NotSupported},
        {0x709, sizeof two, &two, QS_StorageError_InvalidParameter},
    };
    for (const Case& c : cases) {
        uint32_t id = c.id;
        EXPECT_EQ(QS_Format_SetProperty(&set, &id, c.size, c.value, 0, 0, nullptr), c.status)
            << std::hex << c.id << " size " << c.size;
    }
    // Nothing took: a one-layer type 0 set with the default texts and its checksum file.
    ASSERT_EQ(Flush(set, 0), 0);
    EXPECT_EQ(Listing(setFolder),
              (std::vector<std::string>{"CHECKSUM.CHK", "CONTROL.DAT", "DDPID", "DISCINFO.XML", "IMAGE.DAT"}));
    EXPECT_EQ(Slurp(setFolder / "DDPID").substr(0, 128), Identifier3(SetShape{}));
    const fs::path discInfo = setFolder / "DISCINFO.XML";
    int status = 0;
    const std::pair<std::string, std::string> defaults[] = {
        {"string(//Title)", "HDDVDVIDEO"},
        {"string(//Author)", "HDDVDVIDEOAUTHOR"},
        {"string(//CopyrightNotice)", "VIDEOOWNER"},
        {"string(//Abstract)", "EXAMPLE"},
        {"string(//DID)", "00000001-0001-0001-0001-000000000001"},
    };
    for (const auto& [query, value] : defaults)
        EXPECT_EQ(XPath(discInfo, query, status), value) << query;
}

} // namespace
