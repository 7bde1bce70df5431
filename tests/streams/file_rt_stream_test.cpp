/*
 * Runs copies, reads, writes and seeks on MemoryStream, whose recorded lengths and settable limits
 * and failures let the tests see and steer the transfers. Positioned partners are copied block by
 * block, while a ring_rt_stream partner takes the whole length in one transfer. The returned
 * status, the count and the two positions are checked side by side, because a copy can end early
 * and still return 0.
 */
#include "support/MemoryStream.h"
#include "streams/ring_rt_stream.h"

#include <gtest/gtest.h>

namespace {

TEST(file_rt_stream, CopyBetweenPositionedStreamsUses4KiBBlocks)
{
    struct Case
    {
        std::size_t sourceSize;
        std::uint64_t length;
        std::uint64_t copied;
        std::vector<std::uint64_t> reads;
    };
    // The lengths recorded are those requested. In the second row the second read asks for 4096
    // and gets 5000 - 4096 = 904; that short read ends the copy with status 0. In the third row
    // 8192 is used up after two blocks, so no further read looks for the end.
    const Case cases[] = {
        {10000, 10000, 10000, {4096, 4096, 1808}},
        {5000, 10000, 5000, {4096, 4096}},
        {8192, 8192, 8192, {4096, 4096}},
    };
    for (const Case& c : cases) {
        for (bool viaCopyFrom : {false, true}) {
            MemoryStream source(Pattern(c.sourceSize));
            MemoryStream target;
            std::uint64_t count = 0;
            const std::int32_t result = viaCopyFrom ? target.CopyFrom(&source, c.length, &count)
                                                    : source.CopyTo(&target, c.length, &count);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(count, c.copied);
            EXPECT_EQ(source.readLengths, c.reads) << c.sourceSize << " " << viaCopyFrom;
            EXPECT_EQ(target.data, source.data);
            EXPECT_EQ(source.GetReadPosition(), c.copied);
            EXPECT_EQ(target.GetWritePosition(), c.copied);
        }
    }
}

TEST(file_rt_stream, CopyStopsAtAFailingPartner)
{
    MemoryStream source(Pattern(10000));
    MemoryStream target;
    // The failing block is still counted, hence 4096 and not 0, and the source that runs the copy
    // takes over the target's status.
    target.writeFailure = -6;
    std::uint64_t count = 0;
    EXPECT_EQ(source.CopyTo(&target, 10000, &count), -6);
    EXPECT_EQ(source.GetStatus(), -6);
    EXPECT_EQ(count, 4096u);

    MemoryStream failingSource(Pattern(10000));
    failingSource.readFailure = -8;
    MemoryStream sink;
    EXPECT_EQ(sink.CopyFrom(&failingSource, 10000, &count), -8);
    EXPECT_EQ(sink.GetStatus(), -8);
}

TEST(file_rt_stream, CopyEndsWhenTheTargetTakesLessThanItWasGiven)
{
    MemoryStream source(Pattern(10000));
    MemoryStream target;
    // The target takes 1000 of the first 4096 bytes. That ends the copy with status 0 and without
    // a second read.
    target.writeLimit = 1000;
    std::uint64_t count = 0;
    EXPECT_EQ(source.CopyTo(&target, 10000, &count), 0);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(source.readLengths.size(), 1u);
    EXPECT_EQ(target.data, std::vector<std::uint8_t>(source.data.begin(), source.data.begin() + 1000));
}

TEST(file_rt_stream, SequentialPartnerDrivesTheCopy)
{
    const std::vector<std::uint8_t> bytes = Pattern(300);
    MemoryStream source(bytes);
    ring_rt_stream ring(1000);
    std::uint64_t count = 0;
    // The ring reads straight into its own memory: one read of the whole length, not 4 KiB blocks.
    EXPECT_EQ(source.CopyTo(&ring, 300, &count), 0);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(source.readLengths, std::vector<std::uint64_t>{300});

    MemoryStream target;
    EXPECT_EQ(target.CopyFrom(&ring, 300, &count), 0);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(target.data, bytes);
    EXPECT_EQ(target.writeLengths, std::vector<std::uint64_t>{300});
}

TEST(file_rt_stream, ReadAdvancesByWhatCameEvenOnFailureWriteOnlyOnSuccess)
{
    MemoryStream s(Pattern(1000));
    std::uint8_t buffer[100];
    std::uint64_t count = 0;
    s.SetReadPosition(950);
    EXPECT_EQ(s.Read(buffer, 100, &count), 0);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(s.GetReadPosition(), 1000u);
    EXPECT_EQ(s.GetRemaining(), 0u);
    // A position past the end is accepted, and the remaining length is held at 0, where an
    // unsigned 1000 - 2000 would wrap.
    s.SetReadPosition(2000);
    EXPECT_EQ(s.GetRemaining(), 0u);

    s.SetWritePosition(10);
    s.writeFailure = -4;
    EXPECT_EQ(s.Write(buffer, 20, &count), -4);
    EXPECT_EQ(s.GetWritePosition(), 10u);
    s.writeFailure = 0;
    EXPECT_EQ(s.Write(buffer, 20, &count), 0);
    EXPECT_EQ(s.GetWritePosition(), 30u);

    // The unsigned -1 steps back through wraparound: 2000 + (2^64 - 1) gives 1999.
    s.SkipRead(std::uint64_t(-1));
    EXPECT_EQ(s.GetReadPosition(), 1999u);
    s.Rewind();
    EXPECT_EQ(s.GetReadPosition(), 0u);
    EXPECT_EQ(s.GetWritePosition(), 0u);
    EXPECT_EQ(s.GetKind(), rt_stream::kPositioned);
    EXPECT_EQ(s.GetCapacity(), 0x7FFFFFFFFFFFFFFFull);
}

} // namespace
