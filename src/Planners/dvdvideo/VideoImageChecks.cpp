/*
 * Checks a DVD-Video volume by the first sector and size of its VIDEO_TS files: whether IFO, VOB
 * and BUP files keep to separate ECC blocks, where a two-layer recording may break, and whether a
 * given break is allowed. These walks run over the title sets the video manager announces and
 * their parts 1 to 9. FindImageLayerBreak decides by medium and falls back on the volume search
 * only when neither job nor image names a break. The status functions answer 0 for success, while
 * the two break finders answer 0 for no break. A tree comparison and a file name test stand apart
 * from this.
 */
#include "Planners/dvdvideo/VideoImageChecks.h"

#include "Planners/dvdvideo/TitleSetReaders.h"
#include "core/ApiLog.h"
#include "core/Tickler.h"
#include "core/TovinException.h"
#include "devicemanager/Drive.h"
#include "devicemanager/LayerBreakReaders.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/media_rt_stream.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "qs_storage.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "xml/JobDescription.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint32_t kLastTitlePart = 9;

// Rounds up to the next multiple of 16: 1000 gives 1008, while 1008 stays. The 64-bit type keeps a
// sector near the 32-bit limit from wrapping to 0.
uint64_t Align16(uint64_t sector) { return (sector + 15) & ~uint64_t{15}; }

// Dividing by 16 gives the block number, so sectors 16 and 31 share block 1 and sector 32 begins
// block 2.
bool SameEccBlock(uint64_t a, uint64_t b) { return (a >> 4) == (b >> 4); }

// Where a file of the volume lies; no value when the entry is no file.
struct Placed
{
    std::string path;
    uint64_t start = 0;
    uint64_t sectors = 0;
    uint64_t End() const { return start + sectors; } // the first sector after the file
    // The last sector is inclusive. An empty file answers its start, because End() - 1 would name
    // the sector before it and wrap when the start is 0.
    uint64_t Last() const { return sectors == 0 ? start : End() - 1; }
};

// Part 0 serves the IFO, the BUP and the menu VOB, parts 1 to 9 the title VOBs: set 3, part 1,
// "VOB" gives /VIDEO_TS/VTS_03_1.VOB.
std::string TitleSetPath(uint32_t titleSet, uint32_t part, const char* extension)
{
    char path[32];
    std::snprintf(path, sizeof path, "/VIDEO_TS/VTS_%02u_%1u.%s", titleSet, part, extension);
    return path;
}

std::optional<Placed> Locate(const std::string& path, const Volume& volume)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    if (!spec.IsFile())
        return std::nullopt;
    // A partly filled last sector counts as a whole one: 2049 bytes take 2 sectors, 0 bytes take
    // none.
    return Placed{path, spec.GetLBA(), (spec.GetSize() + kSector - 1) / kSector};
}

// The title set's cell starts, relative to its first title video object; no value when the
// information file is missing or its records cannot be read.
std::optional<std::vector<uint32_t>> CellStarts(uint32_t titleSet, const Volume& volume)
{
    StreamFileSpec ifo;
    StreamFS::GetVolumeFileSpec(ifo, TitleSetPath(titleSet, 0, "IFO"), volume);
    if (!ifo.IsFile())
        return std::nullopt;
    // An empty list is still a value: the records were readable but gave no usable cell. Callers
    // rely on the difference, since only a missing value makes them stop with no break or an
    // invalid file.
    std::vector<uint32_t> starts;
    try {
        if (!ListVtsCellStartSectors(ifo, starts))
            return std::nullopt;
    } catch (const TovinException&) {
        // A damaged information file offers no cell to break on.
        return std::nullopt;
    }
    return starts;
}

// A volume without VIDEO_TS.IFO counts as 0 sets, so the walks below do nothing: both validators
// answer 0 (after the alignment test in ValidateLayerBreak) and the search finds no break.
uint32_t TitleSetCount(const Volume& volume)
{
    const int32_t count = GetVideoTitleSetCount(volume);
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

// A folder with the entry flag set counts as empty without being opened, in step with
// CompareFileTrees, which does not descend into one either.
uint32_t CountChildren(const FileSpec& folder)
{
    if (folder.TestEntryFlag())
        return 0;
    const FolderSpec children(folder);
    uint32_t count = 0;
    for (auto child = children.Begin(); child != children.End(); ++child)
        ++count;
    return count;
}

uint32_t FirstLayerCapacity(DeviceManager::Drive& drive)
{
    CountedPtr<DeviceManager::media_rt_stream> stream = drive.GetMediaStream();
    return stream.IsNull() ? 0 : GetMediaStreamValue8(*stream);
}

} // namespace

