/*
 * Pins down what rt_stream does by itself and how the md_stream it can carry as a digest behaves.
 * A plain rt_stream refuses transfers and region calls and records the refusal as its status.
 * WriteZeros and CompareAt run on MemoryStream, whose recorded lengths and injected failures show
 * how the work is cut into transfers and where it stops. CountingObject counts live instances,
 * which makes the queue's ownership of its copies visible.
 */
#include "support/MemoryStream.h"
#include "streams/md_stream.h"
#include "streams/rt_stream.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr std::int32_t kNotSupported = -19010;
constexpr std::int32_t kDidNotCompare = -51002;

TEST(rt_stream, PlainStreamRefusesEveryTransferAndLeavesTheStatus)
{
    rt_stream s;
    std::uint8_t byte = 0;
    std::uint64_t n = 0;
    std::uint8_t* region = nullptr;
    std::uint8_t* second = nullptr;
    std::uint64_t l1 = 0;
    std::uint64_t l2 = 0;
    rt_stream other;
    // A failure names its call by the index in this list, counted from 0, so call 4 is CopyTo.
    const std::vector<std::function<std::int32_t()>> calls = {
        [&] { return s.SetReadPosition(1); },
        [&] { return s.ReadAt(0, &byte, 1, &n); },
        [&] { return s.SkipRead(1); },
        [&] { return s.Read(&byte, 1, &n); },
        [&] { return s.CopyTo(&other, 1, &n); },
        [&] { return s.SetWritePosition(1); },
        [&] { return s.WriteAt(0, &byte, 1, &n); },
        [&] { return s.SkipWrite(1); },
        [&] { return s.Write(&byte, 1, &n); },
        [&] { return s.CopyFrom(&other, 1, &n); },
        [&] { return s.GetWriteRegionsAt(0, &n, &region, &l1, &second, &l2); },
        [&] { return s.GetWriteRegions(&n, &region, &l1, &second, &l2); },
        [&] { return s.GetWriteRegion(&n, &region); },
        [&] { return s.GetReadRegionsAt(0, &n, &region, &l1, &second, &l2); },
        [&] { return s.GetReadRegions(&n, &region, &l1, &second, &l2); },
        [&] { return s.GetReadRegion(&n, &region); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Without this, the status left by the previous call would satisfy the check below.
        s.ClearStatus();
        EXPECT_EQ(calls[i](), kNotSupported) << "call " << i;
        EXPECT_EQ(s.GetStatus(), kNotSupported) << "call " << i;
    }
    // Starts at 77 to show that the query stores its 0 through the pointer as well as returning
    // it.
    std::uint64_t position = 77;
    EXPECT_EQ(s.GetReadPosition(&position), 0u);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetRemaining(), 0u);
    EXPECT_EQ(s.ReturnZero(), 0u);
    EXPECT_EQ(s.GetTransferSize(), 0u);
    EXPECT_EQ(s.GetKind(), rt_stream::kSequential);
    // The loop ends with kNotSupported as the status, so the 0 read after Flush means it has been
    // reset by then.
    EXPECT_EQ(s.Flush(), 0);
    EXPECT_EQ(s.GetStatus(), 0);
    EXPECT_EQ(rt_stream::NotSupportedStatus(), kNotSupported);
    EXPECT_EQ(rt_stream::EndOfFileStatus(), -10003);
}

TEST(rt_stream, WriteZerosWritesInBlocksOf16KiB)
{
    struct Case
    {
        std::uint64_t length;
        std::vector<std::uint64_t> writes;
    };
    // 40000 = 2 * 16384 + 7232 gives three writes. Length 0 makes no write at all, yet count is
    // still set, from 99 to 0.
    const Case cases[] = {{0, {}}, {1, {1}}, {16384, {16384}}, {40000, {16384, 16384, 7232}}};
    for (const Case& c : cases) {
        MemoryStream s;
        std::uint64_t count = 99;
        EXPECT_EQ(s.WriteZeros(c.length, &count), 0);
        EXPECT_EQ(count, c.length);
        EXPECT_EQ(s.writeLengths, c.writes) << c.length;
        EXPECT_EQ(s.data, std::vector<std::uint8_t>(c.length, 0));
    }
}

TEST(rt_stream, WriteZerosStopsAtTheFirstFailingWrite)
{
    MemoryStream s;
    // The first write takes 1000 of its 16384 bytes and fails. Those bytes are counted, and no
    // second write follows.
    s.writeLimit = 1000;
    s.writeFailure = -5;
    std::uint64_t count = 0;
    EXPECT_EQ(s.WriteZeros(40000, &count), -5);
    EXPECT_EQ(s.writeLengths.size(), 1u);
    EXPECT_EQ(count, 1000u);
}

