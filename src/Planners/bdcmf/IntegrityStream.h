// The sector feed of the outside integrity libraries. An integrity stream sits in front of the
// stream that receives a range of a replication set's image: every byte goes on unchanged, and on
// the side the bytes are cut into whole sectors that go to a consumer with their logical numbers,
// with the layer starts and ends of the set marked on the way. The two consumers are the signature
// writer and the disc-tag writer.
#pragma once

#include "streams/filter_rt_stream.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace bdcmf {

class SignatureWriter;
class DiscTagWriter;

inline constexpr std::uint32_t kIntegritySectorBytes = 2048;

class integrity_rt_stream : public filter_rt_stream
{
public:
    // `firstSector` is the first sector of the range being written; `layer0Length` the sectors of
    // layer 0; `totalSectors` those of the whole set.
    integrity_rt_stream(rt_stream* inner, std::uint32_t firstSector, std::uint32_t totalSectors,
                        std::uint32_t layer0Length, std::uint32_t layerCount,
                        std::uint64_t sectorSize = kIntegritySectorBytes);
    ~integrity_rt_stream() override;

    // Both writes feed the consumer first and pass the bytes on only when it took them.
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;
    // The set files turn skipped ranges into written zeros, so the consumer sees zeros for them:
    // every sector of the range reaches it once.
    std::int32_t SkipWrite(std::uint64_t count) override;

    virtual void BeginLayer(std::uint32_t layer) = 0;
    virtual void EndLayer(std::uint32_t layer) = 0;
    virtual void AccumulateSectors(const std::uint8_t* data, std::uint32_t firstSector, std::uint32_t count) = 0;
    // Cuts the bytes into sectors for the consumer; an incomplete sector waits in the buffer.
    // Throws what the consumer throws.
    virtual void Accumulate(const void* data, std::uint64_t length);
    virtual std::uint32_t GetCurrentSector() const { return currentSector; }

    // Bytes of an incomplete sector waiting for the rest of it.
    std::uint64_t GetBufferedBytes() const { return fill; }
    // A consumer failure cannot travel as an exception through the volume's write; the write
    // answers a failed status instead and keeps the exception, which this throws again (nothing
    // when no consumer failed).
    void RethrowFailure() const;

private:
    std::int32_t Feed(const void* data, std::uint64_t length);
    void TakeSectors(const std::uint8_t* data, std::uint32_t count);
    // Of `available` whole sectors, how many one batch may take: none past the end of layer 0.
    std::uint32_t BatchLength(std::uint64_t available) const;

    std::uint32_t totalSectors;
    std::uint32_t layer0Length;
    std::uint32_t layerCount;
    std::uint64_t sectorSize;
    std::uint32_t currentSector;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint64_t fill = 0;
    bool layer0Begun = false;
    std::exception_ptr failure;
};

// Feeds the signature writer: layer starts switch its layer, sectors are signed.
class signature_rt_stream : public integrity_rt_stream
{
public:
    signature_rt_stream(rt_stream* inner, SignatureWriter& writer, std::uint32_t firstSector,
                        std::uint32_t totalSectors, std::uint32_t layer0Length, std::uint32_t layerCount);

    void BeginLayer(std::uint32_t layer) override;
    void EndLayer(std::uint32_t) override {}
    void AccumulateSectors(const std::uint8_t* data, std::uint32_t firstSector, std::uint32_t count) override;

private:
    SignatureWriter& writer;
};

// Feeds the disc-tag writer: a CRC layer starts at the stream's current sector, takes every whole
// sector and is finished at the layer's end.
class disctag_rt_stream : public integrity_rt_stream
{
public:
    disctag_rt_stream(rt_stream* inner, DiscTagWriter& writer, std::uint32_t firstSector,
                      std::uint32_t totalSectors, std::uint32_t layer0Length, std::uint32_t layerCount);

    void BeginLayer(std::uint32_t layer) override;
    void EndLayer(std::uint32_t layer) override;
    void AccumulateSectors(const std::uint8_t* data, std::uint32_t firstSector, std::uint32_t count) override;

private:
    DiscTagWriter& writer;
};

} // namespace bdcmf
