/*
 * Gives the ISO 9660 translator its name ordering, sector arithmetic, boot state and the claiming
 * of sector runs. LegalizeNames has to run before anything is sorted or sized, since IsoNameLess
 * compares the ISO names it assigns. Sector numbers are absolute on the volume until
 * ToRecordedSector makes them relative to the write zone. Extents placed in a list belong to that
 * list; a boot catalog whose owner is null belongs to the translator, and the destructor,
 * ResetBootState and ForgetListedPlannedExtents all decide by that test.
 */
#include "streamfs/Translators/IsoTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "platform/Text.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <vector>

namespace StreamFS {
namespace {

const char kSource[] = "IsoTranslator";

constexpr uint64_t kSectorBytes = 2048;
constexpr uint32_t kDescriptorSector = 16;
// A Video CD file may end this many sectors past the list; its track then grows the list.
constexpr uint32_t kVcdOverrun = 2;

// The upper-casing the volume's own name comparison uses; ASCII, what almost every name is made
// of, without the call.
char16_t UpperUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
    return platform::UpperCaseUtf16(unit);
}

} // namespace

// The translator is allocated with new and returned raw, so the caller takes it over; volume and
// list are only pointed at and must outlive it.
FileSystemTranslator* CreateIsoTranslator(StreamVolume_Impl& volume, ExtentList& mainList)
{
    return new IsoTranslator(&mainList, &volume);
}

IsoTranslator::IsoTranslator(ExtentList* mainList, StreamVolume_Impl* volume) : volume(volume), mainList(mainList)
{
    if (volume == nullptr)
        ThrowExceptionFrom("IsoTranslator::IsoTranslator", kSource, __LINE__,
                           TovinException(Messages::VolInvalidFileSystem), "Null StreamVolume pointer!");
}

IsoTranslator::~IsoTranslator()
{
    // A null owner means no list will free the catalog, so it is freed here; deleting a listed one
    // would free it twice.
    if (bootCatalogExtent != nullptr && bootCatalogExtent->owner == nullptr)
        delete bootCatalogExtent;
}

// Has to be called while the listed extents still exist, because it reads the catalog's owner;
// afterwards the destructor no longer touches the dropped pointer.
void IsoTranslator::ForgetListedPlannedExtents()
{
    // A catalog in a list goes with the list's planned extents; one that never reached a list
    // stays ours to free.
    if (bootCatalogExtent != nullptr && bootCatalogExtent->owner != nullptr)
        bootCatalogExtent = nullptr;
}

void IsoTranslator::SetReadStream(CountedPtr<rt_stream> stream)
{
    readStream = std::move(stream);
}

void IsoTranslator::NotImplemented(const char* method, int32_t line) const
{
    ThrowExceptionFrom(method, kSource, line, TovinException(Messages::VolNotImplemented), "Not Implemented");
}

void IsoTranslator::Format(Tickler* progress)
{
    if (progress != nullptr)
        progress->ReportFraction(0.0);
    ResetBootState();
    if (progress != nullptr)
        progress->ReportFraction(1.0);
}







uint32_t IsoTranslator::GetInterchangeLevel(uint32_t volumeFlags)
{
    if ((volumeFlags & kVolumeIso200) != 0)
        return 2;
    if ((volumeFlags & kVolumeIso400) != 0)
        return 3;
    return 1;
}

void IsoTranslator::LegalizeNames()
{
    // New names give new orders.
    ForgetChildOrders();
    // The level comes from the volume's current flags, so names have to be legalized again after
    // those flags change.
    IsoNameLegalizer legalizer(GetInterchangeLevel(volume->GetFileSystem()));
    legalizer.LegalizeFolder(volume->GetRootEntry(), 1);
}

bool IsoTranslator::IsoNameLess(const std::u16string& a, const std::u16string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] == b[i])
            continue;
        // Units are folded only where they differ. Folding goes to upper case, so '_' (0x5F) sorts
        // after every letter a to z: "ab" comes before "a_", as 0x42 is below 0x5F.
        const char16_t left = UpperUnit(a[i]);
        const char16_t right = UpperUnit(b[i]);
        if (left != right)
            return left < right;
    }
    // Equal over the common part: only a strictly shorter name sorts first.
    return a.size() < b.size();
}

bool IsoTranslator::IsoNameLess(const DirEntry* a, const DirEntry* b)
{
    return IsoNameLess(a->IsoName, b->IsoName);
}

void IsoTranslator::PadToSector(rt_stream& stream)
{
    const uint64_t position = stream.GetWritePosition();
    // The outer remainder turns a full 2048 into 0 on a boundary. At position 5000 the remainder
    // is 904 and 1144 zeros lead to 6144; at 4096 nothing is written.
    const uint64_t pad = (kSectorBytes - position % kSectorBytes) % kSectorBytes;
    if (pad == 0)
        return;
    if (stream.WriteZeros(pad) != 0) {
        WriteStreamTraceLog("Exception thrown from IsoTranslator::PadToSector", kSource, __LINE__);
        throw MakeStreamStatusException(stream);
    }
}

