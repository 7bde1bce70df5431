#include "formats/UDF/SpaceBitmapDescriptor.h"

namespace UdfBitPacker {

using namespace bitpacker;

SpaceBitmapDescriptor::SpaceBitmapDescriptor()
{
    DeclareRecord();
}

void SpaceBitmapDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mNumberOfBits, "mNumberOfBits", 32);
    t.Field(mNumberOfBytes, "mNumberOfBytes", 32);
    t.Text(mSpaceBitmap, "mSpaceBitmap", {.memberId = 19}, CountIn(mNumberOfBytes));
}

void SpaceBitmapDescriptor::SetDefaults()
{
    mDescriptorTag.InitTag(264);
    // The CRC covers the two counts only, never the bitmap, as mkudffs writes it (CRC length 8).
    mDescriptorTag.mMaxDescriptorCRCLength = 8;
}

} // namespace UdfBitPacker
