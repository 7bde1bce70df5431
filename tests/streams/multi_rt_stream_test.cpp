/*
 * Exercises multi_rt_stream, which joins ranges of other streams, given as a start and an
 * exclusive end, into one run of bytes. The constructor flag sets the direction: false reads from
 * the members, true writes to them, and transfers the other way get kNotSupported. Positions count
 * through the joined ranges, so a seek has to find the member as well as the offset in it. Streams
 * added by AppendStream stay owned by the caller, whereas AppendCountedStream shares ownership.
 */
#include "support/MemoryStream.h"
#include "streams/multi_rt_stream.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr std::int32_t kEof = -10003;
constexpr std::int32_t kNotSupported = -19010;

std::vector<std::uint8_t> Concat(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::vector<std::uint8_t> out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Copies the half-open range from..to. The caller must keep from <= to <= v.size(), since the
// iterators are not checked.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to)
{
    return std::vector<std::uint8_t>(v.begin() + from, v.begin() + to);
}

// Puts the member boundary at joined position 100 and the end at 150. The two streams are declared
// before multi, so they are destroyed after the stream that points at them.
struct TwoMembers
{
    MemoryStream a{Pattern(100, 1)};
    MemoryStream b{Pattern(50, 2)};
    multi_rt_stream multi{false};

    TwoMembers()
    {
        multi.AppendStream(&a, 0, 100);
        multi.AppendStream(&b, 0, 50);
    }
};

TEST(multi_rt_stream, ReadsTheRangesInOrder)
{
    TwoMembers m;
    EXPECT_EQ(m.multi.GetTotalLength(), 150u);
    EXPECT_EQ(m.multi.GetEntryCount(), 2u);
    std::vector<std::uint8_t> out(200);
    std::uint64_t count = 0;
    EXPECT_EQ(m.multi.Read(out.data(), 150, &count), 0);
    EXPECT_EQ(count, 150u);
    out.resize(150);
    EXPECT_EQ(out, Concat(m.a.data, m.b.data));

    // Asking for 200 still delivers and counts the 150 bytes there are; kEof reports that the rest
    // is missing.
    m.multi.Rewind();
    out.assign(200, 0);
    EXPECT_EQ(m.multi.Read(out.data(), 200, &count), kEof);
    EXPECT_EQ(count, 150u);
}

TEST(multi_rt_stream, SeeksFindTheMemberAndItsOffset)
{
    TwoMembers m;
    std::uint8_t buffer[30];
    std::uint64_t count = 0;

    // Range ends are exclusive, so position 100 is the first byte of b and not the end of a.
    EXPECT_EQ(m.multi.Seek(100), 0);
    EXPECT_EQ(m.multi.GetReadPosition(), 100u);
    EXPECT_EQ(m.multi.GetEntryPosition(), 50u);
    EXPECT_EQ(m.multi.Read(buffer, 10, &count), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 10), Slice(m.b.data, 0, 10));

    // A read across the boundary of two members.
    EXPECT_EQ(m.multi.ReadAt(90, buffer, 30, &count), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 30),
              Concat(Slice(m.a.data, 90, 100), Slice(m.b.data, 0, 20)));
    // ReadAt moves the position here: it now stands at 90 + 30 = 120, which leaves 150 - 120 = 30.
    EXPECT_EQ(m.multi.GetRemaining(), 30u);

    // Seeking to the very end returns kEof, yet the position is set to 150 all the same.
    EXPECT_EQ(m.multi.Seek(150), kEof);
    EXPECT_EQ(m.multi.GetReadPosition(), 150u);

    // 99 + 2 = 101, which is byte 1 of b, so the skip crosses the boundary too.
    EXPECT_EQ(m.multi.SetReadPosition(99), 0);
    EXPECT_EQ(m.multi.SkipRead(2), 0);
    EXPECT_EQ(m.multi.Read(buffer, 1, &count), 0);
    EXPECT_EQ(buffer[0], m.b.data[1]);
    // Stepping back one byte across a member boundary lands in the previous member.
    m.multi.Seek(100);
    EXPECT_EQ(m.multi.SkipRead(std::uint64_t(-1)), 0);
    EXPECT_EQ(m.multi.Read(buffer, 2, &count), 0);
    EXPECT_EQ(buffer[0], m.a.data[99]);
    EXPECT_EQ(buffer[1], m.b.data[0]);
}

