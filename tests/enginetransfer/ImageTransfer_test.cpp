// Image write and compare through a media stream: the bytes on the medium, the relocated UDF
// anchors of the extending modes, and every way a transfer ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/DeviceTickle.h"
#include "core/Tickler.h"
#include "filesystem/FileSystemStartup.h"
#include "devicemanager/media_rt_stream.h"
#include "api/image/ImageTransfer.h"
#include "filesystem/FileSpec.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

// Images, tracks and dumps below are counted in sectors of this size, while stream positions and
// lengths are bytes. The UDF images are made with the same block size, so block n of an image
// starts at byte n * kSector.
constexpr uint64_t kSector = 2048;

// A medium in memory behind the stream operations the transfer uses. A compare mismatch answers
// the library's compare exception number, as a drive's stream does.
class MemoryMediaStream : public DeviceManager::media_rt_stream
{
public:
    // The 0xEE fill marks sectors no write has touched. It differs from the zeros of an extended
    // track, so a test can tell "written as zero" from "never written".
    explicit MemoryMediaStream(uint64_t sectors) : data(sectors * kSector, 0xEE) {}

    void SetWriteOptionA(bool) override {}
    void SetWriteOptionB(bool) override {}
    void SetReadMode(bool) override {}
    void GetLastSense(uint8_t*, uint8_t*, uint8_t*, uint8_t*) override {}
    void SetLastSense(uint8_t, uint8_t, uint8_t, uint8_t) override {}
    int32_t FinishWrite(DeviceManager::FinishWriteCallback, void*) override { return 0; }
    std::int32_t GetSize(std::uint64_t* size) override
    {
        *size = data.size();
        return 0;
    }
    std::int32_t SetEndOfFile() override { return 0; }

    // The call is counted before the checks, so the numbers in failOnCall and shortOnCall start at
    // 1 and 0 never matches. On a failure neither the data nor *count changes.
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count) override
    {
        ++calls;
        positions.push_back(position);
        if (failOnCall == calls)
            return failStatus;
        uint64_t n = length;
        // A short write stores half of the bytes and still answers 0, so only *count tells the
        // caller that something is missing.
        if (shortOnCall == calls)
            n = length / 2;
        if (position + n > data.size())
            return -92014;
        std::memcpy(data.data() + position, buffer, n);
        *count = n;
        return 0;
    }
    // Shares the counter and the position list with WriteAt, so a test that checks the number of
    // writes must do so before it compares. The range check comes first and keeps memcmp inside
    // the data; a range past the end answers like a mismatch.
    std::int32_t CompareAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                           std::uint64_t* count) override
    {
        ++calls;
        positions.push_back(position);
        if (position + length > data.size() || std::memcmp(data.data() + position, buffer, length) != 0)
            return -92021;
        *count = length;
        return 0;
    }

    std::vector<uint8_t> data;
    std::vector<uint64_t> positions;
    int calls = 0;
    int failOnCall = 0;
    int32_t failStatus = 0;
    int shortOnCall = 0;
};

// Start and size are in sectors. The list has one record, which is therefore also the last track.
std::vector<StreamFS::TrackRecord> OneTrack(uint32_t start, uint32_t size)
{
    StreamFS::TrackRecord track;
    track.trackNumber = 1;
    track.start = start;
    track.size = size;
    return {track};
}

class ImageTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        folder = testsupport::MakeUniqueTempFolder("imagetransfer");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A failed ASSERT leaves only this helper, not its caller, so MakeUdf and MakeIso still return
    // their path when the tool fails.
    void Run(const std::string& command)
    {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    // A UDF image of `blocks` blocks made by mkudffs. Revisions from 2.00 on write descriptors of
    // version 3 (ECMA-167 3rd edition); the transfer relocates only anchors of version 2.
    std::filesystem::path MakeUdf(uint32_t blocks, const std::string& extra = "--udfrev=1.50")
    {
        // The last four characters of the option keep images of equal size but different revision
        // apart: "--udfrev=1.50" with 600 blocks gives udf6001.50.img. An option string shorter
        // than four characters would make substr throw.
        const auto path = folder / ("udf" + std::to_string(blocks) + extra.substr(extra.size() - 4) + ".img");
        Run("mkudffs --blocksize=2048 --label=TRANSFER " + extra + " --new-file '" + path.string() + "' " + std::to_string(blocks));
        return path;
    }
    std::filesystem::path MakeIso()
    {
        const auto source = folder / "src";
        std::filesystem::create_directories(source);
        // The file alone is longer than three buffers of 0x8000 bytes, so the image needs at least
        // four stream calls. The failures set for call 2 depend on there being a second one.
        std::ofstream(source / "hello.txt") << std::string(100000, 'h');
        const auto path = folder / "gen.iso";
        Run("genisoimage -quiet -R -J -V GEN -o '" + path.string() + "' '" + source.string() + "'");
        return path;
    }
    static std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Each transfer gets a newly opened channel, so a compare after a write reads the image from
    // its first byte again.
    FileChannel Open(const std::filesystem::path& path)
    {
        return FileSpec(path.string()).OpenFileChannel(FileSystem::kOpenRead);
    }
    void Dump(const MemoryMediaStream& medium, uint64_t sectors, const std::filesystem::path& path)
    {
        // The temporary stream is closed at the end of the statement, so the dump is complete
        // before udfinfo opens it. The sector count must not exceed the medium, because the bytes
        // are taken through a raw pointer.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(medium.data.data()), static_cast<std::streamsize>(sectors * kSector));
    }

    std::filesystem::path folder;
};

