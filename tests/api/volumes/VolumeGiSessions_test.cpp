// Write-once .gi images written with access 0x8: each flush appends a session, whether it is the
// second flush in one volume or one after a remount, and every session begins with its volume
// descriptors and anchors in the track the flush reserved for them. The image keeps mounting with
// its last whole session, judged by a fresh mount of our own and, for the ISO 9660 trees, by
// xorriso and isoinfo reading the recorded blocks laid out as a plain image from the last
// session's start.

#include <cstring>
#include <fstream>
#include <set>

#include "LibraryImageVolumeTest.h"
#include "support/MidWriteCancel.h"

namespace {

using namespace voltest;

// What changes between the two flushes.
enum class Change { None, StreamFile, AppendThroughHandle, NewFileThroughHandle };

struct Case
{
    const char* name;
    Change change;
    bool firstThroughHandle; // the first flush's /s was written through a handle
};

constexpr Case kCases[] = {
    {"no change", Change::None, false},
    {"a stream file", Change::StreamFile, false},
    {"100 bytes appended through a handle", Change::AppendThroughHandle, false},
    {"a new file through a handle", Change::NewFileThroughHandle, false},
    {"handle-written first file, appended", Change::AppendThroughHandle, true},
    {"handle-written first file, new file", Change::NewFileThroughHandle, true},
};

struct Tree
{
    const char* name;
    uint32_t bits;
    bool handleWrites;
    bool iso;    // xorriso and isoinfo read its ISO 9660 tree
    bool joliet; // isoinfo reads the Joliet names
    bool udf;    // udfinfo reads its UDF volume
};

// Plain ISO 9660 takes no writes through a handle: only the cases without one run on it.
constexpr Tree kTrees[] = {{"Iso", 0x2, false, true, false, false},
                           {"Joliet", 0x22, true, true, true, false},
                           {"Udf201", 0x8000, true, false, false, true},
                           {"Bridge", 0x422, true, true, true, true}};

// DVD-R, DVD+R and CD-R.
constexpr uint64_t kWriteOnceKinds[] = {0x80, 0x200, 0x2};

using Files = std::map<std::string, std::string>;

// Names and sizes of a tree, and whether each file holds what was expected: a mismatch reads
// short, where the bytes themselves would fill the log.
std::string Differences(const Files& got, const Files& expected)
{
    std::string text;
    for (const auto& [path, bytes] : got) {
        const auto found = expected.find(path);
        if (found == expected.end())
            text += path + " is not expected; ";
        else if (found->second != bytes)
            text += path + " holds " + std::to_string(bytes.size()) + " bytes, not the " +
                    std::to_string(found->second.size()) + " written; ";
    }
    for (const auto& [path, bytes] : expected)
        if (got.count(path) == 0)
            text += path + " is missing; ";
    return text;
}

uint32_t TrackValue(QS_StorageDevice& device, uint32_t track, uint32_t id, int32_t* status)
{
    uint32_t value = 0;
    uint32_t length = 0;
    *status = QS_StorageDevice_GetTrackProperty(&device, track, id, sizeof value, &value, &length, 0, 0, nullptr);
    return value;
}

class GiSessions : public LibraryImageVolumeTest
{
protected:
    int32_t WriteThroughHandle(QS_Volume& volume, const std::string& path, const std::string& bytes)
    {
        QS_File file{0};
        int32_t status = OpenFile(volume, path, QS_FileMode_Write, file);
        if (status == 0)
            status = WriteThrough(file, bytes);
        if (file.handle != 0) {
            const int32_t closed = QS_File_Close(&file);
            if (status == 0)
                status = closed;
        }
        return status;
    }

    static void CloseDevice(QS_StorageDevice& device)
    {
        QS_StorageDevice_Close(&device);
        device.handle = 0;
    }

    // A new write-once image of the kind with one session of /S, written with access 0x8.
    void WriteFirstSession(const fs::path& image, uint64_t kind, const Tree& tree, const std::string& bytes)
    {
        QS_StorageDevice& device = OpenImageDevice(image);
        ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof kind, &kind, 0), 0);
        QS_Volume& volume = OpenVolume(device);
        ASSERT_EQ(Create(volume, tree.bits, "GI", 0x8), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/S", bytes), 0);
        ASSERT_EQ(Flush(volume), 0);
        CloseVolume(volume);
        CloseDevice(device);
    }

    // A fresh mount of the image reads exactly the expected files.
    void ExpectMountedTree(const fs::path& image, const Files& expected, uint32_t access = 0x2)
    {
        QS_StorageDevice& device = OpenImageDevice(image);
        QS_Volume& volume = OpenVolume(device);
        const int32_t status = Mount(volume, access);
        EXPECT_EQ(status, 0) << "the image no longer mounts";
        if (status == 0) {
            EXPECT_EQ(Differences(ListTree(volume, "/"), expected), "");
        }
        CloseVolume(volume);
        CloseDevice(device);
    }

