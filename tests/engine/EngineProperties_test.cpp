#include "EngineTestSupport.h"

#include "core/StorageLog.h"
#include "engine/EngineStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

using namespace enginetest;

namespace {

class EngineProperties : public ::testing::Test
{
protected:
    void SetUp() override { EngineGuard::Release(); }
    void TearDown() override { EngineGuard::Release(); }
};

uint32_t Mask()
{
    uint32_t mask = 0;
    EXPECT_EQ(Engine::GetEngineProperty(4, sizeof(mask), &mask, nullptr), 0u);
    return mask;
}

} // namespace

TEST_F(EngineProperties, VersionIsTheFourNumbersOfTheVersionText)
{
    // The engine and the library carry one version text.
    EXPECT_STREQ(Engine::VersionText(), Storage::kLibraryVersionText);
    uint32_t expected[4] = {};
    ASSERT_EQ(std::sscanf(Engine::VersionText(), "%u.%u.%u.%u", &expected[0], &expected[1], &expected[2],
                          &expected[3]),
              4);
    uint32_t full[4] = {9, 9, 9, 9};
    uint32_t length = 0;
    EXPECT_EQ(Engine::GetEngineProperty(0, sizeof(full), full, &length), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::memcmp(full, expected, sizeof(full)), 0);

    uint32_t half[2] = {9, 9};
    length = 0;
    EXPECT_EQ(Engine::GetEngineProperty(0, sizeof(half), half, &length), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(half[0], expected[0]);
    EXPECT_EQ(half[1], expected[1]);
}

TEST_F(EngineProperties, ReadingCopiesOutByTheCopyRule)
{
    struct Case
    {
        uint32_t id;
        uint32_t expectLength;
        uint32_t expectFirstWord;
    };
    const Case cases[] = {{1, 4, 0}, {2, 4, 0}, {4, 4, 2}, {5, 4, 3}, {6, 4, 0}, {10, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint8_t buffer[12];
        std::memset(buffer, 0xAA, sizeof(buffer));
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetEngineProperty(c.id, sizeof(buffer), buffer, &length), 0u);
        EXPECT_EQ(length, c.expectLength);
        uint32_t word = 0;
        std::memcpy(&word, buffer, 4);
        EXPECT_EQ(word, c.expectFirstWord);
        // The larger buffer is cleared beyond the value.
        for (size_t i = 4; i < sizeof(buffer); ++i)
            EXPECT_EQ(buffer[i], 0) << i;
    }
    // Ids 3 and 7 succeed without touching anything.
    for (uint32_t id : {3u, 7u}) {
        uint32_t value = 0x12345678, length = 77;
        EXPECT_EQ(Engine::GetEngineProperty(id, sizeof(value), &value, &length), 0u);
        EXPECT_EQ(value, 0x12345678u);
        EXPECT_EQ(length, 77u);
    }
    // A null buffer only reports the size.
    uint32_t length = 0;
    EXPECT_EQ(Engine::GetEngineProperty(9, 0, nullptr, &length), 0u);
    EXPECT_EQ(length, 8u);
}

TEST_F(EngineProperties, DeviceKindMaskWriteRule)
{
    uint8_t eight[8] = {6, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(Engine::SetEngineProperty(4, sizeof(eight), eight), QorStatus::InvalidParameter);
    EXPECT_EQ(Mask(), 2u);
    eight[4] = 0;
    EXPECT_EQ(Engine::SetEngineProperty(4, sizeof(eight), eight), 0u);
    EXPECT_EQ(Mask(), 6u);

    uint32_t wide = 0xFFFFFFFF;
    ASSERT_EQ(Engine::SetEngineProperty(4, sizeof(wide), &wide), 0u);
    uint8_t two[2] = {0x34, 0x12};
    EXPECT_EQ(Engine::SetEngineProperty(4, sizeof(two), two), 0u);
    EXPECT_EQ(Mask(), 0x1234u);

    // A zero length is refused and leaves the last-status record alone.
    SetLastEngineStatus(0x10004, 99, 98);
    EXPECT_EQ(Engine::SetEngineProperty(4, 0, two), QorStatus::InvalidParameter);
    uint32_t op = 0, site = 0;
    GetLastEngineStatus(nullptr, &op, &site);
    EXPECT_EQ(op, 99u);
    EXPECT_EQ(site, 98u);
}

TEST_F(EngineProperties, UnrecognisedIdsAreInvalidProperties)
{
    uint32_t value = 0;
    EXPECT_EQ(Engine::GetEngineProperty(11, sizeof(value), &value, nullptr), QorStatus::InvalidProperty);
    uint32_t status = 0, op = 0, site = 0;
    GetLastEngineStatus(&status, &op, &site);
    EXPECT_EQ(op, QorOp::GetEngineProperty);
    EXPECT_EQ(site, 1u);
    for (uint32_t id : {0u, 1u, 2u, 5u, 6u, 11u}) {
        EXPECT_EQ(Engine::SetEngineProperty(id, sizeof(value), &value), QorStatus::InvalidProperty) << id;
        GetLastEngineStatus(&status, &op, &site);
        EXPECT_EQ(op, QorOp::SetEngineProperty);
    }
}

TEST_F(EngineProperties, LogMaximumFileSizeResetsALargerWrapPosition)
{
    QorLog& log = GetEngineLog();
    uint64_t saved = log.GetMaxFileSize();
    log.SetMaxFileSize(100000);
    log.SetWrapPosition(50000);
    uint64_t size = 40000;
    EXPECT_EQ(Engine::SetEngineProperty(9, sizeof(size), &size), 0u);
    EXPECT_EQ(log.GetWrapPosition(), 0u);
    uint64_t read = 0;
    EXPECT_EQ(Engine::GetEngineProperty(9, sizeof(read), &read, nullptr), 0u);
    EXPECT_EQ(read, 40000u);
    Engine::SetEngineProperty(9, sizeof(saved), &saved);
}

TEST_F(EngineProperties, LogFolderReopensTheLogThereAndReadsBackAsWideText)
{
    CapturedLog captured("tovin_ryx.log");
    EXPECT_TRUE(GetEngineLog().IsOpen());
    EXPECT_NE(captured.Text().find("QOR Version: " + std::string(Engine::VersionText())), std::string::npos);

    char16_t folder[600] = {};
    uint32_t length = 0;
    EXPECT_EQ(Engine::GetEngineProperty(8, sizeof(folder), folder, &length), 0u);
    std::u16string text(folder);
    EXPECT_EQ(length, (text.size() + 1) * 2);
    EXPECT_NE(text.find(u"qs_engine_"), std::u16string::npos);
}

TEST_F(EngineProperties, CallTraceLinesRepeatTheLastFailure)
{
    CapturedLog captured("tovin_ryxapi.log");
    uint32_t value = 0;
    Engine::GetEngineProperty(42, sizeof(value), &value, nullptr); // fails: 0x20000, 10, 1
    uint32_t mask = 2;
    Engine::SetEngineProperty(4, sizeof(mask), &mask);
    Engine::Stop();
    std::string text = captured.Text();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        text, m,
        std::regex(R"((\d+): GetEngineProperty\(0x0000002a, 0x00000004, 0x[0-9a-f]{8}, 0x00000000\))")))
        << text;
    std::string n = m[1];
    EXPECT_TRUE(
        std::regex_search(text, std::regex("// ERROR\r\n.*" + n + "< 0x00020000 0x0000000a 0x00000001")))
        << text;
    int next = std::stoi(n) + 1;
    std::string k = std::to_string(next);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(k + ": SetEngineProperty\\(0x00000004, 0x00000004, 0x[0-9a-f]{8}\\)")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(k + "> 0x00000002"))) << text;
    // A successful call's result line repeats the operation and site of the previous failure.
    EXPECT_TRUE(std::regex_search(text, std::regex(k + "< 0x00000000 0x0000000a 0x00000001"))) << text;
    EXPECT_NE(text.find(std::to_string(next + 1) + ": Stop()"), std::string::npos) << text;
}

TEST_F(EngineProperties, StartWritesItsCallLineAfterOpeningTheLog)
{
    CapturedLog captured("tovin_ryxfull.log");
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    Engine::Stop();
    std::string text = captured.Text();
    size_t version = text.find("// QOR Version: ");
    size_t transport = text.find("// Using SPTI Transport");
    size_t call = text.find(": Start(0x00000056, 0x00000000)");
    ASSERT_NE(version, std::string::npos) << text;
    ASSERT_NE(transport, std::string::npos) << text;
    ASSERT_NE(call, std::string::npos) << text;
    EXPECT_LT(version, transport);
    EXPECT_LT(transport, call);
    // The rescan lists every device, the file device included.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\d+< 0\(\d+\) OPTICAL FILE )"))) << text;
    EXPECT_NE(text.find("----------------- end trace -------------------"), std::string::npos);
}