TEST_F(ImageTransferTest, WritesAndComparesAnIsoImageInEachPlainMode)
{
    const auto iso = MakeIso();
    const std::vector<uint8_t> image = ReadFile(iso);
    const uint64_t sectors = image.size() / kSector;
    // 0x301 belongs to the plain modes here although 0x300 extends the image, so the mode cannot
    // be judged by its high bits alone.
    for (const uint32_t mode : {1u, 0x100u, 0x301u}) {
        SCOPED_TRACE(mode);
        CountedPtr<MemoryMediaStream> medium(new MemoryMediaStream(sectors + 50));
        EXPECT_EQ(TransferImage(OneTrack(0, static_cast<uint32_t>(sectors + 50)), medium, Open(iso), mode, nullptr,
                                nullptr),
                  0);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), medium->data.begin()));
        // Nothing is written past the image when the mode does not extend it.
        EXPECT_EQ(medium->data[image.size()], 0xEE);
        // Each call moves one ring buffer.
        EXPECT_EQ(medium->calls, static_cast<int>((image.size() + 0x7FFF) / 0x8000));

        for (const uint32_t compareMode : {3u, 4u, 7u}) {
            EXPECT_EQ(TransferImage(OneTrack(0, static_cast<uint32_t>(sectors + 50)), medium, Open(iso), compareMode,
                                    nullptr, nullptr),
                      0);
        }
        // Only the image's last byte changes, so a compare that stopped before the final, shorter
        // buffer would still succeed.
        medium->data[image.size() - 1] ^= 1;
        EXPECT_EQ(TransferImage(OneTrack(0, static_cast<uint32_t>(sectors + 50)), medium, Open(iso), 3, nullptr,
                                nullptr),
                  QS_StorageError_CompareError);
    }
}

TEST_F(ImageTransferTest, ExtendingModesRelocateTheAnchorToTheTrackEnd)
{
    const auto udf = MakeUdf(600);
    const std::vector<uint8_t> image = ReadFile(udf);
    // Sector 256 of the image holds the anchor that the relocated copies are checked against, byte
    // by byte.
    const std::vector<uint8_t> anchor(image.begin() + 256 * kSector, image.begin() + 257 * kSector);
    struct Case
    {
        uint32_t trackSize;
        bool bothAnchors;
    } cases[] = {{2000, true}, {600 + 256, true}, {600 + 255, false}, {700, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackSize);
        CountedPtr<MemoryMediaStream> medium(new MemoryMediaStream(c.trackSize));
        ASSERT_EQ(TransferImage(OneTrack(0, c.trackSize), medium, Open(udf), 0x300, nullptr, nullptr), 0);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), medium->data.begin()));
        // For 2000 sectors the anchors belong at 1743 and 1999. For 856 sectors a is 599, the
        // image's last sector, which the comparison with the image already covers; the loop below
        // starts after the image and meets only b.
        const uint32_t a = c.trackSize - 257;
        const uint32_t b = c.trackSize - 1;
        for (uint64_t sector = 600; sector < c.trackSize; ++sector) {
            const uint8_t* got = medium->data.data() + sector * kSector;
            const bool isAnchor = sector == b || (c.bothAnchors && sector == a);
            if (!isAnchor) {
                ASSERT_TRUE(std::all_of(got, got + kSector, [](uint8_t v) { return v == 0; })) << sector;
                continue;
            }
            for (uint64_t i = 0; i < kSector; ++i) {
                // A copy at another sector needs a new tag location (bytes 12 to 15), and with it
                // a new tag checksum (byte 4). The descriptor CRC (bytes 8 and 9) may differ as
                // well; everything else has to match the source anchor.
                const bool mayDiffer = i == 4 || i == 8 || i == 9 || (i >= 12 && i <= 15);
                if (!mayDiffer) {
                    ASSERT_EQ(got[i], anchor[i]) << sector << " byte " << i;
                }
            }
            // The location is little-endian: sector 1999 is 0x7CF and is stored as CF 07 00 00.
            EXPECT_EQ(got[12] | (got[13] << 8) | (got[14] << 16) | (got[15] << 24), static_cast<int>(sector));
        }
        // udfinfo judges the anchors: it needs a valid one at the end of the extended volume.
        const auto dump = folder / "dump.img";
        Dump(*medium, c.trackSize, dump);
        Run("udfinfo '" + dump.string() + "'");
        // Mode 8 compares the same extended picture; one changed zero sector fails it.
        EXPECT_EQ(TransferImage(OneTrack(0, c.trackSize), medium, Open(udf), 8, nullptr, nullptr), 0);
        // The sector just before the last anchor lies in the zero fill, outside the image, so a
        // compare that ended with the image would not notice the change. The dump for udfinfo has
        // been taken by now.
        medium->data[(c.trackSize - 2) * kSector] = 1;
        EXPECT_EQ(TransferImage(OneTrack(0, c.trackSize), medium, Open(udf), 8, nullptr, nullptr),
                  QS_StorageError_CompareError);
    }
}

