// The settings of the library as a whole: the API log's folder, size, level and wrapping, the
// configuration folder, the transport the engine reaches drives with, and the version numbers.
#pragma once

#include <cstdint>
#include <string>

namespace Api {

// The bodies of QS_Storage_GetProperty and QS_Storage_SetProperty; each brings the library up
// when it is not ready.
int32_t StorageGetProperty(const uint32_t* propertyId, uint32_t bufferSize, void* buffer, uint32_t* sizeOut);
int32_t StorageSetProperty(const uint32_t* propertyId, uint32_t valueSize, const void* value);

// The API log's line that names the engine's transport mode.
std::string TransportModeLine(uint32_t mode);

} // namespace Api
