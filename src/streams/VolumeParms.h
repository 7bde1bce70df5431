// The two records that tell a stream volume what its medium holds and how to build on it: the track
// list (one record per track, as the device layer reports it or as a target makes it up) and the
// volume parameters, one record shared by the stream volume, the ISO 9660 and UDF translators and
// the planners. A few settings are known by two names, one from each side; the names are aliases of
// one byte or word, so either side may read what the other wrote.
#pragma once

#include "core/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace StreamFS {

// Track flags that the volume tests.
inline constexpr uint32_t kTrackFlagWritable = 0x2;
inline constexpr uint32_t kTrackFlagNwaValid = 0x8; // next writable address is valid
inline constexpr uint32_t kTrackFlag10 = 0x10;
inline constexpr uint32_t kTrackFlagClosed = 0x20;
inline constexpr uint32_t kTrackFlag1000 = 0x1000;

// Track kinds that get their own treatment.
inline constexpr uint32_t kTrackKind2 = 2;
inline constexpr uint32_t kTrackKind8 = 8;
inline constexpr uint32_t kTrackKind9 = 9;   // recordable dual-layer medium
inline constexpr uint32_t kTrackKind10 = 10; // the whole list is one session

struct TrackRecord
{
    uint32_t trackNumber = 0;
    uint32_t blockSize = 0;
    uint32_t sectorSize = 0;
    uint32_t trackMode = 0;
    uint32_t mediaValueA = 0;
    uint32_t mediaValueB = 0;
    uint32_t session = 0;
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t recordedLength = 0;
    uint32_t nextWritableAddress = 0;
    uint32_t mediaValueC = 0;
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint32_t extraFlags = 0;
    uint32_t mediaValueD = 0;
    uint32_t mediaValueE = 0; // the pregap length of an audio track
    std::vector<uint32_t> fragmentStarts;
    std::vector<uint32_t> fragmentLengths;

    // Last fragment start + last fragment length (start + size without fragments).
    uint32_t End() const;
    uint32_t FirstFragmentStart() const { return fragmentStarts.empty() ? start : fragmentStarts.front(); }
    uint32_t FirstFragmentLength() const { return fragmentLengths.empty() ? size : fragmentLengths.front(); }
    uint32_t LastFragmentStart() const { return fragmentStarts.empty() ? start : fragmentStarts.back(); }
    uint32_t LastFragmentLength() const { return fragmentLengths.empty() ? size : fragmentLengths.back(); }

    // Everything but media values A and B, which the device reads at different moments and which
    // say nothing about the track's layout.
    bool operator==(const TrackRecord& other) const;
};

// In track order.
class TrackList : public std::vector<TrackRecord>
{
public:
    using std::vector<TrackRecord>::vector;
};

// Media type numbers of the volume parameters.
enum MediaType : uint32_t
{
    kMediaDvdMinusRw = 1,
    kMediaDvdPlusRw = 2,
    kMediaDvdMinusR = 3,
    kMediaDvdPlusR = 4,
    kMediaDvdRam = 5,
    kMediaCdRom = 6,
    kMediaCdRw = 7,
    kMediaDvdPlusRDl = 10,
    kMediaDvdMinusRDl = 11,
    kMediaDvdRom = 13,
    kMediaBdRe = 14,
    kMediaBdR = 15,
    kMediaBdRom = 16,
    kMediaHdDvdRom = 17,
    kMediaHdDvdR = 18,
    kMediaHdDvdRw = 19,
    kMediaEngine20 = 20,
    kMediaEngine23 = 23,
};

// Identifier texts and option bytes for the translators.
struct VolumeIdentity
{
    std::string applicationIdentifier = "*Tovin Solutions";
    std::string implementationIdentifier = "*Tovin Solutions";
    std::u16string logicalVolumeInfo1 = u"Tovin Solutions";
    std::u16string logicalVolumeInfo2;
    std::u16string logicalVolumeInfo3 = u"2.0";
    std::u16string fileSetIdentifier = u"Tovin UDF";

    // The ten option bytes, in record order.
    union {
        uint8_t noAppend = 0; // no padding to the minimum size, counted estimate, no zone after data
        uint8_t udfUseVat;
    };
    uint8_t udfVideoRecording = 0;
    uint8_t udfOmitSpaceBitmap = 0;
    uint8_t udfNoSparing = 0;
    uint8_t udfReadOnly = 0;
    union {
        uint8_t readOnlyPermissions = 0; // files from host files get read-only UDF permissions
        uint8_t udfReadOnlyPermissions;
    };
    uint8_t udfMarkPlacement = 0;
    uint8_t udfDuplicateMetadata = 0; // enlarges the metadata estimate of UDF 2.50 and 2.60
    uint8_t udfLargeMetadataChunks = 0;
    uint8_t udfAlwaysWriteEndArea = 0;
};

struct VolumeParms
{
    uint32_t mediaType = kMediaDvdMinusRw;
    TrackList trackList;
    uint32_t zoneSize = 10016; // capacity of the write zone in sectors
    DateTime createTime;
    DateTime modifyTime;

    char separator = '/';
    union {
        uint8_t readOnly = 0;
        uint8_t volReadOnly;
    };
    uint8_t writeOption8 = 0;  // write every extent with the media stream's real-time option
    uint8_t writeOption32 = 0; // write every extent with the media stream's option 3
    uint8_t noMinimumForType10 = 0;
    union {
        uint8_t releaseWrittenSpace = 0;
        uint8_t volOverwriteMedium;
    };
    uint8_t writeOption64 = 0; // an unreadable host file is written as zeros
    union {
        uint8_t contiguousFiles = 1;
        uint8_t udfContiguousFiles;
    };
    uint8_t udfEarlyReserveVds = 0;
    uint8_t udfEndAreaAfterData = 0;
    uint8_t udfGrowableBitmap = 0;
    union {
        uint8_t udfUsageScan = 0;
        uint8_t udfCollectRealtimeExtents;
    };

    std::u16string mountPath; // only this branch is read when mounting

    std::u16string systemIdentifier;
    std::u16string publisherIdentifier;
    std::u16string dataPreparerIdentifier;
    std::u16string applicationIdentifier;
    // First byte: an ISO 9660 usage scan mounts (supplementary descriptors are not read).
    uint64_t isoUsageScan = 0;
    uint8_t isoZoneRelative = 0;
    uint8_t isoTruncateNames = 0;
    uint8_t isoSystemUse6 = 0;

    VolumeIdentity identity;

    union {
        uint32_t keepExistingLayout = 0;
        uint32_t udfUseRsat;
    };
    uint32_t udfRsatPrevious = 0;
    uint32_t udfRsatCount = 0;
    // Set by the bridge-session flush: the volume is written as a session behind an earlier one.
    uint8_t bridgeSession = 0;
};

} // namespace StreamFS
