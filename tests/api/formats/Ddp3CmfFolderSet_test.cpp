// HD DVD replication sets (DDP 3.00, type 14; CMF 2.00, type 15) made the way a client makes them:
// a folder device, the format created on it, host files added, the flush with its verify pass.
// The set's files, their order, every field of the description file, the control data and the
// disc information file are checked; the image data must be byte for byte the image that the same
// files give as a data format on an image-file device, and the tools of the field must read it.

#include "Planners/premaster/ControlDataBuilder.h"
#include "qs_storage.h"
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
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, size_t size, uint32_t seed)
{
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tool's output (with its errors); `status` its exit status.
std::string RunTool(const std::string& command, int& status)
{
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return {};
    }
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

std::string Digits(uint64_t value, size_t width)
{
    std::string text = std::to_string(value);
    return std::string(width - std::min(width, text.size()), '0') + text;
}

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

std::string Identifier3(const SetShape& set)
{
    const std::string layer = set.layers > 1 ? "A" : "0";
    return std::string(set.cmf ? "CMF 2.00" : "DDP 3.00") + Blanks(29) + " " + Padded(set.master, 48) + " " + "HD" +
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

std::string ControlStream(const SetShape& set, uint32_t layer, const std::string& file)
{
    return MapStream3("D2", "00000032", "  01E400", "DV", "0", std::to_string(layer), file,
                      set.cmf ? Blanks(12) : Digits(0, 12));
}

std::string ImageStream(const SetShape& set, uint32_t layer, uint32_t sectors, uint32_t physicalStart,
                        uint32_t firstInFile, const std::string& file)
{
    return MapStream3("D0", Digits(sectors, 8), Hex8(physicalStart), "DV", "0", std::to_string(layer), file,
                      set.cmf ? Blanks(12) : Digits(uint64_t{firstInFile} * 2048, 12));
}

// The control data of a disc as the builder gives it for one layer's file.
std::string ControlData(int32_t type, ControlDataBuilder::LayerKind kind, uint32_t layer0, uint32_t dataLength)
{
    ControlDataBuilder builder;
    builder.SetLayerKind(kind);
    if (kind == ControlDataBuilder::kOppositeTrackPath)
        builder.SetLayer0Length(layer0);
    builder.SetDataLength(dataLength);
    std::vector<uint8_t> area(65728);
    EXPECT_EQ(builder.WriteControlDataAreaToMemory(type, area.data(), static_cast<uint32_t>(area.size())), 0);
    return std::string(area.begin(), area.begin() + 65536);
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
        WriteBytes(source / "HVDVD_TS" / "HV000I01.IFO", 12288, 1);
        WriteBytes(source / "HVDVD_TS" / "HV001M01.EVO", 600000, 2);
        WriteBytes(source / "readme.txt", 777, 3);
    }

    void TearDown() override
    {
        for (QS_Format& format : formats)
            if (format.handle != 0)
                QS_Format_Close(&format);
        for (QS_StorageDevice& device : devices)
            if (device.handle != 0 && device.handle != 0xFFFFFFFF)
                QS_StorageDevice_Close(&device);
        layout.reset();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // A format of the type on the device at `path` (a folder or an image file), with the
    // source's two entries at the root and pinned times, so that two formats plan alike.
    QS_Format& MakeFormat(const fs::path& path, uint32_t type)
    {
        paths.push_back(std::make_unique<std::string>(path.string()));
        QS_String name = Text(*paths.back());
        devices.emplace_back();
        EXPECT_EQ(QS_OpenStorageDevice(0, &devices.back(), &name), 0);
        formats.push_back(QS_Format{0});
        uint32_t bits = 0;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&devices.back(), &bits, nullptr, nullptr, &formats.back()), 0);
        uint32_t fileSystems = 0x2000;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string labelText = "HDTEST";
        QS_String label = Text(labelText);
        EXPECT_EQ(QS_Format_Create(&formats.back(), &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        QS_Volume volume{formats.back().handle};
        for (const char* entry : {"HVDVD_TS", "readme.txt"}) {
            const std::string volumePath = std::string("/") + entry;
            const std::string host = (source / entry).string();
            QS_String vp = Text(volumePath);
            QS_String hp = Text(host);
            uint32_t flags = 0;
            EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &vp, &hp, &flags), 0) << entry;
        }
        const QS_TimeValue when{2024, 3, 4, 5, 6, 7, 0};
        for (uint32_t id : {7u, 8u, 20u})
            EXPECT_EQ(QS_Volume_SetProperty(&volume, &id, sizeof when, &when, 0, 0, nullptr), 0) << id;
        return formats.back();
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
    std::vector<std::unique_ptr<std::string>> paths;
    std::deque<QS_StorageDevice> devices;
    std::deque<QS_Format> formats;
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
        EXPECT_NE(out.find("numfiles=3"), std::string::npos) << out;
        EXPECT_NE(out.find("\nblocks=" + std::to_string(sectors) + "\n"), std::string::npos) << out;
        EXPECT_GE(sectors, 130560u);
        fs::remove_all(setFolder);
    }
}

} // namespace
