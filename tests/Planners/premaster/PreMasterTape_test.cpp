// DDP 2.00 sets on tape through the real engine and device manager, on simulated tape drives:
// the labelled layout block by block, the verify pass that reads it back over its tape marks,
// the second medium of a two-layer set (a reload the client answers, or a second drive), and the
// tape that ends or refuses a write inside the image file.

#include "Planners/premaster/TapeLabels.h"
#include "core/DateTime.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/Pause.h"
#include "engine/Engine.h"
#include "engine/devices/QorDevice.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "support/SetTestFiles.h"
#include "support/SimulatedTape.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using settest::Text;
using settest::Slurp;

std::string Padded(const std::string& text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

std::string Nuls(size_t count)
{
    return std::string(count, '\0');
}

// The tape's objects as text: "FM" for a tape mark, the block's bytes otherwise.
std::vector<std::string> Objects(const std::vector<sim::TapeObject>& objects)
{
    std::vector<std::string> out;
    for (const sim::TapeObject& object : objects)
        out.push_back(object.filemark ? "FM" : std::string(object.data.begin(), object.data.end()));
    return out;
}

// Reads one labelled file from `at`: HDR1, HDR2, mark, data blocks, mark, EOF1, EOF2, mark.
// Returns the data; checks the frame's labels against the name, sequence number and lengths.
std::string ReadLabelledFile(const std::vector<std::string>& tape, size_t& at, const std::string& name,
                             unsigned sequence, unsigned block, unsigned record, const std::string& date)
{
    char number[8];
    std::snprintf(number, sizeof number, "%04u", sequence);
    char lengths[16];
    std::snprintf(lengths, sizeof lengths, "%05u%05u", block, record);
    const std::string label1 = Padded(name, 17) + "DVD   " + "0001" + number + "0001" + "01" + date +
                               " 00000" + " " + "000000" + Padded("", 13) + Nuls(7);
    const std::string label2 = std::string("F") + lengths + Nuls(35) + "00" + Nuls(28);
    EXPECT_LT(at + 3, tape.size());
    if (at + 3 >= tape.size())
        return {};
    EXPECT_EQ(tape[at], "HDR1" + label1) << name;
    EXPECT_EQ(tape[at + 1], "HDR2" + label2) << name;
    EXPECT_EQ(tape[at + 2], "FM") << name;
    at += 3;
    std::string data;
    while (at < tape.size() && tape[at] != "FM") {
        EXPECT_EQ(tape[at].size(), record) << name << " block " << at;
        data += tape[at++];
    }
    EXPECT_LT(at + 3, tape.size() + 1);
    if (at + 3 >= tape.size() + 1)
        return data;
    EXPECT_EQ(tape[at], "FM") << name;
    EXPECT_EQ(tape[at + 1], "EOF1" + label1) << name;
    EXPECT_EQ(tape[at + 2], "EOF2" + label2) << name;
    EXPECT_EQ(tape[at + 3], "FM") << name;
    at += 4;
    return data;
}

// The label date of today, as the set's labels carry the volume's current time.
std::string TodayLabelDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%c%02d%03d", parts.tm_year + 1900 < 2000 ? ' ' : '0',
                  parts.tm_year % 100, parts.tm_yday + 1);
    return text;
}

