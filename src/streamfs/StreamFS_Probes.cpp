/*
 * Identifies the file systems on a medium by running readers over it, and looks up paths in
 * volumes. The probe takes a track list and a stream, ends early at an audio CD, and otherwise
 * hands one flags variable from reader to reader. The path check instead mounts a temporary
 * read-only volume and asks it for one path after another through the same lookup that the
 * file-spec helpers build on.
 */
#include "streamfs/StreamFS_Probes.h"

#include "core/Tickler.h"
#include "core/TextConversion.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "core/TovinException.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/AudioCDTranslator.h"
#include "streamfs/Translators/FileSystemTranslator.h"
#include "streams/sector_rt_stream.h"

namespace StreamFS {
namespace {

constexpr uint32_t kMadeUpTrackSectors = 0x7FFFFFC0;
constexpr uint32_t kMode2Track = 2;

void Report(Tickler* progress, double fraction)
{
    if (progress != nullptr)
        progress->ReportFraction(fraction);
}

// Reads one kind; its name replaces the result's when it found one.
void ReadKind(TranslatorKind kind, const CountedPtr<rt_stream>& medium, const TrackList& tracks, uint32_t& flags,
              std::u16string& result, uint32_t session)
{
    std::u16string name;
    ReadVolumeName(kind, medium, tracks, flags, name, session);
    if (!name.empty())
        result = name;
}

} // namespace

uint32_t ProbeVolumeName(CountedPtr<rt_stream> medium, const TrackList& given, std::string& name, uint32_t session,
                         Tickler* progress)
{
    const CountedPtr<rt_stream> held = std::move(medium);
    name.clear();
    TrackList tracks = given;
    // front() and back() below are undefined on an empty list, hence the single track made here.
    if (tracks.empty())
        MakeSingleTrackList(tracks, kMadeUpTrackSectors);

    uint32_t flags = 0;
    AudioCDTranslator::ReadVolumeName(tracks, flags, session);
    // An exact comparison: flags that carry any further bit go on to the data readers. On this way
    // out the name stays empty.
    if (flags == kVolumeAudioCd) {
        Report(progress, 1.0);
        return flags;
    }

    bool lastSessionMode2 = false;
    // Zero means that no session is recorded, so there is no last track to ask about.
    if (const uint32_t recorded = GetLastRecordedSession(tracks); recorded != 0)
        lastSessionMode2 = GetLastTrackOfSession(tracks, recorded).mediaValueC == kMode2Track;
    // One such track in any of these three places is enough to choose the padded reading; the
    // session asked for plays no part.
    const bool mode2 =
        tracks.front().mediaValueC == kMode2Track || tracks.back().mediaValueC == kMode2Track || lastSessionMode2;

    std::u16string found;
    if (mode2) {
        Report(progress, 0.33);
        // The readers see 2048-byte sectors: subheader and trailer of every sector are skipped.
        const uint8_t header[8] = {};
        const uint8_t trailer[280] = {};
        // A sector here takes 8 + 2048 + 280 = 2336 bytes, so the data of sector 16 begins at byte
        // 16 * 2336 + 8 = 37384.
        CountedPtr<rt_stream> adaptor(new sector_padding_rt_stream(held, header, sizeof header, 2048, sizeof trailer,
                                                                   trailer));
        ReadKind(TranslatorKind::Iso9660, adaptor, tracks, flags, found, session);
        Report(progress, 0.66);
        // The order decides the name: "DATA" from the first reader and "Film" from this one leave
        // "Film", while an empty name here leaves "DATA".
        ReadKind(TranslatorKind::Udf, adaptor, tracks, flags, found, session);
        // Marked only when a reader found something, so that 0 still means nothing was recognised.
        if (flags != 0)
            flags |= kVolumeMode2;
    } else {
        Report(progress, 0.25);
        ReadKind(TranslatorKind::Iso9660, held, tracks, flags, found, session);
        Report(progress, 0.5);
        ReadKind(TranslatorKind::Udf, held, tracks, flags, found, session);
        Report(progress, 0.75);
        // The third reader is a fallback for when the first two set no flag, and what it finds
        // never gets the kind 9 mark.
        if (flags == 0)
            ReadKind(TranslatorKind::TmpVmg, held, tracks, flags, found, session);
        else if (tracks.front().kind == kTrackKind9)
            flags |= kVolumeKind9;
    }
    name = WideToUtf8(found);
    Report(progress, 1.0);
    return flags;
}

uint32_t ProbeVolumeFlags(CountedPtr<rt_stream> medium, const TrackList& tracks)
{
    std::string discarded;
    return ProbeVolumeName(std::move(medium), tracks, discarded, 0, nullptr);
}

StreamFileSpec& GetVolumeFileSpec(StreamFileSpec& spec, const std::string& path, const Volume& volume)
{
    const StreamFileSpec root(volume.GetRootFolder());
    spec = StreamFileSpec(root.GetChild(path));
    return spec;
}

namespace {

// Throws an internal error for a spec of another implementation, since exact resolving is done on
// this class.
StreamFileSpec_Impl& ImplementationOf(StreamFileSpec& spec)
{
    auto* impl = dynamic_cast<StreamFileSpec_Impl*>(spec.GetImplementation().Get());
    if (impl == nullptr)
        throw TovinException::TovinExceptionInternalError("StreamFS_Probes", __LINE__);
    return *impl;
}

} // namespace

StreamFileSpec& GetExactVolumeFileSpec(StreamFileSpec& spec, const std::string& path, const Volume& volume)
{
    // The lookup replaces the whole spec, so it has to come before the exact resolving, which it
    // would otherwise discard.
    GetVolumeFileSpec(spec, path, volume);
    ImplementationOf(spec).ResolveExactly();
    return spec;
}

StreamFileSpec& GetNewVolumeFileSpec(StreamFileSpec& spec, const std::string& path, const Volume& volume)
{
    GetVolumeFileSpec(spec, path, volume);
    ImplementationOf(spec).ResolveLeafExactly();
    return spec;
}

bool VolumeHasAnyPath(const TrackList& tracks, CountedPtr<rt_stream> medium, uint32_t volumeFlags,
                      const std::u16string& mountPath, const std::vector<std::u16string>& paths)
{
    const CountedPtr<rt_stream> held = std::move(medium);
    try {
        VolumeParms parms;
        parms.readOnly = 1;
        parms.mountPath = mountPath;
        parms.keepExistingLayout = (volumeFlags & kVolumeBridge102) != 0 ? 1 : 0;
        // Declared inside the try block, so the volume is destroyed before held lets go of the
        // stream, also when mounting throws.
        StreamVolume volume(kMadeUpTrackSectors, volumeFlags, parms);
        volume.SetTrackList(tracks);
        volume.SetStream(held);
        volume.Mount(nullptr);
        for (const std::u16string& path : paths) {
            StreamFileSpec spec;
            if (GetVolumeFileSpec(spec, WideToUtf8(path), volume).Exists())
                return true;
        }
    } catch (...) {
    }
    // Reached when no path exists, when the list is empty and when anything above threw; the
    // caller cannot tell these apart.
    return false;
}

bool VolumeHasPath(const TrackList& tracks, CountedPtr<rt_stream> medium, uint32_t volumeFlags,
                   const std::u16string& mountPath, const std::u16string& path)
{
    return VolumeHasAnyPath(tracks, std::move(medium), volumeFlags, mountPath, std::vector<std::u16string>{path});
}

} // namespace StreamFS
