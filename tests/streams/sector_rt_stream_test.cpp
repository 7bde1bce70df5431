/*
 * Checks sector framing, where the inner stream holds a header, data and a trailer per sector and
 * callers see the data bytes alone. Writes put the templates in, reads skip over them, and
 * positions are converted between the two views. sector_pad_rt_stream works on a stream the caller
 * owns and gets its templates through setters, while sector_padding_rt_stream takes a counted
 * reference and the templates in its constructor. Frame builds the expected inner bytes for
 * comparison.
 */
#include "support/MemoryStream.h"
#include "core/TovinException.h"
#include "streams/sector_rt_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr std::uint64_t H = 8;
constexpr std::uint64_t D = 2048;
constexpr std::uint64_t T = 280;
// A sector takes 8 + 2048 + 280 = 2336 inner bytes.
constexpr std::uint64_t S = H + D + T;

const std::uint8_t kSubheader[H] = {0, 0, 8, 0, 0, 0, 8, 0};

// Used both for the stream's template and inside Frame, so repeated calls must give the same
// bytes.
std::vector<std::uint8_t> Trailer()
{
    return Pattern(T, 99);
}

// The inner bytes of one framed sector.
std::vector<std::uint8_t> Frame(const std::uint8_t* data)
{
    // data must point at D readable bytes or more. A partly filled sector has to be put together
    // by hand, as the copying test does.
    std::vector<std::uint8_t> out(S);
    std::copy(kSubheader, kSubheader + H, out.begin());
    std::copy(data, data + D, out.begin() + H);
    const std::vector<std::uint8_t> trailer = Trailer();
    std::copy(trailer.begin(), trailer.end(), out.begin() + H + D);
    return out;
}

TEST(sector_rt_stream, DataPositionsMapOntoInnerPositions)
{
    struct Case
    {
        std::uint64_t data;
        std::uint64_t inner;
    };
    // Data position 2049 is byte 1 of sector 1: 2336 + 8 + 1 = 2345. A position at the start of a
    // sector maps to the point before its header, so 2048 gives 2336 and not 2344; a write from
    // there still puts the header out.
    const Case cases[] = {{0, 0}, {1, 9}, {2048, 2336}, {2049, 2345}, {4096, 4672}};
    MemoryStream inner;
    sector_pad_rt_stream s(&inner, H, D, T);
    for (const Case& c : cases) {
        EXPECT_EQ(s.SetReadPosition(c.data), 0);
        EXPECT_EQ(inner.GetReadPosition(), c.inner) << c.data;
        EXPECT_EQ(s.SetWritePosition(c.data), 0);
        EXPECT_EQ(inner.GetWritePosition(), c.inner) << c.data;
    }
    EXPECT_EQ(s.GetSectorSize(), S);
    EXPECT_EQ(s.GetFramingUnit(), S);
}

TEST(sector_rt_stream, WritingWholeSectorsFramesEachOne)
{
    CountedPtr<rt_stream> output(new MemoryStream);
    MemoryStream& inner = static_cast<MemoryStream&>(*output);
    const std::vector<std::uint8_t> trailer = Trailer();
    sector_padding_rt_stream s(output, kSubheader, H, D, T, trailer.data());
    // From here on s alone keeps the stream alive; inner would dangle if s had not taken a
    // reference of its own.
    output.Release();
    const std::vector<std::uint8_t> data = Pattern(2 * D);
    std::uint64_t count = 0;
    EXPECT_EQ(s.Write(data.data(), data.size(), &count), 0);
    EXPECT_EQ(count, 2 * D);

    std::vector<std::uint8_t> expected = Frame(data.data());
    const std::vector<std::uint8_t> second = Frame(data.data() + D);
    expected.insert(expected.end(), second.begin(), second.end());
    // The last trailer is already there: it goes out with the write that fills the sector and
    // doesn't wait for a next one.
    EXPECT_EQ(inner.data, expected);
    EXPECT_EQ(s.GetWritePosition(), 2 * D);
}