class PreMasterTape : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DeviceManager::SetPauseFunction([](uint32_t) {});
        FileSystem::Initialize(nullptr);
        tree = scratch / "tree";
        fs::create_directories(tree / "VIDEO_TS");
        std::string bytes(150000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131 + (i >> 11)) & 0xFF);
        std::ofstream(tree / "VIDEO_TS" / "VTS_01_1.VOB", std::ios::binary) << bytes;
        std::ofstream(tree / "readme.txt") << "a set on tape\n";
        image = scratch / "disc.iso";
        const std::string command =
            "genisoimage -quiet -udf -V TAPEDISC -o " + image.string() + " " + tree.string() + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "genisoimage is needed for this test";
        imageBytes = Slurp(image);
    }

    void TearDown() override
    {
        StopTapes();
        FileSystem::Shutdown();
        DeviceManager::SetPauseFunction(nullptr);
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // Closes the formats and devices, the drive list and the engine, and takes the tapes off the
    // bus, so that a case of a table starts as the test did.
    void StopTapes()
    {
        for (QS_Format& format : formats)
            if (format.handle != 0)
                QS_Format_Close(&format);
        for (QS_StorageDevice& record : records)
            if (record.handle != 0 && record.handle != 0xFFFFFFFF)
                QS_StorageDevice_Close(&record);
        formats.clear();
        records.clear();
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        while (Engine::IsStarted())
            Engine::Stop();
        tapes.clear();
    }

    // Puts `count` tape drives on the bus, starts the engine with tapes in its scan and opens a
    // device record for each.
    void StartTapes(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            tapes.push_back(bus.bus().AddTape("/dev/nst" + std::to_string(i),
                                              std::make_shared<sim::SimulatedTape>(), 0, uint8_t(i + 1), 0));
        uint32_t mask = DeviceKind::Optical | DeviceKind::Tape;
        ASSERT_EQ(Engine::SetEngineProperty(4, sizeof(mask), &mask), 0u);
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        uint32_t found = 0;
        ASSERT_EQ(Engine::RefreshDevices(&found), 0u);
        uint32_t devices = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &devices), 0);
        ASSERT_GE(devices, count);
        for (size_t i = 0; i < count; ++i) {
            records.emplace_back();
            ASSERT_EQ(QS_OpenStorageDevice(uint32_t(i + 1), &records.back(), nullptr), 0);
        }
    }

    // A DDP 2.00 format on the first tape with the image as its source.
    QS_Format& MakeSet()
    {
        formats.push_back(QS_Format{0});
        uint32_t bits = 0;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&records.front(), &bits, nullptr, nullptr, &formats.back()), 0);
        uint32_t fileSystems = 0x402;
        uint32_t type = 12;
        uint32_t access = QS_VolumeAccess_Mode2;
        QS_String label = Text(labelText);
        EXPECT_EQ(QS_Format_Create(&formats.back(), &fileSystems, &type, &label, &access, nullptr, nullptr),
                  0);
        QS_String source = Text(imagePath = image.string());
        uint32_t id = 0x70A;
        EXPECT_EQ(QS_Format_SetProperty(&formats.back(), &id, sizeof source, &source, 0, 0, nullptr), 0);
        return formats.back();
    }

    int32_t SetU32(QS_Format& format, uint32_t id, uint32_t value)
    {
        return QS_Format_SetProperty(&format, &id, sizeof value, &value, 0, 0, nullptr);
    }

    int32_t Flush(QS_Format& format, uint32_t flags, QS_ProgressCallback callback = nullptr,
                  void* context = nullptr)
    {
        QS_Volume volume{format.handle};
        uint32_t closeMode = 1;
        return QS_Volume_Flush(&volume, callback, context, &closeMode, &flags);
    }

    // Checks one medium of a set: VOL1, then DDPID, CONTROL.DAT (when `control`), MAIN.DAT with
    // its second mark and CHECKSUM.CHK, numbered from 0001; returns MAIN.DAT's bytes.
    std::string ExpectSetOnTape(const std::vector<sim::TapeObject>& objects, bool control)
    {
        const std::vector<std::string> tape = Objects(objects);
        const std::string date = TodayLabelDate();
        EXPECT_FALSE(tape.empty());
        if (tape.empty())
            return {};
        EXPECT_EQ(tape[0], "VOL1" + Padded("", 6) + Nuls(1) + Nuls(26) + "UNKNOWN       " + Nuls(28) + "4");
        size_t at = 1;
        unsigned sequence = 1;
        const std::string ddpid = ReadLabelledFile(tape, at, "DDPID", sequence++, 128, 128, date);
        EXPECT_EQ(ddpid.size(), (control ? 3u : 2u) * 128);
        EXPECT_EQ(ddpid.substr(0, 8), "DDP 2.00");
        if (control) {
            const std::string data = ReadLabelledFile(tape, at, "CONTROL.DAT", sequence++, 32768, 2048, date);
            EXPECT_EQ(data.size(), 32768u);
        }
        const std::string main = ReadLabelledFile(tape, at, "MAIN.DAT", sequence++, 32768, 2048, date);
        EXPECT_LT(at, tape.size());
        if (at < tape.size()) {
            EXPECT_EQ(tape[at++], "FM") << "the image file ends with two marks";
        }
        const std::string checksum = ReadLabelledFile(tape, at, "CHECKSUM.CHK", sequence++, 16, 16, date);
        // The text's last block is filled up with zeros.
        EXPECT_EQ(checksum.size() % 16, 0u);
        const std::string text = checksum.substr(0, checksum.find('\0'));
        EXPECT_EQ(text.rfind("[Checksum]\r\nVersion=1.00\r\nDDPID=", 0), 0u) << text;
        EXPECT_NE(text.find("\r\nMAIN.DAT="), std::string::npos) << text;
        EXPECT_EQ(checksum.substr(text.size()), Nuls(checksum.size() - text.size()));
        EXPECT_EQ(at, tape.size()) << "nothing follows the set";
        return main;
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("premaster_tape");
    fs::path tree;
    fs::path image;
    std::string imageBytes;
    std::string imagePath;
    const std::string labelText = "TAPESET";
    sim::ScopedTapeBus bus;
    std::vector<std::shared_ptr<sim::SimulatedTape>> tapes;
    std::deque<QS_StorageDevice> records;
    std::deque<QS_Format> formats;
};

