// The API log of an image build: every call line with the values it prints, and the exports that a
// body calls itself (opening a file for writing creates it, an entry property goes through a file
// handle, a format close closes the volume) nested with their own lines.

#include <regex>
#include <sstream>

#include "VolumeTestSupport.h"

#include "../ApiTestSupport.h"
#include "api/ExportFrame.h"

namespace {

using namespace voltest;

std::string Hex(const void* pointer)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", Api::PointerArg(pointer));
    return text;
}

// The call and result lines of the plain log, dump lines left out.
std::vector<std::string> CallLines(const std::string& body, uint32_t first)
{
    std::vector<std::string> lines;
    std::istringstream in(body);
    const std::regex entry("^([0-9]+): (.*)\r?$");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, entry))
            continue;
        if (std::stoul(match[1]) < first)
            continue;
        lines.push_back(match[1].str() + ": " + match[2].str());
    }
    return lines;
}

TEST_F(VolumeTest, ImageBuildInTheApiLog)
{
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Storage::StorageLog& log = *Api::GetStorageGlobals().apiLog;
    const uint32_t n = log.GetSequenceNumber() + 1;

    QS_StorageDevice& device = OpenDevice(root / "log.img", QS_DeviceKind_ImageFile);
    QS_Volume volume{0};
    uint32_t bits = 7;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &bits, nullptr, nullptr, &volume), 0);
    uint32_t fileSystems = 0x8000;
    uint32_t access = 0x4;
    QS_String label = Text("LOG");
    ASSERT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
    QS_String path = Text("/w.bin");
    uint32_t mode = 2;
    QS_File file{0};
    ASSERT_EQ(QS_Volume_OpenFile(&volume, &path, &mode, &file), 0);
    const uint32_t fileNumber = file.handle;
    uint32_t count = 4096;
    const std::string bytes = Pattern(count, 9);
    uint32_t written = 0;
    ASSERT_EQ(QS_File_Write(&file, &count, bytes.data(), &written), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    uint32_t id = 2;
    uint64_t size = 0;
    uint32_t length = 0;
    ASSERT_EQ(QS_Volume_GetEntryProperty(&volume, &path, &id, 8, &size, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(size, 4096u);
    uint32_t closeMode = 1;
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags), 0);
    QS_Format format{volume.handle};
    ASSERT_EQ(QS_Format_Close(&format), 0);
    Api::StorageShutdown();

    const std::vector<std::string> lines =
        CallLines(apitest::LogBody(folder / "QS_Storage.log", false), n);
    auto at = [&](uint32_t offset, const std::string& text) { return std::to_string(n + offset) + ": " + text; };
    const std::string temporary = "0x00000000";
    std::vector<std::string> expected = {
        at(0, "QS_StorageDevice_OpenVolume(" + Hex(&device) + ", 0x00000007, 0x00000000, 0x00000000, " + Hex(&volume) +
                  ")"),
        at(0, "0"),
        at(1, "QS_Volume_Create(" + Hex(&volume) + ", 0x00008000, " + Hex(&label) +
                  ", 0x00000004, 0x00000000, 0x00000000)"),
        at(1, "0"),
        at(2, "QS_Volume_OpenFile(" + Hex(&volume) + ", " + Hex(&path) + ", 2, " + Hex(&file) + ")"),
        // The file is missing: opening it for writing creates it through the export.
        at(3, "QS_Volume_CreateEntry(" + Hex(&volume) + ", " + Hex(&path) + ", 0x00000001, 0x00000001)"),
        at(3, "0"),
        at(3, "0"),
        at(4, "QS_File_Write(" + Hex(&file) + ", 4096, " + Hex(bytes.data()) + ", " + Hex(&written) + ")"),
        at(4, "0"),
        at(5, "QS_File_Close(" + Hex(&file) + ")"),
        at(5, "0"),
        at(6, "QS_Volume_GetEntryProperty(" + Hex(&volume) + ", " + Hex(&path) + ", 0x00000002, 0x00000008, " +
                  Hex(&size) + ", " + Hex(&length) + ", 0x00000000, 0x00000000, 0x00000000, 0x00000000)"),
        at(7, "QS_File_GetProperty(FILE, 0x00000002, 0x00000008, " + Hex(&size) + ", " + Hex(&length) + ")"),
        at(7, "0"),
        at(7, "0"),
        at(8, "QS_Volume_Flush(" + Hex(&volume) + ", 0x00000000, 0x00000000, 1, 0)"),
        at(8, "0"),
        at(9, "QS_Format_Close(" + Hex(&format) + ")"),
        at(10, "QS_Volume_Close(" + Hex(&format) + ")"),
        at(10, "0"),
        at(10, "0"),
    };
    (void)fileNumber;
    (void)temporary;
    // The entry property's file handle lives in the export's frame: its address is not known here.
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (expected[i].find("(FILE,") != std::string::npos)
            line = std::regex_replace(line, std::regex("\\(0x[0-9a-f]{8},"), "(FILE,");
        EXPECT_EQ(line, expected[i]) << i;
    }
}

} // namespace