TEST_F(ImageTransferTest, ALastTrackStartingLaterIsWrittenWholeWithAnchorsCountedFromItsStart)
{
    const auto udf = MakeUdf(600);
    const std::vector<uint8_t> image = ReadFile(udf);
    std::vector<StreamFS::TrackRecord> tracks = OneTrack(0, 1000);
    // The tracks cover sectors 0 to 999 and 1000 to 2199. The image must go to the second one, and
    // the medium ends exactly where that track ends.
    tracks.push_back(OneTrack(1000, 1200).front());
    CountedPtr<MemoryMediaStream> medium(new MemoryMediaStream(2200));
    ASSERT_EQ(TransferImage(tracks, medium, Open(udf), 0x300, nullptr, nullptr), 0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), medium->data.begin() + 1000 * kSector));
    // These are sectors 1943 and 2199.
    for (const uint32_t sector : {1000u + 1200 - 257, 1000u + 1200 - 1}) {
        const uint8_t* got = medium->data.data() + uint64_t{sector} * kSector;
        // Tag identifier 2 marks an anchor descriptor; its low byte comes first.
        EXPECT_EQ(got[0], 2);
        // The location stored is the sector on the whole medium, 1943 and not 943, although the
        // place is reckoned from the track's start and size.
        EXPECT_EQ(static_cast<uint32_t>(got[12] | (got[13] << 8) | (got[14] << 16) | (got[15] << 24)), sector);
    }
    // A call that begins at the medium's last sector can carry only that sector, so the final
    // anchor is written by itself and after everything else.
    EXPECT_EQ(medium->positions.back(), uint64_t{2199} * kSector);
    // The last byte before the track still has its fill value, so nothing spilled into the track
    // in front.
    EXPECT_EQ(medium->data[1000 * kSector - 1], 0xEE);
}

