// The integrity stream's cut of written bytes into sectors: which sectors reach the consumer in
// which batches, where the layers begin and end, what waits in the buffer, and that the bytes go
// on unchanged. One table of write sequences; then a consumer that fails.

#include "Planners/bdcmf/IntegrityStream.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using bdcmf::integrity_rt_stream;

class RecordingStream : public integrity_rt_stream
{
public:
    using integrity_rt_stream::integrity_rt_stream;

    void BeginLayer(std::uint32_t layer) override
    {
        events.push_back("begin " + std::to_string(layer) + " at " + std::to_string(GetCurrentSector()));
    }
    void EndLayer(std::uint32_t layer) override
    {
        events.push_back("end " + std::to_string(layer) + " at " + std::to_string(GetCurrentSector()));
    }
    void AccumulateSectors(const std::uint8_t* data, std::uint32_t first, std::uint32_t count) override
    {
        if (failAtBatch != 0 && ++batches == failAtBatch)
            throw TovinException(Messages::VolFatalError).SetDetail("consumer refused");
        events.push_back(std::to_string(first) + "+" + std::to_string(count));
        fed.append(reinterpret_cast<const char*>(data), std::size_t{count} * 2048);
    }

    std::vector<std::string> events;
    std::string fed;
    int failAtBatch = 0;
    int batches = 0;
};

// A write of `length` bytes, or a skip of them.
struct Op
{
    std::uint64_t length;
    bool skip = false;
};

struct Case
{
    const char* name;
    std::uint32_t layers;
    std::uint32_t layer0;
    std::uint32_t total;
    std::uint32_t first;
    std::vector<Op> ops;
    std::vector<std::string> events;
    std::uint64_t buffered;
};

constexpr std::uint64_t S = 2048;

// Bytes that differ from sector to sector and within one, so a sector handed on twice, out of
// order or shifted shows.
std::string Pattern(std::uint64_t from, std::uint64_t length)
{
    std::string bytes(length, '\0');
    for (std::uint64_t i = 0; i < length; ++i) {
        const std::uint64_t at = from + i;
        bytes[i] = static_cast<char>((at * 31) ^ (at >> 11) ^ (at >> 3));
    }
    return bytes;
}

TEST(IntegrityStream, CutsWritesIntoSectorsAndMarksLayers)
{
    const std::vector<Case> cases = {
        {"three sectors and a tail, then the rest of the fourth", 1, 100, 100, 0, {{3 * S + 100}, {1948}},
         {"begin 0 at 0", "0+3", "3+1"}, 0},
        {"writes shorter than a sector begin layer 0 once", 1, 100, 100, 0, {{100}, {100}, {1848}, {S}},
         {"begin 0 at 0", "0+1", "1+1"}, 0},
        {"a write over the break goes up to it, then switches", 2, 1000, 2000, 990, {{20 * S}},
         {"990+10", "end 0 at 1000", "begin 1 at 1000", "1000+10"}, 0},
        {"twenty sectors and 100 bytes from 10 before the break", 2, 1000, 2000, 990, {{20 * S + 100}},
         {"990+10", "end 0 at 1000", "begin 1 at 1000", "1000+10"}, 100},
        {"a pass starting at the break switches first", 2, 1000, 2000, 1000, {{5 * S}},
         {"end 0 at 1000", "begin 1 at 1000", "1000+5"}, 0},
        {"the end of the set ends the last layer", 2, 4, 8, 0, {{8 * S}},
         {"begin 0 at 0", "0+4", "end 0 at 4", "begin 1 at 4", "4+4", "end 1 at 8"}, 0},
        {"one layer ends at the total", 1, 3, 3, 0, {{3 * S}}, {"begin 0 at 0", "0+3", "end 0 at 3"}, 0},
        {"a sector completed from the buffer at the break", 2, 2, 10, 0, {{S + 1000}, {S}, {1048}},
         {"begin 0 at 0", "0+1", "1+1", "end 0 at 2", "begin 1 at 2", "2+1"}, 0},
        {"skipped bytes reach the consumer as zeros", 1, 10, 10, 0, {{S + 10}, {3 * S, true}, {S - 10}},
         {"begin 0 at 0", "0+1", "1+1", "2+2", "4+1"}, 0},
        {"an incomplete last sector is never handed on", 1, 2, 2, 0, {{S + 5}}, {"begin 0 at 0", "0+1"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream inner;
        RecordingStream stream(&inner, c.first, c.total, c.layer0, c.layers);
        std::string image;
        bool skipped = false;
        for (const Op& op : c.ops) {
            if (op.skip) {
                ASSERT_EQ(stream.SkipWrite(op.length), 0);
                image.append(op.length, '\0');
                skipped = true;
                continue;
            }
            const std::string bytes = Pattern(image.size(), op.length);
            std::uint64_t written = 0;
            ASSERT_EQ(stream.Write(bytes.data(), bytes.size(), &written), 0);
            EXPECT_EQ(written, bytes.size());
            image += bytes;
        }
        EXPECT_EQ(stream.events, c.events);
        EXPECT_EQ(stream.GetBufferedBytes(), c.buffered);
        ASSERT_EQ(stream.fed.size() + c.buffered, image.size());
        EXPECT_TRUE(stream.fed == image.substr(0, stream.fed.size())) << "the sectors handed on are not the bytes written";
        if (!skipped) {
            EXPECT_TRUE(std::string(inner.data.begin(), inner.data.end()) == image)
                << "the bytes did not go on unchanged";
        }
    }
}

TEST(IntegrityStream, PositionedWritesAreCutToo)
{
    MemoryStream inner;
    RecordingStream stream(&inner, 0, 4, 4, 1);
    const std::string bytes = Pattern(0, 2 * S);
    ASSERT_EQ(stream.WriteAt(0, bytes.data(), S), 0);
    ASSERT_EQ(stream.WriteAt(S, bytes.data() + S, S), 0);
    EXPECT_EQ(stream.events, (std::vector<std::string>{"begin 0 at 0", "0+1", "1+1"}));
    EXPECT_TRUE(std::string(inner.data.begin(), inner.data.end()) == bytes);
}

TEST(IntegrityStream, AFailingConsumerStopsTheWriteAndKeepsItsError)
{
    MemoryStream inner;
    RecordingStream stream(&inner, 0, 100, 100, 1);
    stream.failAtBatch = 2;
    const std::string bytes = Pattern(0, 3 * S);
    ASSERT_EQ(stream.Write(bytes.data(), S), 0);
    const std::int32_t refused = stream.Write(bytes.data() + S, S);
    EXPECT_EQ(refused, -69010);
    EXPECT_EQ(stream.GetStatus(), -69010);
    // Neither the refused write nor any later one reaches the inner stream.
    EXPECT_EQ(stream.Write(bytes.data() + 2 * S, S), -69010);
    EXPECT_EQ(inner.data.size(), S);
    EXPECT_EQ(stream.events, (std::vector<std::string>{"begin 0 at 0", "0+1"}));
    try {
        stream.RethrowFailure();
        ADD_FAILURE() << "the consumer's failure was not kept";
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -69010);
        EXPECT_EQ(e.GetDetail(), "consumer refused");
    }
    RecordingStream clean(&inner, 0, 1, 1, 1);
    EXPECT_NO_THROW(clean.RethrowFailure());
}

} // namespace
