// Every allocation of a host-file read, failed in turn: the read-ahead still ends (its workers are
// all recorded before any runs, so each is told to end and joined), and no descriptor stays open,
// neither one the open's checks held nor one a channel was to take over.

#include "FailingAllocation.h"

#include "../ExtentTestSupport.h"
#include "../IsoTestSupport.h"
#include "support/ResourceUsage.h"
#include "support/UniqueTempPath.h"

#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/HostEntryClass.h"
#include "platform/HostFiles.h"
#include "streamfs/HostReadAhead.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using IsoTesting::Pattern;
using Testing::Plain;
using Testing::WriteAll;
using testsupport::DisarmAllocationFailure;
using testsupport::FailAllocationAfter;

// The n-th allocation of `call` (from 0) fails; true when it did (and `call` met it).
bool WithAllocationFailing(long n, const std::function<void()>& call)
{
    FailAllocationAfter(n);
    try {
        call();
    } catch (const std::bad_alloc&) {
    }
    return DisarmAllocationFailure();
}

// run(0), run(1), ... until a run answers that its failure never came: each allocation of what
// it arms has failed once. The number of runs.
long ForEachAllocation(const std::function<bool(long n)>& run, long limit = 5000)
{
    for (long n = 0; n < limit; ++n)
        if (!run(n))
            return n + 1;
    ADD_FAILURE() << "still allocating after " << limit << " allocations";
    return limit;
}

class ReadAheadAllocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("ReadAheadAllocation");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(ReadAheadAllocationTest, WorkersThatCannotAllStartLeaveAReadAheadThatEnds)
{
    // A worker left running but unrecorded waits for work while the read-ahead waits for it: the
    // alarm ends such a run instead of letting it hang.
    alarm(300);
    const fs::path path = folder / "small";
    const std::vector<uint8_t> content = Pattern(3000, 5);
    WriteAll(path, content);
    bool noWorker = false;
    bool someWorkers = false;
    const long runs = ForEachAllocation([&](long n) {
        HostReadAhead readAhead({4, 64, 8u << 20});
        int key = 0;
        bool queued = false;
        // The first file starts the workers.
        const bool failed =
            WithAllocationFailing(n, [&] { queued = readAhead.Queue(&key, path.string(), 3000); });
        if (queued) {
            // With no worker the file is never read (the writer reads it); with any, it is read
            // whole. Either way the read-ahead ends when it goes.
            (readAhead.HasRoom(1) ? someWorkers : noWorker) = true;
            HostReadAhead::Bytes bytes;
            if (readAhead.Take(&key, bytes)) {
                EXPECT_EQ(std::vector<uint8_t>(bytes.data.get(), bytes.data.get() + bytes.size), content);
            }
        }
        return failed;
    });
    alarm(0);
    EXPECT_GT(runs, 4);
    EXPECT_TRUE(noWorker) << "no run failed the start of every worker";
    EXPECT_TRUE(someWorkers);
}

// The open for content, refused after it opened (the file was replaced, or now names a FIFO) or
// accepted: whichever allocation fails, the descriptor is closed or handed out, never dropped.
TEST_F(ReadAheadAllocationTest, TheOpenForContentLeavesNoDescriptorWhateverAllocationFails)
{
    const fs::path file = folder / "file";
    const fs::path other = folder / "other";
    const fs::path link = folder / "link";
    const fs::path fifo = folder / "fifo";
    WriteAll(file, Pattern(100));
    WriteAll(other, Pattern(200));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(file, link);
    // Walked while the link named a file; it names the FIFO when it is opened.
    const FileSystem::HostEntryVerdict linkWalked = FileSystem::ClassifyHostEntry(link.string(), "");
    fs::remove(link);
    fs::create_symlink(fifo, link);
    struct Row
    {
        const char* name;
        fs::path path;
        FileSystem::HostEntryVerdict walked;
        const char* reason; // null: opened
    };
    const Row rows[] = {
        {"a regular file", file, FileSystem::ClassifyHostEntry(file.string(), ""), nullptr},
        {"replaced", file, FileSystem::ClassifyHostEntry(other.string(), ""),
         "it was replaced while the folder was read"},
        {"now a FIFO", link, linkWalked, "it is no longer a regular file (now a FIFO)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.path.string();
        const long before = QsOpenDescriptorCount();
        bool sawReason = false;
        ForEachAllocation([&](long n) {
            std::string reason;
            platform::HostFile opened = platform::kInvalidHostFile;
            const bool failed = WithAllocationFailing(
                n, [&] { opened = FileSystem::OpenClassifiedHostFile(path, row.walked, reason); });
            if (opened != platform::kInvalidHostFile) {
                EXPECT_EQ(row.reason, nullptr) << n;
                platform::CloseHostFile(opened);
            } else if (!failed) {
                EXPECT_NE(row.reason, nullptr) << reason;
                EXPECT_EQ(reason, row.reason == nullptr ? "" : row.reason);
                sawReason = true;
            }
            char open[2048];
            QsDescribeOpenDescriptors(open, sizeof open);
            EXPECT_EQ(QsOpenDescriptorCount(), before) << "after allocation " << n << " failed: " << open;
            return failed;
        });
        EXPECT_EQ(sawReason, row.reason != nullptr);
    }
}

// A host file copied into a volume: its descriptor is owned from the open to the channel that
// reads it, whichever allocation on the way fails.
TEST_F(ReadAheadAllocationTest, AHostFileWrittenLeavesNoDescriptorWhateverAllocationFails)
{
    const fs::path path = folder / "content";
    const std::vector<uint8_t> content = Pattern(5000, 3);
    WriteAll(path, content);
    const auto write = [&](std::vector<uint8_t>* written) {
        HDFileExtent extent(FileSpec(path.string()), 2048, 0, Plain(content.size()), 0);
        MemoryStream out;
        extent.write(out, 0);
        if (written != nullptr)
            *written = out.data;
    };
    std::vector<uint8_t> whole;
    write(&whole); // what stays for the process after a first write is there from now on
    ASSERT_EQ(whole.size(), 3u * 2048);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), whole.begin()));
    const long before = QsOpenDescriptorCount();
    const long runs = ForEachAllocation([&](long n) {
        const bool failed = WithAllocationFailing(n, [&] {
            try {
                write(nullptr);
            } catch (const TovinException& e) {
                // An allocation failure the library caught and reported as its own exception.
                EXPECT_EQ(e.GetNumber(), -1) << e.GetMessage();
            }
        });
        char open[2048];
        QsDescribeOpenDescriptors(open, sizeof open);
        EXPECT_EQ(QsOpenDescriptorCount(), before) << "after allocation " << n << " failed: " << open;
        return failed;
    });
    EXPECT_GT(runs, 3);
}

} // namespace
} // namespace StreamFS
