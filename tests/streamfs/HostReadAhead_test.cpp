// Host files read ahead of a list write on worker threads: the volume, the errors, the entries'
// error numbers and the trace log are those of a write that reads every file itself, whatever the
// window; files are really read ahead; a write that stops early leaves no worker and no descriptor.

#include "ExtentTestSupport.h"
#include "IsoTestSupport.h"
#include "VolumeTestSupport.h"
#include "support/CapturingLog.h"
#include "support/MemoryStream.h"
#include "support/ResourceUsage.h"
#include "support/UniqueTempPath.h"

#include "qs_storage.h"

#include "core/CommonLog.h"
#include "core/Messages.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/HostReadAhead.h"
#include "streamfs/StreamFS_HDFileExtent.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace StreamFS {
namespace {

using IsoTesting::Pattern;
using Testing::ThrownNumber;

constexpr uint32_t kAll = 0xFFFFFFFF;

using Testing::Plain;
using Testing::WriteAll;

using ::Testing::CapturingLog;

// Calls the hook after each write it takes.
class HookedStream : public MemoryStream
{
public:
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override
    {
        const std::int32_t result = MemoryStream::WriteAt(position, buffer, length, count);
        if (afterWrite)
            afterWrite();
        return result;
    }
    std::function<void()> afterWrite;
};

// How a host file of a case is made, and what becomes of it before the write.
enum class Make { File, Missing, Shrunk, Fifo, Written, Split, Ifo };

struct FileCase
{
    uint64_t bytes;
    Make make = Make::File;
    // What a shrunk file keeps of its bytes; half when not given.
    uint64_t kept = UINT64_MAX;
};

struct Outcome
{
    std::vector<uint8_t> volume;
    int32_t thrown = 0;
    std::string detail;
    uint32_t firstError = 0;
    std::vector<uint32_t> entryErrors;
    std::vector<std::string> log;

    bool operator==(const Outcome&) const = default;
};

class HostReadAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("HostReadAhead");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A list of one host-file extent per case, in the order of the cases, each with its own entry.
    struct Volume
    {
        std::unique_ptr<ExtentList> list;
        std::vector<std::unique_ptr<DirEntry>> entries;
    };
    Volume Build(const std::vector<FileCase>& cases)
    {
        Volume volume;
        uint64_t sectors = 16;
        for (const FileCase& c : cases)
            sectors += c.bytes / 2048 + 2;
        volume.list = std::make_unique<ExtentList>(uint32_t(sectors), 2048);
        for (size_t i = 0; i < cases.size(); ++i) {
            const FileCase& c = cases[i];
            const std::filesystem::path path = folder / ("f" + std::to_string(i));
            const std::vector<uint8_t> bytes = Pattern(size_t(c.bytes), uint32_t(i + 1));
            const uint64_t kept = c.kept == UINT64_MAX ? c.bytes / 2 : c.kept;
            std::filesystem::remove(path);
            if (c.make == Make::Fifo)
                EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            else if (c.make == Make::Shrunk)
                WriteAll(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(kept)));
            else if (c.make != Make::Missing)
                WriteAll(path, bytes);
            auto entry = std::make_unique<DirEntry>();
            if (c.make == Make::Ifo)
                entry->SetIfoCpbiOffsets({0, 5, uint32_t(c.bytes - 1)});
            auto* extent = new HDFileExtent(FileSpec(path.string()), 2048, 0, Plain(c.bytes), 0);
            volume.list->allocate(extent, 0);
            extent->entry = entry.get();
            if (c.make == Make::Written)
                extent->written = true;
            if (c.make == Make::Split)
                extent->splitAt(1);
            volume.entries.push_back(std::move(entry));
        }
        volume.list->totalSectors = uint32_t(sectors);
        return volume;
    }

    Outcome Write(const std::vector<FileCase>& cases, const ReadAheadWindow& window, uint32_t flags,
                  uint32_t from = 0, uint32_t to = kAll)
    {
        Volume volume = Build(cases);
        volume.list->readAheadWindow = window;
        MemoryStream out;
        CapturingLog log;
        Outcome outcome;
        SetStreamTraceLog(&log);
        outcome.thrown = ThrownNumber([&] { volume.list->writeFromTo(out, flags, nullptr, from, to); }, &outcome.detail);
        SetStreamTraceLog(nullptr);
        outcome.volume = out.data;
        outcome.firstError = volume.list->firstError;
        for (const auto& entry : volume.entries)
            outcome.entryErrors.push_back(entry->ErrorStatus);
        outcome.log = log.lines;
        return outcome;
    }

    std::filesystem::path folder;
};

const ReadAheadWindow kReadItself{0, 64, 8u << 20};

// The process's thread count once it no longer exceeds `expected`, or after a bounded while: a
// joined thread leaves the kernel's list a moment after the join returns.
long SettledThreadCount(long expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    long threads = QsThreadCount();
    while (threads > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        threads = QsThreadCount();
    }
    return threads;
}

