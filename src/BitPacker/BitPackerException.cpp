#include "BitPacker/BitPackerException.h"

namespace bitpacker {

OutOfBounds::OutOfBounds(const char* sourceFile, std::uint32_t line, const std::string& detail)
    : TovinException(sourceFile, line)
{
    SetDetail(detail);
}

TovinException* OutOfBounds::Clone() const
{
    return new OutOfBounds(*this);
}

void OutOfBounds::Throw() const
{
    throw OutOfBounds(*this);
}

} // namespace bitpacker
