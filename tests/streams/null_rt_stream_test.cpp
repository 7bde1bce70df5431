/*
 * Covers two streams without storage of their own. null_rt_stream fills reads with zeros and
 * accepts writes while its position advances; callback_rt_stream passes reads to a function with a
 * context pointer. Here that function is Scripted, which replays the outcome held in a Script and
 * notes the arguments it received.
 */
#include "streams/callback_rt_stream.h"
#include "streams/null_rt_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(null_rt_stream, ReadsZerosAndSwallowsWrites)
{
    null_rt_stream s;
    // Filled with a nonzero value so that a read which left the buffer alone would be noticed.
    std::vector<std::uint8_t> buffer(1000, 0xEE);
    std::uint64_t count = 0;
    EXPECT_EQ(s.ReadAt(123456789, buffer.data(), buffer.size(), &count), 0);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(1000, 0));
    EXPECT_EQ(s.Write(buffer.data(), 500, &count), 0);
    EXPECT_EQ(count, 500u);
    EXPECT_EQ(s.GetWritePosition(), 500u);
    s.SetReadPosition(100);
    EXPECT_EQ(s.GetRemaining(), 0x7FFFFFFFFFFFFFFFull - 100);
}

// result and reported go to the stream; position and length are overwritten by Scripted, so they
// show the latest call.
struct Script
{
    std::int32_t result;
    std::int32_t reported;
    std::uint64_t position = 0;
    std::uint32_t length = 0;
};

std::int32_t Scripted(std::uint64_t position, void*, std::uint32_t length, std::int32_t* bytesRead,
                      void* context)
{
    auto* script = static_cast<Script*>(context);
    script->position = position;
    script->length = length;
    *bytesRead = script->reported;
    return script->result;
}

TEST(callback_rt_stream, TheCallbackDecidesStatusAndCount)
{
    struct Case
    {
        std::int32_t result;
        std::int32_t reported;
        std::uint64_t count;
    };
    // The count is held between 0 and the length asked for: 4096 becomes 1024 and -3 becomes 0,
    // with the status unaffected.
    const Case cases[] = {
        {0, 512, 512},
        {-5, 0, 0},
        {0, 4096, 1024}, // more than the buffer it was given
        {0, -3, 0},
    };
    for (const Case& c : cases) {
        Script script{c.result, c.reported};
        callback_rt_stream s(&Scripted, &script);
        std::vector<std::uint8_t> buffer(1024);
        std::uint64_t count = 99;
        EXPECT_EQ(s.ReadAt(7, buffer.data(), buffer.size(), &count), c.result);
        EXPECT_EQ(s.GetStatus(), c.result);
        EXPECT_EQ(count, c.count) << c.reported;
        EXPECT_EQ(script.position, 7u);
        EXPECT_EQ(script.length, 1024u);
    }
}

TEST(callback_rt_stream, SequentialReadsMoveByTheCountDelivered)
{
    Script script{0, 100};
    callback_rt_stream s(&Scripted, &script);
    std::uint8_t buffer[200];
    std::uint64_t count = 0;
    s.Read(buffer, 200, &count);
    // Starts at 100, the count delivered before, and not at the 200 requested.
    s.Read(buffer, 200, &count);
    EXPECT_EQ(script.position, 100u);
    EXPECT_EQ(s.GetReadPosition(), 200u);
    EXPECT_EQ(s.Write(buffer, 10, &count), 0);
    EXPECT_EQ(count, 0u);
    std::uint64_t size = 5;
    EXPECT_EQ(s.GetSize(&size), 0);
    EXPECT_EQ(size, 0u);
}

} // namespace
