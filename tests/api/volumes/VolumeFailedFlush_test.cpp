// A flush that fails while it writes (a stream callback's error, the client's cancel) leaves the
// volume as it was before it: the next flush, the cause gone, writes the whole volume. The image
// file left by the failed flush never mounts as a volume whose files hold bytes that were not
// written: it holds the tree it held before, or our mount refuses it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>

#include "LibraryImageVolumeTest.h"
#include "support/MidWriteCancel.h"

namespace {

namespace fs = std::filesystem;
using voltest::Pattern;
using voltest::RunTool;
using voltest::Text;
using voltest::VolumeTest;
using voltest::VolumeTree;

// A tree as path -> size and a digest of its bytes: short enough to print when it differs.
using Tree = std::map<std::string, std::pair<size_t, size_t>>;

Tree Summary(const std::map<std::string, std::string>& listed)
{
    Tree tree;
    for (const auto& [path, bytes] : listed)
        tree[path] = {bytes.size(), std::hash<std::string>{}(bytes)};
    return tree;
}

// The bytes of the file set descriptor sequence a UDF image's logical volume names (on a plain
// partition): its descriptor and what ends it. Empty when the image names none.
std::string FileSetSequence(const fs::path& image)
{
    const std::string bytes = voltest::ReadFile(image);
    auto u16 = [&](uint64_t at) {
        return at + 2 <= bytes.size() ? uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 : 0u;
    };
    auto u32 = [&](uint64_t at) { return at + 4 <= bytes.size() ? u16(at) | u16(at + 2) << 16 : 0u; };
    const uint64_t anchor = 256 * 2048;
    if (u16(anchor) != 2)
        return {};
    const uint32_t sequenceSectors = u32(anchor + 16) / 2048;
    const uint32_t sequence = u32(anchor + 20);
    uint32_t partitionStart = 0, fileSetLength = 0, fileSetBlock = 0;
    bool found = false;
    for (uint32_t i = 0; i < sequenceSectors; ++i) {
        const uint64_t at = uint64_t(sequence + i) * 2048;
        if (u16(at) == 5)
            partitionStart = u32(at + 188);
        if (u16(at) == 6) {
            fileSetLength = u32(at + 248) & 0x3FFFFFFFu;
            fileSetBlock = u32(at + 252);
            found = true;
        }
    }
    const uint64_t from = (uint64_t(partitionStart) + fileSetBlock) * 2048;
    if (!found || from + fileSetLength > bytes.size())
        return {};
    return bytes.substr(from, fileSetLength);
}

// A stream that fails once `failAt` bytes have been read, until the test clears `failing`.
struct FailingStream
{
    std::string bytes;
    uint64_t failAt = 0;
    bool failing = true;

    static int32_t Read(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
    {
        auto* self = static_cast<FailingStream*>(context);
        if (self->failing && position + length > self->failAt)
            return -1;
        const uint64_t available = position < self->bytes.size() ? self->bytes.size() - position : 0;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(available, length));
        std::memcpy(buffer, self->bytes.data() + position, count);
        *bytesRead = static_cast<int32_t>(count);
        return 0;
    }
};

using testsupport::MidWriteCancel;

enum class Cause { StreamError, Cancel };

struct FailureCase
{
    const char* name;
    Cause cause;
    bool flushedBefore; // the volume was flushed once before the failing flush
};

// Over the library's image devices, or (Base VolumeTest) over the tests' devices, whose output
// stream is the host file itself.
template <class Base>
class FailedFlushOn : public Base
{
protected:
    using Base::root;
    QS_StorageDevice& Device(const fs::path& path)
    {
        if constexpr (std::is_same_v<Base, voltest::LibraryImageVolumeTest>)
            return this->OpenImageDevice(path);
        else
            return this->OpenDevice(path, QS_DeviceKind_ImageFile);
    }

