#include "formats/UDF/ExtendedAttributes.h"

#include "formats/UDF/RecordSupport.h"

#include <algorithm>
#include <vector>

namespace UdfBitPacker {

using namespace bitpacker;

namespace {

constexpr std::uint32_t kEmptyListLocation = 0xFFFFFFFFu;
constexpr std::size_t kSpaceHeaderBytes = 24;
constexpr std::size_t kAttributeHeadBytes = 12;

} // namespace

void ExtendedAttributesSpace::EASpaceHeader::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mImplementationAttributesLocation, "mImplementationAttributesLocation", 32);
    t.Field(mApplicationAttributesLocation, "mApplicationAttributesLocation", 32);
}

void ExtendedAttributesSpace::EASpaceHeader::InitDefaults(std::uint32_t udfVersion)
{
    mUdfVersion = udfVersion;
    mIsUpdating = false;
    mDescriptorTag.InitTag(262);
    UpdateLocations();
    UpdateLocations();
}

void ExtendedAttributesSpace::EASpaceHeader::UpdateLocations()
{
    if (mIsUpdating)
        return;
    UpdateGuard guard(mIsUpdating);
    auto* space = dynamic_cast<ExtendedAttributesSpace*>(GetParent());
    if (space == nullptr)
        return;
    // Packing once gives every alignment its width for the present contents.
    const std::uint64_t size = PackWhole(*space).size();
    auto locate = [&](array<BitFieldPointer>& list, UInt32LE& location) {
        if (list.BitSize() >= 1) {
            std::uint64_t offset = 0;
            space->FindMemberOffset(offset, &list);
            location.SetValue(static_cast<unsigned>((offset + 7) / 8));
        } else {
            // UDF 3.3.4.1: from 2.00 on an empty list is marked rather than placed at the end.
            location.SetValue(mUdfVersion < 0x0200 ? static_cast<unsigned>(size) : kEmptyListLocation);
        }
    };
    locate(space->mImplementationAttributes, mImplementationAttributesLocation);
    locate(space->mApplicationAttributes, mApplicationAttributesLocation);
}

void ExtendedAttributesSpace::EASpaceHeader::Pack(BitPtr& cursor)
{
    UpdateLocations();
    UpdateLocations();
    BitPacker::Pack(cursor);
}

void ExtendedAttributesSpace::EASpaceHeader::Validate(rt_stream& stream)
{
    UpdateLocations();
    UpdateLocations();
    mDescriptorTag.Validate(stream);
}

void ExtendedAttributesSpace::EASpaceHeader::Dump(rt_stream& stream, std::uint32_t level)
{
    PrintIndentedText(stream, level, InvisibleLine("mUdfVersion", std::to_string(mUdfVersion)));
    PrintIndentedText(stream, level, InvisibleLine("mIsUpdating", mIsUpdating ? "true" : "false"));
    BitPacker::Dump(stream, level);
}

ExtendedAttributesSpace::ExtendedAttributesSpace(std::uint32_t udfVersion)
{
    SetWidth(0);
    InitDefaults(udfVersion);
}

ExtendedAttributesSpace::ExtendedAttributesSpace(std::span<const std::uint8_t> bytes)
{
    SetWidth(0);
    UnpackFromBytes(*this, bytes);
}

void ExtendedAttributesSpace::InitDefaults(std::uint32_t udfVersion)
{
    mHeader.InitDefaults(udfVersion);
    for (auto* list : {&mFileSystemAttributes, &mImplementationAttributes, &mApplicationAttributes})
        for (auto& attribute : *list)
            attribute.SetDefaults();
}

