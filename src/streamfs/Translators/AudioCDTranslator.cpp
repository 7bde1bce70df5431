#include "streamfs/Translators/AudioCDTranslator.h"

#include "core/Tickler.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"

#include <cstdio>

namespace StreamFS {
namespace {

// The standard pregap of a disc's first track, which is not shown as a file.
constexpr uint32_t kFirstTrackPregap = 150;

std::string TrackPath(const char* stem, uint32_t trackNumber)
{
    char path[32];
    std::snprintf(path, sizeof path, "/%s%02u", stem, trackNumber);
    return path;
}

} // namespace

AudioCDTranslator::AudioCDTranslator(StreamVolume_Impl* volume) : volume(volume) {}

uint32_t AudioCDTranslator::ReadVolumeName(const TrackList& tracks, uint32_t& flags, uint32_t session)
{
    const uint32_t chosen = session != 0 ? session : GetLastRecordedSession(tracks);
    if (GetFirstTrackOfSession(tracks, chosen).mediaValueC == 0)
        flags |= kVolumeAudioCd;
    return 0;
}

void AudioCDTranslator::UseFirstTrackBlockSize()
{
    volume->GetVolumeInfoPtr()->logicalBlockSize = volume->GetVolumeParmsPtr()->trackList.front().blockSize;
}

void AudioCDTranslator::PlanVolumeMetadata()
{
    UseFirstTrackBlockSize();
}

bool AudioCDTranslator::Mount(Tickler* progress)
{
    if (progress != nullptr)
        progress->ReportFraction(0.0);
    UseFirstTrackBlockSize();
    const TrackList tracks = volume->GetVolumeParmsPtr()->trackList;
    const double count = static_cast<double>(tracks.size());
    uint32_t done = 0;
    for (const TrackRecord& track : tracks) {
        if (track.recordedLength == 0)
            continue;
        if (track.mediaValueE > 0)
            AddPregapFile(track);
        AddTrackFile(track);
        if (progress != nullptr)
            progress->ReportFraction(done / count);
        ++done;
    }
    if (progress != nullptr)
        progress->ReportFraction(1.0);
    return true;
}

void AudioCDTranslator::Format(Tickler*) {}
void AudioCDTranslator::PlanFileMetadata() {}
void AudioCDTranslator::PrePlan() {}

void AudioCDTranslator::AddTrackFile(const TrackRecord& track)
{
    StreamFileInfo description;
    description.path = TrackPath("Track", track.trackNumber);
    description.size = uint64_t{track.recordedLength} * track.blockSize;
    description.recordedExtents.push_back({track.start, description.size});
    volume->CreateEntry(description);
}

void AudioCDTranslator::AddPregapFile(const TrackRecord& track)
{
    uint32_t pregap = track.mediaValueE;
    if (track.trackNumber == 1) {
        if (pregap <= kFirstTrackPregap)
            return;
        pregap -= kFirstTrackPregap;
    }
    // A pregap said to reach before the disc's first sector is cut at sector 0.
    pregap = std::min(pregap, track.start);
    if (pregap == 0)
        return;
    StreamFileInfo description;
    description.path = TrackPath("PregapTrack", track.trackNumber);
    description.size = uint64_t{pregap} * track.blockSize;
    description.recordedExtents.push_back({track.start - pregap, description.size});
    volume->CreateEntry(description);
}

} // namespace StreamFS