TEST(sector_rt_stream, APartialWriteLeavesTheSectorOpen)
{
    MemoryStream inner;
    sector_pad_rt_stream s(&inner, H, D, T);
    const std::vector<std::uint8_t> trailer = Trailer();
    s.SetHeaderTemplate(kSubheader);
    s.SetTrailerTemplate(trailer.data());
    const std::vector<std::uint8_t> data = Pattern(D);
    std::uint64_t count = 0;

    // The header goes out ahead of the first data, and the trailer waits until the sector is full:
    // 8 + 100 = 108 inner bytes.
    EXPECT_EQ(s.Write(data.data(), 100, &count), 0);
    EXPECT_EQ(inner.data.size(), H + 100);
    EXPECT_EQ(s.GetWritePosition(), 100u);

    EXPECT_EQ(s.Write(data.data() + 100, D - 100, &count), 0);
    // Counts data alone, although the 280 bytes of the trailer were written too.
    EXPECT_EQ(count, D - 100);
    EXPECT_EQ(inner.data, Frame(data.data()));
    EXPECT_EQ(s.GetWritePosition(), D);
}

TEST(sector_rt_stream, AnInnerStreamThatMovesLittleAtATimeKeepsTheLayout)
{
    // Every inner transfer moves at most five bytes, so framing parts end up split across calls;
    // each call must go on where the last one stopped, inside a header or a trailer too.
    MemoryStream inner;
    inner.writeLimit = 5;
    inner.readLimit = 5;
    sector_pad_rt_stream s(&inner, H, D, T);
    const std::vector<std::uint8_t> trailer = Trailer();
    s.SetHeaderTemplate(kSubheader);
    s.SetTrailerTemplate(trailer.data());
    const std::vector<std::uint8_t> data = Pattern(2 * D, 7);

    std::uint64_t total = 0;
    // Write may take less than it was given and still return 0, so the loop goes by the total. The
    // limit on calls turns a stall into a failed check instead of an endless loop.
    for (int call = 0; call < 10000 && total < data.size(); ++call) {
        std::uint64_t count = 0;
        ASSERT_EQ(s.Write(data.data() + total, data.size() - total, &count), 0);
        total += count;
    }
    ASSERT_EQ(total, data.size());
    std::vector<std::uint8_t> expected = Frame(data.data());
    const std::vector<std::uint8_t> second = Frame(data.data() + D);
    expected.insert(expected.end(), second.begin(), second.end());
    // The last trailer is the only part still open when the data runs out.
    ASSERT_GE(inner.data.size(), 2 * S - T);
    // Compares just what the inner stream has, since the last trailer may be incomplete. The
    // minimum asserted above, 2 * 2336 - 280 = 4392, covers everything before it.
    EXPECT_TRUE(std::equal(inner.data.begin(), inner.data.end(), expected.begin()));

    // Supplies the full layout, so that reading back doesn't depend on how far the last trailer
    // got.
    inner.data = expected;
    ASSERT_EQ(s.SetReadPosition(0), 0);
    std::vector<std::uint8_t> back(data.size());
    total = 0;
    for (int call = 0; call < 10000 && total < back.size(); ++call) {
        std::uint64_t count = 0;
        ASSERT_EQ(s.Read(back.data() + total, back.size() - total, &count), 0);
        total += count;
    }
    EXPECT_EQ(total, back.size());
    EXPECT_EQ(back, data);
}

TEST(sector_rt_stream, AbsentTemplatesMoveTheOffsetWithoutBytes)
{
    MemoryStream inner;
    sector_pad_rt_stream s(&inner, H, D, T);
    // The data then starts at inner byte 0 and not at 8: no filler is written and no gap is left.
    s.SetHeaderTemplate(nullptr);
    s.SetTrailerTemplate(nullptr);
    const std::vector<std::uint8_t> data = Pattern(100);
    EXPECT_EQ(s.Write(data.data(), data.size()), 0);
    EXPECT_EQ(inner.data, data);
}