    // The recorded blocks of the image at their own addresses in a plain (sparse) image file, as
    // the medium's reader sees them; `sessionStart` gets the first block of the last recorded
    // session's first track, where a reader of a disc looks for the session's descriptors, and
    // `end` the block after the last recorded one.
    void LayOutRecordedBlocks(const fs::path& image, const fs::path& plain, uint32_t& sessionStart, uint32_t& end)
    {
        QS_StorageDevice& device = OpenImageDevice(image);
        std::ofstream out(plain, std::ios::binary);
        uint32_t lastSession = 0;
        sessionStart = 0;
        end = 0;
        std::vector<char> chunk(64 * 2048);
        for (uint32_t track = 1;; ++track) {
            int32_t status = 0;
            const uint32_t session = TrackValue(device, track, 6, &status);
            if (status != 0)
                break;
            const uint32_t start = TrackValue(device, track, 7, &status);
            const uint32_t recorded = TrackValue(device, track, 9, &status);
            ASSERT_EQ(status, 0) << "track " << track;
            if (recorded == 0)
                continue;
            if (session != lastSession) {
                lastSession = session;
                sessionStart = start;
            }
            end = std::max(end, start + recorded);
            for (uint32_t at = start; at < start + recorded;) {
                const uint32_t count = std::min<uint32_t>(64, start + recorded - at);
                uint32_t read = 0;
                ASSERT_EQ(QS_StorageDevice_Read(&device, at, count, chunk.data(), &read), 0) << "block " << at;
                ASSERT_EQ(read, count) << "block " << at;
                out.seekp(std::streamoff(at) * 2048);
                out.write(chunk.data(), std::streamsize(count) * 2048);
                at += count;
            }
        }
        CloseDevice(device);
    }

    // The readers of the field find the last session's trees in the recorded blocks: xorriso and
    // isoinfo exactly the expected files of the ISO 9660 tree, with their bytes; udfinfo the UDF
    // volume that starts there.
    void ExpectReadersFind(const fs::path& image, const Tree& tree, const Files& expected)
    {
        const fs::path plain = root / (image.stem().string() + ".blocks");
        uint32_t start = 0;
        uint32_t end = 0;
        ASSERT_NO_FATAL_FAILURE(LayOutRecordedBlocks(image, plain, start, end));
        if (tree.udf) {
            int status = 0;
            const std::string info = RunTool("udfinfo --startblock=" + std::to_string(start) + " --lastblock=" +
                                                 std::to_string(end - 1) + " '" + plain.string() + "'",
                                             &status);
            EXPECT_EQ(status, 0) << "udfinfo at block " << start << ": " << info;
            EXPECT_NE(info.find("label=GI\n"), std::string::npos) << info;
        }
        if (tree.iso)
            ExpectIsoReadersFind(plain, start, tree, expected);
    }

    void ExpectIsoReadersFind(const fs::path& plain, uint32_t start, const Tree& tree, const Files& expected)
    {
        const std::string load = " -load sbsector " + std::to_string(start);
        const fs::path out = root / (plain.stem().string() + ".out");
        int status = 0;
        const std::string log = RunTool("xorriso -osirrox on -indev '" + plain.string() + "'" + load + " -extract / '" +
                                            out.string() + "'",
                                        &status);
        ASSERT_EQ(status, 0) << "xorriso at block " << start << ": " << log;
        Files extracted;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                extracted["/" + fs::relative(entry.path(), out).string()] = ReadFile(entry.path());
        EXPECT_EQ(Differences(extracted, expected), "") << "xorriso at block " << start;

        // isoinfo lists the names as recorded: with their version, and a plain ISO 9660 name of a
        // file without an extension with its dot.
        const std::string isoinfo = "isoinfo" + std::string(tree.joliet ? " -J" : "") + " -T " + std::to_string(start) +
                                    " -i '" + plain.string() + "'";
        const std::string listing = RunTool(isoinfo + " -f", &status);
        ASSERT_EQ(status, 0) << listing;
        std::set<std::string> listed;
        for (size_t at = 0, end = 0; at < listing.size(); at = end + 1) {
            end = listing.find('\n', at);
            if (end == std::string::npos)
                end = listing.size();
            if (end > at)
                listed.insert(listing.substr(at, end - at));
        }
        for (const auto& [path, bytes] : expected) {
            const std::string name = path + (tree.joliet ? ";1" : ".;1");
            EXPECT_EQ(listed.count(name), 1u) << "isoinfo lists no " << name << ": " << listing;
            EXPECT_TRUE(RunTool(isoinfo + " -x '" + name + "'") == bytes) << "isoinfo's " << name;
        }
        EXPECT_EQ(listed.size(), expected.size()) << listing;
    }

