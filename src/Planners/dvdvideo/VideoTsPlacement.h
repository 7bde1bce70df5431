// The placement list of a VIDEO_TS tree: every file of the video manager and of each title set
// with its sector offset from the start of the block, in disc order, at the offsets its
// information files give; and the changes those files need where ECC-block alignment, a layer
// break or a title set that has to start later moves something. Pure rules over the fields of
// the information records and the sizes of the volume's files: the planner reads the records from
// its cached copies and writes the changed fields back into both the IFO and the BUP.
#pragma once

#include "Planners/dvdvideo/PlacementEntry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The fields of VMGI_MAT and TT_SRPT that the placement reads and changes.
struct VideoManagerFields
{
    struct Title
    {
        uint32_t titleSet = 0; // mVTSN
        uint32_t start = 0;    // mVTS_SA: the title set's offset from VIDEO_TS.IFO

        bool operator==(const Title&) const = default;
    };
    uint32_t end = 0;        // mVMG_EA: last sector of the video manager
    uint32_t menuVobs = 0;   // mVMGM_VOBS_SA: offset of VIDEO_TS.VOB, 0 without one
    uint8_t regionMask = 0;  // bit i-1 set when mRMAi is not 0
    std::vector<Title> titles;

    bool operator==(const VideoManagerFields&) const = default;
};

// The fields of a title set's VTSI_MAT that the placement reads and changes.
struct TitleSetFields
{
    uint32_t menuVobs = 0;  // mVTSM_VOBS_SA: offset of VTS_nn_0.VOB from the title set, 0 without one
    uint32_t titleVobs = 0; // mVTSTT_VOBS_SA: offset of the title video objects
    uint32_t end = 0;       // mVTS_EA: last sector of the title set

    bool operator==(const TitleSetFields&) const = default;
};

// What the placement asks of the volume and of the planner's cached information files.
class VideoTsFiles
{
public:
    virtual ~VideoTsFiles() = default;
    // The volume file's size in 2048-byte sectors; none when the volume holds no such file.
    virtual std::optional<uint32_t> SizeInSectors(const std::string& path) = 0;
    // The title set fields of a cached information file; false without a cached copy.
    virtual bool ReadTitleSet(const std::string& ifoPath, TitleSetFields& fields) = 0;
    // Whether the planner holds a cached copy of the file (the backup a rewrite also goes to).
    virtual bool HasCachedCopy(const std::string& path) = 0;
};

struct PlacementSettings
{
    bool needsEccAlignment = false;
    uint32_t eccBlock = 16;
    PlacementList requests;       // the client's layer-break requests; one is honoured with ECC alignment
    uint8_t playableRegions = 0xFF; // 0xFF: not set, the disc's mask is taken
    uint64_t lastSector = 0xFFFFFFFF; // the last block offset a file may reach (capacity − first sector − 1)
};

struct VideoTsPlacement
{
    int32_t status = 0; // 0, or -97030 when the files do not fit where their information files put them
    PlacementList list;
    VideoManagerFields videoManager; // as it is to be written back
    bool videoManagerChanged = false;
    std::map<uint32_t, TitleSetFields> changedTitleSets; // title set number -> fields to write back
    uint8_t playableRegions = 0xFF;
    // The ECC phase of the block: a break requested inside VIDEO_TS.IFO cannot be met by padding in
    // front of it (every address counts from its first sector), so the block's base moves by this
    // many sectors instead and the alignment below counts with it.
    uint32_t baseShift = 0;
};

// Throws the internal-error exception "Layer Break File not found!" for a request that names a
// title video object of a title set that the volume does not hold.
VideoTsPlacement ListVideoFiles(const VideoManagerFields& videoManager, VideoTsFiles& files,
                                const PlacementSettings& settings);

// Whether video objects and the layer break align to ECC blocks: asked for (the planner's flag),
// or required by the medium (media kinds 21 and 23).
bool NeedsEccAlignment(bool requested, uint32_t mediaKind);

// "/VIDEO_TS/VTS_nn_0.IFO" and its companions.
std::string TitleSetPath(uint32_t titleSet, uint32_t vob, const char* extension);
