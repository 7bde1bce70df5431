// Reading an ISO 9660 session that is already on the medium into a stream volume's entry tree: the
// volume descriptor set, then the directories from the root down. The medium is untrusted: every
// record is taken from a buffered sector through the bounded walk, every number that makes a range
// is clamped, and a tree that points back into itself fails instead of being read for ever.
#include "streamfs/Translators/IsoTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/ISO9660/DirectoryRecords.h"
#include "formats/ISO9660/ElTorito.h"
#include "formats/ISO9660/VolumeDescriptors.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace StreamFS {
namespace {

const char kSource[] = "IsoMount";

constexpr uint64_t kSectorBytes = 2048;
constexpr uint32_t kDescriptorSector = 16;
constexpr uint32_t kSetTerminator = 255;
// CD-XA puts its own 14 bytes at the start of every record's system use.
constexpr uint64_t kXaSystemUseBytes = 14;
constexpr char kElTorito[] = "EL TORITO SPECIFICATION";
// Each decimal digit once: what may follow the ";" of a file version.
constexpr std::u16string_view kVersionDigits = u"3867402195";

[[noreturn]] void RefuseVolume(const char* method, int32_t line, const char* detail)
{
    WriteStreamTraceLog("Exception thrown from IsoTranslator mounting", kSource, line);
    ThrowExceptionFrom(method, kSource, line, TovinException(Messages::VolInvalidFileSystem), detail);
}

// A range of sectors that never wraps past the last sector number.
uint32_t ClampedCount(uint32_t first, uint64_t count)
{
    return static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu - first));
}

uint32_t Digits(const ascii_uint& digits)
{
    try {
        return static_cast<uint32_t>(digits.GetValue());
    } catch (const TovinException&) {
        // Digits nobody set (NUL bytes) or damaged ones say nothing.
        return 0;
    }
}

TimeZoneOffset ZoneOf(int32_t quarters)
{
    const int32_t minutes = quarters * 15;
    const int32_t magnitude = minutes < 0 ? -minutes : minutes;
    return TimeZoneOffset(static_cast<uint8_t>(magnitude / 60), static_cast<uint8_t>(magnitude % 60), minutes < 0 ? 1 : 0);
}

DateTime VolumeDateOf(const IsoBitPacker::PrimaryVolumeDescriptor::VolumeDate& date)
{
    // Hundredths in the 1/600 s units of the library's time of day.
    return DateTime(TimeOfDay(static_cast<uint8_t>(Digits(date.mHour)), static_cast<uint8_t>(Digits(date.mMinute)),
                              static_cast<uint8_t>(Digits(date.mSecond)), Digits(date.mHundredths) * 6),
                    Date(static_cast<uint8_t>(Digits(date.mDay)), static_cast<uint8_t>(Digits(date.mMonth)),
                         static_cast<int16_t>(Digits(date.mYear))),
                    ZoneOf(date.mGMTOffset.GetValue()));
}

DateTime RecordDateOf(const IsoBitPacker::ISODate& date)
{
    return DateTime(TimeOfDay(static_cast<uint8_t>(date.mHour.GetValue()), static_cast<uint8_t>(date.mMinute.GetValue()),
                              static_cast<uint8_t>(date.mSecond.GetValue()), 0),
                    Date(static_cast<uint8_t>(date.mDay.GetValue()), static_cast<uint8_t>(date.mMonth.GetValue()),
                         static_cast<int16_t>(date.mYearsSince1900.GetValue() + 1900)),
                    ZoneOf(date.mGMTOffset.GetValue()));
}

// An identifier read as big-endian UCS-2, nothing dropped.
std::u16string Ucs2Identifier(const std::string& bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) << 8 | static_cast<uint8_t>(bytes[2 * i + 1]));
    return text;
}

// "NAME.EXT;1" is the first version of "NAME.EXT"; a ";" followed by anything but digits is part
// of the name. True when a version was cut.
bool CutVersion(std::u16string& name)
{
    const size_t at = name.rfind(u';');
    if (at == std::u16string::npos)
        return false;
    for (size_t i = at + 1; i < name.size(); ++i)
        if (kVersionDigits.find(name[i]) == std::u16string_view::npos)
            return false;
    name.erase(at);
    return true;
}

