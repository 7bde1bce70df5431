#pragma once

// SHA-1 (FIPS 180-1) over a byte stream fed in pieces of any size.

#include <array>
#include <cstddef>
#include <cstdint>

class Sha1
{
public:
    static constexpr std::size_t kDigestSize = 20;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    Sha1() { Restart(); }

    void Restart();
    void Update(const void* data, std::size_t length);
    // The digest of everything fed since the last restart; the running state is left untouched,
    // so more data may follow.
    Digest Final() const;

    // The compression of whole blocks runs on the processor's SHA instructions where it has them
    // and on portable rounds otherwise; the choice is made once, on first use, for every digest.
    enum class Engine { Portable, Processor };
    static bool ProcessorEngineAvailable();
    static Engine CurrentEngine();
    // Switches every digest to the engine wanted (the portable one where the processor lacks the
    // instructions) and returns the engine now in use. Lets tests run both paths on one machine.
    static Engine SelectEngine(Engine wanted);

private:
    std::uint32_t h[5];
    std::uint64_t total = 0;
    std::uint8_t pending[64];
    std::size_t pendingLength = 0;
};
