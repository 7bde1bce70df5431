#include "formats/UDF/SparingTable.h"

namespace UdfBitPacker {

using namespace bitpacker;

void SparingTable::MapEntry::DeclareFields(FieldTable& t)
{
    t.Field(mOriginalLocation, "mOriginalLocation", 32);
    t.Field(mMappedLocation, "mMappedLocation", 32);
}

void SparingTable::MapEntry::SetDefaults()
{
    mOriginalLocation.SetValue(0xFFFFFFFFu);
}

SparingTable::SparingTable()
{
    DeclareRecord();
}

void SparingTable::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Record(mSparingIdentifier, "mSparingIdentifier");
    t.Field(mReallocationTableLength, "mReallocationTableLength", 16);
    t.Reserved(m_padding9, "m_padding9", 16);
    t.Field(mSequenceNumber, "mSequenceNumber", 32);
    t.Array(mMapEntries, "mMapEntries", {.memberId = 10}, CountIn(mReallocationTableLength));
}

void SparingTable::SetDefaults()
{
    BitPacker::SetDefaults();
    mSequenceNumber.SetValue(0);
    mDescriptorTag.InitTag(0);
}

} // namespace UdfBitPacker
