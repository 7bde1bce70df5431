#pragma once

// A filter that folds every byte written through it into a CRC-32 register (see Crc32.h).

#include "streams/filter_rt_stream.h"

class crc_rt_stream : public filter_rt_stream
{
public:
    static constexpr std::uint32_t kInitialRegister = 0xFFFFFFFFu;

    explicit crc_rt_stream(rt_stream* inner);

    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;

    virtual void ResetChecksum();
    // The register as it stands: no final inversion, no bit reversal.
    virtual std::uint32_t GetChecksum();

private:
    void Fold(const void* buffer, std::uint64_t length);

    std::uint32_t crc = kInitialRegister;
};
