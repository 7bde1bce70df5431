#include "engine/PropertyCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(PropertyCopy, ToCaller)
{
    struct Case
    {
        const char* what;
        uint32_t bufferSize;
        std::vector<uint8_t> expect; // buffer afterwards; 0xEE was there before
    };
    const uint8_t value[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {"larger buffer cleared first", 6, {1, 2, 3, 4, 0, 0}},
        {"same size", 4, {1, 2, 3, 4}},
        {"short buffer truncates", 2, {1, 2}},
        {"empty buffer", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(c.bufferSize, 0xEE);
        uint32_t size = 0;
        EXPECT_EQ(CopyPropertyToCaller(4, value, c.bufferSize, buffer.data(), &size), 0u);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(buffer, c.expect);
    }
    uint32_t size = 0;
    EXPECT_EQ(CopyPropertyToCaller(4, value, 16, nullptr, &size), 0u);
    EXPECT_EQ(size, 4u);
    uint32_t word = 0;
    EXPECT_EQ(CopyU32PropertyToCaller(0xA1B2C3D4, 4, &word, nullptr), 0u);
    EXPECT_EQ(word, 0xA1B2C3D4u);
}

TEST(PropertyCopy, FromCaller)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> input;
        EngineStatus status;
        std::vector<uint8_t> expect; // the 4-byte setting afterwards; 0xEE before
    };
    const Case cases[] = {
        {"zero length refused", {}, QorStatus::InvalidParameter, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"short input clears the rest", {7, 8}, 0, {7, 8, 0, 0}},
        {"exact size", {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        {"longer input with zero excess", {1, 2, 3, 4, 0, 0}, 0, {1, 2, 3, 4}},
        {"longer input with non-zero excess",
         {1, 2, 3, 4, 0, 9},
         QorStatus::InvalidParameter,
         {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t setting[4];
        std::memset(setting, 0xEE, sizeof(setting));
        const uint8_t dummy = 0;
        const void* input = c.input.empty() ? &dummy : c.input.data();
        EXPECT_EQ(CopyPropertyFromCaller(4, setting, uint32_t(c.input.size()), input), c.status);
        EXPECT_EQ(std::vector<uint8_t>(setting, setting + 4), c.expect);
    }
    uint8_t setting[4] = {};
    EXPECT_EQ(CopyPropertyFromCaller(4, setting, 4, nullptr), QorStatus::InvalidParameter);
}
