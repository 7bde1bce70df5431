// The framework's own failure for records that do not fit the bytes they are read from: a count,
// length or offset taken from the data that would reach past the end of the buffer (or of the
// stream), or a table that could not fit the bytes left. It is an internal-error exception (number
// -2) whose detail says what ran out, so callers that only know TovinException still see a failure.
#pragma once

#include "core/TovinException.h"

#include <cstdint>
#include <string>

namespace bitpacker {

class OutOfBounds : public TovinException
{
public:
    OutOfBounds(const char* sourceFile, std::uint32_t line, const std::string& detail);

    TovinException* Clone() const override;
    [[noreturn]] void Throw() const override;
};

} // namespace bitpacker

#define BITPACKER_OUT_OF_BOUNDS(detail) throw ::bitpacker::OutOfBounds(QS_SOURCE_FILE, __LINE__, (detail))
