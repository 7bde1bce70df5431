/*
 * Checks that filter_rt_stream passes transfers, positions and the kind through to an inner stream
 * held by pointer, while keeping a status of its own. The inner stream can be exchanged later, and
 * with a null one transfers are refused although Flush still succeeds.
 */
#include "support/MemoryStream.h"
#include "streams/filter_rt_stream.h"
#include "streams/ring_rt_stream.h"

#include <gtest/gtest.h>

namespace {

TEST(filter_rt_stream, PassesEverythingToTheInnerStream)
{
    MemoryStream inner(Pattern(100));
    filter_rt_stream filter(&inner);
    EXPECT_EQ(filter.GetKind(), rt_stream::kPositioned);

    std::uint8_t buffer[10];
    std::uint64_t count = 0;
    EXPECT_EQ(filter.SetReadPosition(90), 0);
    EXPECT_EQ(filter.Read(buffer, 10, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(inner.GetReadPosition(), 100u);
    EXPECT_EQ(filter.GetRemaining(), 0u);

    // Ten bytes at position 200 extend the 100 bytes of data to 210. Neither this write nor the
    // failing ReadAt below moves the read position, which is still 100 afterwards.
    EXPECT_EQ(filter.WriteAt(200, buffer, 10, &count), 0);
    EXPECT_EQ(inner.data.size(), 210u);

    inner.readFailure = -3;
    EXPECT_EQ(filter.ReadAt(0, buffer, 10, &count), -3);
    EXPECT_EQ(filter.GetStatus(), -3);
    // Position queries do not touch the filter's own status.
    EXPECT_EQ(filter.GetReadPosition(), 100u);
    EXPECT_EQ(filter.GetStatus(), -3);
    EXPECT_EQ(filter.ClearStatus(), 0);
    EXPECT_EQ(filter.GetStatus(), 0);

    ring_rt_stream ring(16);
    filter.SetInnerStream(&ring);
    EXPECT_EQ(filter.GetInnerStream(), &ring);
    EXPECT_EQ(filter.GetKind(), rt_stream::kSequential);
}

TEST(filter_rt_stream, WithoutInnerStreamRefusesTransfers)
{
    filter_rt_stream filter(nullptr);
    std::uint8_t byte = 0;
    EXPECT_EQ(filter.Write(&byte, 1), rt_stream::NotSupportedStatus());
    EXPECT_EQ(filter.Read(&byte, 1), rt_stream::NotSupportedStatus());
    EXPECT_EQ(filter.GetCapacity(), 0u);
    EXPECT_EQ(filter.Flush(), 0);
}

} // namespace
