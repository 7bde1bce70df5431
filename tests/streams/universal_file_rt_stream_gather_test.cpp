// The gathering of back-to-back writes a file stream is asked for: whatever the stream holds is in
// the file before every later look at it, in the order written, and a write-out that fails is
// reported by the call that caused it. Unasked, every write reaches the file at once.
#include "TempFolder.h"
#include "core/FileSystemStartup.h"
#include "filesystem/FileException.h"
#include "filesystem/FileSpec.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace {

using ufs = universal_file_rt_stream;

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed)
{
    // The step of 7 is odd, so the pattern repeats only after 256 bytes, and different seeds give
    // different bytes at the same index. A run that lands at the wrong place therefore shows up.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class GatheredWrites : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, since the tests open files through FileSpec
    // and the stream.
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    // Writes `bytes` at `position` and mirrors the write in `expected`.
    static void Put(rt_stream& stream, std::vector<std::uint8_t>& expected, std::uint64_t position,
                    const std::vector<std::uint8_t>& bytes)
    {
        // The asserts leave only this helper, not the test that called it; the mirror is then not
        // updated and the later comparison fails as well.
        std::uint64_t count = 0;
        ASSERT_EQ(stream.WriteAt(position, bytes.data(), bytes.size(), &count), 0);
        ASSERT_EQ(count, bytes.size());
        // Growing the mirror fills the gap with zeros, which is how a file reads where nothing was
        // written. A write at 20000 into 6144 bytes relies on this.
        if (expected.size() < position + bytes.size())
            expected.resize(position + bytes.size());
        std::copy(bytes.begin(), bytes.end(), expected.begin() + std::ptrdiff_t(position));
    }

    TempFolder folder;
};