uint32_t IsoTranslator::ToRecordedSector(uint32_t sector) const
{
    const ExtentList* zone = volume->GetWriteZone();
    if (volume->GetVolumeParmsPtr()->isoZoneRelative == 0 || zone == nullptr)
        return sector;
    const uint32_t zoneStart = zone->getZoneStart();
    // With a zone starting at 11000, sector 11016 is recorded as 16. A sector before the zone
    // stays absolute, which also keeps the unsigned subtraction from wrapping.
    return sector >= zoneStart ? sector - zoneStart : sector;
}

// Absolute sector of the primary descriptor: 16 without a write zone or when the first track is of
// kind 10, otherwise 16 past the zone's start, such as 11016 for a zone at 11000.
uint32_t IsoTranslator::GetPvdSector() const
{
    const ExtentList* zone = volume->GetWriteZone();
    if (volume->FirstTrackIsKind10() || zone == nullptr)
        return kDescriptorSector;
    return kDescriptorSector + zone->getZoneStart();
}

uint32_t IsoTranslator::GetPathTableSectors(uint32_t tree) const
{
    // Rounds up to whole sectors: 2048 bytes take 1, 2049 take 2, 0 take none. The sum is 64-bit
    // so that a size near the 32-bit limit cannot wrap.
    return static_cast<uint32_t>((uint64_t{pathTableSizes[tree & 1]} + kSectorBytes - 1) / kSectorBytes);
}

void IsoTranslator::ResetBootState()
{
    // A catalog prepared for a plan that never placed it belongs to no list.
    if (bootCatalogExtent != nullptr && bootCatalogExtent->owner == nullptr)
        delete bootCatalogExtent;
    // Cleared right after the possible delete, so neither a second reset nor the destructor meets
    // the freed catalog.
    bootCatalogExtent = nullptr;
    bootImageExtent = nullptr;
    mountedCatalogSector = 0;
    mountedImageSector = 0;
    boot.Reset();
}

// With onlyCreate the extent is in no list and the caller must keep and free it. Otherwise the
// result is in a list, and may be an extent that was there before.
Extent* IsoTranslator::reserve(uint32_t start, uint32_t size, bool onlyCreate)
{
    auto* extent = new PadExtent(start, size);
    extent->setFixed(true);
    extent->planned = false;
    if (onlyCreate)
        return extent;

    // A run strictly inside the write zone moves the zone up to it: with a zone of 500 sectors at
    // 1000, a run at 1200 passes 200. Runs at 1000 or at 1500 leave the zone alone.
    if (const ExtentList* zone = volume->GetWriteZone()) {
        const uint64_t zoneStart = zone->getZoneStart();
        const uint64_t zoneEnd = zoneStart + volume->GetWriteZoneSize();
        if (start > zoneStart && start < zoneEnd)
            volume->CreateWriteZone(static_cast<uint32_t>(start - zoneStart));
    }

    try {
        const uint64_t end = uint64_t{start} + size;
        const uint64_t capacity = volume->GetVolumeCapacity();
        // Growth is considered for XA volumes alone and for at most two sectors: with a capacity
        // of 1000, an end of 1002 qualifies, while 1003 goes straight to allocate.
        if ((volume->GetFileSystem() & kVolumeXaIso) != 0 && end > capacity && end <= capacity + kVcdOverrun) {
            const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
            // Looks for the track holding the run's first sector; the end is not tested, since it
            // lies past the list.
            const auto track = std::find_if(tracks.begin(), tracks.end(), [start](const TrackRecord& t) {
                return start >= t.start && uint64_t{start} < uint64_t{t.start} + t.size;
            });
            if (track == tracks.end()) {
                WriteStreamTraceLog("Exception thrown from IsoTranslator::reserve", kSource, __LINE__);
                ThrowExceptionFrom("IsoTranslator::reserve", kSource, __LINE__, TovinException(Messages::VolInternalError),
                                   "Invalid file extent location");
            }
            if (track->extraFlags == 0) {
                volume->ResizeMainList(static_cast<uint32_t>(end), volume->GetFileSystem());
            }
        }
        mainList->allocate(extent, 0);
        return extent;
    } catch (const TovinException&) {
        // The boot image is tried before the search for a shared run, so a run at its start
        // replaces it even when the sizes differ.
        if (bootImageExtent != nullptr && bootImageExtent->getStart() == start) {
            ExtentList* owner = bootImageExtent->owner != nullptr ? bootImageExtent->owner : mainList;
            owner->deallocate(bootImageExtent);
            // Cleared before the second attempt, so that if this fails too the translator no
            // longer points at the extent taken out of the list.
            bootImageExtent = nullptr;
            try {
                mainList->allocate(extent, 0);
            } catch (...) {
                delete extent;
                throw;
            }
            bootImageExtent = extent;
            return extent;
        }
        for (Extent* existing : mainList->getNodes()) {
            // Start and size must both match, and free space does not count as a claim. The new
            // extent is then dropped, and callers with the same run share one extent.
            if (existing->getStart() == start && existing->getSize() == size && !existing->isFreeSpace()) {
                delete extent;
                return existing;
            }
        }
        delete extent;
        WriteStreamTraceLog("Exception thrown from IsoTranslator::reserve", kSource, __LINE__);
        throw;
    }
}

} // namespace StreamFS
