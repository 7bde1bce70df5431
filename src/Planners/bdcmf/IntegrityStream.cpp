/*
 * Shows the data of a write to a consumer, in whole sectors, before passing it to the inner
 * stream. Writes and skips go through Feed, which turns exceptions into status codes, then
 * Accumulate, which cuts the bytes into sectors, and TakeSectors, which reports layer changes and
 * advances the sector number. The two streams at the end pass these events to a signature writer
 * or a disc-tag writer. Sectors are numbered by counting, so data must arrive in ascending order
 * without gaps.
 */
#include "Planners/bdcmf/IntegrityStream.h"

#include "Planners/bdcmf/DiscTagWriter.h"
#include "Planners/bdcmf/SignatureWriter.h"
#include "core/Messages.h"
#include "core/TovinException.h"

#include <algorithm>
#include <cstring>

namespace bdcmf {
namespace {

constexpr std::uint64_t kZeroChunk = 64 * 1024;

const std::uint8_t* Zeros()
{
    static const std::uint8_t zeros[kZeroChunk] = {};
    return zeros;
}

} // namespace

// A sector size of 0 selects the default. The buffer is sized from the member, since the parameter
// of the same name may still be 0.
integrity_rt_stream::integrity_rt_stream(rt_stream* inner, std::uint32_t firstSector, std::uint32_t totalSectors,
                                         std::uint32_t layer0Length, std::uint32_t layerCount,
                                         std::uint64_t sectorSize)
    : filter_rt_stream(inner), totalSectors(totalSectors), layer0Length(layer0Length), layerCount(layerCount),
      sectorSize(sectorSize != 0 ? sectorSize : kIntegritySectorBytes), currentSector(firstSector),
      buffer(new std::uint8_t[this->sectorSize])
{
}

integrity_rt_stream::~integrity_rt_stream() = default;

std::int32_t integrity_rt_stream::WriteAt(std::uint64_t position, const void* data, std::uint64_t length,
                                          std::uint64_t* count)
{
    // The position is not used for the consumer, which takes the data in call order. Feeding comes
    // first, so refused data never reaches the inner stream.
    if (const std::int32_t refused = Feed(data, length); refused != 0)
        return refused;
    return filter_rt_stream::WriteAt(position, data, length, count);
}

std::int32_t integrity_rt_stream::Write(const void* data, std::uint64_t length, std::uint64_t* count)
{
    if (const std::int32_t refused = Feed(data, length); refused != 0)
        return refused;
    return filter_rt_stream::Write(data, length, count);
}

std::int32_t integrity_rt_stream::SkipWrite(std::uint64_t count)
{
    // Skipped bytes count as zeros for the consumer. A skip of 150000 is fed as 65536, 65536 and
    // 18928 bytes, and the inner stream then gets it as a single skip.
    for (std::uint64_t left = count; left > 0;) {
        const std::uint64_t chunk = std::min(left, kZeroChunk);
        if (const std::int32_t refused = Feed(Zeros(), chunk); refused != 0)
            return refused;
        left -= chunk;
    }
    return filter_rt_stream::SkipWrite(count);
}

std::int32_t integrity_rt_stream::Feed(const void* data, std::uint64_t length)
{
    // After a failure the consumer has lost its place: nothing more is taken, or written.
    if (!failure) {
        try {
            Accumulate(data, length);
            return 0;
        } catch (const TovinException& exception) {
            // The exception is kept whole for RethrowFailure, because the stream interface can
            // return only a number.
            failure = std::current_exception();
            status = exception.GetNumber();
        } catch (...) {
            failure = std::current_exception();
            status = Messages::VolFatalError.GetId();
        }
    }
    // A stored failure whose number is 0 would read as success to the caller, so it is replaced.
    if (status == 0)
        status = Messages::VolFatalError.GetId();
    return status;
}

void integrity_rt_stream::RethrowFailure() const
{
    if (failure)
        std::rethrow_exception(failure);
}

std::uint32_t integrity_rt_stream::BatchLength(std::uint64_t available) const
{
    // A sector number is 32 bits: a batch never runs past the last one.
    std::uint64_t count = std::min<std::uint64_t>(available, 0xFFFFFFFFu - currentSector);
    // Cuts a batch at the layer break: with layer 0 at 100 sectors, sector 90 and 64 available,
    // the result is 10. The next batch then starts exactly at the break, which TakeSectors depends
    // on.
    if (layerCount > 1 && currentSector < layer0Length && layer0Length < currentSector + count)
        count = layer0Length - currentSector;
    return static_cast<std::uint32_t>(count);
}

void integrity_rt_stream::TakeSectors(const std::uint8_t* data, std::uint32_t count)
{
    // The change happens when the first sector of layer 1 arrives, with layer 0 closed before
    // layer 1 opens. BeginLayer runs before the sector number advances, so it sees the layer's
    // first sector.
    if (layerCount > 1 && currentSector == layer0Length) {
        EndLayer(0);
        BeginLayer(1);
    }
    AccumulateSectors(data, currentSector, count);
    currentSector += count;
    // The last layer ends only when a batch finishes exactly on the total.
    if (currentSector == totalSectors)
        EndLayer(layerCount > 0 ? layerCount - 1 : 0);
}

// Whole sectors are passed straight from the caller's memory, and only a partial one is copied.
// With 2048-byte sectors, a write of 3000 bytes passes one sector and keeps 952 bytes. The next
// 1096 bytes complete the second.
void integrity_rt_stream::Accumulate(const void* data, std::uint64_t length)
{
    // Layer 0 begins once, before its first sector: writes shorter than a sector leave the current
    // sector at 0 for several calls.
    if (currentSector == 0 && !layer0Begun) {
        layer0Begun = true;
        BeginLayer(0);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A null pointer counts as no data, whatever the length says.
    std::uint64_t left = data != nullptr ? length : 0;
    while (left > 0) {
        if (fill == 0) {
            if (left < sectorSize) {
                std::memcpy(buffer.get(), bytes, left);
                fill = left;
                return;
            }
            const std::uint32_t count = BatchLength(left / sectorSize);
            // Zero means the sector numbers are used up. Without the throw this loop would never
            // end.
            if (count == 0)
                throw TovinException(Messages::VolFatalError).SetDetail("Sector number out of range");
            TakeSectors(bytes, count);
            bytes += std::uint64_t{count} * sectorSize;
            left -= std::uint64_t{count} * sectorSize;
            continue;
        }
        const std::uint64_t take = std::min(sectorSize - fill, left);
        std::memcpy(buffer.get() + fill, bytes, take);
        fill += take;
        bytes += take;
        left -= take;
        if (fill == sectorSize) {
            if (BatchLength(1) == 0)
                throw TovinException(Messages::VolFatalError).SetDetail("Sector number out of range");
            fill = 0;
            TakeSectors(buffer.get(), 1);
        }
    }
}

signature_rt_stream::signature_rt_stream(rt_stream* inner, SignatureWriter& writer, std::uint32_t firstSector,
                                         std::uint32_t totalSectors, std::uint32_t layer0Length,
                                         std::uint32_t layerCount)
    : integrity_rt_stream(inner, firstSector, totalSectors, layer0Length, layerCount), writer(writer)
{
}

void signature_rt_stream::BeginLayer(std::uint32_t layer)
{
    writer.SetLayer(layer);
}

// The signature writer is told the sector number with each batch, unlike the disc-tag writer
// below.
void signature_rt_stream::AccumulateSectors(const std::uint8_t* data, std::uint32_t firstSector, std::uint32_t count)
{
    writer.AccumSigSectors(data, firstSector, count);
}

disctag_rt_stream::disctag_rt_stream(rt_stream* inner, DiscTagWriter& writer, std::uint32_t firstSector,
                                     std::uint32_t totalSectors, std::uint32_t layer0Length,
                                     std::uint32_t layerCount)
    : integrity_rt_stream(inner, firstSector, totalSectors, layer0Length, layerCount), writer(writer)
{
}

void disctag_rt_stream::BeginLayer(std::uint32_t)
{
    // The layer number is dropped: the library knows a new layer by its start sector, which is the
    // current one at this moment.
    writer.StartNewCrcLayer(GetCurrentSector());
}

void disctag_rt_stream::EndLayer(std::uint32_t layer)
{
    writer.FinishCrcLayer(layer);
}

void disctag_rt_stream::AccumulateSectors(const std::uint8_t* data, std::uint32_t, std::uint32_t count)
{
    // The count is in sectors, not bytes. No sector number goes along, so the checksum relies on
    // the order of the calls.
    writer.AddDataToCrcPacket(data, count);
}

} // namespace bdcmf