TEST(multi_rt_stream, AShortMemberEndsTheReadAtTheEndOfItsRange)
{
    TwoMembers m;
    // The member gives 40 bytes and no failure. The count stays at 40, but the position goes to
    // 100, the end of the range, so a caller can't derive one from the other.
    m.a.readLimit = 40;
    std::vector<std::uint8_t> out(100);
    std::uint64_t count = 0;
    EXPECT_EQ(m.multi.Read(out.data(), 100, &count), kEof);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(m.multi.GetReadPosition(), 100u);

    m.a.readFailure = -21;
    m.multi.Rewind();
    EXPECT_EQ(m.multi.Read(out.data(), 10, &count), -21);
    EXPECT_EQ(m.multi.GetStatus(), -21);
}

TEST(multi_rt_stream, AFailingMembersBytesAreCountedBeforeItsFailure)
{
    // A medium that delivers part of a read and then fails (a read past its end): the bytes it
    // delivered are counted and the position stays at the first byte it could not deliver.
    struct FailsAfter : MemoryStream
    {
        using MemoryStream::MemoryStream;
        // Passes on at most 30 bytes and turns a shortfall into -21. The amount is kept in a local
        // because count may be null, and status is set along with the return value so that both
        // agree.
        std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                            std::uint64_t* count = nullptr) override
        {
            std::uint64_t got = 0;
            MemoryStream::ReadAt(position, buffer, std::min<std::uint64_t>(length, 30), &got);
            if (count != nullptr)
                *count = got;
            status = got < length ? -21 : 0;
            return status;
        }
    };
    FailsAfter a{Pattern(100, 1)};
    MemoryStream b{Pattern(50, 2)};
    multi_rt_stream multi{false};
    multi.AppendStream(&a, 0, 100);
    multi.AppendStream(&b, 0, 50);
    std::vector<std::uint8_t> out(150);
    std::uint64_t count = 0;
    EXPECT_EQ(multi.Read(out.data(), 150, &count), -21);
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(Slice(out, 0, 30), Slice(a.data, 0, 30));
    // A failure leaves the position at 30, whereas a short read without one would move it to the
    // end of the range.
    EXPECT_EQ(multi.GetReadPosition(), 30u);
}

TEST(multi_rt_stream, AppendRejectsReversedRanges)
{
    MemoryStream a(Pattern(20));
    multi_rt_stream multi(false);
    // A refused range adds no entry. The stream therefore stays empty, and reading or skipping in
    // it gives kEof rather than kNotSupported.
    EXPECT_EQ(multi.AppendStream(&a, 10, 5), kNotSupported);
    EXPECT_EQ(multi.GetEntryCount(), 0u);
    EXPECT_EQ(multi.AppendStream(nullptr, 0, 5), kNotSupported);
    std::uint8_t byte = 0;
    EXPECT_EQ(multi.Read(&byte, 1), kEof);
    EXPECT_EQ(multi.Skip(1), kEof);
}

TEST(multi_rt_stream, AppendRangesOfClipsTheOtherStreamsEntries)
{
    MemoryStream a(Pattern(100, 1));
    MemoryStream b(Pattern(100, 2));
    multi_rt_stream other(false);
    other.AppendStream(&a, 0, 100);
    other.AppendCountedStream(CountedPtr<rt_stream>(new MemoryStream(Pattern(100, 3))), 0, 100);

    multi_rt_stream multi(false);
    // The window 50 to 150 cuts both entries: bytes 50 to 99 of a and bytes 0 to 49 of the counted
    // member, 100 together.
    EXPECT_EQ(multi.AppendRangesOf(other, 50, 150), 0);
    EXPECT_EQ(multi.GetEntryCount(), 2u);
    EXPECT_EQ(multi.GetTotalLength(), 100u);
    other.Clear();
    std::vector<std::uint8_t> out(100);
    std::uint64_t count = 0;
    // The counted member stays alive through the reference the new stream took.
    EXPECT_EQ(multi.Read(out.data(), 100, &count), 0);
    EXPECT_EQ(out, Concat(Slice(a.data, 50, 100), Slice(Pattern(100, 3), 0, 50)));
}

