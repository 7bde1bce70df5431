/*
 * Describes the one record shape shared by the volume structure descriptors. The derived
 * constructors hand over only a standard identifier and a padding name; the base class keeps both
 * pointers, so they must outlive the object, as string literals do.
 */
#include "formats/UDF/VolumeRecognition.h"

namespace UdfBitPacker {

using namespace bitpacker;

VolumeStructureDescriptor::VolumeStructureDescriptor(const char* identifier, const char* paddingName)
    : identifier(identifier), paddingName(paddingName)
{
    DeclareRecord();
}

void VolumeStructureDescriptor::DeclareFields(FieldTable& t)
{
    t.Field(mStructureType, "mStructureType", 8);
    t.Text(mStandardIdentifier, "mStandardIdentifier", {.maximum = 5, .fixed = true});
    t.Field(mStructureVersion, "mStructureVersion", 8);
    // 16384 bits are 2048 bytes; the three fields take 7, so 2041 bytes of padding follow.
    t.Align(mPadding, paddingName, 16384);
}

void VolumeStructureDescriptor::SetDefaults()
{
    mStructureType.SetValue(0);
    mStandardIdentifier = identifier;
    mStructureVersion.SetValue(1);
}

BeginningExtendedAreaDescriptor::BeginningExtendedAreaDescriptor()
    : VolumeStructureDescriptor("BEA01", "m_padding1")
{
}

NSR02Descriptor::NSR02Descriptor() : VolumeStructureDescriptor("NSR02", "m_padding2") {}

NSR03Descriptor::NSR03Descriptor() : VolumeStructureDescriptor("NSR03", "m_padding3") {}

TerminatingExtendedAreaDescriptor::TerminatingExtendedAreaDescriptor()
    : VolumeStructureDescriptor("TEA01", "m_padding4")
{
}

} // namespace UdfBitPacker
