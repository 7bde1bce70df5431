// The file system of an audio CD: every recorded track, and every pregap longer than the standard
// one, appears as a file of the root folder over the track's sectors.
#pragma once

#include "streamfs/Translators/FileSystemTranslator.h"

namespace StreamFS {

struct TrackRecord;

class AudioCDTranslator : public FileSystemTranslator
{
public:
    explicit AudioCDTranslator(StreamVolume_Impl* volume);

    TranslatorKind GetKind() const override { return TranslatorKind::AudioCd; }
    bool Mount(Tickler* progress) override;
    void Format(Tickler* progress) override;
    void PlanVolumeMetadata() override;
    void PlanFileMetadata() override;
    void PrePlan() override;

    // Adds the audio-CD flag when the first track of the session (0: the last recorded one) is an
    // audio track. Never removes flags; always 0.
    static uint32_t ReadVolumeName(const TrackList& tracks, uint32_t& flags, uint32_t session);

private:
    void UseFirstTrackBlockSize();
    void AddTrackFile(const TrackRecord& track);
    void AddPregapFile(const TrackRecord& track);

    StreamVolume_Impl* volume;
};

} // namespace StreamFS