// ECMA-119 7.5.1 writes "NAME." for a file without extension, and the dot is no part of the name.
// A Joliet name is the host's own, so only one that came with a version has that form ("trail."
// stays "trail.", "trail.;1" is "trail"). A name of dots alone keeps them all: dropping one could
// only make the folder's own or its parent's name. A folder's identifier has no separator
// (7.6.1), so "x." is a folder of its own beside "x".
void DropSeparatorDot(std::u16string& name, bool directory, bool joliet, bool versionCut)
{
    if (directory || name.empty() || name.back() != u'.' || (joliet && !versionCut))
        return;
    if (name.find_first_not_of(u'.') == std::u16string::npos)
        return;
    name.pop_back();
}

// A name from the disc becomes an entry of its folder: one that would name the folder itself, its
// parent or a deeper path never does. A backslash is a character of a name, as on the host that
// wrote it: the entry is made by its name within its folder, and a full path still finds it.
bool IsAcceptableName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) { return c == u'/' || c == u'\0'; });
}

// An entry whose name took U+FFFD gives that name up to an entry of the folder that has it as its
// own, whichever record came first: it is numbered as a cut name is. A form that the folder's
// lookup misses but a rename refuses (several names equal but for case) is passed over.
void GiveUpReplacedName(DirEntry* parent, DirEntry* holder, bool joliet)
{
    std::set<std::u16string> refused{holder->GetName()};
    for (;;) {
        const std::u16string candidate = MakeFittingUniqueName(
            holder->GetName(), holder->IsFolder(), [](const std::u16string&) { return true; },
            [&](const std::u16string& form) {
                return refused.count(form) != 0 || parent->FindNamedChild(form) != nullptr;
            });
        if (candidate.empty())
            RefuseVolume("IsoTranslator::ReadDirectory", __LINE__, "Unusable name in a directory record");
        try {
            holder->Rename(candidate, parent);
            break;
        } catch (const TovinException&) {
            refused.insert(candidate);
        }
    }
    if (!joliet)
        holder->IsoName = holder->GetName();
}

// The records of one directory, a sector at a time: a record never reaches past the sector it
// starts in, so one buffered sector bounds every record the walk takes from it.
class DirectoryReader
{
public:
    DirectoryReader(rt_stream& stream, uint32_t sector, uint64_t length)
        : stream(stream), base(uint64_t{sector} * kSectorBytes), length(length)
    {
    }

    bool Next(IsoBitPacker::DirectoryRecord& record)
    {
        for (;;) {
            if (!walk) {
                if (offset >= length)
                    return false;
                Load();
                walk.emplace(std::span<const uint8_t>(sector), std::min<uint64_t>(kSectorBytes, length - offset));
            }
            if (walk->Next(record))
                return true;
            walk.reset();
            offset += kSectorBytes;
        }
    }

private:
    void Load()
    {
        uint64_t got = 0;
        if (stream.SetReadPosition(base + offset) != 0 || stream.Read(sector.data(), sector.size(), &got) != 0) {
            WriteStreamTraceLog("Exception thrown from IsoTranslator::ReadDirectory", kSource, __LINE__);
            throw MakeStreamStatusException(stream);
        }
        if (got != sector.size())
            ThrowExceptionFrom("IsoTranslator::ReadDirectory", kSource, __LINE__, TovinException(Messages::VolReadError),
                               "Directory sector not readable");
    }

    rt_stream& stream;
    uint64_t base;
    uint64_t length;
    uint64_t offset = 0;
    std::vector<uint8_t> sector = std::vector<uint8_t>(kSectorBytes);
    std::optional<IsoBitPacker::DirectoryRecordWalk> walk;
};

} // namespace

bool IsoTranslator::Mount(Tickler* progress)
{
    // A mark left by an earlier session must not make this one's names UCS-2.
    joliet = false;
    uint32_t first = 0;
    uint32_t last = 0;
    GetSessionInfo(volume->GetVolumeParmsPtr()->trackList, volume->GetSessionToLoad(), first, last);
    const uint32_t firstDescriptor = first + kDescriptorSector;
    mountBytesRead = 0;
    mountBytesToRead = 0;
    CountedPtr<rt_stream>* source = volume->GetFilterStream();
    readStream = source != nullptr ? *source : CountedPtr<rt_stream>();
    if (readStream.IsNull())
        RefuseVolume("IsoTranslator::Mount", __LINE__, "No stream to mount from");
    readStream->SetReadPosition(uint64_t{firstDescriptor} * kSectorBytes);
    mountProgress = progress;
    if (mountProgress != nullptr)
        mountProgress->ReportFraction(0.0);
    ResetBootState();
    if (volume->GetVolumeParmsPtr()->keepExistingLayout != 0) {
        mountProgress = nullptr;
        return false;
    }

    uint32_t rootSector = 0;
    uint32_t rootLength = 0;
    try {
        const bool found = ReadVolumeDescriptorSet(firstDescriptor, rootSector, rootLength);
        if (found) {
            if (volume->IsBridgeVolume()) {
                mountProgress = nullptr;
                return false;
            }
            // The tree read now replaces the one the kept orders were of.
            ForgetChildOrders();
            ReadDirectory(rootSector, rootLength, volume->GetRootEntry());
            readStream = CountedPtr<rt_stream>();
        }
        if (mountProgress != nullptr)
            mountProgress->ReportFraction(1.0);
        mountProgress = nullptr;
        return found;
    } catch (...) {
        mountProgress = nullptr;
        throw;
    }
}

