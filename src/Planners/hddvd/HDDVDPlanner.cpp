// The HD DVD video planner's answers, its cached information files and the placement list of an
// HVDVD_TS tree.
#include "Planners/hddvd/HDDVDPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/PlannerSupport.h"
#include "core/ApiLog.h"
#include "core/Messages.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "formats/HDDVD/AdvVtsi.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kBadInformation = QS_StorageError_InvalidFile;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kEccBlock = 32;
// One past the last sector a 32-bit address reaches: no listed file may end beyond it, counted
// from the volume's first file sector, where the block starts at the earliest.
constexpr uint64_t kSectorRangeEnd = 0x100000000ull;
// A backup starts one ECC block of its own past the end of the EVO before it.
constexpr uint32_t kBackupGap = 16;
constexpr uint32_t kLastTitleSet = 511;
constexpr uint32_t kLastMenuOrTitle = 99;

const std::string kManagerIfo = "HV000I01.IFO";
const std::string kAdvancedVti = "HVA00001.VTI";

// The IFO header: a 12-character identifier that decides where its two big-endian sector offsets
// lie.
constexpr size_t kIdentifierBytes = 12;
constexpr uint64_t kManagerOffsetsAt = 188;
constexpr uint64_t kTitleSetOffsetsAt = 192;