TEST(multi_rt_stream, WriteModeSpreadsWritesOverTheMembers)
{
    MemoryStream a;
    MemoryStream b;
    multi_rt_stream multi(true);
    // Ten bytes of a and fifteen of b make a joined length of 25.
    multi.AppendStream(&a, 10, 20);
    multi.AppendStream(&b, 0, 15);
    const std::vector<std::uint8_t> data = Pattern(25);
    std::uint64_t count = 0;
    // The 20 bytes fill the range in a and the first 10 bytes of b. Five zeros then fill b, so at
    // position 25 one more byte gets kEof.
    EXPECT_EQ(multi.Write(data.data(), 20, &count), 0);
    EXPECT_EQ(multi.WriteZeros(5, &count), 0);
    EXPECT_EQ(multi.GetWritePosition(), 25u);
    EXPECT_EQ(Slice(a.data, 10, 20), Slice(data, 0, 10));
    EXPECT_EQ(b.data, Concat(Slice(data, 10, 20), std::vector<std::uint8_t>(5, 0)));
    EXPECT_EQ(multi.Write(data.data(), 1, &count), kEof);

    // Position 12 lies 12 - 10 = 2 bytes into b. After one byte the position is 13, and the
    // capacity is the room left: 25 - 13 = 12.
    EXPECT_EQ(multi.SetWritePosition(12), 0);
    EXPECT_EQ(multi.Write(data.data(), 1, &count), 0);
    EXPECT_EQ(b.data[2], data[0]);
    EXPECT_EQ(multi.GetCapacity(), 12u);
}

TEST(multi_rt_stream, WrongDirectionIsRefused)
{
    TwoMembers m;
    std::uint8_t byte = 0;
    MemoryStream other;
    EXPECT_EQ(m.multi.Write(&byte, 1), kNotSupported);
    EXPECT_EQ(m.multi.WriteZeros(1), kNotSupported);
    EXPECT_EQ(m.multi.CopyFrom(&other, 1), kNotSupported);
    EXPECT_EQ(m.multi.SetWritePosition(0), kNotSupported);
    EXPECT_EQ(m.multi.GetWritePosition(), 0u);

    multi_rt_stream writer(true);
    writer.AppendStream(&other, 0, 10);
    EXPECT_EQ(writer.Read(&byte, 1), kNotSupported);
    EXPECT_EQ(writer.ReadAt(0, &byte, 1), kNotSupported);
    EXPECT_EQ(writer.CopyTo(&other, 1), kNotSupported);
    EXPECT_EQ(writer.SetReadPosition(0), kNotSupported);
    EXPECT_EQ(writer.GetKind(), rt_stream::kSequential);
}

TEST(multi_rt_stream, CopyToMovesTheRangesIntoATarget)
{
    TwoMembers m;
    MemoryStream target;
    std::uint64_t count = 0;
    EXPECT_EQ(m.multi.CopyTo(&target, 150, &count), 0);
    EXPECT_EQ(count, 150u);
    EXPECT_EQ(target.data, Concat(m.a.data, m.b.data));
}

} // namespace

namespace {

// The second pass fails if Rewind leaves any progress from the first one behind. Each member
// contributes 40 - 8 = 32 bytes, and 5 * 32 = 160.
TEST(multi_rt_stream, RewindAllowsTheWholeTransferAgain)
{
    for (bool writeMode : {false, true}) {
        std::vector<std::unique_ptr<MemoryStream>> members;
        multi_rt_stream multi(writeMode);
        for (int i = 0; i < 5; ++i) {
            // Held through unique_ptr because multi keeps the raw address, and a growing vector of
            // MemoryStream would move the objects.
            members.push_back(std::make_unique<MemoryStream>(Pattern(64)));
            multi.AppendStream(members.back().get(), 8, 40);
        }
        std::vector<std::uint8_t> buffer(160);
        for (int pass = 0; pass < 2; ++pass) {
            multi.Rewind();
            std::uint64_t count = 0;
            const std::int32_t result =
                writeMode ? multi.Write(buffer.data(), 160, &count) : multi.Read(buffer.data(), 160, &count);
            EXPECT_EQ(result, 0) << writeMode << " pass " << pass;
            EXPECT_EQ(count, 160u) << writeMode << " pass " << pass;
        }
    }
}

} // namespace
