// The variable-length records of ISO 9660 directories and path tables (ECMA-119 9.1, 9.4), and the
// bounded walk over a directory's bytes that a reader of untrusted volumes uses to take them.
#pragma once

#include "formats/ISO9660/BothEndianAndDates.h"

#include <cstdint>
#include <span>
#include <string>

namespace IsoBitPacker {

// Identifiers of a directory's own entry (and of the root record) and of its parent entry
// (ECMA-119 6.8.2.2).
inline const std::string kSelfIdentifier(1, '\0');
inline const std::string kParentIdentifier(1, '\1');

// ECMA-119 9.1 directory record. mLength follows the record's size: SetDefaults, Validate and Pack
// recompute it, and assigning an identifier keeps mFILength in step. The system use length is not
// stored; on reading it is what mLength leaves after the identifier and its alignment byte.
class DirectoryRecord : public bitpacker::BitPacker
{
    BITPACKER_RECORD(DirectoryRecord)
    bitpacker::UInt32BE mLength;
    bitpacker::UInt32BE mEARLength;
    bothways32 mLocationOfExtent;
    bothways32 mDataLength;
    ISODate mRecordingDate;
    // ECMA-119 9.1.6 file flags, bit 7 first.
    bitpacker::Flag mHasMoreExtents;
    bitpacker::reserved m_padding0;
    bitpacker::Flag mHasOwnerInEARecord;
    bitpacker::Flag mHasExtendedAttributes;
    bitpacker::Flag mIsAssociated;
    bitpacker::Flag mIsDirectory;
    bitpacker::Flag mIsHidden;
    bitpacker::UInt32BE mFileUnitSize;
    bitpacker::UInt32BE mInterleaveGapSize;
    bothways16 mVolumeSequenceNumber;
    bitpacker::UInt32BE mFILength;
    bitpacker::str mFileIdentifier;
    // A zero byte when the bytes before it are odd in number, counted from the record's start.
    bitpacker::align m_padding1;
    bitpacker::str mSystemUse;

    // mLength := the record's size in whole bytes; above 255 the bit engine refuses the value.
    void UpdateLength();
    // Bytes from the record's start to its system use: 33, the identifier, the alignment byte.
    std::uint64_t SystemUseOffset() const;

    void DeclareFields(bitpacker::FieldTable& t) override;
    // A record may be taken again from other bytes: its layout is declared anew first, so the
    // identifier and system use can take the new lengths.
    void Unpack(bitpacker::ConstBitPtr& cursor) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;
    void Pack(bitpacker::BitPtr& cursor) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    // The size and the identifier's count without a walk of the field table, which the writer
    // would otherwise run for every record several times: the 33 fixed bytes, then the identifier,
    // its alignment byte and the system use, each by its own member. The same as the table's
    // results (the ISO record tests compare both).
    std::uint64_t AddBitSize(std::uint64_t& counter) override;
    void SetCount(std::uint64_t memberId, std::uint64_t count) override;

private:
    std::uint64_t SystemUseLengthFromData() const;
};

// ECMA-119 9.4 path table record, type L (numbers least significant byte first).
class LPathTableRecord : public bitpacker::BitPacker
{
    BITPACKER_RECORD(LPathTableRecord)
    BITPACKER_FIXED_LAYOUT(LPathTableRecord)
    bitpacker::UInt32BE mDILength;
    bitpacker::UInt32BE mEARLength;
    bitpacker::UInt32LE mLocationOfExtent;
    bitpacker::UInt32LE mParentDirectoryNumber;
    bitpacker::str mDirectoryIdentifier;
    bitpacker::align m_padding3;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Unpack(bitpacker::ConstBitPtr& cursor) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;
};

// ECMA-119 9.4 path table record, type M (numbers most significant byte first).
class MPathTableRecord : public bitpacker::BitPacker
{
    BITPACKER_RECORD(MPathTableRecord)
    BITPACKER_FIXED_LAYOUT(MPathTableRecord)
    bitpacker::UInt32BE mDILength;
    bitpacker::UInt32BE mEARLength;
    bitpacker::UInt32BE mLocationOfExtent;
    bitpacker::UInt32BE mParentDirectoryNumber;
    bitpacker::str mDirectoryIdentifier;
    bitpacker::align m_padding2;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void Unpack(bitpacker::ConstBitPtr& cursor) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;
};

// The smallest directory record: ECMA-119 9.1 fixed part without identifier.
constexpr std::uint64_t kDirectoryRecordFixedBytes = 33;
constexpr std::uint64_t kIsoSectorBytes = 2048;

// Refuses, with -69000 "Invalid File System", a directory record read from a volume whose length
// cannot be true: below its fixed part and identifier, across the end of the sector it starts in
// (ECMA-119 6.8.1.1), or past the directory's recorded length. `offset` is the record's byte
// offset from the directory's first byte (directories start on a sector boundary).
void CheckDirectoryRecordPlace(const DirectoryRecord& record, std::uint64_t offset,
                               std::uint64_t directoryLength);

// The records of one directory, taken one by one from its bytes (the directory's extent, as long as
// its recorded length or cut shorter when the volume ends first). Zero bytes between records are
// the padding at the end of a sector and are passed over. Records are unpacked in place, so the
// bytes must outlive every record taken from them. Every record is checked with
// CheckDirectoryRecordPlace before it is unpacked: a bad length fails, it never reads past the
// bytes or runs into the next sector.
class DirectoryRecordWalk
{
public:
    // `directoryLength` is the recorded length; records beyond the bytes given end the walk with
    // -69000 as well.
    DirectoryRecordWalk(std::span<const std::uint8_t> bytes, std::uint64_t directoryLength);

    // The next record, false at the end of the directory.
    bool Next(DirectoryRecord& record);
    // Offset of the record last taken.
    std::uint64_t Offset() const { return last; }

private:
    std::span<const std::uint8_t> bytes;
    std::uint64_t length;
    std::uint64_t next = 0;
    std::uint64_t last = 0;
};

} // namespace IsoBitPacker
