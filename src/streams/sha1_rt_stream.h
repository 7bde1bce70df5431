#pragma once

// A filter that keeps the SHA-1 of the bytes written through it since its digest was last
// restarted; the data passes on unchanged.

#include "streams/Sha1.h"
#include "streams/filter_rt_stream.h"

class sha1_rt_stream : public filter_rt_stream
{
public:
    explicit sha1_rt_stream(rt_stream* inner);

    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;

    // Restarts the digest.
    virtual void ResetChecksum();
    // The leading 32 bits of the current digest, most significant byte first.
    virtual std::uint32_t GetChecksum();
    // The 20-byte digest of the bytes written since the last restart; false when there is none.
    virtual bool GetSha1Digest(Sha1::Digest& digest);

private:
    void Fold(const void* buffer, std::uint64_t length);

    Sha1 sha;
};