TEST(sector_rt_stream, ReadingSkipsHeadersAndTrailers)
{
    const std::vector<std::uint8_t> data = Pattern(2 * D, 5);
    std::vector<std::uint8_t> framed = Frame(data.data());
    const std::vector<std::uint8_t> second = Frame(data.data() + D);
    framed.insert(framed.end(), second.begin(), second.end());
    MemoryStream inner(framed);
    sector_pad_rt_stream s(&inner, H, D, T);

    std::vector<std::uint8_t> out(2 * D);
    std::uint64_t count = 0;
    EXPECT_EQ(s.Read(out.data(), D, &count), 0);
    EXPECT_EQ(count, D);
    // The read has passed the trailer as well, otherwise the position would be 8 + 2048 = 2056.
    EXPECT_EQ(inner.GetReadPosition(), S);
    EXPECT_EQ(s.Read(out.data() + D, D, &count), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(s.GetRemaining(), 0u);
    // One whole sector is left, 2336 inner bytes, which counts as 2048 bytes of data.
    s.SetReadPosition(D);
    EXPECT_EQ(s.GetRemaining(), D);

    std::uint8_t piece[10];
    EXPECT_EQ(s.ReadAt(D + 1, piece, 10, &count), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(piece, piece + 10),
              std::vector<std::uint8_t>(data.begin() + D + 1, data.begin() + D + 11));
}

TEST(sector_rt_stream, CapacityCountsDataBytesOnly)
{
    // Overrides the capacity with a fixed 10 * 2336 = 23360 inner bytes, of which 10 * 2048 =
    // 20480 are data.
    class Sized : public MemoryStream
    {
    public:
        std::uint64_t GetCapacity() override { return 10 * S; }
    } inner;
    sector_pad_rt_stream s(&inner, H, D, T);
    EXPECT_EQ(s.GetCapacity(), 10 * D);
}

TEST(sector_rt_stream, CopyingThroughTheFramingKeepsTheLayout)
{
    // The extra 500 bytes leave the second sector open, so the expected bytes end after its header
    // and data, without a trailer.
    const std::vector<std::uint8_t> data = Pattern(D + 500, 8);
    MemoryStream source(data);
    MemoryStream inner;
    const std::vector<std::uint8_t> trailer = Trailer();
    sector_pad_rt_stream s(&inner, H, D, T);
    s.SetHeaderTemplate(kSubheader);
    s.SetTrailerTemplate(trailer.data());
    std::uint64_t count = 0;
    EXPECT_EQ(s.CopyFrom(&source, data.size(), &count), 0);
    EXPECT_EQ(count, data.size());
    std::vector<std::uint8_t> expected = Frame(data.data());
    expected.insert(expected.end(), kSubheader, kSubheader + H);
    expected.insert(expected.end(), data.begin() + D, data.end());
    EXPECT_EQ(inner.data, expected);

    MemoryStream back;
    // Has no templates set: reading needs the three sizes and nothing else.
    sector_pad_rt_stream reader(&inner, H, D, T);
    EXPECT_EQ(reader.CopyTo(&back, data.size(), &count), 0);
    EXPECT_EQ(back.data, data);
}

TEST(sector_rt_stream, RewindStartsFramingAtTheFirstSectorAgain)
{
    MemoryStream inner;
    sector_pad_rt_stream s(&inner, H, D, T);
    s.SetHeaderTemplate(kSubheader);
    const std::vector<std::uint8_t> data = Pattern(300);
    s.Write(data.data(), 300);
    // If the offset within the sector survived this, the second write would go on at data byte 300
    // without a header. Instead it overwrites the same 8 + 300 bytes.
    s.Rewind();
    EXPECT_EQ(s.GetWritePosition(), 0u);
    s.Write(data.data(), 300);
    EXPECT_EQ(inner.data.size(), H + 300);
}

TEST(sector_padding_rt_stream, EmptyInnerReferenceIsAnInternalError)
{
    // The constructor itself throws, so no object with an empty inner reference comes into being.
    EXPECT_THROW(sector_padding_rt_stream(CountedPtr<rt_stream>(), nullptr, H, D, T, nullptr),
                 TovinException);
}

} // namespace
