// A walk over the strings of a multi-string registry value (zero-terminated narrow strings one
// after another), read through the filter-driver port. The walk's state is process-wide: the one
// user is the filter-driver transport's start.
#pragma once

#include "platform/FilterDriverPort.h"

#include <cstdint>
#include <string>

inline constexpr uint32_t kRegistryStringBytes = 256;

// 1 with the value's first string in `output` (kRegistryStringBytes bytes, zero-terminated; only
// the first kRegistryStringBytes bytes of a value are walked); 0 when the key or the value cannot
// be read, or the value is no multi-string or has fewer than 2 bytes. A value that starts with a
// zero byte has an empty first string.
int RegFirstMultiString(platform::RegistryRoot root, const std::string& subkey, const std::string& valueName,
                        char* output);
// 1 with the next string in `output`; 0 when there is none.
int RegNextMultiString(char* output);