TEST_F(PreMasterTape, OneLayerSetIsLabelledFileByFileAndVerifiedOverItsMarks)
{
    StartTapes(1);
    QS_Format& set = MakeSet();
    ASSERT_EQ(Flush(set, 1), 0);
    const std::string main = ExpectSetOnTape(tapes[0]->objects, true);
    EXPECT_TRUE(main == imageBytes) << main.size() << " of " << imageBytes.size();
    // The verify pass rewound, read the set back and spaced over its marks instead of writing
    // more of them: as many marks on the tape as the write pass wrote.
    const auto commands = tapes[0]->History();
    const auto rewind = std::find_if(commands.rbegin(), commands.rend(),
                                     [](const sim::CommandRecord& c) { return c.cdb[0] == 0x01; });
    ASSERT_NE(rewind, commands.rend());
    const auto verify = rewind.base();
    EXPECT_TRUE(
        std::any_of(verify, commands.end(), [](const sim::CommandRecord& c) { return c.cdb[0] == 0x08; }));
    EXPECT_TRUE(
        std::any_of(verify, commands.end(), [](const sim::CommandRecord& c) { return c.cdb[0] == 0x11; }));
    EXPECT_TRUE(std::none_of(verify, commands.end(), [](const sim::CommandRecord& c) {
        return c.cdb[0] == 0x0A || c.cdb[0] == 0x10;
    }));
}

// What the client's callback does: on the request for the next medium it takes the written
// tape out (keeping its objects), puts a blank one in and answers; on the first report of the
// verify pass it may flip a byte of MAIN.DAT on the tape.
struct Client
{
    std::shared_ptr<sim::SimulatedTape> tape;
    int32_t answer = 0;
    std::vector<std::vector<sim::TapeObject>> unloaded;
    int requests = 0;
    bool flipInVerify = false;
    bool flipped = false;
};

int32_t ClientCallback(uint32_t* event, uint32_t percent, void*, void* context)
{
    auto* client = static_cast<Client*>(context);
    if (*event == QS_ProgressEvent_NextMedium) {
        ++client->requests;
        client->unloaded.push_back(client->tape->objects);
        client->tape->objects.clear();
        client->tape->position = 0;
        return client->answer;
    }
    if (client->flipInVerify && !client->flipped && percent != 0xFFFFFFFF && percent > 60) {
        // The last block of the image file: two marks and two labels after the data, then
        // the checksum file's frame.
        auto& objects = client->tape->objects;
        for (size_t i = 0; i + 1 < objects.size(); ++i)
            if (objects[i].filemark && objects[i + 1].filemark && i > 0 && !objects[i - 4].filemark) {
                objects[i - 4].data[7] ^= 0x5A;
                client->flipped = true;
                break;
            }
    }
    return 0;
}

TEST_F(PreMasterTape, ABlockChangedBeforeTheVerifyFailsTheFlush)
{
    StartTapes(1);
    QS_Format& set = MakeSet();
    Client client;
    client.tape = tapes[0];
    client.flipInVerify = true;
    EXPECT_EQ(Flush(set, 1, ClientCallback, &client), QS_StorageError_CompareError);
    EXPECT_TRUE(client.flipped);
}