    // A new volume on root/v.iso holding /a, flushed once when `flushed`.
    QS_Volume& VolumeWithA(const VolumeTree& tree, bool flushed)
    {
        image = root / "v.iso";
        QS_Volume& volume = this->OpenVolume(Device(image));
        EXPECT_EQ(this->Create(volume, tree.bits, "FAILED"), 0);
        EXPECT_EQ(this->AddStreamBytes(volume, "/a", Pattern(5000, 1)), 0);
        if (flushed) {
            EXPECT_EQ(this->Flush(volume), 0);
        }
        return volume;
    }

    static int32_t AddFailing(QS_Volume& volume, FailingStream& bad)
    {
        QS_String path = Text("/bad");
        uint64_t size = bad.bytes.size();
        uint32_t flags = 0;
        return QS_Volume_CreateFileFromStream(&volume, &path, &size, FailingStream::Read, &bad, &flags);
    }

    int32_t FlushWith(QS_Volume& volume, MidWriteCancel* client)
    {
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        return QS_Volume_Flush(&volume, client != nullptr ? MidWriteCancel::Callback : nullptr, client, &closeMode,
                               &flags);
    }

    // The tree a read-only mount of a copy of the image lists, or nothing when our mount refuses
    // the image (`mounted` false).
    Tree MountCopy(const fs::path& image, bool& mounted)
    {
        const fs::path copy = root / ("copy" + std::to_string(copies++) + ".iso");
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        QS_Volume& volume = this->OpenVolume(Device(copy));
        mounted = this->Mount(volume, 0x1) == 0;
        Tree tree = mounted ? Summary(this->ListTree(volume, "/")) : Tree{};
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        volume = QS_Volume{0};
        return tree;
    }

    fs::path image;
    int copies = 0;
};

using FailedFlushBase = FailedFlushOn<voltest::LibraryImageVolumeTest>;

class FailedFlush : public FailedFlushBase, public ::testing::WithParamInterface<std::tuple<VolumeTree, FailureCase>>
{
};

class DeleteAfterFailedFlush : public FailedFlushBase,
                               public ::testing::WithParamInterface<std::tuple<VolumeTree, bool>>
{
};

TEST_P(FailedFlush, LeavesTheVolumeAsItWasAndTheRetryWritesItWhole)
{
    const auto& [volumeTree, row] = GetParam();
    QS_Volume& volume = VolumeWithA(volumeTree, row.flushedBefore);
    Tree before; // what the image holds before the failing flush
    if (row.flushedBefore) {
        before = Summary(ListTree(volume, "/"));
        ASSERT_EQ(before.size(), 1u);
    }

    // Big enough that the write reports its progress many times over.
    FailingStream bad{Pattern(3000000, 7), 40000, false};
    ASSERT_EQ(AddFailing(volume, bad), 0);
    const Tree edited = Summary(ListTree(volume, "/"));
    ASSERT_EQ(edited.size(), 2u);
    bad.failing = row.cause == Cause::StreamError; // the listing read it whole

    MidWriteCancel client;
    client.armed = row.cause == Cause::Cancel;
    const int32_t failed = FlushWith(volume, &client);
    if (row.cause == Cause::Cancel) {
        EXPECT_EQ(failed, QS_StorageError_CancelledByUser);
        EXPECT_TRUE(client.cancelled);
    } else {
        EXPECT_NE(failed, 0);
    }

    // The image left holds the old tree whole, or our mount refuses it.
    bool mounted = false;
    const Tree left = MountCopy(image, mounted);
    if (mounted) {
        EXPECT_EQ(left, before) << "the image left by the failed flush lists what it did not write";
    }

    // The volume is as it was before the flush, and the retry writes it whole.
    bad.failing = false;
    EXPECT_EQ(Summary(ListTree(volume, "/")), edited);
    ASSERT_EQ(FlushWith(volume, nullptr), 0) << "the retry after the failed flush";
    EXPECT_EQ(Summary(ListTree(volume, "/")), edited);
    const Tree written = MountCopy(image, mounted);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(written, edited);
    int status = 0;
    const std::string test = RunTool("7z t '" + image.string() + "'", &status);
    EXPECT_EQ(status, 0) << test;

    // A flush after deleting what failed writes the rest.
    bad.failing = row.cause == Cause::StreamError;
    ASSERT_EQ(DeletePath(volume, "/bad"), 0);
    ASSERT_EQ(FlushWith(volume, nullptr), 0);
    Tree rest = edited;
    rest.erase("/bad");
    EXPECT_EQ(MountCopy(image, mounted), rest);
    EXPECT_TRUE(mounted);
}

// The flush right after deleting the file whose stream failed writes the rest.
TEST_P(DeleteAfterFailedFlush, WritesTheRest)
{
    const auto& [volumeTree, flushedBefore] = GetParam();
    QS_Volume& volume = VolumeWithA(volumeTree, flushedBefore);
    FailingStream bad{Pattern(100000, 7), 40000, true};
    ASSERT_EQ(AddFailing(volume, bad), 0);
    EXPECT_NE(FlushWith(volume, nullptr), 0);
    ASSERT_EQ(DeletePath(volume, "/bad"), 0);
    ASSERT_EQ(FlushWith(volume, nullptr), 0);
    bool mounted = false;
    EXPECT_EQ(MountCopy(image, mounted), Summary({{"/a", Pattern(5000, 1)}}));
    EXPECT_TRUE(mounted);
}

// Volumes flushed before, where a flush rewrites what it wrote before in place: the failing flush
// must not leave an image that mounts with the new tree over sectors it never wrote.
struct RewriteCase
{
    const char* name;
    VolumeTree tree;
    uint32_t access;
    bool hostFolder; // the tree holds a host folder with a deep folder the failing file goes into
    const char* failing;
};

template <class Base>
class OverFlushed : public FailedFlushOn<Base>, public ::testing::WithParamInterface<RewriteCase>
{
protected:
    using FailedFlushOn<Base>::root;
    using FailedFlushOn<Base>::image;

