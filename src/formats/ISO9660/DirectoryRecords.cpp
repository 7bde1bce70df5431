/*
 * Reads, writes and checks ISO 9660 directory records and path table records. DirectoryRecordWalk
 * goes through the bytes of a directory, checks each record's place from its raw length bytes and
 * only then unpacks it. In a directory record mLength covers the whole record, so the system use
 * area is whatever remains after the identifier and its padding. Pack, SetDefaults and Validate
 * recompute mLength from the contents, so a length read from disc has to be examined before any of
 * them runs.
 */
#include "formats/ISO9660/DirectoryRecords.h"

#include "core/Messages.h"
#include "core/TovinException.h"

namespace IsoBitPacker {

using namespace bitpacker;

namespace {

constexpr std::uint64_t kFileIdentifierMember = 3;
constexpr std::uint64_t kSystemUseMember = 4;
constexpr std::uint64_t kMDirectoryIdentifierMember = 5;
constexpr std::uint64_t kLDirectoryIdentifierMember = 6;

// Never returns, so the code after a failed check is not reached. All refusals share one message
// and differ in the detail.
[[noreturn]] void RefuseRecord(const char* why)
{
    throw TovinException(Messages::VolInvalidFileSystem).SetDetail(why);
}

// Each addend alone, then the sum, so that no value taken from the disc can wrap a check.
void CheckPlace(std::uint64_t length, std::uint64_t identifierLength, std::uint64_t offset,
                std::uint64_t directoryLength)
{
    if (length < kDirectoryRecordFixedBytes + identifierLength)
        RefuseRecord("directory record shorter than its identifier");
    // With 2048-byte sectors, a record at offset 2040 has 8 bytes left, so one of 34 bytes is
    // refused there.
    if (length > kIsoSectorBytes - offset % kIsoSectorBytes)
        RefuseRecord("directory record crosses the end of its sector");
    if (offset > directoryLength || length > directoryLength - offset)
        RefuseRecord("directory record runs past the end of its directory");
}

} // namespace

void DirectoryRecord::DeclareFields(FieldTable& t)
{
    t.Field(mLength, "mLength", 8);
    t.Field(mEARLength, "mEARLength", 8);
    t.Record(mLocationOfExtent, "mLocationOfExtent");
    t.Record(mDataLength, "mDataLength");
    t.Record(mRecordingDate, "mRecordingDate");
    // The flags run from the highest bit to the lowest, so a record with only mIsDirectory set has
    // the flag byte 2.
    t.Field(mHasMoreExtents, "mHasMoreExtents", 1);
    t.Reserved(m_padding0, "m_padding0", 2);
    t.Field(mHasOwnerInEARecord, "mHasOwnerInEARecord", 1);
    t.Field(mHasExtendedAttributes, "mHasExtendedAttributes", 1);
    t.Field(mIsAssociated, "mIsAssociated", 1);
    t.Field(mIsDirectory, "mIsDirectory", 1);
    t.Field(mIsHidden, "mIsHidden", 1);
    t.Field(mFileUnitSize, "mFileUnitSize", 8);
    t.Field(mInterleaveGapSize, "mInterleaveGapSize", 8);
    t.Record(mVolumeSequenceNumber, "mVolumeSequenceNumber");
    t.Field(mFILength, "mFILength", 8);
    t.Text(mFileIdentifier, "mFileIdentifier", {.indexBase = 1, .memberId = kFileIdentifierMember},
           CountIn(mFILength));
    t.Align(m_padding1, "m_padding1", 16);
    // The length is worked out from mLength and the identifier, so both must be declared, and thus
    // read, before this text.
    t.Text(mSystemUse, "mSystemUse", {.memberId = kSystemUseMember},
           CountBy([this] { return SystemUseLengthFromData(); }));
}

// Measures from the start of this record, not from the incoming counter, because the padding
// depends only on the identifier. The fields through mFILength take 33 bytes: a one-byte
// identifier ends at 34 and needs no padding, a two-byte one ends at 35 and needs 8 bits. The
// padding width is stored as a side effect.
std::uint64_t DirectoryRecord::AddBitSize(std::uint64_t& counter)
{
    const std::uint64_t before = counter;
    counter += kDirectoryRecordFixedBytes * 8;
    mFileIdentifier.AddBitSize(counter);
    m_padding1.SetWidthForPosition(counter - before);
    m_padding1.AddBitSize(counter);
    mSystemUse.AddBitSize(counter);
    return counter - before;
}

void DirectoryRecord::SetCount(std::uint64_t memberId, std::uint64_t count)
{
    // The system use length is computed, not stored: only the identifier keeps a count.
    if (memberId == kFileIdentifierMember)
        CountIn(mFILength).Store(count);
}

// Rounds up to an even offset, which must agree with the alignment in DeclareFields: a six-byte
// identifier ends at 39 and gives 40.
std::uint64_t DirectoryRecord::SystemUseOffset() const
{
    const std::uint64_t beforeAlignment = kDirectoryRecordFixedBytes + mFileIdentifier.size();
    return beforeAlignment + beforeAlignment % 2;
}

std::uint64_t DirectoryRecord::SystemUseLengthFromData() const
{
    const std::uint64_t length = mLength.GetValue();
    const std::uint64_t offset = SystemUseOffset();
    // With that offset of 40, a length of 48 leaves 8 bytes of system use. A length at or below
    // the offset yields 0 instead of an unsigned wrap.
    return length > offset ? length - offset : 0;
}

void DirectoryRecord::UpdateLength()
{
    mLength.SetValue(static_cast<unsigned>((BitSize() + 7) / 8));
}

void DirectoryRecord::Unpack(ConstBitPtr& cursor)
{
    // A record object can be reused, as the walk allows, so a width left over from earlier use is
    // reset before the fields are read.
    SetWidth(0);
    BitPacker::Unpack(cursor);
}

void DirectoryRecord::Read(rt_stream& stream, std::uint64_t& position)
{
    SetWidth(0);
    BitPacker::Read(stream, position);
}

void DirectoryRecord::Pack(BitPtr& cursor)
{
    // The length is the first byte written, so it has to be right before packing starts.
    UpdateLength();
    BitPacker::Pack(cursor);
}

void DirectoryRecord::SetDefaults()
{
    BitPacker::SetDefaults();
    mVolumeSequenceNumber.Set(1);
    // Comes last because it measures the contents the defaults have just set.
    UpdateLength();
}

void DirectoryRecord::Validate(rt_stream& stream)
{
    // Replaces the stored mLength, so validating a record changes it when the length read differs
    // from its contents.
    UpdateLength();
    mLocationOfExtent.Validate(stream);
    mDataLength.Validate(stream);
    mRecordingDate.Validate(stream);
    mVolumeSequenceNumber.Validate(stream);
}

// Eight fixed bytes, the identifier and padding to an even size: a three-byte identifier gives 12
// bytes in all. MPathTableRecord has the same widths and order, so a layout change belongs in
// both.
void LPathTableRecord::DeclareFields(FieldTable& t)
{
    t.Field(mDILength, "mDILength", 8);
    t.Field(mEARLength, "mEARLength", 8);
    t.Field(mLocationOfExtent, "mLocationOfExtent", 32);
    t.Field(mParentDirectoryNumber, "mParentDirectoryNumber", 16);
    t.Text(mDirectoryIdentifier, "mDirectoryIdentifier",
           {.indexBase = 1, .memberId = kLDirectoryIdentifierMember}, CountIn(mDILength));
    t.Align(m_padding3, "m_padding3", 16);
}

void LPathTableRecord::Unpack(ConstBitPtr& cursor)
{
    SetWidth(0);
    BitPacker::Unpack(cursor);
}

void LPathTableRecord::Read(rt_stream& stream, std::uint64_t& position)
{
    SetWidth(0);
    BitPacker::Read(stream, position);
}

void MPathTableRecord::DeclareFields(FieldTable& t)
{
    t.Field(mDILength, "mDILength", 8);
    t.Field(mEARLength, "mEARLength", 8);
    t.Field(mLocationOfExtent, "mLocationOfExtent", 32);
    t.Field(mParentDirectoryNumber, "mParentDirectoryNumber", 16);
    t.Text(mDirectoryIdentifier, "mDirectoryIdentifier",
           {.indexBase = 1, .memberId = kMDirectoryIdentifierMember}, CountIn(mDILength));
    t.Align(m_padding2, "m_padding2", 16);
}

void MPathTableRecord::Unpack(ConstBitPtr& cursor)
{
    SetWidth(0);
    BitPacker::Unpack(cursor);
}

void MPathTableRecord::Read(rt_stream& stream, std::uint64_t& position)
{
    SetWidth(0);
    BitPacker::Read(stream, position);
}

// Uses the lengths as they stand in the record, so call it before Validate or Pack recomputes
// mLength.
void CheckDirectoryRecordPlace(const DirectoryRecord& record, std::uint64_t offset, std::uint64_t directoryLength)
{
    CheckPlace(record.mLength.GetValue(), record.mFILength.GetValue(), offset, directoryLength);
}

// The span does not own its bytes; the caller must keep them alive during the walk.
DirectoryRecordWalk::DirectoryRecordWalk(std::span<const std::uint8_t> bytes, std::uint64_t directoryLength)
    : bytes(bytes), length(directoryLength)
{
}

bool DirectoryRecordWalk::Next(DirectoryRecord& record)
{
    // A zero length byte marks no record. Since records may not cross a sector end, zeros fill the
    // rest of a sector, and this loop steps over them to the next record.
    while (next < length && next < bytes.size() && bytes[next] == 0)
        ++next;
    if (next >= length)
        return false;
    // Enough of the fixed part to see both lengths, within the sector and the directory.
    CheckPlace(kDirectoryRecordFixedBytes, 0, next, length);
    // A buffer shorter than the directory is an error rather than a normal end, even if everything
    // in it was zero.
    if (next > bytes.size() || kDirectoryRecordFixedBytes > bytes.size() - next)
        RefuseRecord("directory ends before its recorded length");
    const std::uint64_t recordLength = bytes[next];
    // The last fixed byte is the identifier length, read raw so that the record is checked before
    // it is unpacked.
    CheckPlace(recordLength, bytes[next + kDirectoryRecordFixedBytes - 1], next, length);
    if (recordLength > bytes.size() - next)
        RefuseRecord("directory ends before its recorded length");
    // The cursor covers this record alone, so unpacking is given none of the following record's
    // bytes.
    ConstBitPtr cursor(bytes.subspan(next, recordLength));
    record.Unpack(cursor);
    // Both offsets move only after a successful unpack: a 34-byte record at 0 leaves last at 0 and
    // next at 34, while a refused record leaves last at the one before.
    last = next;
    next += recordLength;
    return true;
}

} // namespace IsoBitPacker
