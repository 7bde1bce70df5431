// The library's own ".gi" images: a 20-byte header and tagged records that hold a disc's state
// (medium kind, sessions, tracks with their write state, pregaps, layers, CD-TEXT) with its
// sector data. A new blank image is made for a medium type, opened into the media record, and
// recorded like a disc: tracks are begun, written, closed and read back, with their blocks inside
// the track record, in part files beside the image or in extents.
#pragma once

#include "engine/TrackEntry.h"
#include "core/CommonFile.h"
#include "imagefiles/FileIoDispatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GiTag {
inline constexpr uint32_t Disc = 0x11111111;
inline constexpr uint32_t TrackInside = 0x22222222;
inline constexpr uint32_t TrackParts = 0x88888888;
inline constexpr uint32_t TrackExtents = 0xAAAAAAAA;
inline constexpr uint32_t Pregaps = 0x33333333;
inline constexpr uint32_t CdText = 0x77777777;
inline constexpr uint32_t Layers = 0x99999999;
inline constexpr uint32_t Extent = 0xBBBBBBBB;
inline constexpr uint32_t PartName = 0xCCCCCCCC;
} // namespace GiTag

inline constexpr uint32_t kGiMagic = 0xFEFEDADA;
inline constexpr uint32_t kGiHeaderBytes = 20;
inline constexpr uint32_t kGiEnvelopeBytes = 12;
inline constexpr uint32_t kGiDiscBytes = 82;

class GiFile : public FileIoDispatch
{
public:
    explicit GiFile(QorFile& owner);
    ~GiFile() override;

    void Open() override;
    EngineStatus ReadCdText(uint32_t size, uint8_t* buffer) override;
    EngineStatus SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t value32,
                                  uint64_t value64) override;
    EngineStatus Format(const uint64_t*) override;
    EngineStatus Erase(const uint64_t* words) override;
    EngineStatus ReadBlocks(uint32_t flags, uint32_t start, uint32_t count, uint8_t* buffer) override;
    EngineStatus CloseSection(const uint64_t* words) override;
    EngineStatus OpenWrite(const uint64_t* words) override;
    EngineStatus ReserveTrack(const uint64_t* words) override;
    EngineStatus WriteBlocks(uint32_t flags, uint32_t start, uint32_t count, const uint8_t* buffer) override;
    EngineStatus CloseWrite(const uint64_t* words) override;

    // Blocks a part file holds and the image size up to which track data stays inside the image;
    // 0 restores the sizes that keep files within the FAT limit. For tests, which cannot write
    // gigabytes.
    static void SetStorageLimits(uint32_t partBlocks, uint64_t insideBytes);

    // True unless the file system holding the path is one of the FAT family (and true when it
    // cannot be told). Tests put their own answer in place; null restores the host's.
    static bool IsLargeFileVolume(const std::string& path);
    static void SetVolumeQuery(std::function<bool(const std::string&)> query);

    // Medium-kind code written for a media type bit, and the capacity of a new image of it.
    static uint32_t KindCode(uint64_t mediaType);
    static uint32_t NewCapacity(uint64_t mediaType);