// The result is the title set number, or 1 for VIDEO_TS: VTS_12_3 gives 12. VTS_00_1 gives 0, the
// same answer as a name that does not match.
int32_t IsDvdVideoFileName(const std::string& path)
{
    const std::string name = FilePath::ToLower(FilePath::GetBaseName(path));
    if (name == "video_ts")
        return 1;
    const auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(name[i])) != 0; };
    // The size test must stay first, since the later tests index fixed positions up to 7.
    if (name.size() != 8 || name.compare(0, 4, "vts_") != 0 || name[6] != '_' || !digit(4) || !digit(5) ||
        !digit(7))
        return 0;
    return (name[4] - '0') * 10 + (name[5] - '0');
}

// Compares kinds, file sizes and child counts, not file contents. The walk follows the first
// volume and looks up each path in the second; equal child counts are what reveal an entry that
// exists only in the second.
int32_t CompareFileTrees(const std::string& path, const Volume& first, const Volume& second, StepTickler* progress)
{
    StreamFileSpec a, b;
    StreamFS::GetVolumeFileSpec(a, path, first);
    StreamFS::GetVolumeFileSpec(b, path, second);
    if (!a.Exists() || !b.Exists())
        return QS_StorageError_FileNotFound;
    const bool descend = a.IsFolder() && !a.TestEntryFlag();
    if (a.IsFile()) {
        if (!b.IsFile())
            return QS_StorageError_InvalidMetadata;
        if (a.GetSize() != b.GetSize())
            return QS_StorageError_CompareError;
    } else if (a.IsFolder()) {
        if (!b.IsFolder() || CountChildren(a) != CountChildren(b))
            return QS_StorageError_InvalidMetadata;
    } else if (a.IsAlias() && !b.IsAlias()) {
        return QS_StorageError_InvalidMetadata;
    }
    // One step for each entry that passed its own tests, taken before its children are visited.
    if (progress != nullptr)
        progress->Step();
    if (!descend)
        return 0;
    const FolderSpec children(a);
    // Depth first; the first difference ends the whole comparison and its status is passed up
    // unchanged.
    for (auto child = children.Begin(); child != children.End(); ++child)
        if (const int32_t status = CompareFileTrees(child->GetPath(), first, second, progress); status != 0)
            return status;
    return 0;
}

