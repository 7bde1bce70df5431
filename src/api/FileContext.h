// The record of one open file of a volume context, found by its handle number.
#pragma once

#include <cstdint>

namespace Api {

class FileContext
{
public:
    FileContext() = default;
    virtual ~FileContext() = default;
    FileContext(const FileContext&) = delete;
    FileContext& operator=(const FileContext&) = delete;

    uint32_t handleNumber = 0;
};

} // namespace Api
