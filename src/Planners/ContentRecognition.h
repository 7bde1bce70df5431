// What kind of disc a recorded medium is: the file systems found on it narrow the choice, marker
// files found by temporary read-only mounts decide it. The answer is a format type code, the number
// that selects a planner. Also the path classifiers that the translators and stream files use.
#pragma once

#include "core/CountedPtr.h"
#include "streams/VolumeParms.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class rt_stream;

// Format type codes that recognition answers.
enum ContentType : uint32_t
{
    kContentNone = 0,
    kContentData = 1,
    kContentAudioCd = 2,
    kContentVideoCd = 3,
    kContentSuperVideoCd = 4,
    kContentDvdVideo = 5,
    kContentDvdPlusVr = 6,
    kContentDvdMinusVr = 7,
    kContentTmpVmg = 8,
    kContentBdavOnBd = 9,
    kContentBdmvWithBdj = 10,
    kContentHdDvdVideo = 11,
    kContentBdmv = 17,
    kContentBdav = 18,
    kContentDvdAudio = 19,
    kContentDvdAudioVideo = 20,
};

// Whether a volume mounted with `flags` over the medium holds `marker`, mounting only `folder`.
using ContentProbe = std::function<bool(uint32_t flags, const std::string& folder, const std::string& marker)>;

// The format type code of a medium with this file-system flag word. The stream is released before
// the function returns; the media type code only matters for BDAV on UDF 2.50. Never throws: a
// probe that cannot mount counts as not found.
uint32_t DetectVolumeContentType(uint32_t volumeFlags, const StreamFS::TrackList& tracks, CountedPtr<rt_stream> medium,
                                 const uint32_t& mediaType);
// The same decision over any probe.
uint32_t DetectVolumeContentType(uint32_t volumeFlags, uint32_t mediaType, const ContentProbe& probe);

// Makes DetectVolumeContentType the stream volume's recogniser (which has no media type to give:
// it asks as for media type 0), and IsAvStreamFilePath its classifier of audio/video stream
// files. Done once at start-up; calling it again changes nothing.
void InstallVolumeContentDetector();

// An audio/video stream file of the disc format that the flag word names.
bool IsAvStreamFilePath(const uint32_t& volumeFlags, const std::string& path);
// Video CD names, without regard to case: AVSEQ or MUSIC sequences and ITEM segment play items
// with the extension DAT or MPG, and the entries file of either disc kind.
bool IsVcdMpegSequenceFileName(std::string_view path);
bool IsVcdSegmentItemFileName(std::string_view path);
bool IsVcdStreamFileName(std::string_view path);
bool IsVcdEntriesFilePath(std::string_view path);
