/*
 * Decides what content a volume holds from its file system flags and the marker files found on it,
 * and which of its paths are audio or video streams. The rules sit in the DetectVolumeContentType
 * overload that takes a probe; the other overload builds that probe from a track list and a
 * medium. A static initialiser registers the detector and the path classifier with StreamFS, which
 * then calls them through these hooks. Some rules compare the whole flag word and others test
 * single bits, so the order of the tests decides the answer for combined flags.
 */
#include "Planners/ContentRecognition.h"

#include "core/TextConversion.h"
#include "filesystem/FilePath.h"
#include "streamfs/AvStreamPaths.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_UsageList.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/rt_stream.h"

namespace {

constexpr uint32_t kIso9660 = 0x1;
constexpr uint32_t kUdf102 = 0x4;
constexpr uint32_t kUdf200 = 0x10;
constexpr uint32_t kTmpVmg = 0x80;
constexpr uint32_t kUdf250 = 0x800;
constexpr uint32_t kUdf260 = 0x1000;
constexpr uint32_t kVideoCd = 0x2000;
constexpr uint32_t kAudioCd = 0x4000;
constexpr uint32_t kSuperVideoCd = 0x10000;
constexpr uint32_t kMode2 = 0x20000;
constexpr uint32_t kRsatKind = 0x40000;

// Flags 0x5 pass. With the mode 2 bit added, 0x20005 fails here and goes on to the Video CD probes
// instead.
bool IsDvdBridge(uint32_t flags)
{
    return (flags & kUdf102) != 0 && (flags & kIso9660) != 0 && (flags & kMode2) == 0;
}

bool StartsWith(const std::string& path, std::string_view prefix)
{
    // The size test spares paths shorter than the prefix. Callers end the prefix with a slash, so
    // "/BDMV/" does not match a folder whose name merely begins with BDMV.
    return path.size() >= prefix.size() && FilePath::IsSamePath(path.substr(0, prefix.size()), std::string(prefix), false);
}

bool ExtensionIs(const std::string& path, std::initializer_list<const char*> extensions)
{
    // Both sides are lowered, so the candidate "VOB" also matches a file ending in "vob".
    const std::string extension = FilePath::ToLower(FilePath::GetExtension(path));
    for (const char* candidate : extensions)
        if (extension == FilePath::ToLower(candidate))
            return true;
    return false;
}

bool IsBluRayStream(const std::string& path)
{
    return (StartsWith(path, "/BDMV/") || StartsWith(path, "/BDAV/")) && ExtensionIs(path, {"m2ts", "dvsd"});
}

uint32_t DetectForStreamVolume(uint32_t flags, const StreamFS::TrackList& tracks, CountedPtr<rt_stream> medium)
{
    // Zero is none of the media types the detector tests for, so a UDF 2.50 volume with BDAV
    // content is reported through this hook as kContentBdav.
    const uint32_t noMediaType = 0;
    return DetectVolumeContentType(flags, tracks, std::move(medium), noMediaType);
}

} // namespace

uint32_t DetectVolumeContentType(uint32_t flags, uint32_t mediaType, const ContentProbe& probe)
{
    // The answer when no rule below matches: none for a volume without flags, data for one with
    // flags.
    uint32_t result = flags != 0 ? kContentData : kContentNone;
    const auto has = [&](uint32_t probeFlags, const char* folder, const char* marker) {
        // A probe that throws counts as a marker not found, so one unreadable folder does not end
        // the detection.
        try {
            return probe(probeFlags, folder, marker);
        } catch (...) {
            return false;
        }
    };
    // Compares the whole word: 0x4001 does not match, passes the later rules and ends as data. The
    // two Video CD tests below look at one bit and match in combination too.
    if (flags == kAudioCd)
        return kContentAudioCd;
    if ((flags & kVideoCd) != 0)
        return kContentVideoCd;
    if ((flags & kSuperVideoCd) != 0)
        return kContentSuperVideoCd;
    if (flags == kTmpVmg)
        return kContentTmpVmg;
    if (flags == kRsatKind) {
        // 0x40800 is kRsatKind with kUdf250, and 0x40005 below is kRsatKind with the two DVD
        // bridge bits. The first marker found wins here, unlike in the branches further down.
        if (has(0x40800, "/BDAV", "/BDAV/INFO.BDAV"))
            return kContentBdav;
        if (has(0x40800, "/BDMV", "/BDMV/index.bdmv"))
            return kContentBdmv;
        if (has(0x40005, "/VIDEO_RM", "/VIDEO_RM/VIDEO_RM.IFO"))
            return kContentDvdPlusVr;
        return kContentData;
    }
    if (IsDvdBridge(flags)) {
        // The probes of this branch build on each other: the second needs the result of the first
        // to tell a disc with both folders from plain DVD audio, and a VIDEO_RM marker overrides
        // either. The 5 is kIso9660 with kUdf102.
        if (has(5, "/VIDEO_TS", "/VIDEO_TS/VIDEO_TS.IFO"))
            result = kContentDvdVideo;
        if (has(5, "/AUDIO_TS", "/AUDIO_TS/AUDIO_TS.IFO"))
            result = result == kContentDvdVideo ? kContentDvdAudioVideo : kContentDvdAudio;
        if (has(5, "/VIDEO_RM", "/VIDEO_RM/VIDEO_RM.IFO"))
            result = kContentDvdPlusVr;
        return result;
    }
    if ((flags & kUdf200) != 0)
        return has(kUdf200, "/DVD_RTAV", "/DVD_RTAV/VR_MANGR.IFO") ? kContentDvdMinusVr : result;
    // Does not return, so a BDMV or BDAV marker found below replaces the HD DVD result.
    if (flags == kUdf250) {
        if (has(kUdf250, "/HVDVD_TS", "/HVDVD_TS/HV000I01.IFO") || has(kUdf250, "/HVDVD_TS", "/HVDVD_TS/HVA00001.VTI"))
            result = kContentHdDvdVideo;
    }
    if (flags == kUdf250 || flags == kUdf260) {
        const uint32_t probeFlags = flags & (kUdf250 | kUdf260);
        if (has(probeFlags, "/BDMV", "/BDMV/index.bdmv"))
            result = has(probeFlags, "/BDMV", "/BDMV/BDJO") ? kContentBdmvWithBdj : kContentBdmv;
        // Runs after the BDMV probe and overrides it when both markers exist.
        if (has(probeFlags, "/BDAV", "/BDAV/INFO.BDAV")) {
            const bool blueRayMedium = mediaType == 14 || mediaType == 15 || mediaType == 16;
            // Only UDF 2.50 looks at the medium: flags 0x800 with media type 0 give kContentBdav,
            // while 0x1000 gives kContentBdavOnBd for any media type.
            result = flags == kUdf250 && !blueRayMedium ? kContentBdav : kContentBdavOnBd;
        }
        return result;
    }
    // Volumes flagged as Video CD or Super Video CD were answered above; these carry only the
    // general bits and need their marker files checked.
    if ((flags & kIso9660) != 0 && (flags & kMode2) != 0) {
        if (has(kVideoCd, "/VCD", "/VCD/INFO.VCD"))
            return kContentVideoCd;
        if (has(kSuperVideoCd, "/SVCD", "/SVCD/INFO.SVD"))
            return kContentSuperVideoCd;
        return result;
    }
    return result;
}

