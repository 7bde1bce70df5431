// Where a two-layer DVD-Video disc may cross from its first layer to its second: the base sector
// of the VIDEO_TS block that puts a requested break on an ECC block and, where the medium's
// boundary is fixed, on the boundary; the balancing of movable boundaries; the choice of a break
// when the client asked for none (a file start, else the start of a cell played without seamless
// playback); and the range a client may request. Pure rules over the placement list, the title
// set records and the target's geometry: the planner does the reading and the writing.
#pragma once

#include "Planners/dvdvideo/PlacementEntry.h"
#include "formats/DVD/TitleSet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the layer-break rules ask of the write target.
class LayerBreakTarget
{
public:
    static constexpr uint32_t kImageFile = 1;
    static constexpr uint32_t kFolder = 2;
    static constexpr uint32_t kDvdPlusRDualLayer = 10;
    static constexpr uint32_t kDvdMinusRDualLayer = 11;
    static constexpr uint32_t kHdDvdR = 18;

    virtual ~LayerBreakTarget() = default;
    virtual uint32_t GetKind() = 0;      // 1 image file, 2 folder, else a recorder
    virtual uint32_t GetMediaKind() = 0; // 10 DVD+R DL, 11 DVD-R DL, 18 HD DVD-R, ...
    virtual uint32_t GetLayerCount() = 0;
    virtual uint32_t GetLayerStart(uint32_t layer) = 0; // first sector of the layer, layers from 1
    virtual uint32_t GetCapacity() = 0;                 // sectors
    // Hands a recorder the last sector of its first layer; 0, or the engine's status. Targets
    // whose medium takes no break answer 0 and change nothing.
    virtual int32_t SetLayerBreak(uint32_t lastSectorOfFirstLayer) = 0;
};

struct LayoutGeometry
{
    uint32_t firstSector = 1504;   // first file sector of the volume
    uint32_t endOfData = 0;        // the volume's end of data (sectors); T is this + 512
    uint32_t eccBlock = 16;        // sectors
    bool needsEccAlignment = false;

    // T of the rules: the end of data with the 512 sectors the lead-out area needs; 64-bit so that a
    // damaged end cannot wrap.
    uint64_t Total() const { return static_cast<uint64_t>(endOfData) + 512; }
};

// The first sector of the second layer, checked: a start of 0xFFFFFFFF (unknown) or one not
// below the capacity is no layer boundary and throws the invalid-layer-break exception.
uint32_t CheckedSecondLayerStart(LayerBreakTarget& target);

// The base sector of the VIDEO_TS block. With one request: the block moves up so that the break
// (request offset + the file's block offset + base) lies on an ECC block and, on a fixed
// boundary (DVD-R DL, two-layer image), exactly on the second layer's start; a movable boundary
// (DVD+R DL, two-layer HD DVD-R) is balanced and handed to the recorder. Throws the planner's
// numbered exceptions (invalid operation, file not found, invalid layer break).
uint32_t ComputeLayoutBase(const PlacementList& list, const PlacementList& requests, const LayoutGeometry& geometry,
                           LayerBreakTarget& target);

// Raises a break that leaves less than half of T on the first layer to the lowest ECC multiple
// that holds half, moving the block (base) up with it.
void BalanceLayers(const LayoutGeometry& geometry, uint32_t& layerBreak, uint32_t& base);

// A placed file's size in sectors; the list holds only files that exist.
using FileSizeOf = std::function<uint32_t(const std::string& path)>;
// The title set records of an information file path ("/VIDEO_TS/VTS_nn_0.IFO"); null when the
// planner holds no copy of it.
using TitleSetOf = std::function<const DvdBitPacker::SD_VTSI*(const std::string& ifoPath)>;
using FileExists = std::function<bool(const std::string& path)>;

struct ChosenLayerBreak
{
    int32_t status = 0;
    bool chosen = false;          // false with status 0: the data need no break
    PlacementEntry request;       // the break as a request: a file and a sector inside it
    uint32_t layerBreak = 0;      // the break's sector on the volume
    // For a break at a cell that was played seamlessly: the title set's information file and its
    // backup, and the byte positions in both of the cell playback entries whose seamless-play bit
    // the volume clears when it writes them.
    std::string ifoPath, bupPath;
    std::vector<uint32_t> seamlessBytePositions;
};

// The break the planner chooses on a two-layer target when the client asked for none.
ChosenLayerBreak ChooseLayerBreak(const PlacementList& list, const LayoutGeometry& geometry, uint32_t secondLayerStart,
                                  uint32_t capacity, const FileSizeOf& sizeOf, const TitleSetOf& titleSetOf,
                                  const FileExists& exists);

// The second cell search: a cell start in [lower, upper] of the cell address table in table
// order, and the byte positions in the information file of the playback entries that play it
// (every interleaved cell of a run from there on, then the last chain playing the cell); true
// when one was found.
bool FindAlternateBreakInRange(uint32_t pgcitStartSector, const DvdBitPacker::SD_VTSI::VTS_PGCIT& pgcit,
                               const DvdBitPacker::SD_VTSI::VTS_C_ADT& cadt, uint32_t lower, uint32_t upper,
                               uint32_t& foundStart, std::vector<uint32_t>& bytePositions);

struct LayerBreakRange
{
    PlacementEntry earliest, latest; // offsets in sectors inside the file
};

// The earliest and latest break a client may request on a two-layer target: -97037 without two
// layers or placed files, else 0.
int32_t ComputeLayerBreakRange(const PlacementList& list, const FileSizeOf& sizeOf, uint32_t firstSector,
                               uint32_t layerCount, uint32_t secondLayerStart, uint32_t capacity,
                               LayerBreakRange& range);
