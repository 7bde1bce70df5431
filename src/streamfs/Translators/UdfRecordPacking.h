// UDF file entries, extended file entries and file identifiers written straight from their values
// in the fixed layouts of ECMA-167 4/14.9, 4/14.17 and 4/14.4, their descriptor tag sealed after the
// body, so that a volume of many files does not build, declare and pack a generic record (and pack
// it again for its tag's sums) once per file. Each direct packer has a generic twin that fills the
// record classes from the same values and packs them as they always were: the translator falls back
// on it for what the direct packer declines, and the UDF writing tests compare the two byte for byte.
#pragma once

#include "core/DateTime.h"
#include "formats/UDF/UdfBitPacker.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace StreamFS {

// A timestamp's members as the translator records them (type 1, no fractions of a second).
struct UdfStampValues
{
    std::uint16_t typeAndZone = 0;
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

UdfStampValues MakeUdfStamp(const DateTime& time);

// A d-string's characters (ECMA-167 1/7.2.12) for `room` bytes between its compression id and its
// length byte: Latin-1 bytes (compression 8) when the text allows, else UTF-16 big-endian
// (compression 16) cut before a surrogate pair that no longer fits, never inside it.
std::string UdfDStringCharacters(const std::u16string& text, std::size_t room, std::uint8_t& compression);
void SetUdfStamp(UdfBitPacker::TimeStamp& stamp, const UdfStampValues& values);

// One allocation descriptor: its length word (the extent type in the top two bits), its position
// and, in the long form only, its partition reference.
struct UdfDescriptorValues
{
    std::uint32_t lengthWord = 0;
    std::uint32_t position = 0;
    std::uint32_t partition = 0;
};

// The members of a file entry that the translator sets; all others keep the entry's defaults.
struct UdfFileEntryValues
{
    bool extended = false;
    std::uint32_t descriptorVersion = 3;
    std::uint32_t tagLocation = 0;
    std::uint32_t fileType = 5;
    // 0 short descriptors, 1 long ones, 3 the data embedded.
    std::uint32_t descriptorType = 0;
    bool nonRelocatable = false;
    bool contiguous = false;
    bool system = false;
    bool stream = false;
    std::uint32_t permissions = 0x7FFF;
    std::uint32_t linkCount = 1;
    std::uint64_t informationLength = 0;
    std::uint64_t objectSize = 0; // extended only
    std::uint64_t logicalBlocksRecorded = 0;
    UdfStampValues stamp; // access, modification, attribute and (extended) creation alike
    UdfDescriptorValues streamDirectory; // extended only
    std::string_view implementationIdentifier;
    std::uint32_t osClass = 0;
    std::uint64_t uniqueId = 0;
    std::vector<UdfDescriptorValues> descriptors;
    const std::uint8_t* embedded = nullptr;
    std::size_t embeddedBytes = 0;
};

// The entry's bytes with its tag sealed; false, with `bytes` left as it was, when a value does not
// fit its field or the entry would outgrow its sector: the generic packer then refuses it as it
// always has.
bool PackFileEntryDirectly(const UdfFileEntryValues& values, std::vector<std::uint8_t>& bytes);
// The same through the record classes; `attributes`, when given, becomes the extended attribute area.
std::vector<std::uint8_t> PackFileEntryGenerically(const UdfFileEntryValues& values,
                                                   UdfBitPacker::ExtendedAttributesSpace* attributes = nullptr);

struct UdfFidValues
{
    std::uint32_t descriptorVersion = 3;
    std::uint32_t tagLocation = 0;
    bool parent = false;
    bool directory = false;
    bool hidden = false;
    bool metadata = false;
    std::uint32_t icbBlock = 0;
    std::uint32_t icbPartition = 0;
    std::uint32_t uniqueId = 0;
    // Empty for the parent's identifier, which records no name.
    std::u16string_view name;
};

bool PackFidDirectly(const UdfFidValues& values, std::vector<std::uint8_t>& bytes);
void FillFidRecord(const UdfFidValues& values, UdfBitPacker::FileIdentifierDescriptor& fid);
std::vector<std::uint8_t> PackFidGenerically(const UdfFidValues& values);

// A descriptor's bytes with its tag filled in, packed once (the tag's own update packs the whole
// descriptor to sum it, and the write would pack it again).
std::vector<std::uint8_t> PackTaggedDescriptor(bitpacker::BitField& descriptor, UdfBitPacker::DescriptorTag& tag);

} // namespace StreamFS