TEST(rt_stream, WriteZerosEndsWhenAWriteTakesNothing)
{
    MemoryStream s;
    // A write that takes nothing without failing has to end the loop, or it would repeat forever.
    // The result is 0, so a caller learns of the shortfall from the count alone.
    s.writeLimit = 0;
    std::uint64_t count = 5;
    EXPECT_EQ(s.WriteZeros(40000, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.writeLengths.size(), 1u);
}

TEST(rt_stream, CompareAtComparesWhatWasRead)
{
    MemoryStream s(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    const std::uint8_t same[] = {2, 3, 4};
    const std::uint8_t different[] = {2, 9, 4};
    const std::uint8_t longer[] = {4, 5, 6, 7};
    std::uint64_t count = 0;

    // Length 0 compares equal without a read.
    EXPECT_EQ(s.CompareAt(1, same, 0, &count), 0);
    EXPECT_TRUE(s.readLengths.empty());

    EXPECT_EQ(s.CompareAt(1, same, 3, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(s.CompareAt(1, different, 3, &count), kDidNotCompare);
    EXPECT_EQ(s.GetStatus(), kDidNotCompare);
    // A short read compares only the bytes read.
    EXPECT_EQ(s.CompareAt(3, longer, 4, &count), 0);
    EXPECT_EQ(count, 2u);

    // The bytes differ as well, but the read failure takes precedence over kDidNotCompare.
    s.readFailure = -7;
    EXPECT_EQ(s.CompareAt(1, different, 3, &count), -7);
}

// Keeps *live equal to the number of instances, so the counter must outlive them. Copy goes
// through the counting constructor; a memberwise copy would lower *live on destruction without
// having raised it. The receiver of a Copy has to delete it.
class CountingObject : public md_object
{
public:
    CountingObject(std::uint64_t value, int* live) : value(value), live(live) { ++*live; }
    ~CountingObject() override { --*live; }
    std::uint64_t Value() const override { return value; }
    md_object* Copy() const override { return new CountingObject(value, live); }

private:
    std::uint64_t value;
    int* live;
};

TEST(rt_stream, DigestIsAttachedReplacedAndReleased)
{
    rt_stream s;
    // Kind 0 attaches nothing and still succeeds; further down the same call removes an existing
    // digest.
    EXPECT_EQ(s.AttachDigest(0), 0);
    EXPECT_FALSE(s.HasDigest());
    EXPECT_TRUE(s.GetDigest().IsNull());

    s.AttachDigest(3);
    CountedPtr<md_stream> first = s.GetDigest();
    ASSERT_FALSE(first.IsNull());
    EXPECT_EQ(first->GetKind(), 3u);
    // One reference belongs to the stream and one to first. Replacing the digest drops the
    // stream's, and the old digest lives on through first.
    EXPECT_EQ(first.UseCount(), 2u);

    s.AttachDigest(4);
    EXPECT_EQ(first.UseCount(), 1u);
    EXPECT_EQ(s.GetDigest()->GetKind(), 4u);

    s.AttachDigest(0);
    EXPECT_FALSE(s.HasDigest());
}

TEST(md_stream, QueuesCopiesAndPopsTheFront)
{
    int live = 0;
    {
        md_stream queue(1);
        CountingObject a(10, &live);
        CountingObject b(20, &live);
        queue.Push(a);
        queue.Push(b);
        EXPECT_EQ(queue.GetCount(), 2u);
        EXPECT_EQ(queue.Front(), 10u);

        md_object* popped = nullptr;
        queue.Pop(&popped);
        ASSERT_NE(popped, nullptr);
        EXPECT_EQ(popped->Value(), 10u);
        delete popped;
        EXPECT_EQ(queue.GetCount(), 1u);
        EXPECT_EQ(queue.Front(), 20u);
        // The three are a, b and the queue's copy of b. Pop handed its object over, so the
        // deletion above was the caller's duty.
        EXPECT_EQ(live, 3);

        queue.Pop(&popped);
        delete popped;
        // popped still holds a deleted address here; popping an empty queue overwrites it with
        // null.
        queue.Pop(&popped);
        EXPECT_EQ(popped, nullptr);
        EXPECT_EQ(queue.Front(), 0u);
        // This copy is still queued when the block ends, so live returns to 0 only if the queue's
        // destructor deletes it.
        queue.Push(a);
    }
    EXPECT_EQ(live, 0);
}

} // namespace
