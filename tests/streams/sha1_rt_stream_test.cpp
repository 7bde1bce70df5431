#include "support/MemoryStream.h"
#include "TempFolder.h"
#include "streams/Sha1.h"
#include "streams/sha1_rt_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const Sha1::Digest& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string DigestOf(const std::string& text)
{
    Sha1 sha;
    sha.Update(text.data(), text.size());
    return Hex(sha.Final());
}

TEST(Sha1, StandardTestVectors)
{
    EXPECT_EQ(DigestOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(DigestOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(DigestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(DigestOf(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PiecesOfAnySizeGiveTheWholeDigest)
{
    const std::vector<std::uint8_t> data = Pattern(300, 3);
    Sha1 whole;
    whole.Update(data.data(), data.size());
    for (std::size_t split = 0; split <= data.size(); split += 7) {
        Sha1 parts;
        parts.Update(data.data(), split);
        parts.Update(data.data() + split, data.size() - split);
        EXPECT_EQ(parts.Final(), whole.Final()) << split;
    }
}

TEST(sha1_rt_stream, DigestOfWrittenBytesMatchesSha1sum)
{
    TempFolder folder;
    const std::vector<std::uint8_t> data = Pattern(3 * 1024 * 1024 + 17, 11);
    const std::string path = folder.Write("data.bin", data);

    MemoryStream inner;
    sha1_rt_stream sha(&inner);
    sha.Write("junk", 4);
    sha.ResetChecksum();
    std::uint64_t count = 0;
    std::size_t done = 0;
    for (std::size_t piece = 1; done < data.size(); piece = piece * 3 + 1) {
        const std::size_t n = std::min(piece, data.size() - done);
        ASSERT_EQ(sha.Write(data.data() + done, n, &count), 0);
        done += n;
    }
    Sha1::Digest digest{};
    ASSERT_TRUE(sha.GetSha1Digest(digest));
    const std::string expected = folder.Run("sha1sum '" + path + "'").substr(0, 40);
    ASSERT_EQ(expected.size(), 40u) << "sha1sum is needed for this test";
    EXPECT_EQ(Hex(digest), expected);
    EXPECT_EQ(sha.GetChecksum(), (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) |
                                     (std::uint32_t(digest[2]) << 8) | digest[3]);
    EXPECT_EQ(inner.data.size(), 4 + data.size());
}

TEST(sha1_rt_stream, ReadsAndCopiesIntoTheInnerStreamAreNotHashed)
{
    MemoryStream inner(Pattern(64));
    sha1_rt_stream sha(&inner);
    std::uint8_t buffer[64];
    std::uint64_t count = 0;
    EXPECT_EQ(sha.Read(buffer, 64, &count), 0);
    MemoryStream source(Pattern(64));
    EXPECT_EQ(sha.CopyFrom(&source, 64, &count), 0);
    Sha1::Digest digest{};
    sha.GetSha1Digest(digest);
    EXPECT_EQ(Hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

} // namespace