    void Run()
    {
        const RewriteCase& row = this->GetParam();
        image = root / "v.iso";
        QS_Volume& volume = this->OpenVolume(this->Device(image));
        ASSERT_EQ(this->Create(volume, row.tree.bits, "FAILED", row.access), 0);
        if (row.hostFolder) {
            voltest::WriteFile(root / "host" / "deep" / "er" / "f", Pattern(1450, 4));
            voltest::WriteFile(root / "host" / "top", Pattern(750, 5));
            ASSERT_EQ(this->AddHost(volume, "/h", root / "host"), 0);
        }
        for (int round = 0; round < 3; ++round)
            ASSERT_EQ(this->Flush(volume), 0);
        bool mounted = false;
        const Tree before = this->MountCopy(image, mounted);
        ASSERT_TRUE(mounted);

        FailingStream bad{Pattern(4096, 7), 0, false};
        QS_String path = Text(row.failing);
        uint64_t size = bad.bytes.size();
        uint32_t flags = 1;
        ASSERT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &size, FailingStream::Read, &bad, &flags), 0);
        const Tree edited = Summary(this->ListTree(volume, "/"));
        bad.failing = true; // the listing read it whole
        EXPECT_EQ(this->FlushWith(volume, nullptr), QS_StorageError_FatalError);

        // The image left holds the tree it held: a remount of the volume's own image finds it.
        EXPECT_EQ(this->MountCopy(image, mounted), before) << "the image left by the failed flush";
        EXPECT_TRUE(mounted);
        bad.failing = false;
        EXPECT_EQ(Summary(this->ListTree(volume, "/")), edited);
        ASSERT_EQ(this->FlushWith(volume, nullptr), 0) << "the retry after the failed flush";
        EXPECT_EQ(this->MountCopy(image, mounted), edited);
        EXPECT_TRUE(mounted);
    }
};