    // One volume flushed twice with access 0x8, the change between the flushes made in it.
    void FlushTwiceInOneVolume(uint64_t kind, const Tree& tree, const Case& item, const fs::path& image)
    {
        // Whole sectors: a file takes more bytes through a handle only after whole sectors.
        const std::string first = Pattern(6144, 41);
        const std::string more = Pattern(100, 43);
        const std::string fresh = Pattern(3000, 47);
        QS_StorageDevice& device = OpenImageDevice(image);
        ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof kind, &kind, 0), 0);
        QS_Volume& volume = OpenVolume(device);
        ASSERT_EQ(Create(volume, tree.bits, "GI", 0x8), 0);
        if (item.firstThroughHandle) {
            ASSERT_EQ(CreateEntry(volume, "/S", QS_EntryType_File), 0);
            ASSERT_EQ(WriteThroughHandle(volume, "/S", first), 0);
        } else {
            ASSERT_EQ(AddStreamBytes(volume, "/S", first), 0);
        }
        ASSERT_EQ(Flush(volume), 0);

        Files expected = {{"/S", first}};
        switch (item.change) {
        case Change::None:
            break;
        case Change::StreamFile:
            ASSERT_EQ(AddStreamBytes(volume, "/N", fresh), 0);
            expected["/N"] = fresh;
            break;
        case Change::AppendThroughHandle:
            ASSERT_EQ(WriteThroughHandle(volume, "/S", more), 0);
            expected["/S"] = first + more;
            break;
        case Change::NewFileThroughHandle:
            ASSERT_EQ(CreateEntry(volume, "/N", QS_EntryType_File), 0);
            ASSERT_EQ(WriteThroughHandle(volume, "/N", fresh), 0);
            expected["/N"] = fresh;
            break;
        }
        EXPECT_EQ(Flush(volume), 0);
        CloseVolume(volume);
        CloseDevice(device);
        ExpectMountedTree(image, expected);
        if (item.change == Change::StreamFile)
            ExpectReadersFind(image, tree, expected);
    }

    // A first session, then two flushes in one mount with access 0x8 and one in a second mount.
    void FlushAfterMounts(uint64_t kind, const Tree& tree, const fs::path& image)
    {
        const Files sessions[] = {{{"/S", Pattern(6144, 53)}},
                                  {{"/N", Pattern(4096, 59)}, {"/M", Pattern(2048, 61)}},
                                  {{"/L", Pattern(5000, 67)}}};
        ASSERT_NO_FATAL_FAILURE(WriteFirstSession(image, kind, tree, sessions[0].at("/S")));
        Files expected = sessions[0];
        for (const Files& added : {sessions[1], sessions[2]}) {
            QS_StorageDevice& device = OpenImageDevice(image);
            QS_Volume& volume = OpenVolume(device);
            ASSERT_EQ(Mount(volume, 0x8), 0);
            for (const auto& [path, bytes] : added) {
                ASSERT_EQ(AddStreamBytes(volume, path, bytes), 0);
                EXPECT_EQ(Flush(volume), 0) << "the flush of " << path;
                expected[path] = bytes;
            }
            CloseVolume(volume);
            CloseDevice(device);
            ExpectMountedTree(image, expected);
        }
        ExpectReadersFind(image, tree, expected);
    }
};

TEST_F(GiSessions, SecondFlushInOneVolumeAppendsASession)
{
    for (const uint64_t kind : kWriteOnceKinds) {
        for (const Tree& tree : kTrees) {
            for (const Case& item : kCases) {
                if (!tree.handleWrites &&
                    (item.firstThroughHandle || item.change == Change::AppendThroughHandle ||
                     item.change == Change::NewFileThroughHandle))
                    continue;
                SCOPED_TRACE(std::string(tree.name) + ", kind " + std::to_string(kind) + ", " + item.name);
                FlushTwiceInOneVolume(kind, tree, item,
                                      root / (std::string(tree.name) + std::to_string(kind) + "_" +
                                              std::to_string(&item - kCases) + ".gi"));
            }
        }
    }
}

// A volume mounted over a recorded session appends one with each flush, none in between, and a
// remount later appends again: each session mounts, and the ISO 9660 readers find every file in
// the last one.
TEST_F(GiSessions, FlushesAfterAMountAppendASessionEach)
{
    for (const uint64_t kind : kWriteOnceKinds) {
        for (const Tree& tree : kTrees) {
            SCOPED_TRACE(std::string(tree.name) + ", kind " + std::to_string(kind));
            FlushAfterMounts(kind, tree, root / ("m" + std::string(tree.name) + std::to_string(kind) + ".gi"));
        }
    }
}

// A stream that fails once `failAt` bytes have been read.
struct FailingStream
{
    std::string bytes;
    uint64_t failAt = 0;

