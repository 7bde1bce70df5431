#include "api/FormatType.h"

#include <array>

#include "qs_storage.h"

namespace Api {

namespace {

// Client value -> volume value; the inverse table is derived from it.
constexpr std::array<uint32_t, 8> kClientToVolumeBoot = {0, 3, 1, 2, 4, 5, 6, 7};

int32_t MapThrough(const uint32_t* from, uint32_t* to, bool inverse)
{
    if (from == nullptr || to == nullptr || *from >= kClientToVolumeBoot.size())
        return QS_StorageError_InvalidParameter;
    if (!inverse) {
        *to = kClientToVolumeBoot[*from];
        return 0;
    }
    for (uint32_t client = 0; client < kClientToVolumeBoot.size(); ++client)
        if (kClientToVolumeBoot[client] == *from) {
            *to = client;
            return 0;
        }
    return QS_StorageError_InvalidParameter;
}

} // namespace

bool FormatTypeHasCdBits(uint8_t value)
{
    return (value & kApiIsoFamilyBits) != 0;
}

bool FormatTypeHasHighDensityBits(uint32_t value)
{
    return (value & kApiUdfRevisionBits) != 0;
}

bool MediaTypeIn6To8Or12(uint32_t mediaType)
{
    return (mediaType >= 6 && mediaType <= 8) || mediaType == 12;
}

bool IsDvdMediaType(int32_t mediaType)
{
    return (mediaType >= 1 && mediaType <= 5) || (mediaType >= 9 && mediaType <= 11) || mediaType == 13 ||
           mediaType == 23;
}

int32_t MapBootTypeToVolume(const uint32_t* clientType, uint32_t* volumeType)
{
    return MapThrough(clientType, volumeType, false);
}

int32_t MapBootTypeToClient(const uint32_t* volumeType, uint32_t* clientType)
{
    return MapThrough(volumeType, clientType, true);
}

} // namespace Api
