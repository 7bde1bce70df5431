/*
 * Checks data sources that serve a host file or a client's read callback as a stream, and a cached
 * source that copies another source. Content read back is compared with generated byte patterns. A
 * cached source knows its size once it is built but holds no content until Load, so its tests look
 * at the state before Load, call it, and then read the stream. Load reports failure by raising an
 * exception, which NumberOf turns into a number to compare; failures and short deliveries come
 * from the scripted client or a truncated file.
 */
#include "Planners/DataSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "SourceTestSupport.h"
#include "filesystem/FileSystemStartup.h"
#include "core/Messages.h"

namespace {

using namespace sourcetest;

class DataSources : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, while the fixture object and its folder are
    // made anew for every test.
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    ScratchFolder folder;
};

TEST_F(DataSources, FileSourceDeliversTheHostFileOrNothing)
{
    // The odd 17 bytes leave a short last block: read in blocks of 65536, the file gives 48 full
    // ones and a tail of 17.
    const std::vector<uint8_t> big = Pattern(3 * 1024 * 1024 + 17);
    std::filesystem::create_directory(folder.path / "sub");
    struct Case
    {
        const char* what;
        std::string path;
        std::vector<uint8_t> content;
        // Tells an empty file from a missing one: both have size 0, but only the empty file has a
        // stream.
        bool hasStream;
    };
    const Case cases[] = {
        {"multi-MB file", folder.Write("big.bin", big), big, true},
        {"empty file", folder.Write("empty.bin", {}), {}, true},
        {"UTF-8 name", folder.Write("T\xC3\xBCr \xE2\x82\xAC.dat", Pattern(10, 7)), Pattern(10, 7), true},
        {"missing file", folder.File("missing.bin"), {}, false},
        {"folder", (folder.path / "sub").string(), {}, false},
        {"empty path", "", {}, false},
    };
    for (const Case& c : cases) {
        DataSourceFile source(c.path);
        EXPECT_EQ(source.GetSize(), c.content.size()) << c.what;
        CountedPtr<rt_stream> stream = source.GetStream();
        ASSERT_EQ(!stream.IsNull(), c.hasStream) << c.what;
        if (stream) {
            EXPECT_EQ(ReadAll(*stream, 65536), c.content) << c.what;
            // Each caller gets its own reference to the one stream.
            EXPECT_EQ(source.GetStream().Get(), stream.Get()) << c.what;
            // One reference is the source's and one is held here; the temporary of the line above
            // is already gone.
            EXPECT_EQ(stream.UseCount(), 2u) << c.what;
        }
    }
}

TEST_F(DataSources, StreamSourceReadsThroughTheClientCallback)
{
    ScriptedClient client;
    client.data = Pattern(10000, 3);
    // The last argument comes back to the static callback as its context, so the client must
    // outlive the source and its streams.
    DataSourceStream source(client.data.size(), &ScriptedClient::Read, &client);
    EXPECT_EQ(source.GetSize(), 10000u);
    CountedPtr<rt_stream> stream = source.GetStream();
    ASSERT_TRUE(stream);

    std::vector<uint8_t> buffer(300);
    uint64_t got = 0;
    ASSERT_EQ(stream->ReadAt(1234, buffer.data(), buffer.size(), &got), 0);
    ASSERT_EQ(got, 300u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), client.data.begin() + 1234));
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].position, 1234u);
    EXPECT_EQ(client.calls[0].count, 300u);

    // A sequential read moves on by what the client delivered, not by what was asked.
    client.chunk = 100;
    ASSERT_EQ(stream->Read(buffer.data(), buffer.size(), &got), 0);
    EXPECT_EQ(got, 100u);
    // Position 100 also shows that the earlier ReadAt at 1234 left the read position at 0.
    EXPECT_EQ(stream->GetReadPosition(), 100u);

    // The client's failure becomes the stream's status.
    client.failure = -4711;
    EXPECT_EQ(stream->ReadAt(0, buffer.data(), 10, &got), -4711);
    EXPECT_EQ(stream->GetStatus(), -4711);
    // The value was 100 from the read before, so 0 shows that a failed read resets the count.
    EXPECT_EQ(got, 0u);
}