TEST_F(PreMasterTape, TwoLayersSpanTwoTapes)
{
    const uint32_t sectors = static_cast<uint32_t>(imageBytes.size() / 2048);
    const size_t layer0 = size_t((sectors / 2 + 15) / 16 * 16) * 2048;
    struct Case
    {
        const char* name;
        bool secondDrive;
        int32_t answer;
        bool callback;
        bool written;
        uint32_t trackPath = 1;
    };
    for (const Case& c : {Case{"reload answered 0", false, 0, true, true},
                          Case{"reload cancelled", false, QS_StorageError_CancelledByUser, true, false},
                          Case{"no callback, no second drive", false, 0, false, false},
                          Case{"second drive", true, 0, false, true},
                          Case{"second drive, opposite track path", true, 0, false, true, 0}}) {
        SCOPED_TRACE(c.name);
        StopTapes();
        StartTapes(c.secondDrive ? 2 : 1);
        QS_Format& set = MakeSet();
        ASSERT_EQ(SetU32(set, 0x702, 2), 0);
        ASSERT_EQ(SetU32(set, 0x705, c.trackPath), 0);
        if (c.secondDrive) {
            uint32_t id = 0x708;
            ASSERT_EQ(QS_Format_SetProperty(&set, &id, sizeof records[1], &records[1], 0, 0, nullptr), 0);
        }
        Client client;
        client.tape = tapes[0];
        client.answer = c.answer;
        const int32_t status = c.callback ? Flush(set, 1, ClientCallback, &client) : Flush(set, 1);
        if (!c.written) {
            EXPECT_NE(status, 0);
            // Layer 0 went to the first tape; layer 1 was never begun.
            const std::vector<sim::TapeObject>& first =
                c.callback ? client.unloaded.at(0) : tapes[0]->objects;
            EXPECT_EQ(ExpectSetOnTape(first, true).size(), layer0);
            EXPECT_TRUE(c.callback ? tapes[0]->objects.empty() : true);
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(client.requests, c.callback ? 1 : 0);
        const std::vector<sim::TapeObject>& first = c.secondDrive ? tapes[0]->objects : client.unloaded.at(0);
        const std::vector<sim::TapeObject>& second = c.secondDrive ? tapes[1]->objects : tapes[0]->objects;
        const std::string main0 = ExpectSetOnTape(first, true);
        // Layer 1 of an opposite track path has no control data of its own.
        const std::string main1 = ExpectSetOnTape(second, c.trackPath == 1);
        EXPECT_EQ(main0.size(), layer0);
        EXPECT_TRUE(main0 + main1 == imageBytes) << main0.size() << " + " << main1.size();
    }
}

TEST_F(PreMasterTape, ATapeThatEndsOrRefusesInsideTheImageFileFailsTheFlush)
{
    // Before MAIN.DAT's data: VOL1, the description file's frame (2 + 3 + 2 blocks), the
    // control data's (2 + 16 + 2) and MAIN.DAT's header labels: 30 blocks and 22 writes, and
    // 7 tape marks up to the one that ends MAIN.DAT's data.
    struct Case
    {
        const char* name;
        std::function<void(sim::SimulatedTape&)> knob;
    };
    for (const Case& c : {Case{"tape ends", [](sim::SimulatedTape& t) { t.capacityBlocks = 40; }},
                          Case{"WRITE refused", [](sim::SimulatedTape& t) { t.writesBeforeFailure = 30; }},
                          Case{"WRITE FILEMARKS refused",
                               [](sim::SimulatedTape& t) { t.filemarkWritesBeforeFailure = 7; }}}) {
        SCOPED_TRACE(c.name);
        StopTapes();
        StartTapes(1);
        QS_Format& set = MakeSet();
        c.knob(*tapes[0]);
        EXPECT_NE(Flush(set, 1), 0);
        // Never a whole set: the image file's trailer and the checksum file never follow.
        for (const std::string& object : Objects(tapes[0]->objects)) {
            EXPECT_NE(object.rfind("EOF1MAIN.DAT", 0), 0u);
            EXPECT_NE(object.rfind("HDR1CHECKSUM.CHK", 0), 0u);
        }
    }
}

} // namespace