TEST_F(GatheredWrites, WhatIsHeldReachesTheFileBeforeEveryLook)
{
    const struct
    {
        const char* look;
        // The look gets the owning pointer itself and not just the stream, so that the destruction
        // case can end the stream inside the call.
        std::function<void(std::unique_ptr<ufs>&, const std::vector<std::uint8_t>&)> run;
    } cases[] = {
        {"read",
         [](std::unique_ptr<ufs>& s, const std::vector<std::uint8_t>& expected) {
             std::vector<std::uint8_t> back(expected.size());
             std::uint64_t count = 0;
             EXPECT_EQ(s->ReadAt(0, back.data(), back.size(), &count), 0);
             EXPECT_EQ(count, expected.size());
             EXPECT_EQ(back, expected);
         }},
        {"size",
         [](std::unique_ptr<ufs>& s, const std::vector<std::uint8_t>& expected) {
             std::uint64_t size = 0;
             EXPECT_EQ(s->GetSize(&size), 0);
             EXPECT_EQ(size, expected.size());
         }},
        {"end of file after the last write",
         [](std::unique_ptr<ufs>& s, const std::vector<std::uint8_t>&) { EXPECT_EQ(s->SetEndOfFile(), 0); }},
        {"flush", [](std::unique_ptr<ufs>& s, const std::vector<std::uint8_t>&) { EXPECT_EQ(s->Flush(), 0); }},
        {"close", [](std::unique_ptr<ufs>& s, const std::vector<std::uint8_t>&) { s->Close(); }},
        {"destruction", [](std::unique_ptr<ufs>& s, const std::vector<std::uint8_t>&) { s.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.look);
        const std::string path = folder.Write("held.bin", Bytes(9000, 1));
        auto s = std::make_unique<ufs>(FileSpec(path), ufs::kRead | ufs::kWrite | ufs::kGatherWrites);
        std::vector<std::uint8_t> expected = Bytes(9000, 1);
        // The three writes touch end to end, 100 to 1100, 1100 to 4100 and 4100 to 4110, so they
        // can be gathered as one run. The 9000 bytes already in the file show whether anything
        // around the run was disturbed.
        Put(*s, expected, 100, Bytes(1000, 2));
        Put(*s, expected, 1100, Bytes(3000, 3));
        Put(*s, expected, 4100, Bytes(10, 4));
        // The end-of-file case cuts the file where the last write ended.
        if (std::string(c.look).rfind("end of file", 0) == 0)
            expected.resize(4110);
        // Looks that read data or size compare with the mirror at once. The file itself is
        // compared after the reset below, which does nothing where the look has already destroyed
        // the stream.
        c.run(s, expected);
        s.reset();
        EXPECT_EQ(TempFolder::Read(path), expected);
    }
}

TEST_F(GatheredWrites, WritesInAnyOrderAndSizeLandWhereTheyWereAimed)
{
    const std::string path = folder.File("mixed.bin");
    std::vector<std::uint8_t> expected;
    {
        // The file does not exist yet; opening for writing creates it, and the mirror starts empty
        // to match.
        ufs s(FileSpec(path), ufs::kRead | ufs::kWrite | ufs::kGatherWrites);
        Put(s, expected, 0, Bytes(4096, 10));
        Put(s, expected, 4096, Bytes(2048, 11));
        // Bytes 1000 to 1100 lie inside the 6144 already written, so the later bytes must win
        // whatever is still held.
        Put(s, expected, 1000, Bytes(100, 12));      // back over what is held
        Put(s, expected, 1100, Bytes(5000, 13));     // joins the write before it
        Put(s, expected, 20000, Bytes(3 << 20, 14)); // large: straight to the file
        // Continues exactly where the large write ended, at 3,165,728, so the order between direct
        // and gathered writes matters here.
        Put(s, expected, 20000 + (3 << 20), Bytes(700000, 15));
        Put(s, expected, 20000 + (3 << 20) + 700000, Bytes(700000, 16)); // the run outgrows the room
        Put(s, expected, 50, Bytes(10, 17));
        std::uint8_t zero = 0;
        std::uint64_t count = 1;
        // Position 60 is where the write before it ended, so this would join the held run if it
        // had any bytes. The count starts at 1 to prove that the call sets it to 0.
        EXPECT_EQ(s.WriteAt(60, &zero, 0, &count), 0); // nothing to write
        EXPECT_EQ(count, 0u);
        s.Close();
    }
    EXPECT_EQ(TempFolder::Read(path), expected);
}

TEST_F(GatheredWrites, UnaskedAndSharedChannelStreamsWriteThrough)
{
    const std::vector<std::uint8_t> bytes = Bytes(300, 20);
    for (const std::uint32_t flags : {ufs::kWrite, ufs::kRead | ufs::kWrite}) {
        SCOPED_TRACE(flags);
        const std::string alone = folder.File("alone.bin");
        // Removing the file first keeps the bytes of the previous round from passing for this
        // one's.
        std::remove(alone.c_str());
        ufs unasked(FileSpec(alone), flags);
        ASSERT_EQ(unasked.WriteAt(0, bytes.data(), bytes.size()), 0);
        // The stream is still open and was not flushed, so the bytes can be seen here only if the
        // write itself put them in the file.
        EXPECT_EQ(TempFolder::Read(alone), bytes);
    }

    const std::string sharedPath = folder.Write("shared.bin", {});
    FileChannel channel = FileSpec(sharedPath).OpenFileChannel(FileSystem::kOpenRead | FileSystem::kOpenWrite);
    // A stream built on an open channel has no flags argument in which to ask for gathering.
    ufs shared(channel);
    ASSERT_EQ(shared.WriteAt(0, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(TempFolder::Read(sharedPath), bytes);
}

// A file-size limit makes the write-out fail as a full volume would.
class SizeLimit
{
public:
    explicit SizeLimit(rlim_t bytes)
    {
        // The signal has to be ignored before the limit is set: its default action ends the
        // process, while an ignored one lets the write fail with an error code.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit limited = previous;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~SizeLimit()
    {
        // Undone in reverse order, so the old handler is back only once the limit is lifted. Both
        // settings belong to the whole process, so an object should live no longer than the writes
        // it is meant to stop.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;

private:
    struct rlimit previous = {};
    void (*previousHandler)(int) = SIG_DFL;
};

TEST_F(GatheredWrites, AFailedWriteOutIsReportedByTheCallThatCausedIt)
{
    const struct
    {
        const char* call;
        std::function<std::int32_t(ufs&)> run;
    } cases[] = {
        {"flush", [](ufs& s) { return s.Flush(); }},
        {"size",
         [](ufs& s) {
             std::uint64_t size = 0;
             return s.GetSize(&size);
         }},
        {"read",
         [](ufs& s) {
             std::uint8_t byte = 0;
             return s.ReadAt(0, &byte, 1);
         }},
        {"write elsewhere",
         [](ufs& s) {
             // The held run ends at 6000, so a write at 0 cannot join it and forces it out first.
             // The error belongs to the held bytes, not to this one.
             const std::uint8_t byte = 1;
             return s.WriteAt(0, &byte, 1);
         }},
        {"end of file", [](ufs& s) { return s.SetEndOfFile(); }},
        {"close",
         [](ufs& s) {
             // Close reports by exception where the other calls return a code; taking the number
             // out lets one check serve them all.
             try {
                 s.Close();
             } catch (const FileException& error) {
                 return error.GetNumber();
             }
             return 0;
         }},
    };
    const std::vector<std::uint8_t> bytes = Bytes(3000, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string path = folder.File("full.bin");
        std::remove(path.c_str());
        ufs s(FileSpec(path), ufs::kRead | ufs::kWrite | ufs::kGatherWrites);
        // Declared outside the block so that it can be checked once the limit is lifted.
        std::int32_t result = 0;
        {
            const SizeLimit limit(4096);
            ASSERT_EQ(s.WriteAt(0, bytes.data(), bytes.size()), 0);
            // Both writes succeed although 6000 bytes pass the limit of 4096, because they are
            // only held. The failure is thus left for the call under test.
            ASSERT_EQ(s.WriteAt(3000, bytes.data(), bytes.size()), 0);
            result = c.run(s);
        }
        EXPECT_EQ(result, -10011); // "volume full"
        if (std::string(c.call) != "close") {
            EXPECT_EQ(s.GetStatus(), result);
        }
        // Nothing stays held for a second, silent try: what did reach the file is all there is.
        EXPECT_EQ(s.Flush(), 0);
        // The limit is gone by now, so bytes still held would have gone out in the flush above and
        // made the file 6000 long.
        EXPECT_LE(TempFolder::Read(path).size(), 4096u);
    }
}

} // namespace
