#include "api/image/ImageTransfer.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "core/ApiLog.h"
#include "api/DeviceTickle.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "devicemanager/Drive.h"
#include "devicemanager/MediaInfo.h"
#include "engine/image/VexlaReadThread.h"
#include "formats/UDF/DescriptorTag.h"
#include "qs_storage.h"

namespace ImageTransfer {

ModeTraits DecodeMode(uint32_t mode)
{
    ModeTraits traits;
    switch (mode) {
    case 3:
    case 4:
    case 7:
        traits.compare = true;
        break;
    case 8:
        traits.compare = true;
        traits.extendToTrackEnd = true;
        break;
    case 0x300:
        traits.extendToTrackEnd = true;
        traits.finishMedium = true;
        break;
    case 0x301:
        break;
    default:
        traits.finishMedium = true;
        break;
    }
    return traits;
}

namespace {

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

bool IsImageAnchor(const uint8_t* sector)
{
    // ECMA-167 3/7.2: tag identifier 2, descriptor version 2, tag location 256.
    return sector[0] == 2 && sector[1] == 0 && sector[2] == 2 && sector[12] == 0x00 && sector[13] == 0x01 &&
           sector[14] == 0x00 && sector[15] == 0x00;
}

void RelocateAnchor(uint8_t* sector, uint32_t location)
{
    WriteLe32(sector + 12, location);
    // The CRC covers the descriptor after the 16-byte tag; a length past the sector is cut to it.
    const uint32_t crcLength = std::min<uint32_t>(ReadLe16(sector + 10), kSectorBytes - 16);
    const uint16_t crc = UdfBitPacker::Crc16(sector + 16, crcLength);
    sector[8] = static_cast<uint8_t>(crc);
    sector[9] = static_cast<uint8_t>(crc >> 8);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum = static_cast<uint8_t>(sum + sector[i]);
    sector[4] = sum;
}

} // namespace ImageTransfer

using namespace ImageTransfer;

int32_t TransferImage(DeviceManager::Drive& drive, CountedPtr<DeviceManager::media_rt_stream> stream,
                      FileChannel channel, uint32_t mode, const JobDescription* job, const Tickler* range)
{
    DeviceManager::MediaInfo* info = drive.GetMediaInfo();
    const std::vector<StreamFS::TrackRecord> tracks = info != nullptr ? info->CopyTracks()
                                                                      : std::vector<StreamFS::TrackRecord>{};
    return TransferImage(tracks, std::move(stream), std::move(channel), mode, job, range);
}

int32_t TransferImage(const std::vector<StreamFS::TrackRecord>& tracks,
                      CountedPtr<DeviceManager::media_rt_stream> stream, FileChannel channel, uint32_t mode,
                      const JobDescription* /*job*/, const Tickler* range)
{
    if (tracks.empty())
        return QS_StorageError_InvalidMediaType;
    if (stream.IsNull() || channel.IsNull())
        return QS_StorageError_InvalidParameter;
    const ModeTraits traits = DecodeMode(mode);

    const uint64_t imageBytes = channel.GetSize();
    // A trailing part sector would be written as a call of odd length or silently dropped.
    if (imageBytes % kSectorBytes != 0)
        return QS_StorageError_InvalidFile;
    const uint64_t imageSectors = imageBytes / kSectorBytes;

    // Everything counts from the start of the last track, so that a track starting later is
    // neither cut short nor given anchors at the wrong place.
    const StreamFS::TrackRecord& track = tracks.back();
    const uint64_t trackStart = track.start;
    const uint64_t trackSize = track.size;
    const uint64_t startPosition = trackStart * kSectorBytes;
    uint64_t endSector = trackStart + imageSectors;

    std::vector<uint8_t> work(kRingBufferBytes, 0);
    bool workZeroed = true;
    std::optional<std::array<uint8_t, kSectorBytes>> anchorA;
    std::optional<std::array<uint8_t, kSectorBytes>> anchorB;
    uint64_t anchorASector = 0;
    uint64_t anchorBSector = 0;

    // The local reporter when the caller's range does not lead to a device reporter.
    Api::DeviceTickleImpl localReporter(nullptr, nullptr);
    Api::DeviceTickleImpl* reporter = &localReporter;
    if (range != nullptr)
        if (auto* device = dynamic_cast<Api::DeviceTickleImpl*>(range->GetParent()))
            reporter = device;
    reporter->SetOperation(kStatePreparing);

    auto fail = [&](int32_t status) {
        reporter->ReportStatus(status);
        return status;
    };

    if (traits.extendToTrackEnd) {
        if (trackSize < 257 || imageSectors > trackSize)
            return fail(QS_StorageError_InvalidFile);
        channel.Seek(uint64_t{kAnchorSector} * kSectorBytes);
        uint64_t done = 0;
        channel.Read(work.data(), kSectorBytes, done);
        if (done < kSectorBytes)
            return fail(QS_StorageError_InvalidFile);
        if (!IsImageAnchor(work.data())) {
            Api::ApiLogError(Api::LogCategory::Always, "Failed to find AVDP in source image at 0x100");
            return fail(QS_StorageError_InvalidFile);
        }
        Api::ApiDumpBuffer(Api::LogCategory::Device, kSectorBytes, work.data(), Api::kDumpIn);
        anchorBSector = trackStart + trackSize - 1;
        if (trackSize >= imageSectors + 256) {
            anchorASector = trackStart + trackSize - 257;
            anchorA.emplace();
            std::memcpy(anchorA->data(), work.data(), kSectorBytes);
            RelocateAnchor(anchorA->data(), static_cast<uint32_t>(anchorASector));
            Api::ApiDumpBuffer(Api::LogCategory::Device, kSectorBytes, anchorA->data(), Api::kDumpOut);
        }
        anchorB.emplace();
        std::memcpy(anchorB->data(), work.data(), kSectorBytes);
        RelocateAnchor(anchorB->data(), static_cast<uint32_t>(anchorBSector));
        Api::ApiDumpBuffer(Api::LogCategory::Device, kSectorBytes, anchorB->data(), Api::kDumpOut);
        workZeroed = false;
        endSector = trackStart + trackSize;
    }

    if (channel.GetPosition() != 0)
        channel.Seek(0);
    VexlaReadThread ring(channel, kRingBufferBytes, kRingBufferCount);
    ring.Resume();

    const uint64_t totalSectors = endSector - trackStart;
    reporter->SetTotalSectors(static_cast<uint32_t>(totalSectors));
    if (range != nullptr)
        range->ReportFraction(0.0);
    bool cancelled = reporter->IsCancelled();
    reporter->SetOperation(traits.compare ? kStateComparing : kStateWriting);

    if (endSector == trackStart)
        return 0; // an empty image in a mode that does not extend it
    uint64_t position = startPosition;
    const uint64_t imageEnd = startPosition + imageBytes;
    while (!cancelled) {
        const uint8_t* buffer = nullptr;
        uint64_t length = 0;
        bool fromRing = false;
        if (position < imageEnd) {
            buffer = ring.GetFilledBuffer(length);
            if (length == 0) {
                // The image delivered less than its size: shrunk while read, or a read failed.
                const int32_t readFailure = ring.GetReadFailure();
                const int32_t status = readFailure != 0 ? Api::TranslateTovinException(readFailure)
                                                        : QS_StorageError_InvalidFile;
                Api::ApiLogError(Api::LogCategory::Always,
                                 "Image ended after %llu of %llu bytes",
                                 static_cast<unsigned long long>(position - startPosition),
                                 static_cast<unsigned long long>(imageBytes));
                return fail(status);
            }
            fromRing = true;
        } else {
            const uint64_t sector = position / kSectorBytes;
            length = kSectorBytes;
            if (anchorA && sector == anchorASector) {
                std::memcpy(work.data(), anchorA->data(), kSectorBytes);
                workZeroed = false;
            } else if (anchorB && sector == anchorBSector) {
                std::memcpy(work.data(), anchorB->data(), kSectorBytes);
                workZeroed = false;
            } else if (!workZeroed) {
                std::fill(work.begin(), work.end(), uint8_t{0});
                workZeroed = true;
            }
            buffer = work.data();
            reporter->SetOperation(kStateBeyondImage);
        }

        uint64_t done = 0;
        const int32_t result = traits.compare ? stream->CompareAt(position, buffer, length, &done)
                                              : stream->WriteAt(position, buffer, length, &done);
        if (fromRing)
            ring.ReleaseFilledBuffer();
        if (result != 0 || done != length) {
            Api::ApiLogError(Api::LogCategory::Always,
                             "Failed to write/compare amount of bytes requested [%02llx], by writing [%02llx], "
                             "with error %02x",
                             static_cast<unsigned long long>(length), static_cast<unsigned long long>(done),
                             static_cast<uint32_t>(result));
            int32_t status = result != 0 ? Api::TranslateTovinException(result) : 0;
            if (status == 0)
                status = traits.compare ? QS_StorageError_CompareError : QS_StorageError_DeviceError;
            return fail(status);
        }

        position += done;
        const uint64_t sector = position / kSectorBytes;
        if (range != nullptr) {
            reporter->SetDone(static_cast<uint32_t>(sector - trackStart));
            range->ReportFraction(totalSectors != 0 ? static_cast<double>(sector - trackStart) /
                                                          static_cast<double>(totalSectors)
                                                    : 1.0);
            cancelled = reporter->IsCancelled() || range->IsCancelled();
        }
        if (sector >= endSector && traits.compare) {
            // The stream compares in whole transfer units and holds the rest of the last one:
            // its flush compares that part and waits for the compares still queued.
            const int32_t held = stream->Flush();
            if (held == 0)
                return 0;
            Api::ApiLogError(Api::LogCategory::Always,
                             "Failed to compare the last bytes of the image, with error %02x",
                             static_cast<uint32_t>(held));
            const int32_t status = Api::TranslateTovinException(held);
            return fail(status != 0 ? status : QS_StorageError_CompareError);
        }
        if (sector >= endSector)
            return 0;
    }
    return fail(QS_StorageError_CancelledByUser);
}