StreamFileSpec FileAt(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

uint64_t SectorsOf(StreamFileSpec& file)
{
    StreamFS::StreamFileInfo info;
    file.GetFileInfo(info);
    return (info.size + kSector - 1) / kSector;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Format(const char* pattern, unsigned first, unsigned second = 0)
{
    char name[50];
    std::snprintf(name, sizeof name, pattern, first, second);
    return name;
}

// Reads exactly `length` bytes at `position` of a cached copy; false when the copy is shorter.
bool ReadExactly(DataSourceCached& cached, uint64_t position, uint8_t* out, uint64_t length)
{
    if (position > cached.GetSize() || length > cached.GetSize() - position)
        return false;
    uint64_t count = 0;
    const int32_t status = cached.GetStream()->ReadAt(position, out, length, &count);
    return status == 0 && count == length;
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The EVO file name of an EVOB entry: the text up to its first NUL, a plain name inside the
// folder. A separator or a "." or ".." name would place or look for a file outside it.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

std::string WithExtension(const std::string& path, const char* extension)
{
    return FilePath::AppendExtension(FilePath::RemoveExtension(path), extension);
}

// Appends `name` unless the list holds it already, keeping first-seen order.
void AppendOnce(std::vector<std::string>& names, const std::string& name)
{
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

} // namespace

HDDVDPlanner::HDDVDPlanner(FormatTarget* target, uint32_t fileSystemType) : DVDPlanner(target)
{
    if (fileSystemType == PlannerBits::kChooseForMedium)
        fileSystemType = PlannerBits::kUdf250;
    if (fileSystemType != PlannerBits::kUdf200 && fileSystemType != PlannerBits::kUdf250)
        throw TovinException(Messages::VolBadParameter).SetDetail("Invalid FS type for HD DVD-V");
    fileSystemFlags = fileSystemType;
}

HDDVDPlanner::~HDDVDPlanner() = default;

StreamFS::VolumeParms& HDDVDPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags)
{
    // The DVD-Video volume, with its metadata kept twice in large chunks and no placement marks.
    DVDPlanner::GetVolumeParms(parms, creationFlags);
    parms.identity.udfMarkPlacement = 0;
    parms.identity.udfDuplicateMetadata = 1;
    parms.identity.udfLargeMetadataChunks = 1;
    return parms;
}

int32_t HDDVDPlanner::SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                                  uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    try {
        return DVDPlanner::SetProperty(context, id, size, value, extra1, extra2, extra3);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (...) {
        return Planners::kFatalError;
    }
}

uint32_t HDDVDPlanner::GetFormatType()
{
    return FormatTypes::kHdDvdVideo;
}

uint32_t HDDVDPlanner::GetFileSystemFlags()
{
    return fileSystemFlags;
}

uint32_t HDDVDPlanner::GetEccBlockSize()
{
    return kEccBlock;
}

std::string HDDVDPlanner::GetVideoFolderPath()
{
    return "/HVDVD_TS";
}

std::vector<std::string> HDDVDPlanner::GetSourceTreeFolders()
{
    return {GetVideoFolderPath()};
}

std::vector<std::string> HDDVDPlanner::GetSourceFileExtensions()
{
    return {"ifo", "bup", "evo", "map", "vti"};
}

bool HDDVDPlanner::IsInformationFile(const std::string& path)
{
    const std::string extension = Upper(FilePath::GetExtension(FilePath::GetName(path)));
    return extension == "IFO" || extension == "VTI";
}

HDDVDPlanner::Queued HDDVDPlanner::Queue(const std::string& name, uint64_t& offset, PlacementList& list,
                                         StreamVolume& volume)
{
    const std::string path = GetVideoFolderPath() + name;
    StreamFileSpec file = FileAt(volume, path);
    if (!file.Exists())
        return Queued::missing;
    // A file lies in one place: named twice, the second place would leave the first a hole.
    const std::string listedPath = file.GetPath();
    if (std::any_of(list.begin(), list.end(), [&](const PlacementEntry& entry) { return entry.path == listedPath; }))
        return Queued::damaged;
    // The files go to the disc in list order: a header offset that puts one over the file before
    // it, or beyond the sector range, is a damaged header and not a layout the volume could make.
    if (!list.empty()) {
        StreamFileSpec previous = FileAt(volume, list.back().path);
        if (offset < list.back().offset + SectorsOf(previous))
            return Queued::damaged;
    }
    const StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr();
    const uint64_t rangeEnd = kSectorRangeEnd - (parms != nullptr ? parms->zoneSize : 0);
    if (offset >= rangeEnd || SectorsOf(file) > rangeEnd - offset)
        return Queued::damaged;
    uint32_t at = static_cast<uint32_t>(offset);
    if (!QueueFile(path, at, list, volume))
        return Queued::missing;
    offset += SectorsOf(file);
    return Queued::listed;
}

int32_t HDDVDPlanner::ListVideoFiles(StreamVolume& volume, PlacementList& list)
{
    uint32_t offset = 0;
    if (FindCachedSource(kManagerIfo) != nullptr)
        if (const int32_t status = QueueStandardContent(list, offset, volume); status != 0)
            return status;
    if (FindCachedSource(kAdvancedVti) != nullptr)
        if (const int32_t status = QueueAdvancedContent(list, offset, volume); status != 0)
            return status;
    return 0;
}

int32_t HDDVDPlanner::ReadIfoHeader(const std::string& path, uint32_t& first, uint32_t& second)
{
    first = second = 0;
    DataSourceCached* cached = FindCachedSource(FilePath::GetName(path));
    if (cached == nullptr)
        return kBadInformation;
    cached->Load();
    uint8_t identifier[kIdentifierBytes];
    if (!ReadExactly(*cached, 0, identifier, sizeof identifier))
        return kBadInformation;
    const std::string text(reinterpret_cast<const char*>(identifier), sizeof identifier);
    uint64_t at = 0;
    if (text == "HVDVD-VMG100")
        at = kManagerOffsetsAt;
    else if (text == "STANDARD-VTS")
        at = kTitleSetOffsetsAt;
    else
        return kBadInformation;
    uint8_t values[8];
    const bool read = ReadExactly(*cached, at, values, sizeof values);
    cached->GetStream()->SetReadPosition(0);
    if (!read)
        return kBadInformation;
    first = BigEndian32(values);
    second = BigEndian32(values + 4);
    return 0;
}

int32_t HDDVDPlanner::QueueStandardContent(PlacementList& list, uint32_t& offset, StreamVolume& volume)
{
    uint64_t o = offset;
    if (Queue("/" + kManagerIfo, o, list, volume) != Queued::listed)
        return kBadInformation;
    uint32_t a = 0, b = 0;
    if (const int32_t status = ReadIfoHeader(GetVideoFolderPath() + "/" + kManagerIfo, a, b); status != 0)
        return status;
    if (a != 0) {
        o = a;
        if (Queue("/HV000M01.EVO", o, list, volume) != Queued::listed)
            return kBadInformation;
    }
    if (b != 0) {
        o = b;
        for (unsigned menu = 2; menu <= kLastMenuOrTitle; ++menu) {
            const Queued queued = Queue(Format("/HV000M%02u.EVO", menu), o, list, volume);
            if (queued == Queued::damaged)
                return kBadInformation;
            if (queued == Queued::missing)
                break;
        }
    }
    o += kBackupGap;
    if (Queue("/HV000I01.BUP", o, list, volume) != Queued::listed)
        return kBadInformation;
    const int32_t status = QueueTitleSets(list, o, volume);
    // Past the sector range the placement has already refused a file; what is kept is in range.
    offset = static_cast<uint32_t>(std::min<uint64_t>(o, kSectorRangeEnd - 1));
    return status;
}

int32_t HDDVDPlanner::QueueTitleSets(PlacementList& list, uint64_t& o, StreamVolume& volume)
{
    // A run of optional files ends at the first one missing; one that does not fit ends the listing.
    const auto queueRun = [&](const char* pattern, unsigned titleSet, bool firstRequired) -> int32_t {
        for (unsigned number = 1; number <= kLastMenuOrTitle; ++number) {
            const Queued queued = Queue(Format(pattern, titleSet, number), o, list, volume);
            if (queued == Queued::damaged || (queued == Queued::missing && number == 1 && firstRequired))
                return kBadInformation;
            if (queued == Queued::missing)
                break;
        }
        return 0;
    };
    for (unsigned titleSet = 1; titleSet <= kLastTitleSet; ++titleSet) {
        const uint64_t base = o;
        const std::string ifo = Format("/HV%03uI01.IFO", titleSet);
        switch (Queue(ifo, o, list, volume)) {
        case Queued::listed:
            break;
        case Queued::missing:
            return titleSet == 1 ? kBadInformation : 0;
        case Queued::damaged:
            return kBadInformation;
        }
        uint32_t a = 0, b = 0;
        if (const int32_t status = ReadIfoHeader(GetVideoFolderPath() + ifo, a, b); status != 0)
            return status;
        if (a != 0) {
            o = base + a;
            if (const int32_t status = queueRun("/HV%03uM%02u.EVO", titleSet, false); status != 0)
                return status;
        }
        o = base + b;
        if (const int32_t status = queueRun("/HV%03uT%02u.EVO", titleSet, true); status != 0)
            return status;
        o += kBackupGap;
        if (Queue(Format("/HV%03uI01.BUP", titleSet), o, list, volume) != Queued::listed)
            return kBadInformation;
    }
    return 0;
}

int32_t HDDVDPlanner::QueueAdvancedContent(PlacementList& list, uint32_t offset, StreamVolume& volume)
{
    uint64_t o = offset;
    if (Queue("/" + kAdvancedVti, o, list, volume) != Queued::listed)
        return kBadInformation;
    DataSourceCached* cached = FindCachedSource(kAdvancedVti);
    if (cached == nullptr)
        return kBadInformation;

    std::vector<std::string> mapNames, evoNames;
    {
        cached->Load();
        auto vtsi = std::make_unique<HdDvdBitPacker::ADV_VTSI>();
        // A table that does not fit the file's bytes is a damaged information file, as a short
        // IFO header is; the copy's own read failures go on to the planning as they are.
        try {
            uint64_t bits = 0;
            vtsi->Read(*cached->GetStream(), bits);
            cached->GetStream()->SetReadPosition(0);
        } catch (const TovinException& e) {
            Api::ApiLogError(Api::LogCategory::Always, "Unreadable HD DVD information file %s: %s",
                             kAdvancedVti.c_str(), e.GetDetail().c_str());
            cached->GetStream()->SetReadPosition(0);
            return kBadInformation;
        }
        if (vtsi->mADV_VTSI_MAT.mVTS_ID.GetText() != "ADVANCED-VTS")
            return kBadInformation;

        // Ascending EVOB index from 1; of entries with the same index the first in the table.
        auto& entries = vtsi->mVTS_EVOBIT.mVTS_EVOBI;
        std::vector<const HdDvdBitPacker::VTS_EVOBI*> visited;
        for (size_t i = 0; i < entries.size(); ++i)
            visited.push_back(&entries[i + 1]);
        std::stable_sort(visited.begin(), visited.end(), [](const auto* x, const auto* y) {
            return x->mEVOB_INDEX.GetValue() < y->mEVOB_INDEX.GetValue();
        });
        uint32_t last = 0;
        for (const HdDvdBitPacker::VTS_EVOBI* entry : visited) {
            const uint32_t index = entry->mEVOB_INDEX.GetValue();
            if (index <= last)
                continue;
            last = index;
            switch (entry->mEVOB_ID.mApplication_type.GetValue()) {
            case 1:
                AppendOnce(mapNames, Format("/HVS0%04u.MAP", index));
                break;
            case 2:
            case 3: {
                const std::string text = entry->mEVOB_FNAME.GetText();
                const std::string fileName = text.substr(0, text.find('\0'));
                if (!IsPlainFileName(fileName))
                    return kBadInformation;
                const std::string name = "/" + fileName;
                if (FilePath::GetExtension(name) != "EVO")
                    return kBadInformation;
                AppendOnce(evoNames, name);
                AppendOnce(mapNames, WithExtension(name, "MAP"));
                break;
            }
            default:
                return kBadInformation;
            }
        }
    }

    for (const std::vector<std::string>* names : {&mapNames, &evoNames})
        for (const std::string& name : *names)
            if (Queue(name, o, list, volume) != Queued::listed)
                return kBadInformation;
    // A time map named like the title set's information file shares its backup, listed once.
    const auto queueBackup = [&](const std::string& name) {
        const std::string path = FileAt(volume, GetVideoFolderPath() + name).GetPath();
        if (std::any_of(list.begin(), list.end(), [&](const PlacementEntry& entry) { return entry.path == path; }))
            return 0;
        return Queue(name, o, list, volume) == Queued::damaged ? kBadInformation : 0;
    };
    if (const int32_t status = queueBackup("/HVA00001.BUP"); status != 0)
        return status;
    for (const std::string& name : mapNames)
        if (const int32_t status = queueBackup(WithExtension(name, "BUP")); status != 0)
            return status;
    return 0;
}