bool IsoTranslator::ReadVolumeDescriptorSet(uint32_t firstSector, uint32_t& rootSector, uint32_t& rootLength)
{
    bool found = false;
    std::vector<uint8_t> sector(kSectorBytes);
    const bool skipSupplementary = (volume->GetVolumeParmsPtr()->isoUsageScan & 0xFF) != 0;
    for (uint64_t s = firstSector;; ++s) {
        uint64_t got = 0;
        // A sector that cannot be read ends the set as one without "CD001" does; its buffer may
        // still hold the sector before it.
        if (readStream->SetReadPosition(s * kSectorBytes) != 0 || readStream->Read(sector.data(), sector.size(), &got) != 0 ||
            got != sector.size())
            return found;
        const std::span<const uint8_t> bytes(sector);
        uint32_t type = 0;
        try {
            const IsoBitPacker::VolumeDescriptor header{bytes};
            if (header.mStandardIdentifier.GetText() != IsoBitPacker::kStandardIdentifier)
                return found;
            type = header.mVolumeDescriptorType.GetValue();
        } catch (const TovinException&) {
            return found;
        }
        found = true;
        if (type == kSetTerminator)
            return true;
        if (type == IsoBitPacker::kPrimaryDescriptorType) {
            const IsoBitPacker::PrimaryVolumeDescriptor primary{bytes};
            ApplyVolumeDescriptor(primary, false, rootSector, rootLength);
        } else if (type == IsoBitPacker::kSupplementaryDescriptorType && !skipSupplementary) {
            const IsoBitPacker::PrimaryVolumeDescriptor supplementary{bytes};
            ApplyVolumeDescriptor(supplementary, true, rootSector, rootLength);
            if (HasUcs2EscapeSequence(supplementary))
                joliet = true;
        } else if (type == IsoBitPacker::kBootRecordType) {
            const IsoBitPacker::BootRecordVolumeDescriptor boot{bitpacker::ConstBitPtr(bytes)};
            std::string expected(kElTorito);
            const std::string identifier = boot.mBootSystemIdentifier.GetText();
            expected.resize(identifier.size(), '\0');
            if (identifier == expected)
                ReadBootCatalog(boot.mBootCatalogLocation.GetValue());
        }
    }
}

void IsoTranslator::ApplyVolumeDescriptor(const IsoBitPacker::PrimaryVolumeDescriptor& descriptor, bool ucs2,
                                          uint32_t& rootSector, uint32_t& rootLength)
{
    auto text = [ucs2](const SpacePadString& field) {
        return ucs2 ? GetUcs2Field(field) : AnsiToWide(GetTrimmedText(field));
    };
    StreamVolumeInfo& info = *volume->GetVolumeInfoPtr();
    VolumeParms& parms = *volume->GetVolumeParmsPtr();
    info.volumeName = text(descriptor.mVolumeIdentifier);
    const uint32_t spaceSize = descriptor.mVolumeSpaceSize.mbigEnd.GetValue();
    info.volumeSpaceSize = spaceSize;
    mountBytesToRead = uint64_t{spaceSize} * kSectorBytes;
    parms.createTime = VolumeDateOf(descriptor.mVolumeCreationDate);
    parms.modifyTime = VolumeDateOf(descriptor.mVolumeModificationDate);
    parms.systemIdentifier = text(descriptor.mSystemIdentifier);
    parms.dataPreparerIdentifier = text(descriptor.mDataPreparerIdentifier);
    parms.publisherIdentifier = text(descriptor.mPublisherIdentifier);
    parms.applicationIdentifier = text(descriptor.mApplicationIdentifier);
    rootSector = descriptor.mRootDirectoryRecord.mLocationOfExtent.mbigEnd.GetValue();
    rootLength = descriptor.mRootDirectoryRecord.mDataLength.mbigEnd.GetValue();

    const uint64_t tableSectors = BytesToSectors(descriptor.mPathTableSize.mbigEnd.GetValue());
    const uint32_t tables[4] = {descriptor.mLPathTableLoc.GetValue(), descriptor.mMPathTableLoc.GetValue(),
                                descriptor.mOptLPathTableLoc.GetValue(), descriptor.mOptMPathTableLoc.GetValue()};
    for (size_t i = 0; i < 4; ++i)
        if (i < 2 || tables[i] != 0) {
            volume->MarkSectorsWritten(tables[i], ClampedCount(tables[i], tableSectors), true);
            NoteMountedStructure(*volume, tables[i], ClampedCount(tables[i], tableSectors));
        }
}

