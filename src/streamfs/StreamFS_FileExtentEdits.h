// Edits of where an existing file's data lies on a stream volume, and the space services of the
// channels that write a file straight onto the volume. The file spec of a stream volume forwards
// its size, cut, split, move and placement operations here with its volume and entry; the entry
// must exist.
//
// Extents that several entries list (linked files, identical extents) count their users; an edit
// or a release frees such an extent only when the entry doing it is its last user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class multi_rt_stream;
class rt_stream;

namespace StreamFS {

class DirEntry;
class Extent;
class ExtentList;
class StreamVolume_Impl;

// Whole logical blocks that hold the bytes.
uint64_t SectorsForBytes(const StreamVolume_Impl& volume, uint64_t bytes);

// Truncates or grows the file. Shrinking cuts the sectors past the new end (content not written
// yet keeps its remaining data); growing a one-extent file grows that extent.
void SetFileSize(StreamVolume_Impl& volume, DirEntry& entry, uint64_t size);
// Cuts the sectors first..last (inclusive, counted from the start of the file's data) out of the
// file. Written data keeps its place as fixed pad extents; content not yet written stays content.
// The recorded sectors it cuts out stay as a delete leaves a file's: kept until the next flush
// where the last flushed image may list them.
void DeleteFilePart(StreamVolume_Impl& volume, DirEntry& entry, uint32_t first, uint32_t last);
// Splits the file's data at the byte offset, with a gap of zero sectors between the parts; the
// start sector of the second part, 0 when nothing was split.
uint32_t SplitFile(StreamVolume_Impl& volume, DirEntry& entry, uint64_t byteOffset, uint32_t gap);
// Moves a one-extent file to the sector (or the first place after it). A Video CD track file
// passes its track number: track 1 takes its pre-gap with it.
void MoveFileTo(StreamVolume_Impl& volume, DirEntry& entry, uint32_t sector, uint32_t vcdTrackNumber);
void FixFileLocation(DirEntry& entry, bool fixed);
void SetFileRealtime(StreamVolume_Impl& volume, DirEntry& entry, bool realtime);
void SetFilePrePad(DirEntry& entry, uint32_t sectors);

// Fills the rest of the ECC block after a real-time file's extent with a non-recorded zero extent.
void PadToEccBlock(StreamVolume_Impl& volume, DirEntry& entry, Extent& extent);
// Places a non-recorded extent from sector 0 on and lists it with the entry.
void AddNonRecordedExtent(StreamVolume_Impl& volume, DirEntry& entry, Extent* extent);
void RemoveNonRecordedExtentAt(StreamVolume_Impl& volume, DirEntry& entry, uint32_t sector);
// Returns the entry's extents to the volume: written data stays occupied by fixed pad extents
// unless the parameters ask for plain release, and an extent another entry still lists stays.
void ReleaseEntryExtents(StreamVolume_Impl& volume, DirEntry* entry);
// A deleted file's written extent on a medium whose space is reused: the image the last flush
// wrote still lists the file, so its sectors stay out of reach (no writer claims them, no file is
// placed there) until a flush has written the image that no longer lists it. The extent gives way
// to a pad that the first layout rebuild after such a write frees.
void KeepUntilFlushed(StreamVolume_Impl& volume, Extent* extent);
// The release of a deleted file's recorded extent on such a medium: kept until flushed when its
// data lies on the medium (content a flush or a channel wrote, `entryWritten`, or the fixed pads
// of a mounted volume's file), else freed at once.
void ReleaseRecordedExtent(StreamVolume_Impl& volume, Extent* extent, bool entryWritten);
// Frees the pads of deleted files that a flush has written past, and the zeros it wrote over
// such sectors, in the list and its zones.
void ReleaseFlushedPads(ExtentList& list);
// Sectors kept for the last flushed image: a kept pad, or zeros of a plan not yet written.
bool IsKeptForLastImage(const Extent* extent);
// True when the sector is kept for the last flushed image (a deleted file's), in the list or its zones.
bool IsKeptSector(ExtentList& list, uint32_t sector);
// True when [start, start + sectors) lies within the sectors a deleted file keeps that the list's
// current plan laid its own extents over (kept again should the plan go unwritten).
bool IsKeptUnderPlan(const ExtentList& list, uint32_t start, uint32_t sectors);
// Places an extent at its own start, taking the kept sectors it covers (a file laid again where
// it was, or over the last image's structures); false, with nothing changed, when anything else lies there (`collider`, when asked,
// names what stood in the way).
bool PlaceOverKeptSectors(ExtentList& list, Extent* extent, Extent** collider = nullptr);
// At the start of a plan: the kept sectors behind everything else the volume holds are not in the
// image that plan makes, so they are freed, and the image ends where the rest of it does (where
// the medium takes those sectors again). Answers the ranges freed.
struct KeptRange
{
    ExtentList* list = nullptr;
    uint32_t start = 0;
    uint32_t sectors = 0;
    // Sectors of the last image's own structures, not of a deleted file.
    bool structures = false;
};
std::vector<KeptRange> ReleaseTrailingKeptPads(StreamVolume_Impl& volume, ExtentList& list);
// At the end of the plan: what the image covers of those ranges and the plan left free is written
// as zeros, so that the image holds no byte of the deleted files. The rest of them stays kept
// until the plan's write: the medium holds the last flushed image until then.
void ClearReleasedKeptSectors(StreamVolume_Impl& volume, ExtentList& list, const std::vector<KeptRange>& released);
// At the end of a plan: the free sectors of the ranges stay out of reach until the plan's write,
// as the last flushed image still uses them; that write lets them go (`ReleasePlanHeldPads`).
void HoldUntilPlanWritten(const std::vector<KeptRange>& ranges);
// As HoldUntilPlanWritten, for the sectors of deleted files a dropped plan lay over: data not yet
// written that lies there (the plan laid it there, or it slid in as the plan's extents went) is
// pushed behind them, as the file held them before the plan.
void HoldAgainOverUnwrittenData(const std::vector<KeptRange>& ranges);
// After a write: the sectors its plan held back for the image before are free again.
void ReleasePlanHeldPads(ExtentList& list);
// After a write that failed: the image it was to make is not on the medium (a failed flush puts
// the last one back), so the kept sectors it passed over are kept still, not written.
void ForgetFailedWriteMarks(ExtentList& list);
// The planned extents of the main list outside its zones that lie on sectors the medium records
// and may take again: the structures a written plan put there, or an unwritten plan laid over
// what the medium holds.
std::vector<KeptRange> PlannedRunsOnMedium(StreamVolume_Impl& volume, ExtentList& main);
// Keeps the free sectors of the runs for the image on the medium, as a deleted file's are kept:
// no writer or placement takes them, and only the start of the next plan (which lays the
// volume's structures anew) or a write that passes over them lets them go. A layout rebuild
// outside a plan keeps them.
void KeepImageStructures(const std::vector<KeptRange>& runs);
// While a volume mounts, the sectors its translators read its own structures from (ISO folders and
// path tables, the UDF descriptors, entries and tables) are noted; the mount then keeps those that
// no file lies on as the structures of the last flush are kept, so that a writer after the mount
// cannot take them.
class MountedStructures
{
public:
    explicit MountedStructures(StreamVolume_Impl& volume);
    ~MountedStructures();
    MountedStructures(const MountedStructures&) = delete;
    MountedStructures& operator=(const MountedStructures&) = delete;
    // Keeps the noted sectors that are free in the volume's main list and the medium may take again.
    void Keep();
    // While one lives, nothing is noted on this thread: areas a translator marks that are not the
    // volume's own structures (the end area of a medium, all that a sequential medium recorded).
    class Pause
    {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        MountedStructures* paused;
    };

private:
    StreamVolume_Impl& volume;
    MountedStructures* outer;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    friend void NoteMountedStructure(const StreamVolume_Impl& volume, uint32_t start, uint32_t sectors);
};
// A translator's note, while its volume mounts, of sectors the volume's structures use.
void NoteMountedStructure(const StreamVolume_Impl& volume, uint32_t start, uint32_t sectors);

// The entry a mirror file reads its ranges of; null for any other entry.
DirEntry* MirrorSourceOf(const DirEntry& mirror);
// A file that a mirror reads stays while the mirror does: throws when an entry at or below the
// one about to go is the source of a mirror that does not go with it. Without folders only the
// files right in the entry go (a folder's contents deleted without its subfolders).
void RefuseDeleteOfMirrorSource(const DirEntry& doomed, bool withFolders = true);

// A mounted file's recorded range [start, start + sectors) over other files' recorded extents of
// the list that it overlaps without matching them: those extents are cut at the range's ends (the
// entries listing them list the pieces), free runs in the range get extents of their own, and the
// range's extents in address order are returned, each with one more user. Empty, with nothing
// changed, when the range meets anything but recorded file sectors and free space.
std::vector<Extent*> ShareRecordedRange(StreamVolume_Impl& volume, ExtentList& list, uint32_t start, uint32_t sectors);

// Channel services: claiming free space before writing, giving back what was not written, and
// listing the file's sectors in the volume's stream.
void ReserveChannelSpace(StreamVolume_Impl& volume, DirEntry& entry, uint32_t minimumSectors, uint32_t alignment,
                         uint32_t startSector);
struct ClaimedRun
{
    uint32_t start = 0;
    uint32_t sectors = 0;
};

// Claims `sectors` more sectors (in whole units of `alignment`) for a channel that writes as it
// goes: right behind the file's last extent where they are free (the extent grows), else from the
// first free runs of at least `minimumSectors` from the write cursor on, each appended to the
// file's extents in the order of its data. Claims less when the volume holds no more. Answers the
// runs claimed, in order.
std::vector<ClaimedRun> ClaimChannelSpace(StreamVolume_Impl& volume, DirEntry& entry, uint64_t sectors,
                                          uint32_t minimumSectors, uint32_t alignment);
// Gives back what a channel claimed and did not write, and joins the file's abutting pads, so
// that a file written in many small pieces lies in as few extents as its sectors allow.
void FinishChannelWrite(StreamVolume_Impl& volume, DirEntry& entry, uint64_t bytesWritten);
uint64_t AddExtentRanges(StreamVolume_Impl& volume, DirEntry& entry, multi_rt_stream& ranges, rt_stream& source,
                         uint64_t bytesPerSector, uint64_t firstIndex);
// The ranges of the file's extents from `firstIndex` on, without the rest of an earlier last
// sector: those a channel claimed at once.
uint64_t AddClaimedRanges(DirEntry& entry, multi_rt_stream& ranges, rt_stream& source, uint64_t bytesPerSector,
                          uint64_t firstIndex);
// The ranges of runs a channel claimed as it writes.
void AddClaimedRanges(const DirEntry& entry, const std::vector<ClaimedRun>& runs, multi_rt_stream& ranges,
                      rt_stream& source, uint64_t bytesPerSector);


// The sectors a list keeps for the last flushed image, with the marks a write changes: a write
// that fails leaves that image on the medium, so they are kept again as they were before it.
// Those its plan lay over (`underPlan`, no extent of their own) are noted under the plan again.
// A placement over kept sectors lays what it leaves of them again from the same record.
struct KeptSectorRun
{
    ExtentList* list = nullptr;
    const Extent* extent = nullptr;
    uint32_t start = 0;
    uint32_t sectors = 0;
    bool zeros = false;
    bool written = false;
    bool heldForPlan = false;
    // The last image's own structures rather than a deleted file's data.
    bool structures = false;
    bool underPlan = false;
};
std::vector<KeptSectorRun> KeptSectorsOf(ExtentList& list);
void KeepSectorsAgain(ExtentList& list, const std::vector<KeptSectorRun>& before);

} // namespace StreamFS