using FailedFlushOverFlushed = OverFlushed<voltest::LibraryImageVolumeTest>;
using FailedFlushOverFlushedFile = OverFlushed<voltest::VolumeTest>;

TEST_P(FailedFlushOverFlushed, LeavesTheImageItFound) { Run(); }
TEST_P(FailedFlushOverFlushedFile, LeavesTheImageItFound) { Run(); }

const RewriteCase kRewrites[] = {
    {"Udf201Appendable", voltest::kVolumeTrees[1], 0x8, false, "/x"},
    {"Udf201", voltest::kVolumeTrees[1], 0x4, false, "/x"},
    {"JolietDeep", voltest::kVolumeTrees[0], 0x4, true, "/h/deep/er/y"},
    {"BridgeDeep", voltest::kVolumeTrees[2], 0x4, true, "/h/deep/er/y"},
    {"BridgeAppendable", voltest::kVolumeTrees[2], 0x8, true, "/h/deep/er/y"},
};

INSTANTIATE_TEST_SUITE_P(Trees, FailedFlushOverFlushed, ::testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Trees, FailedFlushOverFlushedFile, ::testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });

const FailureCase kFailures[] = {
    {"StreamErrorOnNew", Cause::StreamError, false},
    {"StreamErrorOnFlushed", Cause::StreamError, true},
    {"CancelOnNew", Cause::Cancel, false},
    {"CancelOnFlushed", Cause::Cancel, true},
};

INSTANTIATE_TEST_SUITE_P(Trees, FailedFlush,
                         ::testing::Combine(::testing::Values(voltest::kVolumeTrees[0], voltest::kVolumeTrees[1]),
                                            ::testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Trees, DeleteAfterFailedFlush,
                         ::testing::Combine(::testing::Values(voltest::kVolumeTrees[0], voltest::kVolumeTrees[1]),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Flushed" : "New");
                         });

// A progress client that cancels at its report `at`, wherever the flush is then: planning, the
// write, or the steps after the last sector is written.
struct CancelAtReport
{
    unsigned at;
    unsigned seen = 0;
    static int32_t Callback(uint32_t*, uint32_t, void*, void* context)
    {
        auto& self = *static_cast<CancelAtReport*>(context);
        return ++self.seen >= self.at ? QS_StorageError_CancelledByUser : 0;
    }

    // A flush of close mode 1 whose progress callback cancels at report `at`.
    static int32_t Flush(QS_Volume& volume, unsigned at)
    {
        CancelAtReport cancel{at};
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        return QS_Volume_Flush(&volume, Callback, &cancel, &closeMode, &flags);
    }
};

template <class Base>
class CancelAtEveryReport : public FailedFlushOn<Base>, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    using FailedFlushOn<Base>::root;

    // A cancel at each report in turn, each on a new volume over an empty image file: after
    // every cancelled flush the files read the bytes they were made with, and the retry writes them.
    void Run()
    {
        const VolumeTree& tree = this->GetParam();
        bool finished = false;
        for (unsigned at = 1; !finished && at < 200; ++at) {
            SCOPED_TRACE("cancel at report " + std::to_string(at));
            const fs::path image = root / ("c" + std::to_string(at) + ".iso");
            voltest::WriteFile(image, "");
            QS_Volume& volume = this->OpenVolume(this->Device(image));
            ASSERT_EQ(this->Create(volume, tree.bits, "CANCEL", 0x4), 0);
            ASSERT_EQ(this->AddStreamBytes(volume, "/y", Pattern(1, 9)), 0);
            ASSERT_EQ(this->AddHostBytes(volume, "/h", Pattern(3000, 2)), 0);
            ASSERT_EQ(this->CreateEntry(volume, "/d", QS_EntryType_Folder), 0);
            ASSERT_EQ(this->AddStreamBytes(volume, "/d/s", Pattern(5000, 3)), 0);
            const Tree edited = Summary(this->ListTree(volume, "/"));

            const int32_t status = CancelAtReport::Flush(volume, at);
            finished = status == 0; // the cancel came after the last report
            if (!finished) {
                ASSERT_EQ(status, QS_StorageError_CancelledByUser);
                EXPECT_EQ(Summary(this->ListTree(volume, "/")), edited) << "after the cancelled flush";
                ASSERT_EQ(this->FlushWith(volume, nullptr), 0) << "the retry after the cancelled flush";
            }
            bool mounted = false;
            EXPECT_EQ(this->MountCopy(image, mounted), edited);
            EXPECT_TRUE(mounted);
            EXPECT_EQ(QS_Volume_Close(&volume), 0);
            volume = QS_Volume{0};
        }
        EXPECT_TRUE(finished) << "no flush ran past its last report";
    }
};

