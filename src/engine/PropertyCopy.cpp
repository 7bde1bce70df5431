/*
 * Copies property values between engine storage and caller buffers of another size, cutting
 * outgoing values to fit but refusing incoming ones that would lose non-zero bytes.
 */
#include "engine/PropertyCopy.h"

#include <algorithm>
#include <cstring>

EngineStatus CopyPropertyToCaller(uint32_t valueSize, const void* value, uint32_t bufferSize, void* buffer,
                                  uint32_t* outSize)
{
    if (outSize != nullptr)
        *outSize = valueSize;
    // A null buffer makes the call a size query, which is why the size is stored first.
    if (buffer == nullptr)
        return QorStatus::Success;
    if (valueSize < bufferSize)
        std::memset(buffer, 0, bufferSize);
    uint32_t count = std::min(valueSize, bufferSize);
    // A zero count skips memcpy, which must not be given a null pointer even for no bytes.
    if (count != 0)
        std::memcpy(buffer, value, count);
    return QorStatus::Success;
}

EngineStatus CopyU32PropertyToCaller(uint32_t value, uint32_t bufferSize, void* buffer, uint32_t* outSize)
{
    return CopyPropertyToCaller(sizeof(value), &value, bufferSize, buffer, outSize);
}

EngineStatus CopyPropertyFromCaller(uint32_t valueSize, void* value, uint32_t bufferSize, const void* buffer)
{
    if (bufferSize == 0 || buffer == nullptr)
        return QorStatus::InvalidParameter;
    auto* bytes = static_cast<const uint8_t*>(buffer);
    if (bufferSize <= valueSize) {
        std::memcpy(value, bytes, bufferSize);
        std::memset(static_cast<uint8_t*>(value) + bufferSize, 0, valueSize - bufferSize);
        return QorStatus::Success;
    }
    // A 4-byte setting sent in 8 bytes passes only if bytes 4 to 7 are zero.
    if (std::any_of(bytes + valueSize, bytes + bufferSize, [](uint8_t b) { return b != 0; }))
        return QorStatus::InvalidParameter;
    std::memcpy(value, bytes, valueSize);
    return QorStatus::Success;
}