TEST_F(ImageTransferTest, RefusalsAndFailuresEndWithTheirStatus)
{
    const auto udf = MakeUdf(600);
    const auto iso = MakeIso();
    // An anchor of descriptor version 3 is no anchor for the extending modes.
    const auto version3 = MakeUdf(600, "--udfrev=2.01");
    const auto odd = folder / "odd.img";
    {
        std::vector<uint8_t> bytes = ReadFile(iso);
        // One byte more makes the size no multiple of 2048, while the content is otherwise the
        // valid ISO image.
        bytes.push_back(0);
        std::ofstream(odd, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    struct Case
    {
        const char* name;
        std::filesystem::path image;
        uint32_t mode;
        // The three fault fields are copied to the medium. Zero in failOnCall and shortOnCall
        // means the medium itself causes no failure, so the refusal must come from the transfer.
        int failOnCall;
        int32_t failStatus;
        int shortOnCall;
        bool emptyTracks;
        int32_t expected;
    } cases[] = {
        {"udf version 3 anchor", version3, 0x300, 0, 0, 0, false, QS_StorageError_InvalidFile},
        {"iso has no anchor", iso, 8, 0, 0, 0, false, QS_StorageError_InvalidFile},
        {"size not a sector multiple", odd, 1, 0, 0, 0, false, QS_StorageError_InvalidFile},
        {"empty track list", iso, 1, 0, 0, 0, true, QS_StorageError_InvalidMediaType},
        {"write error", iso, 1, 2, -92021, 0, false, QS_StorageError_CompareError},
        {"short write reporting success", iso, 1, 0, 0, 2, false, QS_StorageError_DeviceError},
    };
    // The write error case shows that -92021 becomes QS_StorageError_CompareError even when a
    // write reports it. In the short write case call 2 answers 0 with half the count, and the
    // transfer must turn that into a device error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedPtr<MemoryMediaStream> medium(new MemoryMediaStream(2000));
        medium->failOnCall = c.failOnCall;
        medium->failStatus = c.failStatus;
        medium->shortOnCall = c.shortOnCall;
        const auto tracks = c.emptyTracks ? std::vector<StreamFS::TrackRecord>{} : OneTrack(0, 2000);
        EXPECT_EQ(TransferImage(tracks, medium, Open(c.image), c.mode, nullptr, nullptr), c.expected);
        if (c.failOnCall == 0 && c.shortOnCall == 0) {
            EXPECT_EQ(medium->calls, 0); // refused before anything was written
        }
    }
}

// A reporter whose client cancels once half the image is done.
struct CancelHalfWay
{
    uint32_t total = 0;
    uint32_t lastOperation = 0;
    int32_t lastStatus = 0;
    // The context is the client object given to the reporter. A nonzero return value asks the
    // transfer to stop, and that value is the status the test expects back.
    static int32_t Callback(uint32_t* /*event*/, uint32_t /*percent*/, void* record, void* context)
    {
        auto* self = static_cast<CancelHalfWay*>(context);
        const auto* progress = static_cast<const QS_DeviceProgress*>(record);
        self->lastOperation = progress->operation;
        self->lastStatus = static_cast<int32_t>(progress->status);
        // The total is checked first because with a total of 0 the comparison would hold at once
        // and cancel before any progress. With a total of 1200 the cancel comes from 600 on.
        return progress->total != 0 && progress->done * 2 >= progress->total ? QS_StorageError_CancelledByUser : 0;
    }
};

TEST_F(ImageTransferTest, ACancelHalfWayEndsWithTheCancelStatus)
{
    const auto udf = MakeUdf(1200);
    CountedPtr<MemoryMediaStream> medium(new MemoryMediaStream(1200));
    CancelHalfWay client;
    Api::DeviceTickleImpl reporter(&CancelHalfWay::Callback, &client);
    Tickler range(&reporter);
    EXPECT_EQ(TransferImage(OneTrack(0, 1200), medium, Open(udf), 1, nullptr, &range),
              QS_StorageError_CancelledByUser);
    EXPECT_EQ(client.lastOperation, ImageTransfer::kStateWriting);
    EXPECT_GE(medium->calls, 1);
    // The whole image would take 1200 * 2048 / 0x8000 = 75 calls, so fewer than 75 shows that the
    // cancel stopped the writing early.
    EXPECT_LT(medium->calls, static_cast<int>(1200 * kSector / 0x8000));
}

TEST_F(ImageTransferTest, AnImageThatShrinksWhileReadEndsTheTransferAsAFailure)
{
    // A file whose size says more than its reads deliver.
    class ShrunkChannel : public FileSystem::FileChannel_IF
    {
    public:
        // Serves as both the read position and the amount delivered, so a seek also decides
        // whether later reads give anything.
        uint64_t delivered = 0;
        void FileChannel_Close() override {}
        void FileChannel_Flush() override {}
        uint64_t FileChannel_GetSize() override { return 1000 * kSector; }
        CountedPtr<FileSystem::FileSpec_IF>& FileChannel_GetFileSpec(CountedPtr<FileSystem::FileSpec_IF>& s) override
        {
            return s;
        }
        uint64_t FileChannel_GetPosition() override { return delivered; }
        bool FileChannel_IsOpen() override { return true; }
        void FileChannel_Read(void* buffer, uint64_t count, uint64_t& done) override
        {
            // The limit is tested before a read, not within it. With reads of 0x8000 bytes, six
            // deliver 196608 bytes, still below 204800, so a seventh is served in full and the
            // next one gives 0.
            done = delivered < 100 * kSector ? count : 0;
            std::memset(buffer, 0x5A, done);
            delivered += done;
        }
        std::FILE* FileChannel_Detach() override { return nullptr; }
        void FileChannel_SetEndOfFile(uint64_t) override {}
        void FileChannel_Seek(uint64_t position) override { delivered = position; }
        void FileChannel_Write(const void*, uint64_t) override {}
    };
    // The outcome has to be the same with and without a progress range.
    for (const bool withRange : {false, true}) {
        SCOPED_TRACE(withRange);
        CountedPtr<FileSystem::FileChannel_IF> impl(new ShrunkChannel());
        CountedPtr<MemoryMediaStream> medium(new MemoryMediaStream(1000));
        Api::DeviceTickleImpl reporter(nullptr, nullptr);
        Tickler range(&reporter);
        EXPECT_EQ(TransferImage(OneTrack(0, 1000), medium, FileChannel(impl), 1, nullptr, withRange ? &range : nullptr),
                  QS_StorageError_InvalidFile);
        EXPECT_EQ(medium->data[100 * kSector - 1], 0x5A);
        // One buffer of slack allows for the read that crosses the limit. Seven reads of 0x8000
        // bytes end at 229376, before the byte checked here at 237568.
        EXPECT_EQ(medium->data[100 * kSector + 0x8000], 0xEE);
    }
}

} // namespace