private:
    struct Found
    {
        uint64_t position = 0; // of the envelope
        uint32_t tag = 0;
        uint64_t length = 0;
        std::vector<uint8_t> data; // at most the bytes asked for, zero-padded
    };
    // A track record as kept while it is worked on: the data bytes of the kinds with parts or
    // extents; for a record with its data inside, the 42 fields followed by the trailer.
    struct TrackCopy
    {
        uint64_t position = 0;
        uint32_t tag = 0;
        uint64_t length = 0;
        uint64_t storedLength = 0; // the length in the file when loaded
        std::vector<uint8_t> data;
        uint32_t number = 0;
        size_t TrailerAt() const;
    };
    struct ExtentCopy
    {
        uint64_t position = 0; // of the envelope
        uint64_t next = 0;
        uint32_t first = 0;
        uint32_t count = 0;
        uint64_t nameRecord = 0;
        uint64_t offset = 0;
        uint64_t length = 0; // of the record
    };
    // The location window: the run of blocks of one track index that the last LocateBlocks
    // found, kept until a block outside it is asked for, so that reads and writes that follow
    // on neither walk the records nor seek. Counts that grow while it is set reach the records
    // when it is left.
    struct Window
    {
        static constexpr size_t kNone = ~size_t(0);
        static constexpr uint64_t kUnknown = ~uint64_t(0);
        uint32_t track = 0;   // 1-based; 0 while no window is set
        uint32_t index = 0;   // within the track
        uint32_t first = 0;   // W, the first block
        uint32_t stored = 0;  // S, the blocks stored from W on
        uint32_t room = 0;    // A, the blocks a write may still append after them
        uint32_t gap = 0;     // G, the blocks after W + S that have no storage and read as zeros
        uint32_t indexEnd = 0; // the block after the index; unstored blocks read as zeros up to it
        uint32_t blockSize = 0;
        bool inImage = true;   // the blocks are in the image file, else in the open part file
        bool grown = false;    // S grew: the extent or part count is to be written
        bool written = false;  // a write went through: the track record is to be written
        uint64_t offset = 0;   // of block W in its file
        uint64_t position = kUnknown; // of the open part file
        TrackCopy record;
        std::vector<ExtentCopy> chain;
        size_t extent = kNone;   // the extent the window is on
        size_t follower = kNone; // the unwritten extent after it, which gives up the blocks S grows by
        uint32_t part = 0xFFFFFFFF; // part-file slot of a 0x88888888 record
    };

    // The first record of the tag from `from` on (track kinds matched on their number); the walk
    // ends where a length would pass the end of the used file.
    bool FindRecord(uint32_t tag, uint32_t key, uint32_t want, Found& found, uint64_t from = kGiHeaderBytes);
    bool Append(uint32_t tag, const std::vector<uint8_t>& data);
    bool WriteHeader();
    EngineStatus NewImage(uint64_t mediaType);
    void DeletePartFiles();
    void OpenTracks(const std::vector<uint8_t>& disc, uint32_t trackCount, bool oldWriter);
    // Fewer tracks, the ones that stay unchanged.
    void ShrinkTrackTable(uint32_t count);
    // The indexes of the incremental last track of a two-layer DVD-R, laid out over layer 1.
    void LayOutSecondLayer(TrackEntry& track);
    // Indexes and recorded length of a track kept in extents, from its chain.
    void OpenExtentChain(TrackEntry& track, const std::vector<uint8_t>& fields, bool singleTrack);

    bool LoadTrack(uint32_t number, TrackCopy& track);
    // Writes the record back; one that outgrew its place in the middle of the file moves to its
    // end first.
    bool UpdateTrackRecord(TrackCopy& track);
    // Writes the record where it is: a record with its data inside as its fields and trailer (its
    // blocks stay), others whole. The used end and the header follow.
    bool WriteTrackRecord(TrackCopy& track);
    // Leaves an inert record of the same length in the record's place; its copy goes to the end.
    bool MoveTrackToEnd(TrackCopy& track);
    bool LoadChain(const TrackCopy& track, std::vector<ExtentCopy>& chain);
    // The extents of a chain from its first link; false where a link cannot be read, with the
    // extents before it in `chain`.
    bool WalkChain(uint32_t count, uint64_t first, std::vector<ExtentCopy>& chain);
    bool StoreExtent(const ExtentCopy& extent);
    // A new extent of the range, without storage, behind the last of the track's chain (or
    // beginning it); the record counts it. The track record itself is written by the caller.
    bool AddTrackRange(TrackCopy& track, uint32_t first, uint32_t count);
    // Ends the chain with the extent that reaches the block `end`, unwritten room cut there.
    bool CutChain(TrackCopy& track, uint32_t end);
    bool AppendExtent(ExtentCopy& extent);
    bool WriteDiscRecord();
    // The disc-type code of the disc record, from the start code by the tracks in order.
    uint32_t DiscTypeCode(uint32_t code, bool writable, bool anySessionAtOnce) const;
    bool SetPregap(uint32_t track, int32_t value);
    int32_t PregapValue(uint32_t track);
    std::string ImagePathText() const;
    // The part file a name record names, beside the image; empty when the record is missing or its
    // name is not a bare name.
    std::string PartFromNameRecord(uint64_t position);
    // True when the name record found first stands for the file opened as `path`.
    bool NamesTheFileOpened(const Found& found, const std::string& path);
    // Sets the window for the block (or keeps it when the block lies in it) and cuts the count
    // to the blocks stored or room from there; a count of 0 with a gap count is a run that reads
    // as zeros. Writing, `entry` and `number` are the track the write goes to.
    EngineStatus LocateBlocks(uint32_t block, uint32_t& count, bool writing, uint32_t& gap,
                              const TrackEntry* entry = nullptr, uint32_t number = 0);
    bool InWindow(uint32_t block, bool writing) const;
    // The window of a block of the track, by its record kind.
    EngineStatus SetWindow(const TrackEntry& entry, uint32_t number, uint32_t index, uint32_t indexEnd, uint32_t block,
                           uint32_t count, bool writing);
    EngineStatus WindowInside(const TrackEntry& entry, uint32_t block, bool writing);
    EngineStatus WindowParts(const TrackEntry& entry, uint32_t block, bool writing);
    EngineStatus WindowExtents(const TrackEntry& entry, uint32_t block, uint32_t count, bool writing);
    // Gives the last `k` blocks of the window's unwritten extent `at` a record of their own,
    // linked in front of it; the extent loses 16 blocks at each end and ends the chain. The new
    // record takes slot `at` of the window's chain.
    bool SplitExtentHead(size_t at, uint32_t k);
    // Keeps the first count - `k` blocks in the window's extent `at`; its last `k` go to a new
    // record without storage (in `tail`) that takes its link and follows it.
    bool SplitExtentTail(size_t at, uint32_t k, ExtentCopy& tail);
    // Reads or writes blocks from `block` on at their place in the window's file; a write that
    // goes past W + S moves what it appends from A to S.
    bool WindowIo(uint32_t block, void* buffer, uint32_t blocks, bool writing);
    // Writes what grew while the window was set into the extent, part count and track record;
    // the window stays.
    bool WriteWindowCounts();
    // Rewrites the window's extent records: the one it is on and the unwritten one after it that
    // gave up the blocks the window grew by.
    bool WriteExtent();
    // Leaving the window: its counts are written, the part file is closed and no window is set.
    bool LeaveWindow();
    // Leaves the window unless the window's own work is under way: before records are read or
    // rewritten.
    void KeepRecordsCurrent();
    EngineStatus BeginTrack(TrackEntry& entry, uint32_t number);
    // The track (and its number) whose index holds the first block of a write of `count` blocks;
    // the run may not cross that index's end.
    EngineStatus FindTrackIndexForWrite(uint32_t start, uint32_t count, TrackEntry*& entry, uint32_t& number);
    // The blocks from start to the end of the track extent that holds it; 0 outside every track.
    uint32_t BlocksToTrackEnd(uint32_t start) const;
    EngineStatus CloseTrackOrSession(uint32_t kind, uint32_t number);
    // Ends the write of a track of a random-access medium: it stays, no longer open or blank.
    EngineStatus CloseRandomAccessTrack(uint32_t number);
    // Media properties that change the disc's layers, free space, layer jump and spare area.
    EngineStatus SetStructureProperty(uint32_t id, uint32_t size, const void* value);
    bool WriteLayerTable(uint32_t kind, const std::vector<LayerEntry>& layers);
    bool SetTrackOneLength(uint32_t length);
    EngineStatus ApplyLayerJump(uint32_t address);
    // The catalogue number and the CD-TEXT of a disc written at once, at its first write.
    EngineStatus WriteDiscTexts();
    // Blocks of a track's pregap written before its start, kept with the previous track's data.
    EngineStatus WritePregapBlocks(uint32_t number, uint32_t start, uint32_t count, const uint8_t* buffer);
    bool AddBlankTrack(const TrackCopy& previous, uint32_t number, uint32_t start);
    // Cuts a reserved track after `blocks`; the rest becomes the next track, reserved too.
    EngineStatus SplitReservedTrack(uint32_t number, uint32_t blocks);
    // Leaves the window; what it holds is written first. Before the records are read anew.
    void ClosePartFile();
    bool OpenPartFile(const std::string& path, bool writing);
    // The size of a part file beside the image, through the open one when it is that file.
    bool PartFileSize(const std::string& path, uint64_t& size);
    // Appends `bytes` zero bytes at the end of an open file.
    static bool PadFile(CommonFile& file, uint64_t bytes);
    // Fills the part file beside the image with zero bytes up to `upTo` bytes; `size` gets the
    // size it then has.
    bool PadPartFile(const std::string& path, uint64_t upTo, uint64_t& size);

    uint64_t usedEnd = 0;
    uint64_t ownNameRecord = 0;
    // The name record that stands for the file opened, whatever name it holds (a copy or a
    // renamed image keeps the name it was made under): the own name record, or on a volume
    // without large files, where new blocks go to part files, the one its blocks are read through.
    uint64_t selfNameRecord = 0;
    uint32_t pendingKind = 0;     // write type of the open write; 0 when none is open
    bool sessionAtOnce = false;   // a close of the session follows the write
    uint32_t blankDataMode = 1;   // data mode that blank tracks get at their first write
    bool writtenSinceOpen = false;
    uint32_t lastPartNumber = 0;
    // The part file that holds the window's blocks, open while the window is set.
    std::unique_ptr<CommonFile> partFile;
    std::string partFilePath;
    bool partFileWritable = false;
    Window window;
    bool windowBusy = false; // the window is being set or its counts written
};