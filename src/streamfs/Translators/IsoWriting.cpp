// Writing the planned ISO 9660 areas: the primary and Joliet supplementary descriptors
// (ECMA-119 8.4, 8.5), the set terminator (8.3), the path tables (9.4) and the directories (9.1).
// Every writer builds its records afresh from the plan, so writing an extent twice gives the same
// bytes, and leaves the stream on a sector boundary.
#include "streams/StreamStatusException.h"
#include "BitPacker/Output.h"
#include "BitPacker/StreamIo.h"
#include "core/TextConversion.h"
#include "filesystem/StreamTrace.h"
#include "formats/ISO9660/DirectoryRecords.h"
#include "formats/ISO9660/VolumeDescriptors.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoAreaExtents.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streamfs/Translators/IsoRecordPacking.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <limits>

namespace StreamFS {
namespace {

// Sizes and positions in this code are counted in 2,048-byte logical sectors; extents hold sector
// counts, while the records want byte lengths.
constexpr uint32_t kSectorBytes = 2048;
// The most whole sectors whose byte length fits a record's 32-bit length: 2,097,151 * 2,048 =
// 4,294,965,248. One sector more would be 2^32, which wraps to 0.
constexpr uint32_t kPieceSectors = 0x1FFFFF;
// Computed in 64 bits because it is compared with 64-bit file lengths. A longer file needs several
// records, which WriteFilePieces writes.
constexpr uint64_t kLargestOneRecordFile = uint64_t{kPieceSectors} * kSectorBytes;
// "CD-XA001" sits at byte 1024 of the descriptor, byte 141 of its application use.
constexpr size_t kXaSignatureIndex = 141;
constexpr size_t kApplicationUseBytes = 512;

// The offset from Greenwich in quarter hours, the unit ISO 9660 dates use. The zone keeps its sign
// apart from its hours and minutes, so the sign goes on last: 5 hours 30 minutes west is 5 * 4 +
// 30 / 15 = 22, returned as -22. Minutes short of a full quarter are dropped.
int32_t GmtOffset(const DateTime& time)
{
    const TimeZoneOffset& zone = time.GetZone();
    const int32_t quarters = zone.GetHours() * 4 + zone.GetMinutes() / 15;
    return zone.IsNegative() != 0 ? -quarters : quarters;
}

// ECMA-119 8.4.26.1: years up to 9999. A year below 1 is kept at 0: all zero digits say "not
// specified", and that is how a mounted descriptor without a date reads back.
void SetVolumeDate(IsoBitPacker::PrimaryVolumeDescriptor::VolumeDate& field, const DateTime& time)
{
    // The lower bound is the smallest 16-bit year, so that early years are dealt with by the clamp
    // to 0 below and not by this call.
    const DateTime kept = IsoBitPacker::WithinYears(time, std::numeric_limits<int16_t>::min(), 9999);
    const Date& date = kept.GetDate();
    const TimeOfDay& clock = kept.GetTimeOfDay();
    // The clamp has to come before the cast: a negative year turned into uint64_t would be an
    // enormous number, not a four-digit year.
    field.mYear.SetValue(static_cast<uint64_t>(std::max<int32_t>(date.GetYear(), 0)));
    field.mMonth.SetValue(date.GetMonth());
    field.mDay.SetValue(date.GetDay());
    field.mHour.SetValue(clock.GetHour());
    field.mMinute.SetValue(clock.GetMinute());
    field.mSecond.SetValue(clock.GetSecond());
    // Scales the fraction so that 600 would be a full second: 300 gives 50 and 599 gives 99. The
    // remainder keeps the result within two digits, as 600 itself would give 100 and is written as
    // 0.
    field.mHundredths.SetValue(static_cast<uint8_t>(clock.GetFraction() * 100 / 600) % 100);
    field.mGMTOffset.SetValue(GmtOffset(time));
}

// Fills the seven-byte date of a directory record. RecordDateValues takes its bytes from the same
// two helpers, so a record carries the same date whether it is written directly or through its
// packer; a change here belongs there too.
void SetRecordDate(IsoBitPacker::ISODate& field, const DateTime& time)
{
    const std::array<uint8_t, 6> bytes = IsoBitPacker::RecordDateBytes(time);
    field.mYearsSince1900.SetValue(bytes[0]);
    field.mMonth.SetValue(bytes[1]);
    field.mDay.SetValue(bytes[2]);
    field.mHour.SetValue(bytes[3]);
    field.mMinute.SetValue(bytes[4]);
    field.mSecond.SetValue(bytes[5]);
    field.mGMTOffset.SetValue(GmtOffset(time));
}

// The members of a record no writer sets, as a new record holds them; false when one of them
// would not fit its field, and the records are then all packed by their packer.
bool FixedRecordValues(const IsoBitPacker::DirectoryRecord& fresh, DirectoryRecordValues& values)
{
    // The values are read at full width first, because the narrowing casts further down would
    // silently drop high bits.
    const unsigned ear = fresh.mEARLength.GetValue();
    const unsigned unit = fresh.mFileUnitSize.GetValue();
    const unsigned gap = fresh.mInterleaveGapSize.GetValue();
    const unsigned sequenceLittle = fresh.mVolumeSequenceNumber.mlittleEnd.GetValue();
    const unsigned sequenceBig = fresh.mVolumeSequenceNumber.mbigEnd.GetValue();
    if (ear > 0xFF || unit > 0xFF || gap > 0xFF || sequenceLittle > 0xFFFF || sequenceBig > 0xFFFF)
        return false;
    values.earLength = static_cast<uint8_t>(ear);
    values.fileUnitSize = static_cast<uint8_t>(unit);
    values.interleaveGapSize = static_cast<uint8_t>(gap);
    values.sequenceLittle = static_cast<uint16_t>(sequenceLittle);
    values.sequenceBig = static_cast<uint16_t>(sequenceBig);
    // The bits for more extents (0x80), directory (0x02) and hidden (0x01) are left out, as they
    // differ from child to child. WriteRecordDirectly adds the last two, and a file needing the
    // first does not take that path.
    values.flags = static_cast<uint8_t>((fresh.mHasOwnerInEARecord.GetValue() ? 0x10 : 0) |
                                        (fresh.mHasExtendedAttributes.GetValue() ? 0x08 : 0) |
                                        (fresh.mIsAssociated.GetValue() ? 0x04 : 0));
    return true;
}

// The recording date as SetRecordDate records it; false for an offset from Greenwich that is no
// signed byte, which the record's packer is left to deal with.
bool RecordDateValues(const DateTime& time, DirectoryRecordValues& values)
{
    const int32_t offset = GmtOffset(time);
    // The test comes before anything is stored, so a refusal leaves the values as they were. The
    // limit of 127 quarters is 31 hours 45 minutes.
    if (offset < -128 || offset > 127)
        return false;
    const std::array<uint8_t, 6> bytes = IsoBitPacker::RecordDateBytes(time);
    std::copy(bytes.begin(), bytes.end(), values.date);
    // The cast keeps the two's complement byte: -22 is stored as 0xEA.
    values.gmtOffset = static_cast<uint8_t>(offset);
    return true;
}

// Fits a text to the full width of its field. The resize works both ways: a short text gets blanks
// at its end, a long one loses its tail.
void SetPaddedText(SpacePadString& field, std::string text)
{
    text.resize(field.GetCharCount(), ' ');
    field = text;
}

// UCS-2 big-endian, cut before any character that does not fit whole, padded with blanks to the
// field's width.
void SetUcs2Field(SpacePadString& field, const std::u16string& whole)
{
    // Two bytes make one unit, so a 32-byte field takes 16 units and a 37-byte field 18.
    std::u16string text = FirstWholeUnits(whole, field.GetCharCount() / 2);
    // Padding is done in whole units before the conversion. Single blank bytes added afterwards
    // would read as the unit 0x2020, not as a blank; SetPaddedText then has at most the odd last
    // byte to fill.
    text.resize(field.GetCharCount() / 2, u' ');
    SetPaddedText(field, IsoTranslator::GetJolietIdentifier(text));
}

std::u16string FilterJolietName(std::u16string name)
{
    for (char16_t& unit : name)
        if (unit < 32 || std::u16string_view(u"*/:;?\\").find(unit) != std::u16string_view::npos)
            unit = u'_';
    return name;
}

// A text cut inside a pair would not convert at all, and the field would be left blank.
std::string AFiltered(const std::u16string& text, size_t limit)
{
    // The limit counts UTF-16 units, not bytes of the converted text; the final fit to the field's
    // byte width is left to SetPaddedText.
    std::string ansi = WideToAnsi(FirstWholeUnits(text, limit));
    MakeACharacters(ansi);
    return ansi;
}

// Serves the descriptors and path table records. A DirectoryRecord argument selects the overload
// below, except for the root record inside a volume descriptor, which is packed here as part of
// that descriptor.
void WriteRecord(bitpacker::BitPacker& record, rt_stream& stream)
{
    WriteBitField(record, stream);
}

// A directory record goes out in its fixed layout; one that does not fit it is packed (and
// refused) by its own packer.
void WriteRecord(IsoBitPacker::DirectoryRecord& record, rt_stream& stream)
{
    std::vector<uint8_t> bytes;
    // On refusal nothing has reached the stream and the byte vector is still empty, so the packer
    // can start from the same position.
    if (!PackDirectoryRecordDirectly(record, bytes)) {
        WriteBitField(record, stream);
        return;
    }
    record.mLength.SetValue(static_cast<unsigned>(bytes.size())); // as the packer leaves it
    bitpacker::io::WriteExactly(stream, bytes.data(), bytes.size());
}

// A directory record may not cross a sector boundary. With 2,000 bytes used in the sector, a
// 48-byte record ends exactly at 2,048 and stays, while a 60-byte one moves to the next sector.
// The size depends on the identifier and the system use, so both must be set before this is
// called.
void PadBeforeRecord(rt_stream& stream, IsoBitPacker::DirectoryRecord& record)
{
    const uint64_t bytes = (record.BitSize() + 7) / 8;
    if (stream.GetWritePosition() % kSectorBytes + bytes > kSectorBytes)
        IsoTranslator::PadToSector(stream);
}

// A missing extent counts as sector 0, so callers can pass a tree's extent pointer without testing
// it.
uint32_t ExtentStart(const Extent* extent)
{
    return extent != nullptr ? extent->getStart() : 0;
}

// Directory extents are recorded at their full sector count, including the padding at the end: 3
// sectors give 6,144 bytes. A missing extent has length 0.
uint32_t ExtentBytes(const Extent* extent)
{
    return extent != nullptr ? extent->getSize() * kSectorBytes : 0;
}

// The length a directory record gives a file: its bytes; for a Video CD track or item, whose
// sectors are Mode 2 Form 2 (2,336 bytes of data each), its sectors times 2,048, as Video CD
// readers expect it: an ISO 9660 reader counts the extent's sectors from the length in 2,048-byte
// blocks (ECMA-119 9.1.4), so the length ends with the file inside its track. The mount turns it
// back into the 2,336-byte sectors.
uint64_t RecordedLength(StreamVolume_Impl& volume, const DirEntry* entry)
{
    // Both conditions are needed: on a volume without the XA flag, a file with a Video CD name
    // keeps its plain byte length.
    if ((volume.GetFileSystem() & kVolumeXaIso) == 0 || !IsVcdStreamFileName(WideToUtf8(entry->GetFullPath())))
        return entry->Size;
    // The sectors of the file's extents are added up: 100 sectors are recorded as 204,800 bytes,
    // although they carry 233,600 bytes of data.
    uint64_t sectors = 0;
    for (uint32_t i = 0; i < entry->GetNumFileExtents(); ++i) {
        uint32_t size = 0;
        volume.GetFileExtentStartAndSize(entry, i, nullptr, &size);
        sectors += size;
    }
    return sectors * kSectorBytes;
}

} // namespace

// Lays out one record at fixed offsets. It checks nothing: the caller must have made sure that the
// length fits in one byte and that the output has room for the whole record, as both callers do
// through DirectoryRecordBytes.
void PackDirectoryRecordValues(const DirectoryRecordValues& values, uint8_t* out)
{
    const size_t identifierBytes = values.identifier.size();
    const size_t beforePad = IsoBitPacker::kDirectoryRecordFixedBytes + identifierBytes;
    // The system use field starts at an even offset. A 12-byte identifier ends at 33 + 12 = 45, so
    // one pad byte follows and system use starts at 46; a 1-byte identifier ends at 34 and needs
    // none. With 14 bytes of system use the first record is 60 bytes long.
    const size_t systemUseAt = beforePad + beforePad % 2;
    const size_t length = systemUseAt + values.systemUse.size();
    // Location and data length are stored twice, low byte first and then high byte first:
    // 0x12345678 goes out as 78 56 34 12 and then 12 34 56 78.
    const auto little32 = [out](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const auto big32 = [out](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    out[0] = static_cast<uint8_t>(length);
    out[1] = values.earLength;
    little32(2, values.locationLittle);
    big32(6, values.locationBig);
    little32(10, values.lengthLittle);
    big32(14, values.lengthBig);
    std::copy(std::begin(values.date), std::end(values.date), out + 18);
    out[24] = values.gmtOffset;
    out[25] = values.flags;
    out[26] = values.fileUnitSize;
    out[27] = values.interleaveGapSize;
    out[28] = static_cast<uint8_t>(values.sequenceLittle);
    out[29] = static_cast<uint8_t>(values.sequenceLittle >> 8);
    out[30] = static_cast<uint8_t>(values.sequenceBig >> 8);
    out[31] = static_cast<uint8_t>(values.sequenceBig);
    out[32] = static_cast<uint8_t>(identifierBytes);
    std::copy(values.identifier.begin(), values.identifier.end(), out + IsoBitPacker::kDirectoryRecordFixedBytes);
    // The pad byte must be written explicitly, because WriteRecordDirectly passes a buffer it has
    // not cleared.
    if (beforePad % 2 != 0)
        out[beforePad] = 0;
    std::copy(values.systemUse.begin(), values.systemUse.end(), out + systemUseAt);
}

// Turns a record into its final bytes without the generic packer. It returns false, with the
// caller's vector untouched, when a value does not fit the fixed layout; WriteRecord then hands
// the record to the packer.
bool PackDirectoryRecordDirectly(const IsoBitPacker::DirectoryRecord& record, std::vector<uint8_t>& bytes)
{
    const std::string identifier = record.mFileIdentifier.GetText();
    const std::string systemUse = record.mSystemUse.GetText();
    const size_t length = DirectoryRecordBytes(identifier.size(), systemUse.size());
    const auto byte = [](unsigned value) { return value <= 0xFF; };
    const IsoBitPacker::ISODate& date = record.mRecordingDate;
    // A signed byte: what its packer takes is -128 to 255, of which the low eight bits are written.
    const int offset = date.mGMTOffset.GetValue();
    // These tests guard the narrowing casts below. The stored identifier length must also match
    // the text, because the layout derives that byte from the text and would otherwise write a
    // different value from the one the record holds.
    if (length > 0xFF || record.mFILength.GetValue() != identifier.size() || !byte(record.mEARLength.GetValue()) ||
        !byte(record.mFileUnitSize.GetValue()) || !byte(record.mInterleaveGapSize.GetValue()) ||
        record.mVolumeSequenceNumber.mlittleEnd.GetValue() > 0xFFFF ||
        record.mVolumeSequenceNumber.mbigEnd.GetValue() > 0xFFFF || !byte(date.mYearsSince1900.GetValue()) ||
        !byte(date.mMonth.GetValue()) || !byte(date.mDay.GetValue()) || !byte(date.mHour.GetValue()) ||
        !byte(date.mMinute.GetValue()) || !byte(date.mSecond.GetValue()) || offset < -128 || offset > 255)
        return false;
    DirectoryRecordValues values;
    values.earLength = static_cast<uint8_t>(record.mEARLength.GetValue());
    // The two byte orders are copied separately, so the halves go out as the record holds them
    // even if they differ.
    values.locationLittle = record.mLocationOfExtent.mlittleEnd.GetValue();
    values.locationBig = record.mLocationOfExtent.mbigEnd.GetValue();
    values.lengthLittle = record.mDataLength.mlittleEnd.GetValue();
    values.lengthBig = record.mDataLength.mbigEnd.GetValue();
    values.date[0] = static_cast<uint8_t>(date.mYearsSince1900.GetValue());
    values.date[1] = static_cast<uint8_t>(date.mMonth.GetValue());
    values.date[2] = static_cast<uint8_t>(date.mDay.GetValue());
    values.date[3] = static_cast<uint8_t>(date.mHour.GetValue());
    values.date[4] = static_cast<uint8_t>(date.mMinute.GetValue());
    values.date[5] = static_cast<uint8_t>(date.mSecond.GetValue());
    values.gmtOffset = static_cast<uint8_t>(offset);
    // ECMA-119 9.1.6, bit 7 first; bits 6 and 5 are reserved.
    values.flags = static_cast<uint8_t>((record.mHasMoreExtents.GetValue() ? 0x80 : 0) |
                                        (record.mHasOwnerInEARecord.GetValue() ? 0x10 : 0) |
                                        (record.mHasExtendedAttributes.GetValue() ? 0x08 : 0) |
                                        (record.mIsAssociated.GetValue() ? 0x04 : 0) |
                                        (record.mIsDirectory.GetValue() ? 0x02 : 0) |
                                        (record.mIsHidden.GetValue() ? 0x01 : 0));
    values.fileUnitSize = static_cast<uint8_t>(record.mFileUnitSize.GetValue());
    values.interleaveGapSize = static_cast<uint8_t>(record.mInterleaveGapSize.GetValue());
    values.sequenceLittle = static_cast<uint16_t>(record.mVolumeSequenceNumber.mlittleEnd.GetValue());
    values.sequenceBig = static_cast<uint16_t>(record.mVolumeSequenceNumber.mbigEnd.GetValue());
    values.identifier = identifier;
    values.systemUse = systemUse;
    // The bytes are built in a local vector and moved out at the end, which keeps the caller's
    // vector unchanged up to the point of success.
    std::vector<uint8_t> out(length);
    PackDirectoryRecordValues(values, out.data());
    bytes = std::move(out);
    return true;
}

// Builds the system use bytes for an entry. The six-byte form replaces everything else; otherwise
// a Mode 2 volume puts 14 CD-XA bytes in front of the entry's own data, and other volumes write
// that data alone. Both ways of writing a child record call this, so their bytes and sizes agree.
std::string IsoTranslator::SystemUseBytes(const DirEntry* entry) const
{
    std::string bytes;
    if (volume->GetVolumeParmsPtr()->isoSystemUse6 != 0) {
        const uint32_t first = entry->GetProDOSValue(0);
        const uint32_t second = entry->GetProDOSValue(1);
        // The first value goes out low byte first, 0x11223344 as 44 33 22 11, followed by the low
        // two bytes of the second in the same order.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>(first >> (8 * i)));
        bytes.push_back(static_cast<char>(second & 0xFF));
        bytes.push_back(static_cast<char>((second >> 8) & 0xFF));
        return bytes;
    }
    const uint32_t flags = volume->GetFileSystem();
    if ((flags & kVolumeMode2) != 0) {
        // The CD-XA system use field: group and user ids, attributes, "XA", file number.
        uint8_t attributes = 0x0D;
        // The folder test comes first, so a folder whose path looks like a Video CD stream is
        // still marked as a folder. The name test is the one RecordedLength uses, which keeps the
        // attribute and the recorded length in step.
        if (entry->IsFolder())
            attributes = 0x8D;
        else if ((flags & kVolumeXaIso) != 0) {
            const std::string path = WideToUtf8(entry->GetFullPath());
            if (IsVcdStreamFileName(path))
                attributes = 0x15;
        }
        // The explicit size matters in the assignment below: the array begins with zero bytes, and
        // a copy that stopped at a zero would be empty.
        const uint8_t xa[14] = {0, 0, 0, 0, attributes, 0x55, 0x58, 0x41, 0, 0, 0, 0, 0, 0};
        bytes.assign(reinterpret_cast<const char*>(xa), sizeof xa);
    }
    bytes += entry->GetSystemUseData();
    return bytes;
}

// Replaces the whole field, so nothing of the previous entry stays behind when WriteDirectory
// reuses its record.
void IsoTranslator::SetSystemUse(IsoBitPacker::DirectoryRecord& record, const DirEntry* entry) const
{
    record.mSystemUse = SystemUseBytes(entry);
}

// Finds where the ISO volume ends by walking the extents from the back and lowering the result to
// the start of the free space met. With a capacity of 1,000 sectors, data up to 800 and free space
// behind it, the result is 800. With no usable free space it stays at the capacity.
uint32_t IsoTranslator::GetVolumeSpaceSize() const
{
    const uint32_t size = volume->GetVolumeCapacity();
    if (volume->IsKind9Volume())
        return size;
    uint32_t result = size;
    const auto& nodes = mainList->getNodes();
    // The loop below takes the element before rend(), which does not exist in an empty list.
    if (nodes.empty())
        return result;
    const bool kind10 = volume->FirstTrackIsKind10();
    const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
    const uint32_t lastTrackStart = tracks.empty() ? 0 : tracks.back().start;
    // The walk stops short of the first node, which is therefore not considered as free space.
    for (auto it = nodes.rbegin(); it != std::prev(nodes.rend()); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr)
            continue;
        // A deleted file's sectors kept behind the data belong to the image before this one: the
        // write lets them go, and the image file ends in front of them. An earlier session's stay.
        const bool letGo = IsKeptForLastImage(extent) && volume->CheckTrackSector(extent->getStart());
        if (extent->isFreeSpace() || letGo) {
            const uint32_t start = extent->getStart();
            // Free space at or past the capacity, or at a sector CheckTrackSector turns down, does
            // not lower the result, and the walk goes on.
            if (start >= size || !volume->CheckTrackSector(start))
                continue;
            // On such a volume, free space in the last track is passed over too. Without tracks
            // the last start is 0, so this then holds for every start.
            if (kind10 && start >= lastTrackStart)
                continue;
            result = start;
            continue;
        }
        // The UDF mirror metadata file may follow the last free space; the ISO volume ends before it.
        if (result == size || extent->describe().rfind("MirrorMetadataFileExtent", 0) == 0)
            continue;
        // Reached once free space has lowered the result and an extent in use turns up in front of
        // it. Until then, extents in use are passed over.
        break;
    }
    return result;
}

// Writes the primary descriptor for tree 0 and the Joliet one for tree 1. The path tables and the
// root directory must already have their extents, since their sectors and sizes are recorded here;
// a missing extent is treated as sector 0.
void IsoTranslator::WriteVolumeDescriptor(rt_stream& stream, ExtentList*, uint32_t tree)
{
    IsoBitPacker::PrimaryVolumeDescriptor pvd;
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const std::u16string& name = volume->GetVolumeInfoPtr()->volumeName;
    const bool joliet = tree == 1;

    std::string volumeIdText;
    std::u16string volumeIdWide;
    if (!joliet) {
        // The filtered name is kept because the volume set identifier below ends with the same
        // text.
        std::u16string filtered = name.substr(0, 32);
        MakeDCharacters(filtered);
        volumeIdText = WideToAnsi(filtered);
        SetPaddedText(pvd.mVolumeIdentifier, volumeIdText);
    } else {
        // A 32-byte field holds 16 UCS-2 units, half of what the primary descriptor can keep of
        // the name.
        volumeIdWide = FilterJolietName(FirstWholeUnits(name, 16));
        SetUcs2Field(pvd.mVolumeIdentifier, volumeIdWide);
    }
    pvd.mVolumeSpaceSize.Set(GetVolumeSpaceSize());
    pvd.mPathTableSize.Set(pathTableSizes[tree & 1]);
    // The extents are stored in pairs by tree, type M before type L: 0 and 1 for the primary tree,
    // 2 and 3 for Joliet.
    const PathTableExtent* typeM = pathTableExtents[(tree & 1) * 2];
    const PathTableExtent* typeL = pathTableExtents[(tree & 1) * 2 + 1];
    pvd.mLPathTableLoc.SetValue(ToRecordedSector(ExtentStart(typeL)));
    pvd.mMPathTableLoc.SetValue(ToRecordedSector(ExtentStart(typeM)));

    const std::string stamp = FormatTimeStampHex(volume->GetVolumeTimeStamp());
    if (!joliet) {
        SetPaddedText(pvd.mSystemIdentifier, AFiltered(parms.systemIdentifier, 32));
        SetPaddedText(pvd.mPublisherIdentifier, AFiltered(parms.publisherIdentifier, 128));
        SetPaddedText(pvd.mDataPreparerIdentifier, AFiltered(parms.dataPreparerIdentifier, 128));
        SetPaddedText(pvd.mApplicationIdentifier, AFiltered(parms.applicationIdentifier, 128));
        // The time stamp in front lets volumes of the same name have different set identifiers.
        SetPaddedText(pvd.mVolumeSetIdentifier, (stamp + volumeIdText).substr(0, 128));
        for (SpacePadString* text : {&pvd.mCopyrightIdentifier, &pvd.mAbstractIdentifier, &pvd.mBibliographicIdentifier})
            SetPaddedText(*text, "");
    } else {
        // The limits here count units and are twice what the fields hold. SetUcs2Field makes the
        // real cut, at 16 units for this field and 64 for the 128-byte ones, without splitting a
        // pair.
        SetUcs2Field(pvd.mSystemIdentifier, parms.systemIdentifier.substr(0, 32));
        SetUcs2Field(pvd.mPublisherIdentifier, parms.publisherIdentifier.substr(0, 128));
        SetUcs2Field(pvd.mDataPreparerIdentifier, parms.dataPreparerIdentifier.substr(0, 128));
        SetUcs2Field(pvd.mApplicationIdentifier, parms.applicationIdentifier.substr(0, 128));
        SetUcs2Field(pvd.mVolumeSetIdentifier, Utf8ToWide(stamp) + volumeIdWide);
        // 37 bytes hold 18 characters; the odd last byte stays a blank.
        for (SpacePadString* text : {&pvd.mCopyrightIdentifier, &pvd.mAbstractIdentifier, &pvd.mBibliographicIdentifier})
            SetPaddedText(*text, GetJolietIdentifier(std::u16string(18, u' ')));
    }
    SetVolumeDate(pvd.mVolumeCreationDate, parms.createTime);
    SetVolumeDate(pvd.mVolumeModificationDate, parms.modifyTime);
    SetVolumeDate(pvd.mVolumeExpirationDate, parms.createTime);
    SetVolumeDate(pvd.mVolumeEffectiveDate, parms.createTime);

    const DirEntry* root = volume->GetRootEntry();
    const Extent* rootExtent = root->DirectoryExtents[tree & 1];
    // The descriptor has room for a 34-byte root record: 33 fixed bytes and the one-byte
    // identifier. That is why no system use is set here, unlike in the directory itself.
    IsoBitPacker::DirectoryRecord& record = pvd.mRootDirectoryRecord;
    record.mLocationOfExtent.Set(ToRecordedSector(ExtentStart(rootExtent)));
    record.mDataLength.Set(ExtentBytes(rootExtent));
    SetRecordDate(record.mRecordingDate, root->GetModificationTime());
    record.mIsDirectory.SetValue(root->IsFolder() || root->IsRoot());
    record.mIsHidden.SetValue((root->Flags & kEntryHidden) != 0);
    record.mFileIdentifier = IsoBitPacker::kSelfIdentifier;

    if (joliet) {
        // Readers tell the Joliet descriptor by this type together with the escape sequence.
        // ReadVolumeName tests for both, and without them would keep the primary descriptor's
        // name.
        pvd.mHeader.mVolumeDescriptorType.SetValue(IsoBitPacker::kSupplementaryDescriptorType);
        // Escape sequence "%/@": UCS-2 level 1.
        pvd.mEscapeSequences[0].SetValue(0x25);
        pvd.mEscapeSequences[1].SetValue(0x2F);
        pvd.mEscapeSequences[2].SetValue(0x40);
    }
    if ((volume->GetFileSystem() & kVolumeMode2) != 0) {
        // The field is filled with zero bytes to its full width. Replacing eight characters by
        // eight keeps the length at 512 and the signature at its place.
        std::string use(kApplicationUseBytes, '\0');
        use.replace(kXaSignatureIndex, 8, "CD-XA001");
        pvd.mApplicationUse = use;
    }
    WriteRecord(pvd, stream);
}

// Ends the descriptor set, so it has to follow the last volume descriptor; ReadVolumeName stops
// reading at its type.
void IsoTranslator::WriteTerminator(rt_stream& stream)
{
    IsoBitPacker::VolumeDescriptorSetTerminator terminator;
    WriteRecord(terminator, stream);
}

// Writes one path table, in the byte order of its type. Parents are named by directory number, and
// just the root's number is set here: the others must have been assigned beforehand, in the order
// of directoryLevels, because a reader takes a directory's number from its position in the table.
void IsoTranslator::WritePathTable(rt_stream& stream, bool typeM, uint32_t tree)
{
    DirEntry* root = volume->GetRootEntry();
    root->DirectoryNumber = 1;
    auto write = [&](const std::string& identifier, const Extent* extent, uint32_t parent) {
        const uint32_t location = ToRecordedSector(ExtentStart(extent));
        if (typeM) {
            IsoBitPacker::MPathTableRecord record;
            record.mDirectoryIdentifier = identifier;
            record.mLocationOfExtent.SetValue(location);
            record.mParentDirectoryNumber.SetValue(parent & 0xFFFF);
            WriteRecord(record, stream);
        } else {
            IsoBitPacker::LPathTableRecord record;
            record.mDirectoryIdentifier = identifier;
            record.mLocationOfExtent.SetValue(location);
            record.mParentDirectoryNumber.SetValue(parent & 0xFFFF);
            WriteRecord(record, stream);
        }
    };
    // The root is its own parent, so its record names directory 1.
    write(IsoBitPacker::kSelfIdentifier, root->DirectoryExtents[tree & 1], 1);
    // Going level by level puts parents in front of their children.
    for (const std::vector<DirEntry*>& level : directoryLevels)
        for (const DirEntry* directory : level)
            write(GetPathTableIdentifier(directory, tree), directory->DirectoryExtents[tree & 1],
                  directory->GetParent()->DirectoryNumber);
    // Path table records follow one another without regard to sector boundaries, unlike directory
    // records; the table is filled up once, at its end.
    PadToSector(stream);
}

// Writes a file that needs more than one record, one for each piece of its extents. The caller has
// already set name, date, flags and system use; location, length and the more-extents flag change
// from record to record.
void IsoTranslator::WriteFilePieces(const DirEntry* entry, IsoBitPacker::DirectoryRecord& record, rt_stream& stream)
{
    uint64_t remaining = RecordedLength(*volume, entry);
    bool written = false;
    for (uint32_t i = 0; i < entry->GetNumFileExtents(); ++i) {
        uint32_t at = 0;
        uint32_t left = 0;
        volume->GetFileExtentStartAndSize(entry, i, &at, &left);
        while (left > 0) {
            // An extent of 3,000,000 sectors is split into pieces of 2,097,151 and 902,849.
            const uint32_t piece = left < kPieceSectors + 1 ? left : kPieceSectors;
            // The last piece is cut to the bytes left. For 30,000 bytes in extents of 10 and 5
            // sectors, the records say 20,480 and then 9,520, not 10,240.
            const uint64_t length = std::min<uint64_t>(uint64_t{piece} * kSectorBytes, remaining);
            record.mLocationOfExtent.Set(ToRecordedSector(at));
            record.mDataLength.Set(static_cast<uint32_t>(length));
            // The comparison must come before the length is subtracted: the flag is set while
            // bytes remain beyond this piece, and cleared on the piece that uses up the rest.
            record.mHasMoreExtents.SetValue(remaining != length);
            at += piece;
            left -= piece;
            remaining -= length;
            PadBeforeRecord(stream, record);
            WriteRecord(record, stream);
            written = true;
        }
    }
    // A file with no recorded sectors still has its one record: ECMA-119 9.1.3 gives an empty
    // file location 0 and length 0, whatever size the entry claims.
    if (!written) {
        record.mLocationOfExtent.Set(0);
        record.mDataLength.Set(0);
        record.mHasMoreExtents.SetValue(false);
        PadBeforeRecord(stream, record);
        WriteRecord(record, stream);
    }
}

// The fast way to write a child's record, without a DirectoryRecord or its packer. It must give
// the same bytes as the generic path in WriteDirectory, so a change to one belongs in the other.
// False means that nothing was written.
bool IsoTranslator::WriteRecordDirectly(const NamedChild& child, uint32_t tree, const DirectoryRecordValues& fixed,
                                        rt_stream& stream)
{
    // What the record of the child below sets, in the same order, with nothing written until
    // all of it is known: a record this cannot take goes to the generic path untouched.
    DirectoryRecordValues values = fixed;
    const bool dateFits = RecordDateValues(child.entry->GetModificationTime(), values);
    if (child.entry->IsFolder() || child.entry->IsRoot())
        values.flags |= 0x02;
    if ((child.entry->Flags & kEntryHidden) != 0)
        values.flags |= 0x01;
    const std::string systemUse = SystemUseBytes(child.entry);
    const size_t bytes = DirectoryRecordBytes(child.identifier.size(), systemUse.size());
    // This also protects the fixed-size buffer below, which has room for the largest record and no
    // more.
    if (bytes > kLargestDirectoryRecordBytes)
        return false;
    const DirEntry* entry = child.content;
    const uint64_t length = entry->IsFolder() ? 0 : RecordedLength(*volume, entry);
    // A file that needs several records is left to WriteFilePieces. The test matches the one in
    // WriteDirectory.
    if (!entry->IsFolder() && (length > kLargestOneRecordFile || entry->GetNumFileExtents() >= 2))
        return false;
    uint32_t location = 0;
    uint32_t recordedLength = 0;
    if (entry->IsFolder()) {
        const Extent* extent = entry->DirectoryExtents[tree & 1];
        location = ToRecordedSector(ExtentStart(extent));
        recordedLength = ExtentBytes(extent);
    } else if (entry->GetNumFileExtents() != 0) {
        uint32_t start = 0;
        volume->GetFileExtentStartAndSize(entry, 0, &start, nullptr);
        location = ToRecordedSector(start);
        recordedLength = static_cast<uint32_t>(length);
    }
    if (!dateFits)
        return false;
    // Both halves get the same number; PackDirectoryRecordValues puts them in their byte orders.
    values.locationLittle = values.locationBig = location;
    values.lengthLittle = values.lengthBig = recordedLength;
    values.identifier = child.identifier;
    values.systemUse = systemUse;
    uint8_t packed[kLargestDirectoryRecordBytes];
    PackDirectoryRecordValues(values, packed);
    // The same boundary rule as in PadBeforeRecord, with the size worked out from the two texts
    // because there is no record to ask.
    if (stream.GetWritePosition() % kSectorBytes + bytes > kSectorBytes)
        PadToSector(stream);
    bitpacker::io::WriteExactly(stream, packed, bytes);
    return true;
}

// Writes one directory extent: the directory itself, its parent, then the children in the order
// GetNamedChildren gives. The stream must stand at a sector boundary, as the first record is
// written without a check.
void IsoTranslator::WriteDirectory(rt_stream& stream, DirEntry* directory, uint32_t tree)
{
    IsoBitPacker::DirectoryRecord record;
    auto describe = [&](const DirEntry* entry) {
        SetRecordDate(record.mRecordingDate, entry->GetModificationTime());
        record.mIsDirectory.SetValue(entry->IsFolder() || entry->IsRoot());
        record.mIsHidden.SetValue((entry->Flags & kEntryHidden) != 0);
        // One record object serves the whole directory, so a flag left by WriteFilePieces must not
        // carry over to the next entry.
        record.mHasMoreExtents.SetValue(false);
    };
    const Extent* own = directory->DirectoryExtents[tree & 1];
    describe(directory);
    SetSystemUse(record, directory);
    SetFileIdentifier(record, IsoBitPacker::kSelfIdentifier);
    record.mLocationOfExtent.Set(ToRecordedSector(ExtentStart(own)));
    record.mDataLength.Set(ExtentBytes(own));
    WriteRecord(record, stream);

    // The root has no parent and stands in for it, so its first two records point to the same
    // extent.
    const DirEntry* parent = directory->GetParent() != nullptr ? directory->GetParent() : directory;
    const Extent* parentExtent = parent->DirectoryExtents[tree & 1];
    describe(parent);
    SetSystemUse(record, parent);
    SetFileIdentifier(record, IsoBitPacker::kParentIdentifier);
    record.mLocationOfExtent.Set(ToRecordedSector(ExtentStart(parentExtent)));
    record.mDataLength.Set(ExtentBytes(parentExtent));
    PadBeforeRecord(stream, record);
    WriteRecord(record, stream);

    DirectoryRecordValues fixed;
    // The fixed values come from a new record, not from the one in use, which already holds the
    // parent's data. If they do not fit, the children all take the generic path.
    const bool direct = directRecords && FixedRecordValues(IsoBitPacker::DirectoryRecord(), fixed);
    for (const NamedChild& child : GetNamedChildren(directory, tree)) {
        // A refused child has left the stream untouched, so the code below can write it from the
        // start.
        if (direct && WriteRecordDirectly(child, tree, fixed, stream))
            continue;
        describe(child.entry);
        SetSystemUse(record, child.entry);
        SetFileIdentifier(record, child.identifier);
        // The name is the entry's; the data are its content's (a host link's are its file's).
        const DirEntry* entry = child.content;
        const uint64_t length = entry->IsFolder() ? 0 : RecordedLength(*volume, entry);
        if (!entry->IsFolder() && (length > kLargestOneRecordFile || entry->GetNumFileExtents() >= 2)) {
            WriteFilePieces(entry, record, stream);
            continue;
        }
        if (entry->IsFolder()) {
            const Extent* extent = entry->DirectoryExtents[tree & 1];
            record.mLocationOfExtent.Set(ToRecordedSector(ExtentStart(extent)));
            record.mDataLength.Set(ExtentBytes(extent));
        } else if (entry->GetNumFileExtents() == 0) {
            record.mLocationOfExtent.Set(0);
            record.mDataLength.Set(0);
        } else {
            uint32_t start = 0;
            volume->GetFileExtentStartAndSize(entry, 0, &start, nullptr);
            record.mLocationOfExtent.Set(ToRecordedSector(start));
            record.mDataLength.Set(static_cast<uint32_t>(length));
        }
        PadBeforeRecord(stream, record);
        WriteRecord(record, stream);
    }
    // ExtentBytes records whole sectors for a directory, so the rest of its last sector must be
    // filled.
    PadToSector(stream);
}

} // namespace StreamFS