void ExtendedAttributesSpace::DeclareFields(FieldTable& t)
{
    // Attributes taken from bytes are built at their locations by the reader, not listed here.
    const auto none = [] { return 0u; };
    t.Record(mHeader, "mHeader");
    t.Array(mFileSystemAttributes, "mFileSystemAttributes", {.memberId = 24}, CountBy(none));
    t.Array(mImplementationAttributes, "mImplementationAttributes", {.memberId = 25}, CountBy(none));
    t.Array(mApplicationAttributes, "mApplicationAttributes", {.memberId = 26}, CountBy(none));
    t.Align(m_padding24, "m_padding24", 32);
}

void EAHeader::DeclareFields(FieldTable& t)
{
    t.Field(mAttributeType, "mAttributeType", 32);
    t.Field(mAttributeSubtype, "mAttributeSubtype", 8);
    t.Reserved(m_padding25, "m_padding25", 24);
    t.Field(mAttributeLength, "mAttributeLength", 32);
}

void EAHeader::SetAttributeType(std::uint32_t type, std::uint32_t subtype)
{
    mAttributeType.SetValue(type);
    mAttributeSubtype.SetValue(subtype);
    UpdateLength();
}

void EAHeader::UpdateLength()
{
    AggregateBitField* attribute = GetParent();
    mAttributeLength.SetValue(attribute != nullptr ? static_cast<unsigned>(ByteSize(*attribute)) : 0u);
}

void EAHeader::Pack(BitPtr& cursor)
{
    UpdateLength();
    BitPacker::Pack(cursor);
}

void EAHeader::Validate(rt_stream&)
{
    UpdateLength();
}

ImplementationUseExtendedAttribute::ImplementationUseExtendedAttribute(const std::string& identifier)
{
    SetWidth(0);
    InitDefaults(identifier);
}

ImplementationUseExtendedAttribute::ImplementationUseExtendedAttribute(std::span<const std::uint8_t> bytes)
{
    SetWidth(0);
    UnpackFromBytes(*this, bytes);
}

void ImplementationUseExtendedAttribute::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    t.Field(mImplementationUseLength, "mImplementationUseLength", 32);
    t.Record(mImplementationIdentifier, "mImplementationIdentifier");
    t.Field(mHeaderChecksum, "mHeaderChecksum", 16);
    t.Record(mImpUse, "mImpUse");
    t.Align(m_padding27, "m_padding27", 32);
}

void ImplementationUseExtendedAttribute::InitDefaults(const std::string& identifier)
{
    mIsUpdating = false;
    mHeader.SetAttributeType(2048, 1);
    mImplementationIdentifier.SetIdentifier(identifier);
    mImpUse.SetDefaults();
    Update();
}

void ImplementationUseExtendedAttribute::Update()
{
    mImplementationUseLength.SetValue(static_cast<unsigned>(ByteSize(mHeaderChecksum) + ByteSize(mImpUse)));
    mHeaderChecksum.SetValue(ComputeHeaderChecksum());
}

