/*
 * Checks a stream whose writes store nothing but compare the bytes with a source stream at the
 * same position. A difference and a failure of the source both come back as the result of the
 * call. Reads are passed on to the source, and having no source at all is allowed.
 */
#include "support/MemoryStream.h"
#include "streams/verify_image_rt_stream.h"

#include <gtest/gtest.h>

namespace {

TEST(verify_image_rt_stream, WritesCompareAgainstTheSource)
{
    const std::vector<std::uint8_t> bytes = Pattern(5000);
    MemoryStream source(bytes);
    verify_image_rt_stream verify(&source);
    std::uint64_t count = 0;
    EXPECT_EQ(verify.Write(bytes.data(), 3000, &count), 0);
    EXPECT_EQ(verify.Write(bytes.data() + 3000, 2000, &count), 0);
    EXPECT_EQ(verify.GetWritePosition(), 5000u);
    EXPECT_EQ(verify.Flush(), 0);

    std::vector<std::uint8_t> changed(bytes.begin() + 100, bytes.begin() + 200);
    // Index 50 of a piece taken from 100 is source byte 150, the only one that differs.
    changed[50] ^= 1;
    EXPECT_EQ(verify.WriteAt(100, changed.data(), changed.size(), &count), -51002);
    EXPECT_EQ(verify.GetStatus(), -51002);
    // Nothing was written to the source.
    EXPECT_EQ(source.data, bytes);
    EXPECT_TRUE(source.writeLengths.empty());
}

TEST(verify_image_rt_stream, ReadsComeFromTheSourceAndASourceFailureIsTheStatus)
{
    CountedPtr<rt_stream> counted(new MemoryStream(Pattern(100)));
    // Keeps a typed way to the source, so the test can make it fail after the verifying stream has
    // taken its share.
    MemoryStream& source = static_cast<MemoryStream&>(*counted);
    verify_image_rt_stream verify(counted);
    EXPECT_EQ(counted.UseCount(), 2u);
    std::uint8_t buffer[10];
    std::uint64_t count = 0;
    EXPECT_EQ(verify.ReadAt(90, buffer, 10, &count), 0);
    EXPECT_EQ(count, 10u);
    source.readFailure = -30;
    EXPECT_EQ(verify.WriteAt(0, buffer, 10, &count), -30);
    EXPECT_EQ(verify.CompareAt(0, buffer, 10, &count), -30);
}

TEST(verify_image_rt_stream, WithoutSourceReadsNothingAndAcceptsWrites)
{
    verify_image_rt_stream verify(static_cast<rt_stream*>(nullptr));
    std::uint8_t buffer[10] = {};
    // The odd start value shows who touches the count: a read sets it to 0, a write leaves it
    // alone.
    std::uint64_t count = 42;
    EXPECT_EQ(verify.ReadAt(0, buffer, 10, &count), 0);
    EXPECT_EQ(count, 0u);
    count = 42;
    EXPECT_EQ(verify.WriteAt(0, buffer, 10, &count), 0);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(verify.Flush(), 0);
}

} // namespace
