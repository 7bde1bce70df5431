// The small shared helpers of the stream code: path splitting, track file names, the hexadecimal
// time stamp, the made-up single track, the trace log line and the drive serial text.

#include "streamfs/StreamFS_Utilities.h"
#include "support/CapturingLog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "core/CommonLog.h"
#include "core/DateTime.h"
#include "filesystem/StreamTrace.h"

namespace {

using namespace StreamFS;

TEST(PathUtilities, SplitAtSeparators)
{
    const struct
    {
        const char* path;
        const char* first;
        const char* afterFirst;
        const char* parent;
    } cases[] = {
        {"a/b/c", "a", "b/c", "a/b"},
        {"/VCD/INFO.VCD", "", "VCD/INFO.VCD", "/VCD"},
        {"a/b/", "a", "b/", "a"},
        {"plain", "plain", "", ""},
        {"a\\b\\c", "a", "b\\c", "a\\b"},
        // With a '/' in the path, a '\\' is part of a name.
        {"a\\b/c", "a\\b", "c", "a\\b"},
        {"/a\\b", "", "a\\b", ""},
        {"/x/a\\b/", "", "x/a\\b/", "/x"},
        {"\\x\\a", "", "x\\a", "\\x"},
        {"", "", "", ""},
        {"/", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFirstPathComponent(c.path), c.first) << c.path;
        EXPECT_EQ(GetPathAfterFirstSeparator(c.path), c.afterFirst) << c.path;
        EXPECT_EQ(GetParentPath(c.path), c.parent) << c.path;
    }
}

TEST(PathUtilities, StripTrailingSeparatorRemovesTheTrailingRunAndKeepsARoot)
{
    const struct
    {
        std::u16string in, out;
    } cases[] = {
        {u"/", u"/"}, {u"\\", u"\\"}, {u"C:\\dir\\", u"C:\\dir"}, {u"dir//", u"dir"}, {u"//", u"/"}, {u"dir", u"dir"}, {u"", u""},
        {u"a/", u"a"}, {u"/a\\", u"/a\\"}, {u"\\a\\", u"\\a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripTrailingSeparator(c.in), c.out);
}

TEST(TrackNames, TwoDigitsAtLeast)
{
    const struct
    {
        uint32_t number;
        const char* track;
        const char* pregap;
    } cases[] = {
        {7, "/Track07", "/PregapTrack07"},
        {0, "/Track00", "/PregapTrack00"},
        {99, "/Track99", "/PregapTrack99"},
        {123, "/Track123", "/PregapTrack123"},
        {4294967295u, "/Track4294967295", "/PregapTrack4294967295"},
    };
    for (const auto& c : cases) {
        std::string track = "old", pregap = "old";
        FormatTrackFileNames(c.number, &track, &pregap);
        EXPECT_EQ(track, c.track);
        EXPECT_EQ(pregap, c.pregap);
    }
    std::string only = "x";
    FormatTrackFileNames(5, nullptr, &only);
    EXPECT_EQ(only, "/PregapTrack05");
    FormatTrackFileNames(6, &only, nullptr);
    EXPECT_EQ(only, "/Track06");
}

TEST(TimeStampHex, PacksTheDateAndTime)
{
    const struct
    {
        Date date;
        TimeOfDay time;
        const char* text;
    } cases[] = {
        {Date(15, 6, 2008), TimeOfDay(13, 45, 30, 0), "B0CF6DBE"},
        // Only the year's low 7 bits survive: 2008 and 2136 look alike.
        {Date(15, 6, 2136), TimeOfDay(13, 45, 30, 0), "B0CF6DBE"},
        {Date(1, 1, 2000), TimeOfDay(0, 0, 0, 0), "A0210000"},
        // A second of 32 or more carries into the minute's lowest bit.
        {Date(1, 1, 2000), TimeOfDay(0, 0, 59, 0), "A021003B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTimeStampHex(DateTime(c.time, c.date, TimeZoneOffset(0, 0, 0))), c.text) << c.text;
}

TEST(SingleTrackList, ReplacesTheListByOneTrack)
{
    TrackList tracks(3);
    tracks[0].trackNumber = 9;
    tracks[2].extraFlags = 1;
    MakeSingleTrackList(tracks, 1000);
    ASSERT_EQ(tracks.size(), 1u);
    const TrackRecord& t = tracks.front();
    EXPECT_EQ(t.trackNumber, 1u);
    EXPECT_EQ(t.session, 1u);
    EXPECT_EQ(t.blockSize, 2048u);
    EXPECT_EQ(t.sectorSize, 2048u);
    EXPECT_EQ(t.trackMode, 32u);
    EXPECT_EQ(t.start, 0u);
    EXPECT_EQ(t.size, 1000u);
    EXPECT_EQ(t.recordedLength, 1000u);
    EXPECT_EQ(t.mediaValueC, 1u);
    EXPECT_EQ(t.kind, 2u);
    EXPECT_EQ(t.flags, 42u);
    EXPECT_EQ(t.extraFlags, 0u);
    EXPECT_EQ(t.nextWritableAddress, 0u);
    EXPECT_EQ(t.fragmentStarts, std::vector<uint32_t>{0});
    EXPECT_EQ(t.fragmentLengths, std::vector<uint32_t>{1000});
}

using ::Testing::CapturingLog;

TEST(StreamTraceLog, OneLiteralLinePerCall)
{
    CapturingLog log;
    WriteStreamTraceLog("before any log", "x", 1); // no log: nothing, no crash
    SetStreamTraceLog(&log);
    WriteStreamTraceLog("Exception thrown from A::b", "Source.cpp", 42);
    WriteStreamTraceLog("text with %s and %n", nullptr, 0);
    WriteStreamTraceLog("no number", "second", 0);
    WriteStreamTraceLog("negative", nullptr, -7);
    SetStreamTraceLog(nullptr);
    WriteStreamTraceLog("after", nullptr, 3);
    const std::vector<std::string> expected = {
        "Exception thrown from A::b Source.cpp 42",
        "text with %s and %n",
        "no number second",
        "negative -7",
    };
    EXPECT_EQ(log.lines, expected);
}

std::vector<uint8_t> Utf16Block(const std::u16string& text, size_t blockBytes = kDeviceInfoBlockBytes)
{
    std::vector<uint8_t> block(blockBytes, 0);
    std::memcpy(block.data(), text.data(), std::min(blockBytes, text.size() * sizeof(char16_t)));
    return block;
}

std::string Convert(const std::vector<uint8_t>& block, size_t size, size_t blockBytes = ~size_t{0})
{
    std::vector<char> buffer(size + 1, '#'); // one guard byte beyond the buffer
    ConvertDeviceInfoText(block.data(), std::min(blockBytes, block.size()), buffer.data(), size);
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    if (size == 0) {
        EXPECT_EQ(buffer[0], '#') << "a buffer of size 0 was written";
        return std::string();
    }
    EXPECT_EQ(buffer[size - 1], '\0') << "not terminated";
    for (size_t i = std::strlen(buffer.data()); i < size; ++i)
        EXPECT_EQ(buffer[i], '\0') << "not cleared at " << i;
    return std::string(buffer.data());
}

TEST(DeviceInfoText, Utf16SerialBecomesUtf8CutAtAWholeCharacter)
{
    const std::u16string serial = u"SN-\u00E9\u20AC\U0001F4BF42";
    // S N - (1 each) é (2) € (3) disc (4, a surrogate pair) 4 2.
    const struct
    {
        size_t size;
        const char* expected;
    } cases[] = {
        {255, "SN-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xBF"
              "42"},
        {4, "SN-"},            // é would need bytes 4 and 5
        {6, "SN-\xC3\xA9"},    // exactly fits with the terminator
        {8, "SN-\xC3\xA9"},    // € needs three bytes, two are left
        {9, "SN-\xC3\xA9\xE2\x82\xAC"},
        {12, "SN-\xC3\xA9\xE2\x82\xAC"},   // the pair needs four bytes
        {13, "SN-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xBF"},
        {1, ""},
    };
    const std::vector<uint8_t> block = Utf16Block(serial);
    for (const auto& c : cases)
        EXPECT_EQ(Convert(block, c.size), c.expected) << c.size;
    EXPECT_EQ(Convert(block, 0), "");
    // A lone surrogate is not a character of its own.
    EXPECT_EQ(Convert(Utf16Block(std::u16string(u"A") + char16_t(0xD800) + u"B"), 64), "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(Convert(Utf16Block(std::u16string(u"A") + char16_t(0xDC00)), 64), "A\xEF\xBF\xBD");
}

TEST(DeviceInfoText, ReadsOnlyWithinTheBlock)
{
    // A text with no terminator in its 512 bytes: the 256 units of the block and nothing after.
    const std::u16string full(300, u'Z');
    std::vector<uint8_t> big(full.size() * 2);
    std::memcpy(big.data(), full.data(), big.size());
    EXPECT_EQ(Convert(big, 255), std::string(254, 'Z'));
    std::vector<char> buffer(1024, '#');
    ConvertDeviceInfoText(big.data(), big.size(), buffer.data(), buffer.size());
    EXPECT_EQ(std::strlen(buffer.data()), 256u);
    // A shorter answer: only its bytes count, even when the block holds more.
    EXPECT_EQ(Convert(Utf16Block(u"ABCDEF"), 255, 6), "ABC");
    // An odd byte count leaves the half unit out.
    EXPECT_EQ(Convert(Utf16Block(u"ABCDEF"), 255, 7), "ABC");
    char untouched[4] = {'x', 'x', 'x', 'x'};
    ConvertDeviceInfoText(nullptr, 100, untouched, sizeof untouched);
    EXPECT_EQ(untouched[0], '\0');
}

} // namespace