int32_t ValidateDvdVideoEccAlignment(const Volume& volume)
{
    const uint32_t titleSets = TitleSetCount(volume);
    for (uint32_t tt = 1; tt <= titleSets; ++tt) {
        const std::string ifoPath = TitleSetPath(tt, 0, "IFO");
        const std::optional<Placed> ifo = Locate(ifoPath, volume);
        if (!ifo) {
            Api::ApiLogError(Api::LogCategory::Always, "Validate ECC alignment: Missing IFO file: %s",
                             ifoPath.c_str());
            return QS_StorageError_InvalidFile;
        }
        Api::ApiLogError(Api::LogCategory::Always, "%s, [%llx - %llx]", ifoPath.c_str(),
                         static_cast<unsigned long long>(ifo->start), static_cast<unsigned long long>(ifo->Last()));
        // Holds the last sector of the highest part found so far, inclusive despite its name,
        // ready for the comparison with the BUP.
        uint64_t lastVobEnd = 0;
        for (uint32_t p = 1; p <= kLastTitlePart; ++p) {
            const std::string vobPath = TitleSetPath(tt, p, "VOB");
            const std::optional<Placed> vob = Locate(vobPath, volume);
            if (!vob) {
                // Only part 1 is required; a set may have fewer than nine parts.
                if (p > 1)
                    continue;
                Api::ApiLogError(Api::LogCategory::Always, "Validate ECC alignment: Missing VOB file: %s",
                                 vobPath.c_str());
                return QS_StorageError_InvalidFile;
            }
            // Only the first part is held against the IFO. An IFO ending at 0x2F and a VOB
            // starting at 0x30 pass, as they lie in blocks 2 and 3.
            if (p == 1 && SameEccBlock(vob->start, ifo->Last())) {
                Api::ApiLogError(Api::LogCategory::Always,
                                 "Validate ECC alignment: VOB must be in a different ECC block than its IFO");
                Api::ApiLogError(Api::LogCategory::Always, "%s, [%llx - %llx]", vobPath.c_str(),
                                 static_cast<unsigned long long>(vob->start),
                                 static_cast<unsigned long long>(vob->Last()));
                return QS_StorageError_InvalidOperation;
            }
            lastVobEnd = vob->Last();
            Api::ApiLogError(Api::LogCategory::Always, "%s, [%llx - %llx]", vobPath.c_str(),
                             static_cast<unsigned long long>(vob->start), static_cast<unsigned long long>(lastVobEnd));
        }
        const std::string bupPath = TitleSetPath(tt, 0, "BUP");
        const std::optional<Placed> bup = Locate(bupPath, volume);
        if (!bup) {
            Api::ApiLogError(Api::LogCategory::Always, "Validate ECC alignment: Missing BUP file: %s",
                             bupPath.c_str());
            return QS_StorageError_InvalidFile;
        }
        Api::ApiLogError(Api::LogCategory::Always, "%s, [%llx]", bupPath.c_str(),
                         static_cast<unsigned long long>(bup->start));
        if (SameEccBlock(lastVobEnd, bup->start)) {
            Api::ApiLogError(Api::LogCategory::Always,
                             "Validate ECC alignment: BUP must be in a different ECC block than its VOB");
            Api::ApiLogError(Api::LogCategory::Always, "[%s]", bupPath.c_str());
            return QS_StorageError_InvalidFile;
        }
    }
    return 0;
}

// The minimum should be a multiple of 16: a break in a gap may be the minimum itself, and it is
// not rounded here.
uint32_t FindDvdVideoLayerBreak(uint32_t minimum, const Volume& volume)
{
    const uint64_t m = minimum;
    // A break in the gap between the end of the preceding video object set and `start`.
    const auto inGap = [&](uint64_t previousEnd, uint64_t start) -> uint64_t {
        // With a previous end of 1000 and a start of 1040, the gap opens at 1008: a minimum of 992
        // gives 1008, a minimum of 1024 gives 1024, and a minimum of 1056 finds nothing here. Only
        // VOBs are looked up, so the BUP and IFO files between them count as gap.
        const uint64_t gap = Align16(previousEnd);
        return start >= m && gap <= start ? std::max(m, gap) : 0;
    };
    const uint32_t titleSets = TitleSetCount(volume);
    uint64_t previousEnd = 0;
    for (uint32_t tt = 1; tt <= titleSets; ++tt) {
        if (const std::optional<Placed> menu = Locate(TitleSetPath(tt, 0, "VOB"), volume)) {
            if (const uint64_t found = inGap(previousEnd, menu->start); found != 0)
                return static_cast<uint32_t>(found);
            previousEnd = menu->End();
        }
        uint64_t first = 0;
        uint64_t end = previousEnd;
        // Read at most once per title set, and only when a part reaches the minimum, so sets that
        // lie wholly before it never have their IFO parsed here.
        std::optional<std::vector<uint32_t>> cells;
        for (uint32_t p = 1; p <= kLastTitlePart; ++p) {
            const std::optional<Placed> vob = Locate(TitleSetPath(tt, p, "VOB"), volume);
            if (!vob) {
                if (p == 1)
                    return 0;
                continue;
            }
            end = vob->End();
            if (p == 1) {
                first = vob->start;
                if (const uint64_t found = inGap(previousEnd, vob->start); found != 0)
                    return static_cast<uint32_t>(found);
            }
            if (end < m)
                continue;
            if (!cells) {
                cells = CellStarts(tt, volume);
                if (!cells)
                    return 0;
            }
            for (const uint32_t cell : *cells) {
                // Cell starts count from the set's first title VOB, whichever part is being
                // visited, so the base is `first` and not this part's start. The list is
                // ascending, so the first match is the lowest.
                const uint64_t sector = first + cell;
                if (sector >= m && sector % 16 == 0 && sector <= UINT32_MAX)
                    return static_cast<uint32_t>(sector);
            }
        }
        previousEnd = end;
    }
    return 0;
}