void IsoTranslator::CountRecordRead(const IsoBitPacker::DirectoryRecord& record)
{
    const uint32_t start = record.mLocationOfExtent.mbigEnd.GetValue();
    const uint64_t dataLength = record.mDataLength.mbigEnd.GetValue();
    if (mountProgress != nullptr) {
        mountBytesRead += record.mIsDirectory.GetValue() != 0 ? record.mLength.GetValue() : dataLength;
        // Without a volume size there is no fraction to tell.
        if (mountBytesToRead != 0)
            mountProgress->ReportFraction(static_cast<double>(mountBytesRead) / static_cast<double>(mountBytesToRead));
    }
    volume->MarkSectorsWritten(start, ClampedCount(start, BytesToSectors(dataLength)), true);
    // A file's sectors are its own extents by the end of the mount; a folder's are kept then.
    if (record.mIsDirectory.GetValue() != 0)
        NoteMountedStructure(*volume, start, ClampedCount(start, BytesToSectors(dataLength)));
}

void IsoTranslator::AddRecordExtent(const IsoBitPacker::DirectoryRecord& record, std::vector<Extent*>& extents)
{
    const uint32_t start = record.mLocationOfExtent.mbigEnd.GetValue();
    const uint64_t dataLength = record.mDataLength.mbigEnd.GetValue();
    if (dataLength == 0)
        return;
    const bool directory = record.mIsDirectory.GetValue() != 0;
    Extent* extent = reserve(start, ClampedCount(start, BytesToSectors(dataLength)), directory);
    if (directory)
        mountedDirectoryExtents.emplace_back(extent);
    else
        // Each name of a hard link holds the one extent, which goes with the last of them.
        extent->addUser();
    extents.push_back(extent);
    volume->AddToSectorCount(extent);
}

void IsoTranslator::ReadDirectory(uint32_t sector, uint64_t length, DirEntry* parent)
{
    // Depth first without recursion: a directory's subdirectories go on the stack in reverse, so
    // each is read with all of its descendants before the next one, in record order.
    struct Pending
    {
        uint32_t sector;
        uint64_t length;
        DirEntry* entry;
    };
    std::vector<Pending> stack{{sector, length, parent}};
    // Every directory extent is read once: a second record naming one (a loop, or two directories
    // sharing an extent) means the tree cannot be true.
    std::set<uint32_t> read;
    std::vector<DirEntry*> subdirectories;
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        if (!read.insert(next.sector).second)
            RefuseVolume("IsoTranslator::ReadDirectory", __LINE__, "Directory extent met twice");
        subdirectories.clear();
        ReadDirectoryRecords(next.sector, next.length, next.entry, subdirectories);
        for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) {
            DirEntry* child = *it;
            // A directory whose records have no data has nothing to read.
            if (child->DirectoryExtents[0] != nullptr)
                stack.push_back({child->DirectoryExtents[0]->getStart(), child->RecordedSize, child});
        }
    }
}