TEST_F(HostReadAheadTest, VolumeErrorsAndLogAreThoseOfAWriteThatReadsItself)
{
    const uint64_t kMiB = 1u << 20;
    struct Set
    {
        const char* name;
        std::vector<FileCase> files;
        uint32_t flags;
    };
    const std::vector<FileCase> sizes = {{0}, {1}, {2047}, {2048}, {4097}, {kMiB}, {kMiB + 1}, {3 * kMiB}, {5000},
                                         {7000, Make::Split}, {6000, Make::Ifo}, {3000}};
    const std::vector<FileCase> failing = {{3000}, {4000, Make::Missing}, {5000}, {9000, Make::Shrunk},
                                           {100, Make::Fifo}, {2500}, {2048, Make::Written}, {10}};
    const std::vector<Set> sets = {
        {"sizes", sizes, 0},
        {"sizes, rewrite", sizes, WriteFlags::Rewrite},
        {"failing, go on", failing, WriteFlags::SkipUnreadable},
        {"failing, go on, rewrite", failing, WriteFlags::SkipUnreadable | WriteFlags::Rewrite},
        {"failing, stop", failing, 0},
        {"shrunk last, stop", {{3000}, {4000}, {9000, Make::Shrunk}}, 0},
    };
    const std::vector<ReadAheadWindow> windows = {
        {1, 1, 8u << 20}, {3, 64, 8u << 20}, {2, 3, 5000}, {4, 2, 1}, {2, 64, kMiB}};
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        const Outcome itself = Write(set.files, kReadItself, set.flags);
        for (const ReadAheadWindow& window : windows) {
            SCOPED_TRACE(testing::Message() << window.threads << " threads, " << window.files << " files, "
                                            << window.bytes << " bytes");
            EXPECT_TRUE(Write(set.files, window, set.flags) == itself);
        }
    }
    // The reference itself is what the files hold: the first set is written whole, no error.
    const Outcome plain = Write(sizes, kReadItself, 0);
    EXPECT_EQ(plain.thrown, 0);
    EXPECT_EQ(plain.firstError, 0u);
    const Outcome stopped = Write(failing, kReadItself, 0);
    EXPECT_EQ(stopped.thrown, TovinException(Messages::VolFileReadError).GetNumber());
    EXPECT_NE(stopped.detail.find("No such file"), std::string::npos) << stopped.detail;
}

TEST_F(HostReadAheadTest, PartOfAVolumeIsWrittenAsWithoutReadAhead)
{
    std::vector<FileCase> files;
    for (uint64_t i = 0; i < 40; ++i)
        files.push_back({i * 700 % 9000});
    files[17].make = Make::Missing;
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{0, 30}, {25, 60}, {60, kAll}, {0, 1}}) {
        SCOPED_TRACE(testing::Message() << from << "-" << to);
        const Outcome itself = Write(files, kReadItself, WriteFlags::SkipUnreadable, from, to);
        EXPECT_FALSE(itself.volume.empty());
        EXPECT_TRUE(Write(files, {2, 4, 8u << 20}, WriteFlags::SkipUnreadable, from, to) == itself);
    }
}

TEST_F(HostReadAheadTest, FilesAreReadAheadAndTakenInQueueOrder)
{
    HostReadAhead readAhead({2, 64, 8u << 20});
    std::vector<std::vector<uint8_t>> contents;
    std::vector<int> keys(6);
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::filesystem::path path = folder / ("r" + std::to_string(i));
        contents.push_back(Pattern(i * 3001, uint32_t(i + 7)));
        if (i != 4) // the fifth is missing
            WriteAll(path, contents.back());
        ASSERT_TRUE(readAhead.HasRoom(contents.back().size()));
        readAhead.Queue(&keys[i], path.string(), contents.back().size());
    }
    EXPECT_FALSE(readAhead.HasRoom(ReadAheadWindow::kLargestFile + 1));
    readAhead.Wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readAhead.Finished() < keys.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(readAhead.Finished(), keys.size());
    // What was read stays read: the files are gone before they are taken.
    std::filesystem::remove_all(folder);
    HostReadAhead::Bytes bytes;
    EXPECT_FALSE(readAhead.Take(&keys[1], bytes)) << "only the oldest is taken";
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readAhead.FrontKey(), &keys[i]);
        HostReadAhead::Bytes taken;
        ASSERT_EQ(readAhead.Take(&keys[i], taken), i != 4);
        if (i != 4) {
            EXPECT_EQ(std::vector<uint8_t>(taken.data.get(), taken.data.get() + taken.size), contents[i]);
        }
    }
    EXPECT_EQ(readAhead.FrontKey(), nullptr);
}

