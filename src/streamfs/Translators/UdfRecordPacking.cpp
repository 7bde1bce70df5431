/*
 * Builds the on-disc bytes of UDF file entries and file identifier descriptors, each in two ways.
 * The direct packers write fields at fixed offsets into a zeroed buffer and return false, before
 * touching the caller's vector, when a value does not suit that form. The generic packers take the
 * same values, fill a bit-packer record and let it lay itself out. Both ways fill the body first
 * and the tag's sums last, since the CRC is taken over the finished body and the checksum over the
 * finished tag. Names and time stamps are converted by small helpers that also serve callers
 * outside.
 */
#include "streamfs/Translators/UdfRecordPacking.h"

#include "core/TextConversion.h"
#include "formats/UDF/RecordSupport.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoNameLegalizer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace StreamFS {
namespace {

constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kSectorBytes = 2048;
// Bytes ahead of the implementation use: 16 of tag, 2 of version, 1 of characteristics, 1 of name
// length, 16 of ICB and 2 of implementation use length, 38 in all.
constexpr std::size_t kFidFixedBytes = 38;

// Little-endian whatever the host: 0x1234 becomes 34 12. Bits above the low 16 are dropped
// silently, so the direct packers test caller values with Fits16 beforehand.
void Put16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put64(std::uint8_t* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A stamp takes 12 bytes, of which nine are written here; the last three rely on the buffer having
// been zeroed.
void PutStamp(std::uint8_t* at, const UdfStampValues& stamp)
{
    Put16(at, stamp.typeAndZone);
    Put16(at + 2, stamp.year);
    at[4] = stamp.month;
    at[5] = stamp.day;
    at[6] = stamp.hour;
    at[7] = stamp.minute;
    at[8] = stamp.second;
    // Centiseconds and smaller stay 0.
}

// Flags 0, the text cut to 23 bytes or padded with NUL bytes, the OS class; identifier and
// implementation use stay 0.
void PutImplementationId(std::uint8_t* at, std::string_view text, std::uint32_t osClass)
{
    // Byte 0 holds the flags, so the text starts at byte 1. The cap of 23 ends it at byte 23, just
    // short of the OS class; the padding is whatever the zeroed buffer already holds.
    std::memcpy(at + 1, text.data(), std::min<std::size_t>(text.size(), 23));
    at[24] = static_cast<std::uint8_t>(osClass);
}

void PutLongDescriptor(std::uint8_t* at, const UdfDescriptorValues& ad)
{
    // The length word goes out whole: its top two bits are the extent type, the low 30 the byte
    // count.
    Put32(at, ad.lengthWord);
    Put32(at + 4, ad.position);
    Put16(at + 8, ad.partition);
    // The implementation use's flags and unique ID stay 0.
}

// The tag of a descriptor whose body is written: CRC over the bytes behind the tag, then the
// checksum of the tag's other bytes.
void SealTag(std::uint8_t* bytes, std::size_t size, std::uint32_t identifier, std::uint32_t version,
             std::uint32_t location)
{
    Put16(bytes, identifier);
    Put16(bytes + 2, version);
    bytes[4] = 0;
    bytes[5] = 0;
    Put16(bytes + 6, 0); // serial number
    // The size must be at least the 16 bytes of the tag, or the subtraction wraps. The cap is
    // there because the CRC length field has only 16 bits.
    const std::size_t covered = std::min<std::size_t>(size - kTagBytes, 65535);
    Put16(bytes + 8, UdfBitPacker::Crc16(bytes + kTagBytes, covered));
    Put16(bytes + 10, static_cast<std::uint32_t>(covered));
    Put32(bytes + 12, location);
    unsigned sum = 0;
    // The checksum byte at offset 4 is left out of its own sum. The CRC, its length and the
    // location must already be in place, as they are summed too. Only the low byte is kept: a sum
    // of 0x2F3 is stored as 0xF3.
    for (std::size_t i = 0; i < kTagBytes; ++i)
        if (i != 4)
            sum += bytes[i];
    bytes[4] = static_cast<std::uint8_t>(sum);
}

bool Fits16(std::uint32_t value)
{
    return value <= 0xFFFFu;
}

} // namespace

// The room counts bytes for characters only; the compression ID is handed back apart and is not
// part of the returned string. Text that is not Latin-1 takes two bytes a unit, so a room of 31
// allows at most 15 units, 30 bytes.
std::string UdfDStringCharacters(const std::u16string& text, std::size_t room, std::uint8_t& compression)
{
    if (IsLatin1Text(text)) {
        compression = 8;
        return WideToLatin1(std::u16string_view(text).substr(0, std::min(text.size(), room)));
    }
    compression = 16;
    return WideToBigEndianBytes(FirstWholeUnits(text, room / 2));
}

UdfStampValues MakeUdfStamp(const DateTime& time)
{
    const TimeZoneOffset& zone = time.GetZone();
    // Hours and minutes are summed before the sign is applied, so that both parts take it. For
    // 5:30 behind UTC the sum 330 becomes -330, which is 0xEB6 in 12 bits and gives a stored word
    // of 0x1EB6.
    std::int32_t offset = zone.GetHours() * 60 + zone.GetMinutes();
    if (zone.IsNegative())
        offset = -offset;
    const Date& date = time.GetDate();
    const TimeOfDay& clock = time.GetTimeOfDay();
    UdfStampValues stamp;
    // ECMA-167 1/7.3.1: type 1 (local time) and the offset in minutes as 12-bit two's complement.
    stamp.typeAndZone = static_cast<std::uint16_t>(0x1000 | (offset & 0xFFF));
    stamp.year = static_cast<std::uint16_t>(date.GetYear());
    stamp.month = static_cast<std::uint8_t>(date.GetMonth());
    stamp.day = static_cast<std::uint8_t>(date.GetDay());
    stamp.hour = static_cast<std::uint8_t>(clock.GetHour());
    stamp.minute = static_cast<std::uint8_t>(clock.GetMinute());
    stamp.second = static_cast<std::uint8_t>(clock.GetSecond());
    return stamp;
}

// The record counterpart of PutStamp. The fields below a second are set to 0 so that both ways of
// packing give the same stamp.
void SetUdfStamp(UdfBitPacker::TimeStamp& stamp, const UdfStampValues& values)
{
    stamp.mTypeAndTimezone.SetValue(values.typeAndZone);
    stamp.mYear.SetValue(values.year);
    stamp.mMonth.SetValue(values.month);
    stamp.mDay.SetValue(values.day);
    stamp.mHour.SetValue(values.hour);
    stamp.mMinute.SetValue(values.minute);
    stamp.mSecond.SetValue(values.second);
    stamp.mCentiseconds.SetValue(0);
    stamp.mHundredsofMicroseconds.SetValue(0);
    stamp.mMicroseconds.SetValue(0);
}

// The tag must be the descriptor's own and lie at its very start, because it is packed again over
// the first 16 bytes. The whole record is packed once for the CRC; after that only the tag is
// rewritten, first with the CRC so it can be summed, then with the checksum.
std::vector<std::uint8_t> PackTaggedDescriptor(bitpacker::BitField& descriptor, UdfBitPacker::DescriptorTag& tag)
{
    // The tag's sums are made on the packed bytes as its update makes them.
    tag.mTagLocation.SetValue(tag.mLocation);
    tag.mDescriptorCRC.SetValue(0);
    tag.mDescriptorCRCLength.SetValue(0);
    std::vector<std::uint8_t> bytes;
    {
        UdfBitPacker::UpdateGuard guard(tag.mIsUpdating);
        bytes = UdfBitPacker::PackWhole(descriptor);
    }
    // A result shorter than a tag has no room for the sums, and the loop below would read past its
    // end.
    if (bytes.size() < kTagBytes)
        return UdfBitPacker::PackWhole(descriptor);
    if (tag.mDoCrc) {
        const std::uint64_t length = std::min<std::uint64_t>(bytes.size() - kTagBytes, tag.mMaxDescriptorCRCLength);
        tag.mDescriptorCRCLength.SetValue(static_cast<unsigned>(length));
        // The length is read back from the field, so the CRC covers exactly the count that the tag
        // records.
        const unsigned covered = tag.mDescriptorCRCLength.GetValue();
        tag.mDescriptorCRC.SetValue(UdfBitPacker::Crc16(bytes.data() + kTagBytes, covered));
    }
    bitpacker::BitPtr head(bytes);
    // The qualified call runs the base class's Pack without virtual dispatch, so an override in
    // the tag class is not entered here. An old checksum written by this pass does no harm, as the
    // sum skips that byte.
    tag.bitpacker::BitPacker::Pack(head);
    unsigned sum = 0;
    for (std::size_t i = 0; i < kTagBytes; ++i)
        if (i != 4)
            sum += bytes[i];
    tag.mTagChecksum.SetValue(sum & 0xFF);
    bitpacker::BitPtr again(bytes);
    tag.bitpacker::BitPacker::Pack(again);
    return bytes;
}

// On false the output vector is unchanged, and the same values can go to PackFileEntryGenerically.
// There is no way to pass extended attributes here; an entry that has them needs the generic
// packer.
bool PackFileEntryDirectly(const UdfFileEntryValues& values, std::vector<std::uint8_t>& bytes)
{
    const bool embedded = values.descriptorType == 3;
    const bool longForm = values.descriptorType == 1;
    if (!embedded && !longForm && values.descriptorType != 0)
        return false;
    // These go into 16-bit or 8-bit fields, where a larger value would be cut without notice.
    if (!Fits16(values.linkCount) || !Fits16(values.descriptorVersion) || values.fileType > 0xFF ||
        values.osClass > 0xFF)
        return false;
    if (values.extended && !Fits16(values.streamDirectory.partition))
        return false;
    // The extended form is 40 bytes longer: 8 for the object size, 12 for the creation time, 4
    // reserved and 16 for the stream directory ICB.
    const std::size_t head = values.extended ? 216 : 176;
    std::size_t tail = values.embeddedBytes;
    if (!embedded) {
        for (const UdfDescriptorValues& ad : values.descriptors)
            if (longForm && !Fits16(ad.partition))
                return false;
        tail = values.descriptors.size() * (longForm ? 16 : 8);
    }
    // The entry must fit one sector. A plain entry leaves 1872 bytes, enough for 234 short or 117
    // long descriptors. Subtracting from the constant keeps a huge tail from wrapping a sum.
    if (tail > kSectorBytes - head)
        return false;

    std::vector<std::uint8_t> out(head + tail, 0);
    std::uint8_t* p = out.data();
    // ICB tag: strategy 4, one entry, the file type and the flags word.
    Put16(p + 20, 4);
    Put16(p + 24, 1);
    p[27] = static_cast<std::uint8_t>(values.fileType);
    // Low byte of the ICB flags: the descriptor type in bits 0 to 2, non-relocatable in bit 4, and
    // archive in bit 5, which is set for every entry. Embedded data that is non-relocatable gives
    // 0x33.
    p[34] = static_cast<std::uint8_t>(0x20 | (values.nonRelocatable ? 0x10 : 0) | values.descriptorType);
    p[35] = static_cast<std::uint8_t>((values.stream ? 0x20 : 0) | (values.system ? 0x04 : 0) |
                                      (values.contiguous ? 0x02 : 0));
    Put32(p + 36, 0xFFFFFFFFu);
    Put32(p + 40, 0xFFFFFFFFu);
    Put32(p + 44, values.permissions);
    Put16(p + 48, values.linkCount);
    Put64(p + 56, values.informationLength);
    // From here the two forms differ in layout, so a running offset replaces fixed ones. Each step
    // must match the field it passes; the sum has to come to 176 or 216, where the tail begins.
    std::size_t at = 64;
    if (values.extended) {
        Put64(p + at, values.objectSize);
        at += 8;
    }
    Put64(p + at, values.logicalBlocksRecorded);
    at += 8;
    PutStamp(p + at, values.stamp);
    PutStamp(p + at + 12, values.stamp);
    at += 24;
    if (values.extended) {
        // The creation time exists only in the extended form and sits between the modification and
        // attribute times.
        PutStamp(p + at, values.stamp);
        at += 12;
    }
    PutStamp(p + at, values.stamp);
    at += 12;
    Put32(p + at, 1); // checkpoint
    // The extended form has four reserved bytes behind the checkpoint, hence 8 instead of 4.
    at += values.extended ? 8 : 4;
    at += 16; // extended attribute ICB
    if (values.extended) {
        PutLongDescriptor(p + at, values.streamDirectory);
        at += 16;
    }
    PutImplementationId(p + at, values.implementationIdentifier, values.osClass);
    at += 32;
    Put64(p + at, values.uniqueId);
    Put32(p + at + 8, 0); // no extended attributes
    Put32(p + at + 12, static_cast<std::uint32_t>(tail));
    at += 16;
    if (embedded) {
        // Empty embedded data may come with a null pointer, which memcpy must not be given even
        // for zero bytes.
        if (tail != 0)
            std::memcpy(p + at, values.embedded, tail);
    } else {
        for (const UdfDescriptorValues& ad : values.descriptors) {
            if (longForm) {
                PutLongDescriptor(p + at, ad);
                at += 16;
            } else {
                Put32(p + at, ad.lengthWord);
                Put32(p + at + 4, ad.position);
                at += 8;
            }
        }
    }
    // Sealing comes last: any byte changed afterwards would no longer match the CRC.
    SealTag(p, out.size(), values.extended ? 266 : 261, values.descriptorVersion, values.tagLocation);
    bytes = std::move(out);
    return true;
}

std::vector<std::uint8_t> PackFileEntryGenerically(const UdfFileEntryValues& values,
                                                   UdfBitPacker::ExtendedAttributesSpace* attributes)
{
    // Only the form that is written is made: declaring a record's fields is most of its cost.
    std::optional<UdfBitPacker::FileEntry> plain;
    std::optional<UdfBitPacker::ExtendedFileEntry> wide;
    // The cast makes the base class the common type of both arms. The reference points into one of
    // the two optionals, so it is good only until this function returns.
    UdfBitPacker::FileEntryLayout& record =
        values.extended ? static_cast<UdfBitPacker::FileEntryLayout&>(wide.emplace()) : plain.emplace();
    // The defaults go in first so that the values set below replace them.
    record.InitDefaults(values.fileType);
    UdfBitPacker::IcbTag::Flags& flags = record.mIcbTag.mFlags;
    flags.mNonrelocatable.SetValue(values.nonRelocatable);
    flags.mContiguous.SetValue(values.contiguous);
    flags.mDescriptorType.SetValue(values.descriptorType);
    flags.mArchive.SetValue(true);
    flags.mSystem.SetValue(values.system);
    flags.mStream.SetValue(values.stream);
    record.mPermissions.SetValue(values.permissions);
    record.mFileLinkCount.SetValue(values.linkCount);
    record.mInformationLength.SetValue(values.informationLength);
    record.mLogicalBlocksRecorded.SetValue(values.logicalBlocksRecorded);
    SetUdfStamp(record.mAccessDateAndTime, values.stamp);
    SetUdfStamp(record.mModificationDateAndTime, values.stamp);
    SetUdfStamp(record.mAttributeDateAndTime, values.stamp);
    record.mImplementationIdentifier.mHeader.SetIdentifier(std::string(values.implementationIdentifier));
    record.mImplementationIdentifier.mOsClass.SetValue(values.osClass);
    record.mUniqueId.SetValue(values.uniqueId);
    if (attributes != nullptr)
        record.mExtendedAttributes.mEASpacePtr.SetTarget(attributes);
    if (values.extended) {
        SetUdfStamp(record.mCreationDateAndTime, values.stamp);
        record.mObjectSize.SetValue(values.objectSize);
        UdfBitPacker::LongAllocationDescriptor& streams = record.mStreamDirectoryIcb;
        streams.mExtentLength.mValue.SetValue(values.streamDirectory.lengthWord);
        streams.mExtentLocation.mLogicalBlockNumber.SetValue(values.streamDirectory.position);
        streams.mExtentLocation.mPartitionReferenceNumber.SetValue(values.streamDirectory.partition);
    }
    if (values.descriptorType == 3) {
        record.mInternalData.resize(values.embeddedBytes);
        for (std::size_t i = 0; i < values.embeddedBytes; ++i)
            record.mInternalData[i].SetValue(values.embedded[i]);
        // The length field is set by hand in each branch and has to agree with the list: bytes as
        // they are here, 16 for each long descriptor and 8 for each short one.
        record.mLengthOfAllocationDescriptors.SetValue(static_cast<std::uint32_t>(values.embeddedBytes));
    } else if (values.descriptorType == 1) {
        auto& list = record.mLongAllocationDescriptors;
        list.resize(values.descriptors.size());
        for (std::size_t i = 0; i < values.descriptors.size(); ++i) {
            list[i].mExtentLength.mValue.SetValue(values.descriptors[i].lengthWord);
            list[i].mExtentLocation.mLogicalBlockNumber.SetValue(values.descriptors[i].position);
            list[i].mExtentLocation.mPartitionReferenceNumber.SetValue(values.descriptors[i].partition);
            list[i].mImpUse.mFlags.SetValue(0);
            list[i].mImpUse.mUniqueId.SetValue(0);
        }
        record.mLengthOfAllocationDescriptors.SetValue(static_cast<std::uint32_t>(values.descriptors.size() * 16));
    } else {
        auto& list = record.mShortAllocationDescriptors;
        list.resize(values.descriptors.size());
        for (std::size_t i = 0; i < values.descriptors.size(); ++i) {
            list[i].mExtentLength.mValue.SetValue(values.descriptors[i].lengthWord);
            list[i].mExtentPosition.SetValue(values.descriptors[i].position);
        }
        record.mLengthOfAllocationDescriptors.SetValue(static_cast<std::uint32_t>(values.descriptors.size() * 8));
    }
    // The location is set on the tag's plain member, from which PackTaggedDescriptor copies it
    // into the packed field.
    record.mDescriptorTag.mLocation = values.tagLocation;
    record.mDescriptorTag.mDescriptorVersion.SetValue(values.descriptorVersion);
    return PackTaggedDescriptor(record, record.mDescriptorTag);
}

bool PackFidDirectly(const UdfFidValues& values, std::vector<std::uint8_t>& bytes)
{
    if (!Fits16(values.descriptorVersion) || !Fits16(values.icbPartition))
        return false;
    const bool latin1 = IsLatin1Text(values.name);
    // One byte of compression ID precedes the characters, and an empty name takes no bytes at all.
    // Three Latin-1 characters need 4 bytes, two wider ones 5.
    const std::size_t nameBytes =
        values.name.empty() ? 0 : 1 + (latin1 ? values.name.size() : 2 * values.name.size());
    // The length is stored in one byte, so the longest name is 254 Latin-1 characters or 127
    // UTF-16 units.
    if (nameBytes > 0xFF)
        return false;
    // The size is rounded up to a multiple of 4: a 4-byte name gives 42, padded to 44, and no name
    // gives 38, padded to 40. The padding is zero and is covered by the CRC.
    std::vector<std::uint8_t> out((kFidFixedBytes + nameBytes + 3) & ~std::size_t{3}, 0);
    std::uint8_t* p = out.data();
    Put16(p + 16, 1); // file version number
    p[18] = static_cast<std::uint8_t>((values.metadata ? 0x10 : 0) | (values.parent ? 0x08 : 0) |
                                      (values.directory ? 0x02 : 0) | (values.hidden ? 0x01 : 0));
    p[19] = static_cast<std::uint8_t>(nameBytes);
    PutLongDescriptor(p + 20, {2048, values.icbBlock, values.icbPartition});
    // This is the last four bytes of the ICB's implementation use, which PutLongDescriptor left at
    // 0, so it must follow that call.
    Put32(p + 32, values.uniqueId);
    // No implementation use; the identifier follows at once.
    if (nameBytes != 0) {
        std::uint8_t* name = p + kFidFixedBytes;
        *name++ = latin1 ? 8 : 16;
        // Units wider than Latin-1 are stored high byte first, unlike the little-endian numbers
        // around them.
        for (char16_t c : values.name) {
            if (!latin1)
                *name++ = static_cast<std::uint8_t>(c >> 8);
            *name++ = static_cast<std::uint8_t>(c);
        }
    }
    SealTag(p, out.size(), 257, values.descriptorVersion, values.tagLocation);
    bytes = std::move(out);
    return true;
}

void FillFidRecord(const UdfFidValues& values, UdfBitPacker::FileIdentifierDescriptor& fid)
{
    fid.mParent.SetValue(values.parent);
    fid.mDirectory.SetValue(values.directory);
    fid.mExistence.SetValue(values.hidden);
    fid.mMetadata.SetValue(values.metadata);
    // The top two bits hold the extent type and are kept as the record has them; only the 30-bit
    // length is replaced, by one sector.
    const std::uint32_t typeBits = fid.mIcb.mExtentLength.mValue.GetValue() & 0xC0000000u;
    fid.mIcb.mExtentLength.mValue.SetValue(typeBits | 2048);
    fid.mIcb.mExtentLocation.mLogicalBlockNumber.SetValue(values.icbBlock);
    fid.mIcb.mExtentLocation.mPartitionReferenceNumber.SetValue(values.icbPartition);
    fid.mIcb.mImpUse.mFlags.SetValue(0);
    fid.mIcb.mImpUse.mUniqueId.SetValue(values.uniqueId);
    // For an empty name the identifier is not touched, so it stays as the record passed in has it.
    if (!values.name.empty())
        SetOstaStringFromName(fid.mFileID, values.name);
    fid.mDescriptorTag.mLocation = values.tagLocation;
    fid.mDescriptorTag.mDescriptorVersion.SetValue(values.descriptorVersion);
}

std::vector<std::uint8_t> PackFidGenerically(const UdfFidValues& values)
{
    UdfBitPacker::FileIdentifierDescriptor fid;
    FillFidRecord(values, fid);
    return PackTaggedDescriptor(fid, fid.mDescriptorTag);
}

} // namespace StreamFS