uint32_t DetectVolumeContentType(uint32_t volumeFlags, const StreamFS::TrackList& tracks, CountedPtr<rt_stream> medium,
                                 const uint32_t& mediaType)
{
    // Keeps the medium referenced while the probe, which captures it by reference, is in use.
    const CountedPtr<rt_stream> held = std::move(medium);
    const ContentProbe probe = [&](uint32_t flags, const std::string& folder, const std::string& marker) {
        return StreamFS::VolumeHasPath(tracks, held, flags, Utf8ToWide(folder), Utf8ToWide(marker));
    };
    return DetectVolumeContentType(volumeFlags, mediaType, probe);
}

void InstallVolumeContentDetector()
{
    // Runs during static initialisation through g_installed, so nothing here should depend on
    // globals of other source files, whose order of construction is not fixed.
    StreamFS::SetVolumeContentDetector(&DetectForStreamVolume);
    StreamFS::SetAvStreamPathClassifier(&::IsAvStreamFilePath);
}

namespace {
// Every program that links the planners recognises content from the start.
const bool g_installed = (InstallVolumeContentDetector(), true);
} // namespace

// Follows the flag order of the detector but looks at the path alone and never probes the volume.
bool IsAvStreamFilePath(const uint32_t& volumeFlags, const std::string& path)
{
    const uint32_t flags = volumeFlags;
    // On an audio CD every path counts as a stream, whatever its name.
    if (flags == kAudioCd)
        return true;
    // Video CD streams are not recognised here; the IsVcd functions below test their names.
    if ((flags & (kVideoCd | kSuperVideoCd)) != 0)
        return false;
    if (flags == kRsatKind)
        return IsBluRayStream(path) || (StartsWith(path, "/VIDEO_RM/") && ExtensionIs(path, {"VOB"}));
    if (IsDvdBridge(flags) || flags == kTmpVmg)
        return (StartsWith(path, "/VIDEO_TS/") || StartsWith(path, "/AUDIO_TS/") || StartsWith(path, "/VIDEO_RM/")) &&
               ExtensionIs(path, {"VOB"});
    if ((flags & kUdf200) != 0)
        return StartsWith(path, "/DVD_RTAV/") && ExtensionIs(path, {"VRO"});
    if (flags == kUdf250 || flags == kUdf260)
        return IsBluRayStream(path);
    // Reached by plain data volumes, such as flags 0x1, where no path counts as a stream.
    return false;
}

bool IsVcdMpegSequenceFileName(std::string_view path)
{
    return StreamFS::IsVcdTrackFileName(path);
}

bool IsVcdSegmentItemFileName(std::string_view path)
{
    return StreamFS::IsVcdItemFileName(path);
}

bool IsVcdStreamFileName(std::string_view path)
{
    // The qualifier matters: without it the function would call itself. The same holds for
    // IsVcdEntriesFilePath.
    return StreamFS::IsVcdStreamFileName(path);
}

bool IsVcdEntriesFilePath(std::string_view path)
{
    return StreamFS::IsVcdEntriesFilePath(path);
}