TEST_F(HostReadAheadTest, WindowLimitsFilesAndBytes)
{
    const std::filesystem::path path = folder / "w";
    WriteAll(path, Pattern(100));
    int key[4];
    HostReadAhead byFiles({1, 2, 8u << 20});
    byFiles.Queue(&key[0], path.string(), 100);
    EXPECT_TRUE(byFiles.WantsMore());
    byFiles.Queue(&key[1], path.string(), 100);
    EXPECT_FALSE(byFiles.HasRoom(0));
    EXPECT_FALSE(byFiles.WantsMore());
    HostReadAhead byBytes({1, 64, 150});
    EXPECT_TRUE(byBytes.HasRoom(ReadAheadWindow::kLargestFile)) << "an empty window takes one file";
    byBytes.Queue(&key[2], path.string(), 100);
    EXPECT_TRUE(byBytes.HasRoom(50));
    EXPECT_FALSE(byBytes.HasRoom(51));
    EXPECT_FALSE(byBytes.WantsMore()) << "more than half of the bytes are queued";
    HostReadAhead::Bytes bytes;
    byBytes.Take(&key[2], bytes);
    EXPECT_TRUE(byBytes.HasRoom(ReadAheadWindow::kLargestFile));
    EXPECT_FALSE(HostReadAhead(kReadItself).HasRoom(0)) << "no threads, no read-ahead";
    EXPECT_FALSE(HostReadAhead(kReadItself).WantsMore());
}

TEST_F(HostReadAheadTest, WriteThatStopsEarlyLeavesNoWorkerAndNoDescriptor)
{
    std::vector<FileCase> files(300, FileCase{3000});
    files[5].make = Make::Missing;
    // A warm-up write, so that what stays for the process (the trace, caches) is there at the start.
    Write(files, {3, 64, 8u << 20}, 0);
    const QsResourceUsage start = QsResourceUsageNow();
    for (int round = 0; round < 3; ++round) {
        // An error on the sixth file, with files queued behind it.
        const Outcome failed = Write(files, {3, 64, 8u << 20}, 0);
        EXPECT_EQ(failed.thrown, TovinException(Messages::VolFileReadError).GetNumber());
        EXPECT_EQ(failed.volume.size(), 5u * 2 * 2048);
        // A cancel after the second write.
        Volume volume = Build(std::vector<FileCase>(300, FileCase{3000}));
        volume.list->readAheadWindow = {4, 64, 8u << 20};
        HookedStream out;
        int writes = 0;
        out.afterWrite = [&] {
            if (++writes == 2)
                volume.list->canceled = true;
        };
        EXPECT_EQ(ThrownNumber([&] { volume.list->writeFromTo(out, 0, nullptr, 0, kAll); }),
                  TovinException(Messages::VolOperationAborted).GetNumber());
        EXPECT_LT(out.data.size(), 10u * 2048);
        EXPECT_EQ(QsOpenDescriptorCount(), start.descriptors);
        EXPECT_EQ(SettledThreadCount(start.threads), start.threads);
    }
}

// A file that shrank after it was planned fails its write by name, saying that it changed size,
// with the number of a file read error (a read or write error at the C interface), whether the
// read-ahead or the writer met the early end: a small file the read-ahead takes, one the writer
// streams in pieces, one that now ends at a piece's boundary, one now empty.
TEST_F(HostReadAheadTest, AFileThatShrankIsNamedAndSaysThatItChangedSize)
{
    const uint64_t kMiB = 1u << 20;
    const struct
    {
        FileCase file;
        uint64_t now;
    } shrunk[] = {
        {{9000, Make::Shrunk}, 4500},
        {{3 * kMiB, Make::Shrunk}, 3 * kMiB / 2},
        {{kMiB + 4096, Make::Shrunk, kMiB}, kMiB},
        {{5000, Make::Shrunk, 0}, 0},
    };
    const std::vector<ReadAheadWindow> windows = {kReadItself, {1, 1, 8u << 20}, {3, 64, 8u << 20}};
    for (const auto& row : shrunk) {
        const std::vector<FileCase> files = {{3000}, row.file, {2000}};
        for (const ReadAheadWindow& window : windows) {
            SCOPED_TRACE(testing::Message() << row.file.bytes << " bytes, now " << row.now << ", " << window.threads
                                            << " threads");
            const Outcome outcome = Write(files, window, 0);
            EXPECT_EQ(outcome.thrown, TovinException(Messages::VolFileReadError).GetNumber());
            EXPECT_EQ(Api::TranslateTovinException(outcome.thrown), QS_StorageError_ReadWriteError);
            const std::string path = (folder / "f1").string();
            EXPECT_EQ(outcome.detail, "Read Error: cannot read " + path +
                                          ": it changed size while the image was written (now " +
                                          std::to_string(row.now) + " bytes)");
            // The file before it is written, and the whole pieces of it that were read; nothing after.
            EXPECT_EQ(outcome.entryErrors, (std::vector<uint32_t>{0, uint32_t(outcome.thrown), 0}));
            EXPECT_EQ(outcome.volume.size(), 2 * 2048 + row.now / kMiB * kMiB);
        }
    }
}

} // namespace
} // namespace StreamFS