std::uint16_t ImplementationUseExtendedAttribute::ComputeHeaderChecksum()
{
    if (mIsUpdating)
        return 0;
    UpdateGuard guard(mIsUpdating);
    const std::vector<std::uint8_t> buffer = PackWhole(*this);
    const std::uint64_t covered =
        ByteSize(mHeader) + ByteSize(mImplementationUseLength) + ByteSize(mImplementationIdentifier);
    unsigned sum = 0;
    for (std::uint64_t i = 0; i < covered && i < buffer.size(); ++i)
        sum += buffer[static_cast<std::size_t>(i)];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

void ImplementationUseExtendedAttribute::Pack(BitPtr& cursor)
{
    Update();
    BitPacker::Pack(cursor);
}

void ImplementationUseExtendedAttribute::Validate(rt_stream& stream)
{
    Update();
    mHeader.Validate(stream);
    mImplementationIdentifier.Validate(stream);
    mImpUse.Validate(stream);
}

void ImplementationUseExtendedAttribute::Dump(rt_stream& stream, std::uint32_t level)
{
    PrintIndentedText(stream, level, InvisibleLine("mIsUpdating", mIsUpdating ? "true" : "false"));
    BitPacker::Dump(stream, level);
}

FreeEASpaceImpUse::FreeEASpaceImpUse()
{
    SetWidth(0);
}

void FreeEASpaceImpUse::DeclareFields(FieldTable& t)
{
    // The content alone does not tell how many free bytes it holds.
    t.Text(mFreeSpace, "mFreeSpace", {.memberId = 29}, CountBy([] { return 0u; }));
}

CgmsEAImpUse::CgmsEAImpUse()
{
    DeclareRecord();
}

CgmsEAImpUse::CgmsEAImpUse(std::span<const std::uint8_t> bytes)
{
    SetWidth(0);
    UnpackFromBytes(*this, bytes);
}

void CgmsEAImpUse::DeclareFields(FieldTable& t)
{
    t.Field(mCgmsInformation, "mCgmsInformation", 8);
    t.Field(mDataStructureType, "mDataStructureType", 8);
    t.Array(mProtectionSystemInformation, "mProtectionSystemInformation",
            {.maximum = 4, .fixed = true, .elementWidth = 8, .memberId = 30});
}

void CgmsEAImpUse::SetDefaults()
{
    mCgmsInformation.SetValue(0);
    mDataStructureType.SetValue(0);
    for (auto& byte : mProtectionSystemInformation)
        byte.SetValue(0);
}

ExtendedAttributesPtr::ExtendedAttributesPtr()
{
    SetFixedSize(0);
    SetDefaults();
}

ExtendedAttributesPtr& ExtendedAttributesPtr::operator=(const ExtendedAttributesPtr& other)
{
    if (this != &other) {
        fixedSize = other.fixedSize;
        AssignRecord(other);
    }
    return *this;
}

void ExtendedAttributesPtr::SetFixedSize(std::uint64_t size)
{
    fixedSize = size;
    SetWidth(0);
}

void ExtendedAttributesPtr::DeclareFields(FieldTable& t)
{
    t.Record(mEASpacePtr, "mEASpacePtr");
    const auto padding = [this] {
        const std::uint64_t used = ByteSize(mEASpacePtr);
        return fixedSize > used ? fixedSize - used : 0;
    };
    t.Text(mPadding, "mPadding", {.memberId = 27}, CountBy(padding));
}

void ExtendedAttributesPtr::Dump(rt_stream& stream, std::uint32_t level)
{
    BitPacker::Dump(stream, level);
    PrintIndentedText(stream, level, InvisibleLine("fixedSize", std::to_string(fixedSize)));
}

std::vector<std::size_t> FindImplementationUseAttributes(std::span<const std::uint8_t> area)
{
    if (area.size() < kSpaceHeaderBytes)
        BITPACKER_OUT_OF_BOUNDS("UdfBitPacker: extended attribute area shorter than its header");
    ExtendedAttributesSpace space(area.first(kSpaceHeaderBytes));
    const std::size_t end =
        std::min<std::size_t>(space.mHeader.mApplicationAttributesLocation.GetValue(), area.size());
    std::vector<std::size_t> offsets;
    for (std::size_t at = space.mHeader.mImplementationAttributesLocation.GetValue(); at < end;) {
        if (area.size() - at < kAttributeHeadBytes)
            BITPACKER_OUT_OF_BOUNDS("UdfBitPacker: extended attribute head past the area");
        EAHeader head;
        ConstBitPtr cursor(area.subspan(at, kAttributeHeadBytes));
        head.Unpack(cursor);
        const std::size_t length = head.mAttributeLength.GetValue();
        // A length shorter than the head would never advance the walk.
        if (length < kAttributeHeadBytes || length > area.size() - at)
            BITPACKER_OUT_OF_BOUNDS("UdfBitPacker: extended attribute length outside its area");
        offsets.push_back(at);
        at += length;
    }
    return offsets;
}

} // namespace UdfBitPacker