TEST_F(DataSources, CachedCopyOutlivesItsOriginAndIsMadeOnce)
{
    ScriptedClient client;
    client.data = Pattern(70000, 5);
    client.chunk = 4000; // a client that delivers in pieces is read to the end
    std::unique_ptr<DataSourceCached> cached;
    {
        // The origin is destroyed before the first Load, so the copy must not depend on the origin
        // object; the client itself stays alive.
        DataSourceStream origin(client.data.size(), &ScriptedClient::Read, &client);
        cached = std::make_unique<DataSourceCached>(origin, "VIDEO_TS.IFO");
    }
    EXPECT_EQ(cached->GetName(), "VIDEO_TS.IFO");
    EXPECT_EQ(cached->GetSize(), 70000u);
    EXPECT_FALSE(cached->IsLoaded());
    EXPECT_TRUE(client.calls.empty()); // nothing is read before the first load

    cached->Load();
    EXPECT_TRUE(cached->IsLoaded());
    const size_t callsOfTheCopy = client.calls.size();
    // The integer division gives 17, a lower bound: 17 pieces of 4000 make 68000 bytes, and the
    // last 2000 need a further call.
    EXPECT_GE(callsOfTheCopy, 70000u / 4000);
    CountedPtr<rt_stream> stream = cached->GetStream();
    // Moves the read position to 1000, so that a second load that failed to rewind would lose
    // these bytes below.
    std::vector<uint8_t> head(1000);
    uint64_t got = 0;
    ASSERT_EQ(stream->Read(head.data(), head.size(), &got), 0);
    ASSERT_EQ(got, 1000u);

    // The second load only rewinds: the whole content again from its first byte, no client call.
    client.failure = -1;
    cached->Load();
    EXPECT_EQ(client.calls.size(), callsOfTheCopy);
    EXPECT_EQ(ReadAll(*stream), client.data);
}

TEST_F(DataSources, CachedCopyOfAFileAndOfNothing)
{
    const std::vector<uint8_t> bytes = Pattern(12345, 9);
    std::unique_ptr<DataSourceCached> fromFile;
    {
        DataSourceFile file(folder.Write("a.bin", bytes));
        fromFile = std::make_unique<DataSourceCached>(file, "a.bin");
    }
    fromFile->Load();
    EXPECT_EQ(ReadAll(*fromFile->GetStream(), 1000), bytes);

    // Both paths have size 0, and loading them succeeds; even the missing file, which has no
    // stream of its own, yields a readable empty one once cached.
    for (const std::string& path : {folder.File("missing"), folder.Write("empty", {})}) {
        DataSourceFile nothing(path);
        DataSourceCached cached(nothing, "x");
        EXPECT_EQ(cached.GetSize(), 0u) << path;
        cached.Load();
        EXPECT_TRUE(cached.IsLoaded()) << path;
        EXPECT_TRUE(ReadAll(*cached.GetStream()).empty()) << path;
    }
}

TEST_F(DataSources, FailedCachedLoadRaisesAndIsTriedAgain)
{
    const int32_t readError = Messages::VolFileReadError.GetId();
    struct Case
    {
        const char* what;
        int32_t failure;
        uint64_t cutAt;
        int32_t raised;
    };
    // A client's own error number is passed on unchanged, while a delivery that ends early without
    // an error becomes the read error. With cutAt 4999 the client stops one byte before the 5000
    // announced.
    const Case cases[] = {
        {"client failure", -4711, ~0ull, -4711},
        {"nothing delivered", 0, 0, readError},
        {"short by one byte", 0, 4999, readError},
    };
    for (const Case& c : cases) {
        ScriptedClient client;
        client.data = Pattern(5000, 11);
        client.chunk = 1500;
        client.failure = c.failure;
        client.cutAt = c.cutAt;
        DataSourceStream origin(client.data.size(), &ScriptedClient::Read, &client);
        DataSourceCached cached(origin, "t");
        EXPECT_EQ(NumberOf([&] { cached.Load(); }), c.raised) << c.what;
        EXPECT_FALSE(cached.IsLoaded()) << c.what;

        // Once the client can deliver, the next load copies the whole content from its start,
        // whatever the failed attempt left behind.
        client.failure = 0;
        client.cutAt = ~0ull;
        EXPECT_EQ(NumberOf([&] { cached.Load(); }), 0) << c.what;
        EXPECT_TRUE(cached.IsLoaded()) << c.what;
        EXPECT_EQ(ReadAll(*cached.GetStream()), client.data) << c.what;
    }
}

TEST_F(DataSources, CachedLoadOfAFileThatShrankIsAReadError)
{
    const std::string path = folder.Write("shrinks.bin", Pattern(8192));
    DataSourceFile file(path);
    DataSourceCached cached(file, "shrinks.bin");
    // Cut only after both sources exist: the load is held to the 8192 bytes known before, not to
    // the 100 that are left.
    std::filesystem::resize_file(path, 100);
    EXPECT_EQ(NumberOf([&] { cached.Load(); }), Messages::VolFileReadError.GetId());
    EXPECT_FALSE(cached.IsLoaded());
}

} // namespace
