/*
 * Checks how progress fractions are mapped through nested ranges, how a stream's failure becomes
 * an exception, and how a media stream is found and configured beneath filter streams. The tests
 * share no state: each builds its own reporter or streams on the stack. The fakes record what
 * reaches them, and the tests compare those records.
 */
#include "ExtentTestSupport.h"

#include "support/FakeMediaStream.h"
#include "support/MemoryStream.h"

#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "streams/filter_rt_stream.h"

#include <gtest/gtest.h>

using namespace StreamFS::Testing;

// The constructor takes a start and a width, not an end, so this range runs from 0.2 to 1.0.
// Weights 1 and 3 divide the width of 0.8 into 0.2 and 0.6.
TEST(Tickler, SubRangesMapOntoTheParentsRange)
{
    RecordingReporter reporter;
    const Tickler range(&reporter, 0.2, 0.8);
    const auto weighted = range.SplitByWeights({1, 3});
    ASSERT_EQ(weighted.size(), 2u);
    EXPECT_DOUBLE_EQ(weighted[0].GetStart(), 0.2);
    EXPECT_DOUBLE_EQ(weighted[0].GetWidth(), 0.2);
    EXPECT_DOUBLE_EQ(weighted[1].GetStart(), 0.4);
    EXPECT_DOUBLE_EQ(weighted[1].GetWidth(), 0.6);
    // Half of the second part is 0.4 + 0.5 * 0.6 = 0.7, already in the reporter's own scale.
    weighted[1].ReportFraction(0.5);
    ASSERT_EQ(reporter.fractions.size(), 1u);
    EXPECT_DOUBLE_EQ(reporter.fractions[0], 0.7);

    const auto even = range.SplitEvenly(4);
    ASSERT_EQ(even.size(), 4u);
    EXPECT_DOUBLE_EQ(even[3].GetStart(), 0.8);
    EXPECT_DOUBLE_EQ(even[3].GetWidth(), 0.2);
    EXPECT_TRUE(range.SplitEvenly(0).empty());
    EXPECT_TRUE(range.SplitByWeights({}).empty());
    // Weights that add up to zero or less give no parts, so there is no division by such a total.
    EXPECT_TRUE(range.SplitByWeights({0, -1}).empty());
}

// Code may report and split without checking for a parent first; the parts of a parentless range
// have no parent either.
TEST(Tickler, WithoutParentReportsNothingAndIsNotCancelled)
{
    const Tickler lone;
    lone.ReportFraction(0.5);
    EXPECT_FALSE(lone.IsCancelled());
    const auto parts = lone.SplitEvenly(2);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].GetParent(), nullptr);
}

TEST(StreamStatusException, CarriesTheStreamsStatusAndItsMessage)
{
    MemoryStream failing;
    // The failure has to be provoked by a write, since the exception is built from the status the
    // stream is left with.
    failing.writeFailure = -69004;
    failing.Write("x", 1);
    const TovinException made = MakeStreamStatusException(failing);
    EXPECT_EQ(made.GetNumber(), -69004);
    EXPECT_EQ(made.GetMessage(), "Write Error");
    TovinException out(0);
    MakeStreamStatusException(failing, out);
    EXPECT_EQ(out.GetNumber(), -69004);
}

TEST(MediaStream, FoundBeneathFiltersOnly)
{
    FakeMediaStream media;
    filter_rt_stream first(&media);
    filter_rt_stream second(&first);
    MemoryStream plain;
    filter_rt_stream overPlain(&plain);
    filter_rt_stream empty(nullptr);

    EXPECT_EQ(DeviceManager::FindMediaStream(&second), &media);
    EXPECT_EQ(DeviceManager::FindMediaStream(&media), &media);
    EXPECT_EQ(DeviceManager::FindMediaStream(&overPlain), nullptr);
    EXPECT_EQ(DeviceManager::FindMediaStream(&empty), nullptr);
    EXPECT_EQ(DeviceManager::FindMediaStream(nullptr), nullptr);

    DeviceManager::SetMediaStreamWriteOption(&second, true, true);
    // With both arguments false nothing reaches the media stream, which is why "A1" is followed
    // directly by "B1" below.
    DeviceManager::SetMediaStreamWriteOption(&second, false, false);
    DeviceManager::SetMediaStreamWriteOption3(&second, true, true);
    DeviceManager::SetMediaStreamWriteOption(&overPlain, true, true);
    // The read mode is set only on the media stream itself, not through filters.
    DeviceManager::SetMediaStreamReadMode(&second, true, true);
    // A false first argument suppresses the call, so the single "R1" comes from the next line.
    DeviceManager::SetMediaStreamReadMode(&media, false, true);
    DeviceManager::SetMediaStreamReadMode(&media, true, true);
    EXPECT_EQ(media.calls, (std::vector<std::string>{"A1", "B1", "R1"}));
}
