/*
 * Tests ring_rt_stream, a buffer of fixed size whose positions count on past that size while the
 * byte index is the position modulo the size. The write position minus the read position is the
 * data held, and the rest of the size is free. Region calls give pointers into the buffer, in two
 * parts where a range crosses its end. Plain reads and writes move what they can and return 0,
 * even when that is nothing.
 */
#include "support/MemoryStream.h"
#include "streams/ring_rt_stream.h"

#include <gtest/gtest.h>

namespace {

// Values count up from the first one and wrap after 255, so a byte tells its place in the stream.
std::vector<std::uint8_t> Sequence(std::uint8_t from, std::size_t n)
{
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = std::uint8_t(from + i);
    }
    return out;
}

TEST(ring_rt_stream, BytesComeBackInOrderAcrossTheWrap)
{
    ring_rt_stream ring(8);
    std::vector<std::uint8_t> out(8);
    std::uint64_t count = 0;
    // Six in, four out and five in leave 2 + 5 = 7 bytes held and 1 free. They run from position 4
    // to 10: four bytes at indices 4 to 7, then three from index 0.
    EXPECT_EQ(ring.Write(Sequence(0, 6).data(), 6, &count), 0);
    EXPECT_EQ(ring.Read(out.data(), 4, &count), 0);
    EXPECT_EQ(ring.Write(Sequence(6, 5).data(), 5, &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(ring.GetRemaining(), 7u);
    EXPECT_EQ(ring.GetCapacity(), 1u);

    std::uint64_t length = 7;
    std::uint8_t* first = nullptr;
    std::uint8_t* second = nullptr;
    std::uint64_t l1 = 0;
    std::uint64_t l2 = 0;
    EXPECT_EQ(ring.GetReadRegions(&length, &first, &l1, &second, &l2), 0);
    EXPECT_EQ(l1, 4u);
    EXPECT_EQ(l2, 3u);

    EXPECT_EQ(ring.Read(out.data(), 8, &count), 0);
    EXPECT_EQ(count, 7u);
    out.resize(7);
    EXPECT_EQ(out, Sequence(4, 7));
    EXPECT_EQ(ring.GetReadPosition(), 11u);
}

TEST(ring_rt_stream, SteppingBackOneByteRereadsIt)
{
    ring_rt_stream ring(7);
    std::uint64_t count = 0;
    ring.Write(Sequence(10, 5).data(), 5, &count);
    std::uint8_t byte = 0;
    ring.Read(&byte, 1, &count);
    // The step can't be reduced modulo the size on its own: (2^64 - 1) % 7 is 1, which would take
    // the index from 1 forward to 2 instead of back to 0.
    EXPECT_EQ(ring.SkipRead(std::uint64_t(-1)), 0);
    EXPECT_EQ(ring.GetReadPosition(), 0u);
    ring.Read(&byte, 1, &count);
    EXPECT_EQ(byte, 10);
    ring.Read(&byte, 1, &count);
    EXPECT_EQ(byte, 11);
}

TEST(ring_rt_stream, FullAndEmptyRingsMoveNothing)
{
    ring_rt_stream ring(4);
    std::uint8_t buffer[8] = {};
    std::uint64_t count = 9;
    EXPECT_EQ(ring.Read(buffer, 4, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ring.Write(buffer, 8, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ring.Write(buffer, 1, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ring.GetKind(), rt_stream::kSequential);

    // A size of 0 is accepted and moves nothing, although an index modulo 0 would be undefined.
    ring_rt_stream empty(0);
    EXPECT_EQ(empty.Write(buffer, 1, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(empty.Read(buffer, 1, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(ring_rt_stream, RegionsSplitAtTheEndOfTheBuffer)
{
    ring_rt_stream ring(8);
    // Five bytes are held, at indices 6 and 7 and then 0 to 2.
    ring.SetWritePosition(11);
    ring.SetReadPosition(6);
    std::uint8_t* first = nullptr;
    std::uint8_t* second = nullptr;
    std::uint8_t* region = nullptr;
    std::uint64_t l1 = 0;
    std::uint64_t l2 = 0;

    std::uint64_t length = 100;
    ring.GetReadRegions(&length, &first, &l1, &second, &l2);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(l1, 2u);
    EXPECT_EQ(l2, 3u);

    length = 100;
    ring.GetReadRegion(&length, &region);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(region, first);

    // At a position the split follows that position's index, not the read index.
    length = 4;
    // Position 13 is index 5, with 3 bytes up to the end and 1 at the front. The range lies past
    // the write position 11, so the length is not cut to the data held.
    ring.GetReadRegionsAt(13, &length, &first, &l1, &second, &l2);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(l1, 3u);
    EXPECT_EQ(l2, 1u);
    // region points at index 6, so region - 6 is the start of the buffer.
    EXPECT_EQ(second, region - 6);

    length = 100;
    // The free bytes are indices 3 to 5, which don't reach the end, so the second part is empty.
    ring.GetWriteRegions(&length, &first, &l1, &second, &l2);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(l1, 3u);
    EXPECT_EQ(l2, 0u);
}

TEST(ring_rt_stream, PositionedTransfersDoNotMove)
{
    ring_rt_stream ring(8);
    std::uint64_t count = 0;
    EXPECT_EQ(ring.WriteAt(6, Sequence(1, 4).data(), 4, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ring.GetWritePosition(), 0u);
    std::vector<std::uint8_t> out(4);
    // 14 % 8 = 6, the same index the bytes were written to.
    EXPECT_EQ(ring.ReadAt(14, out.data(), 4, &count), 0);
    EXPECT_EQ(out, Sequence(1, 4));
    EXPECT_EQ(ring.CompareAt(6, Sequence(1, 4).data(), 4, &count), 0);
    EXPECT_EQ(ring.CompareAt(6, Sequence(2, 4).data(), 4, &count), -51002);
}

TEST(ring_rt_stream, CopyFromAnExhaustedSourceIsEndOfFile)
{
    MemoryStream source(Sequence(0, 5));
    ring_rt_stream ring(8);
    std::uint64_t count = 0;
    EXPECT_EQ(ring.CopyFrom(&source, 8, &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(ring.CopyFrom(&source, 8, &count), -10003);
    EXPECT_EQ(count, 0u);
    // A copy of length 0 succeeds even on the exhausted source and leaves count untouched.
    count = 7;
    EXPECT_EQ(ring.CopyFrom(&source, 0, &count), 0);
    EXPECT_EQ(count, 7u);
}

TEST(ring_rt_stream, CopyToATargetThatTakesPartReportsWhatItTook)
{
    ring_rt_stream ring(8);
    std::uint64_t count = 0;
    ring.Write(Sequence(0, 5).data(), 5, &count);
    MemoryStream target;
    target.writeLimit = 3;
    EXPECT_EQ(ring.CopyTo(&target, 5, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ring.GetReadPosition(), 3u);

    target.writeLimit = ~0ull;
    // Two bytes left over and five new ones make 7, at positions 3 to 9 and so across the wrap at
    // 8.
    ring.Write(Sequence(5, 5).data(), 5, &count);
    EXPECT_EQ(ring.CopyTo(&target, 100, &count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(target.data, Sequence(0, 10));
}

} // namespace