    static int32_t Read(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
    {
        auto* self = static_cast<FailingStream*>(context);
        if (position + length > self->failAt)
            return -1;
        const uint64_t available = position < self->bytes.size() ? self->bytes.size() - position : 0;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(available, length));
        std::memcpy(buffer, self->bytes.data() + position, count);
        *bytesRead = static_cast<int32_t>(count);
        return 0;
    }
};

enum class Tear { Cancel, StreamError };

// A flush stopped after it recorded part of an appended session leaves that session open with its
// descriptors written: a later flush in the volume would write its session behind them, where
// readers never look, so it is refused before it writes anything. A later mount never reads the
// torn session's files, whose bytes were never all written: it reads the session before it, or is
// refused; one for writing (0x8) is refused before it writes, or appends a session that mounts.
TEST_F(GiSessions, AFlushAfterATornSessionIsRefusedBeforeItWrites)
{
    for (const Tear tear : {Tear::Cancel, Tear::StreamError}) {
        for (const uint64_t kind : kWriteOnceKinds) {
            for (const Tree& tree : kTrees) {
                SCOPED_TRACE(std::string(tree.name) + ", kind " + std::to_string(kind) +
                             (tear == Tear::Cancel ? ", cancelled" : ", stream error"));
                const fs::path image = root / ("t" + std::string(tree.name) + std::to_string(kind) +
                                               (tear == Tear::Cancel ? "c" : "e") + ".gi");
                const Files whole = {{"/S", Pattern(6144, 71)}};
                ASSERT_NO_FATAL_FAILURE(WriteFirstSession(image, kind, tree, whole.at("/S")));
                {
                    QS_StorageDevice& device = OpenImageDevice(image);
                    QS_Volume& volume = OpenVolume(device);
                    ASSERT_EQ(Mount(volume, 0x8), 0);
                    testsupport::MidWriteCancel client;
                    FailingStream bad{Pattern(3000000, 73), 2000000};
                    if (tear == Tear::Cancel) {
                        ASSERT_EQ(AddStreamBytes(volume, "/BIG", bad.bytes), 0);
                    } else {
                        QS_String path = Text("/BIG");
                        uint64_t size = bad.bytes.size();
                        uint32_t flags = 0;
                        ASSERT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &size, FailingStream::Read, &bad,
                                                                 &flags),
                                  0);
                    }
                    uint32_t closeMode = 1;
                    uint32_t flushFlags = 0;
                    const bool cancels = tear == Tear::Cancel;
                    EXPECT_NE(QS_Volume_Flush(&volume, cancels ? testsupport::MidWriteCancel::Callback : nullptr,
                                              cancels ? &client : nullptr, &closeMode, &flushFlags),
                              0);
                    if (tear == Tear::Cancel) {
                        EXPECT_TRUE(client.cancelled);
                    }
                    const uint64_t sizeAfterFailure = fs::file_size(image);
                    EXPECT_EQ(Flush(volume), QS_StorageError_InvalidOperation);
                    EXPECT_EQ(fs::file_size(image), sizeAfterFailure) << "the refused flush wrote";
                    CloseVolume(volume);
                    CloseDevice(device);
                }
                for (const uint32_t access : {0x1u, 0x2u}) {
                    SCOPED_TRACE("a mount with access " + std::to_string(access));
                    QS_StorageDevice& device = OpenImageDevice(image);
                    QS_Volume& volume = OpenVolume(device);
                    const int32_t status = Mount(volume, access);
                    if (status == 0) {
                        EXPECT_EQ(Differences(ListTree(volume, "/"), whole), "");
                    } else {
                        EXPECT_EQ(status, QS_StorageError_InvalidOperation);
                    }
                    CloseVolume(volume);
                    CloseDevice(device);
                }
                {
                    SCOPED_TRACE("a mount with access 8");
                    const std::string bytesBefore = ReadFile(image);
                    QS_StorageDevice& device = OpenImageDevice(image);
                    QS_Volume& volume = OpenVolume(device);
                    int32_t status = Mount(volume, 0x8);
                    Files expected = whole;
                    if (status == 0) {
                        EXPECT_EQ(Differences(ListTree(volume, "/"), whole), "");
                        const std::string after = Pattern(5000, 79);
                        EXPECT_EQ(AddStreamBytes(volume, "/A", after), 0);
                        status = Flush(volume);
                        if (status == 0)
                            expected["/A"] = after;
                    }
                    CloseVolume(volume);
                    CloseDevice(device);
                    if (status != 0) {
                        EXPECT_TRUE(ReadFile(image) == bytesBefore) << "the refused write wrote";
                    }
                    ExpectMountedTree(image, expected, 0x1);
                }
            }
        }
    }
}

} // namespace