void IsoTranslator::ReadDirectoryRecords(uint32_t sector, uint64_t length, DirEntry* parent,
                                         std::vector<DirEntry*>& subdirectories)
{
    DirectoryReader reader(*readStream, sector, length);
    const uint32_t flags = volume->GetFileSystem();
    // The last file's name as recorded, so that a later version of it is known.
    std::u16string previous;
    std::set<const DirEntry*> replacedNames;
    for (;;) {
        volume->IfCancelingThrow();
        IsoBitPacker::DirectoryRecord record;
        if (!reader.Next(record))
            return;
        CountRecordRead(record);
        const bool directory = record.mIsDirectory.GetValue() != 0;
        const std::string identifier = record.mFileIdentifier.GetText();
        if (directory && (identifier == IsoBitPacker::kSelfIdentifier || identifier == IsoBitPacker::kParentIdentifier))
            continue;

        // The narrow conversion would end the name at a NUL byte and hide it.
        if (!joliet && identifier.find('\0') != std::string::npos)
            RefuseVolume("IsoTranslator::ReadDirectory", __LINE__, "Unusable name in a directory record");
        std::u16string name = joliet ? Ucs2Identifier(identifier) : AnsiToWide(identifier);
        const bool versionCut = !directory && name.size() >= 2 && CutVersion(name);
        DropSeparatorDot(name, directory, joliet, versionCut);
        const std::u16string recordedName = name;
        const bool replaced = ReplaceUnpairedSurrogates(name);
        if (!IsAcceptableName(name))
            RefuseVolume("IsoTranslator::ReadDirectory", __LINE__, "Unusable name in a directory record");
        // A name that took U+FFFD is no other version of anything: when another entry of the
        // folder has that name already it is numbered as a cut name would be.
        if (replaced && parent->FindNamedChild(name, true) != nullptr)
            name = MakeFittingUniqueName(
                name, directory, [](const std::u16string&) { return true; },
                [parent](const std::u16string& candidate) { return parent->FindNamedChild(candidate, true) != nullptr; });
        if (name.empty())
            RefuseVolume("IsoTranslator::ReadDirectory", __LINE__, "Unusable name in a directory record");
        // Later versions of a file follow its first one and give the same name.
        if (!directory && !replaced && recordedName == previous)
            continue;
        previous = recordedName;

        StreamFileInfo description;
        description.path = (parent->IsRoot() ? std::string() : WideToUtf8(parent->GetFullPath())) + "/" + WideToUtf8(name);
        description.folder = directory ? 1 : 0;
        description.flag2 = directory ? 0 : 1;
        description.hidden = record.mIsHidden.GetValue() != 0 ? 1 : 0;
        description.creationTime = RecordDateOf(record.mRecordingDate);
        description.modificationTime = description.creationTime;
        uint64_t recorded = record.mDataLength.mbigEnd.GetValue();
        if (!volume->MatchesMountPath(description.path))
            continue;

        std::vector<Extent*> extents;
        AddRecordExtent(record, extents);
        IsoBitPacker::DirectoryRecord continuation;
        const IsoBitPacker::DirectoryRecord* lastRecord = &record;
        bool more = record.mHasMoreExtents.GetValue() != 0;
        while (more) {
            if (!reader.Next(continuation))
                break;
            CountRecordRead(continuation);
            lastRecord = &continuation;
            const uint64_t part = continuation.mDataLength.mbigEnd.GetValue();
            if (part != 0) {
                recorded += part;
                AddRecordExtent(continuation, extents);
            }
            more = continuation.mHasMoreExtents.GetValue() != 0;
        }
        description.recordedSize = recorded;
        // A Video CD stream is recorded in Mode 2 Form 2 sectors of 2336 bytes, counted as 2048.
        description.size = (flags & kVolumeXaIso) != 0 && IsVcdStreamFileName(description.path)
                               ? recorded * 2336 / 2048
                               : recorded;

        if (!replaced) {
            DirEntry* holder = parent->FindNamedChild(name, true);
            if (holder != nullptr && replacedNames.count(holder) != 0)
                GiveUpReplacedName(parent, holder, joliet);
        }
        // Names that differ only in case name two entries of the disc.
        DirEntry* entry = volume->AddChildEntry(parent, description, name, true);
        if (replaced)
            replacedNames.insert(entry);
        if (joliet)
            entry->SetName(name);
        else
            entry->IsoName = name;

        const uint64_t systemUseAt = lastRecord->SystemUseOffset();
        const uint64_t recordLength = lastRecord->mLength.GetValue();
        if (recordLength > systemUseAt) {
            const uint64_t skip = (flags & kVolumeMode2) != 0 ? kXaSystemUseBytes : 0;
            const std::string systemUse = lastRecord->mSystemUse.GetText();
            if (skip < recordLength - systemUseAt && skip < systemUse.size())
                entry->SystemUseData = systemUse.substr(skip);
        }

        if (directory) {
            if (!extents.empty()) {
                entry->DirectoryExtents[0] = extents.front();
                entry->RecordedSize = lastRecord->mDataLength.mbigEnd.GetValue();
            }
            subdirectories.push_back(entry);
        } else {
            for (Extent* extent : extents)
                entry->FileExtents.push_back(extent);
        }
    }
}

} // namespace StreamFS
