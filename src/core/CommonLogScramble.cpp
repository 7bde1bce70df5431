// The log scrambler. It keeps casual readers and search tools out of the full and API logs (which
// carry client paths and buffers); it is not encryption. Each byte is combined with a table entry
// and the low 8 bits of its own file offset, put through a fixed permutation of those bits, so the
// result does not depend on the order of writes.
#include "core/CommonLog.h"

namespace {

constexpr char kSeed[CommonLog::kScrambleTableSize + 1] = "RyxTrace";
// Bit j of the permuted offset is bit kPermutation[j] of the offset.
constexpr uint8_t kPermutation[8] = {5, 2, 7, 0, 3, 6, 1, 4};

uint8_t PermutedOffset(uint64_t offset)
{
    const uint8_t low = static_cast<uint8_t>(offset & 0xFF);
    uint8_t result = 0;
    for (int j = 0; j < 8; ++j)
        result = static_cast<uint8_t>(result | ((low >> kPermutation[j]) & 1u) << j);
    return result;
}

uint8_t RotateLeft(uint8_t value, unsigned count)
{
    count &= 7;
    return count == 0 ? value : static_cast<uint8_t>(value << count | value >> (8 - count));
}

uint8_t RotateRight(uint8_t value, unsigned count)
{
    return RotateLeft(value, (8 - (count & 7)) & 7);
}

} // namespace

void CommonLog::BuildScrambleTable(uint8_t* table)
{
    for (size_t i = 0; i < kScrambleTableSize; ++i) {
        const auto c = static_cast<uint8_t>(kSeed[i]);
        const auto mirror = static_cast<uint8_t>(kSeed[kScrambleTableSize - 1 - i]);
        table[i] = static_cast<uint8_t>((c * 167u + 13u * i) ^ mirror);
    }
}

void CommonLog::ScrambleLogBytes(uint8_t* bytes, size_t length, uint64_t filePosition, const uint8_t* table)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t p = PermutedOffset(filePosition + i);
        bytes[i] = RotateLeft(static_cast<uint8_t>(bytes[i] ^ table[p & 7] ^ p), p >> 5);
    }
}

void CommonLog::UnscrambleLogBytes(uint8_t* bytes, size_t length, uint64_t filePosition, const uint8_t* table)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t p = PermutedOffset(filePosition + i);
        bytes[i] = static_cast<uint8_t>(RotateRight(bytes[i], p >> 5) ^ table[p & 7] ^ p);
    }
}
