#include "BitPacker/BitFieldPointer.h"

namespace bitpacker {

BitFieldPointer& BitFieldPointer::operator=(const BitFieldPointer& other)
{
    target = other.target;
    return *this;
}

BitFieldPointer::~BitFieldPointer() = default;

void BitFieldPointer::Unpack(ConstBitPtr& cursor)
{
    if (target != nullptr)
        target->Unpack(cursor);
}

std::uint64_t BitFieldPointer::BitSize()
{
    return target != nullptr ? target->BitSize() : 0;
}

std::uint64_t BitFieldPointer::AddBitSize(std::uint64_t& counter)
{
    return target != nullptr ? target->AddBitSize(counter) : 0;
}

bool BitFieldPointer::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    return target != nullptr && target->FindMemberOffset(counter, member);
}

void BitFieldPointer::Dump(rt_stream& stream, std::uint32_t level)
{
    if (target != nullptr)
        target->Dump(stream, level);
}

void BitFieldPointer::Pack(BitPtr& cursor)
{
    if (target != nullptr)
        target->Pack(cursor);
}

void BitFieldPointer::SetWidth(std::uint64_t bits)
{
    if (target != nullptr)
        target->SetWidth(bits);
}

void BitFieldPointer::Read(rt_stream& stream, std::uint64_t& position)
{
    if (target != nullptr)
        target->Read(stream, position);
}

void BitFieldPointer::SetParent(AggregateBitField* newParent)
{
    if (auto* aggregate = dynamic_cast<AggregateBitField*>(target))
        aggregate->SetParent(newParent);
}

AggregateBitField* BitFieldPointer::GetParent()
{
    auto* aggregate = dynamic_cast<AggregateBitField*>(target);
    return aggregate != nullptr ? aggregate->GetParent() : nullptr;
}

void BitFieldPointer::SetDefaults()
{
    if (auto* record = dynamic_cast<BitPacker*>(target))
        record->SetDefaults();
}

void BitFieldPointer::Validate(rt_stream& stream)
{
    if (auto* record = dynamic_cast<BitPacker*>(target))
        record->Validate(stream);
}

void BitFieldPointer::SetCount(std::uint64_t, std::uint64_t) {}

} // namespace bitpacker