using CancelAtEveryReportOfFlush = CancelAtEveryReport<voltest::LibraryImageVolumeTest>;
using CancelAtEveryReportOfFlushFile = CancelAtEveryReport<voltest::VolumeTest>;

TEST_P(CancelAtEveryReportOfFlush, LeavesEveryFileItsBytes) { Run(); }
TEST_P(CancelAtEveryReportOfFlushFile, LeavesEveryFileItsBytes) { Run(); }

INSTANTIATE_TEST_SUITE_P(Trees, CancelAtEveryReportOfFlush, ::testing::ValuesIn(voltest::kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Trees, CancelAtEveryReportOfFlushFile, ::testing::ValuesIn(voltest::kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

// The sectors of a deleted file stay kept while the image on the medium lists it: after a flush
// cancelled at any report, a writer's 64 sectors leave the image (closed without a flush) reading
// the deleted file whole.
class CancelKeepsDeletedFileSectors : public FailedFlushBase, public ::testing::WithParamInterface<VolumeTree>
{
};

TEST_P(CancelKeepsDeletedFileSectors, WhileTheImageListsIt)
{
    const std::map<std::string, std::string> files = {{"/keep", Pattern(3000, 41)}, {"/old", Pattern(4 * 2048, 42)}};
    bool finished = false;
    for (unsigned at = 1; !finished && at < 200; ++at) {
        SCOPED_TRACE("cancel at report " + std::to_string(at));
        image = root / ("k" + std::to_string(at) + ".iso");
        QS_Volume& volume = OpenVolume(Device(image));
        ASSERT_EQ(Create(volume, GetParam().bits, "KEPT", 0x4), 0);
        for (const auto& [path, bytes] : files)
            ASSERT_EQ(AddStreamBytes(volume, path, bytes), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(DeletePath(volume, "/old"), 0);
        finished = CancelAtReport::Flush(volume, at) == 0;
        if (finished)
            break;
        QS_File writer{0};
        ASSERT_EQ(OpenFile(volume, "/w", QS_FileMode_Write, writer), 0);
        ASSERT_EQ(WriteThrough(writer, Pattern(64 * 2048, 43)), 0);
        ASSERT_EQ(QS_File_Close(&writer), 0);
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        volume = QS_Volume{0};
        bool mounted = false;
        EXPECT_EQ(MountCopy(image, mounted), Summary(files));
        EXPECT_TRUE(mounted);
    }
    EXPECT_TRUE(finished) << "no flush ran past its last report";
}

INSTANTIATE_TEST_SUITE_P(Trees, CancelKeepsDeletedFileSectors, ::testing::ValuesIn(voltest::kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A peer's UDF image with a hard link, mounted with 0x8: after a flush cancelled late, a file
// written to its end through a handle leaves the image (closed without a flush) reading the tree
// the last flush wrote: the writer takes no sector that image still uses.
int32_t ReadOnes(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
{
    std::memset(buffer, 1, length);
    *bytesRead = static_cast<int32_t>(length);
    return 0;
}

class WriterAfterCancel : public FailedFlushOn<voltest::VolumeTest>
{
protected:
    // Two names of one extent, a folder with a file, and a file of another size.
    fs::path PeerTree()
    {
        const fs::path tree = root / "tree";
        voltest::WriteFile(tree / "a.bin", Pattern(6000, 61));
        fs::create_hard_link(tree / "a.bin", tree / "b.bin");
        voltest::WriteFile(tree / "sub" / "c.txt", Pattern(100, 62));
        voltest::WriteFile(tree / "other.bin", Pattern(2048, 63));
        return tree;
    }

    // genisoimage's UDF image of the tree (with ISO 9660 and Joliet trees beside it) as `image`.
    void MakePeerImage(const fs::path& tree, const std::string& name)
    {
        image = root / name;
        int status = 0;
        const std::string log = RunTool(
            "genisoimage -quiet -J -R -cache-inodes -udf -o '" + image.string() + "' '" + tree.string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << log;
    }

    // Runs `steps` on a new peer image of the tree for every report a flush may be cancelled at,
    // until the flush at `at` runs past its last report (`steps` sets `finished`).
    void AtEveryCancelPoint(const std::string& name, const std::function<void(unsigned at, bool& finished)>& steps)
    {
        const fs::path tree = PeerTree();
        bool finished = false;
        for (unsigned at = 1; !finished && at < 200; ++at) {
            SCOPED_TRACE("cancel at report " + std::to_string(at));
            ASSERT_NO_FATAL_FAILURE(MakePeerImage(tree, name + std::to_string(at) + ".iso"));
            ASSERT_NO_FATAL_FAILURE(steps(at, finished));
        }
        EXPECT_TRUE(finished) << "no flush ran past its last report";
    }

    // Our read-only mount of a copy of the image lists `tree`.
    void ExpectImageHolds(const Tree& tree, const char* when)
    {
        bool mounted = false;
        EXPECT_EQ(MountCopy(image, mounted), tree) << when;
        EXPECT_TRUE(mounted) << when;
    }
};

TEST_F(WriterAfterCancel, LeavesPeerImageWhole)
{
    AtEveryCancelPoint("p", [&](unsigned at, bool& finished) {
        QS_Volume& volume = OpenVolume(Device(image));
        ASSERT_EQ(Mount(volume, 0x8), 0);
        ASSERT_EQ(CancelAtReport::Flush(volume, 1), QS_StorageError_CancelledByUser);
        ASSERT_EQ(AddStreamBytes(volume, "/ab", Pattern(100, 66)), 0);
        ASSERT_EQ(CreateEntry(volume, "/Zz", QS_EntryType_Folder), 0);
        ASSERT_EQ(DeletePath(volume, "/a.bin"), 0);
        ASSERT_EQ(DeletePath(volume, "/sub", 1), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/a", Pattern(4096, 64)), 0);
        {
            QS_String name = Text("/Zz/x");
            const uint32_t block = static_cast<uint32_t>(fs::file_size(image) / 2048 + 600);
            ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &name, block, 1, ReadOnes, nullptr), 0);
            const fs::path host = root / "five.bin";
            voltest::WriteFile(host, Pattern(5000, 67));
            QS_String path = Text("/Zz/Zy");
            const std::string hostText = host.string();
            QS_String from = Text(hostText);
            ASSERT_EQ(QS_Volume_BindFileToPath(&volume, &path, &from, nullptr), 0);
        }
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(Flush(volume), 0);
        // A bind changes what the volume reads, not what the flush writes: the image is the judge.
        bool flushedMounts = false;
        const Tree flushedTree = MountCopy(image, flushedMounts);
        ASSERT_TRUE(flushedMounts);
        ASSERT_EQ(DeletePath(volume, "/b.bin"), 0);
        ASSERT_EQ(CreateEntry(volume, "/Zz/Zz", QS_EntryType_Folder), 0);
        finished = CancelAtReport::Flush(volume, at) == 0;
        if (finished)
            return;
        ExpectImageHolds(flushedTree, "the put-back image");
        QS_File writer{0};
        ASSERT_EQ(OpenFile(volume, "/a", QS_FileMode_Write, writer), 0);
        ASSERT_EQ(WriteThrough(writer, Pattern(5000, 65)), 0);
        ExpectImageHolds(flushedTree, "after the writer");
        ASSERT_EQ(QS_File_Close(&writer), 0);
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        volume = QS_Volume{0};
    });
}

// A peer image flushed once on a writable mount, then mounted keeping its layout: the next plan
// lays its aligned structures behind the last image's, and writers after a cancelled flush keep
// off the last image's all the same, its file set terminator too.
TEST_F(WriterAfterCancel, KeepsOffTheLastImageOfAKeptLayout)
{
    const fs::path empty = root / "empty";
    voltest::WriteFile(empty, "");
    AtEveryCancelPoint("k", [&](unsigned at, bool& finished) {
        {
            QS_Volume& volume = OpenVolume(Device(image));
            ASSERT_EQ(Mount(volume, 0x4), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/sub/ab", Pattern(5000, 64)), 0);
            ASSERT_EQ(DeletePath(volume, "/other.bin", 1), 0);
            ASSERT_EQ(AddStreamBytes(volume, "/sub/ab", Pattern(4096, 65), QS_Create_Replace), 0);
            QS_String path = Text("/sub/d");
            const std::string hostText = empty.string();
            QS_String from = Text(hostText);
            ASSERT_EQ(QS_Volume_BindFileToPath(&volume, &path, &from, nullptr), 0);
            ASSERT_EQ(CreateEntry(volume, "/n.txt", QS_EntryType_File, 3), 0);
            ASSERT_EQ(CreateEntry(volume, "/sub/x", QS_EntryType_Folder, 3), 0);
            ASSERT_EQ(Flush(volume), 0);
            EXPECT_EQ(QS_Volume_Close(&volume), 0);
            volume = QS_Volume{0};
        }
        bool flushedMounts = false;
        const Tree flushedTree = MountCopy(image, flushedMounts);
        ASSERT_TRUE(flushedMounts);
        QS_Volume& volume = OpenVolume(Device(image));
        ASSERT_EQ(Mount(volume, 0x8), 0);
        ASSERT_EQ(CreateEntry(volume, "/y", QS_EntryType_Folder), 0);
        ASSERT_EQ(DeletePath(volume, "/sub/c.txt", 1), 0);
        ASSERT_EQ(DeletePath(volume, "/n.txt", 1), 0);
        ASSERT_EQ(CreateEntry(volume, "/y/z", QS_EntryType_Folder), 0);
        finished = CancelAtReport::Flush(volume, at) == 0;
        if (finished)
            return;
        ExpectImageHolds(flushedTree, "the put-back image");
        // The sequence ends in a terminator a reader walks to, which no writer takes either.
        const std::string fileSet = FileSetSequence(image);
        ASSERT_GT(fileSet.size(), 2048u);
        ASSERT_EQ(CreateEntry(volume, "/sub/new/a", QS_EntryType_File, 1), 0);
        QS_File small{0}, large{0};
        ASSERT_EQ(OpenFile(volume, "/sub/new/a", QS_FileMode_Write, small), 0);
        ASSERT_EQ(OpenFile(volume, "/y/z/n.txt", QS_FileMode_Write, large), 0);
        ASSERT_EQ(WriteThrough(small, Pattern(10, 66)), 0);
        ASSERT_EQ(QS_File_Close(&small), 0);
        ASSERT_EQ(WriteThrough(large, Pattern(5000, 67)), 0);
        ExpectImageHolds(flushedTree, "after the writers");
        EXPECT_TRUE(FileSetSequence(image) == fileSet) << "the file set descriptor sequence after the writers";
        ASSERT_EQ(QS_File_Close(&large), 0);
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        volume = QS_Volume{0};
    });
}