uint32_t FindImageLayerBreak(DeviceManager::Drive& drive, StreamVolume& image, const JobDescription* job,
                             uint32_t imageSectors)
{
    const DeviceManager::MediaInfo* info = drive.GetMediaInfo();
    const uint64_t kind = info != nullptr ? info->GetMediaType() : 0;
    // The job's and the image's own wishes are not consulted for these media.
    if (kind == DeviceManager::MediaType::DvdRDl || kind == DeviceManager::MediaType::Other100000000)
        return FirstLayerCapacity(drive); // fixed by the medium
    if (kind != DeviceManager::MediaType::DvdPlusRDl && kind != DeviceManager::MediaType::Other200000000)
        return 0;
    // The image fits on the first layer, so the break goes at its end, rounded up to a whole ECC
    // block: 1000001 sectors give 1000016.
    if (imageSectors <= FirstLayerCapacity(drive)) {
        const uint64_t whole = Align16(imageSectors);
        return whole <= UINT32_MAX ? static_cast<uint32_t>(whole) : 0;
    }
    // The job's value comes first, then the record in the image, then the search; 0 at each stage
    // means that it names none.
    uint64_t layerBreak = job != nullptr ? job->layerZeroBlocks : 0;
    if (layerBreak == 0 && image.GetStream() != nullptr)
        layerBreak = ReadLayerBreakRecord(*image.GetStream());
    const uint64_t half = Align16(imageSectors / 2);
    const uint64_t capacity = FirstLayerCapacity(drive);
    if (layerBreak == 0)
        layerBreak = FindDvdVideoLayerBreak(static_cast<uint32_t>(half), image);
    // At least half the image must lie on the first layer, within its capacity: 4000050 sectors
    // need a break of 2000032 or more. A break from the job or the image that fails this yields 0
    // and is not replaced by a searched one.
    if (layerBreak < half || layerBreak > capacity || layerBreak % 16 != 0)
        return 0;
    return static_cast<uint32_t>(layerBreak);
}

int32_t ValidateLayerBreak(uint32_t layerBreak, const Volume& volume)
{
    if (layerBreak % 16 != 0)
        return QS_StorageError_InvalidLayerBreak;
    const uint32_t titleSets = TitleSetCount(volume);
    for (uint32_t tt = 1; tt <= titleSets; ++tt) {
        uint64_t first = 0;
        for (uint32_t p = 1; p <= kLastTitlePart; ++p) {
            const std::string vobPath = TitleSetPath(tt, p, "VOB");
            const std::optional<Placed> vob = Locate(vobPath, volume);
            if (!vob) {
                if (p > 1)
                    continue;
                Api::ApiLogError(Api::LogCategory::Always, "Validate layer break: Missing VOB file: %s",
                                 vobPath.c_str());
                return QS_StorageError_InvalidFile;
            }
            if (p == 1)
                first = vob->start;
            // A break on a part's first sector does not count as inside that part, but one on the
            // sector right after its end does. The seam between two adjacent parts is therefore
            // still held to a cell start.
            if (!(vob->start < layerBreak && vob->End() >= layerBreak))
                continue;
            // The break falls inside this title set's video: only a cell start will do.
            const std::optional<std::vector<uint32_t>> cells = CellStarts(tt, volume);
            if (!cells)
                return QS_StorageError_InvalidFile;
            if (layerBreak < first)
                return QS_StorageError_InvalidLayerBreak; // parts out of order: no cell of this set
            // With the first title VOB at 5000, a break at 5600 is accepted only if 600 is a
            // listed cell start. The test above keeps this unsigned subtraction from wrapping.
            const uint64_t offset = layerBreak - first;
            return std::find(cells->begin(), cells->end(), offset) != cells->end() ? 0
                                                                                   : QS_StorageError_InvalidLayerBreak;
        }
    }
    // The break touched no title part, so no cell has to start there.
    return 0;
}
