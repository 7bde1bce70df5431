// The planner of audio CDs. Every track is a file "/TrackNN" of an audio-CD stream volume whose
// content, 2352 bytes a sector, comes from the track's audio data source; the planner keeps the
// sources in track order and, when the disc is planned, turns each file into the recorder's track
// record with its pregap and start shift. CD-TEXT is not kept here: its format properties go
// straight to the recorder's medium.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Planners/AudioDataSource.h"
#include "Planners/DataPlanner.h"
#include "core/CountedPtr.h"

class AudioCDPlanner : public DefaultDataPlanner
{
public:
    // The most tracks an audio CD holds.
    static constexpr uint32_t kMaxTracks = 99;
    // Format properties 513-523 stand for the medium's CD-TEXT properties 0x20000-0x2000A; the
    // last two can be read only.
    static constexpr uint32_t kFirstCdTextProperty = 513;
    static constexpr uint32_t kLastSettableCdTextProperty = 521;
    static constexpr uint32_t kLastCdTextProperty = 523;
    // Effect kinds of SetTrackEffect.
    static constexpr int32_t kEffectNormalize = 2;

    explicit AudioCDPlanner(FormatTarget* target);
    ~AudioCDPlanner() override;

    int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                       uint32_t writeFlags) override;
    // A write that fails or is cancelled leaves a plain image as long as it was before it.
    int32_t WriteVolume(StreamVolume& volume, Tickler* progress, uint32_t closeMode, uint32_t writeFlags,
                        uint32_t creationFlags) override;
    int32_t SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value, uint32_t extra1,
                        uint32_t extra2, uint64_t extra3) override;
    int32_t GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                        uint32_t extra1, uint32_t extra2, uint64_t extra3) override;
    bool AllowsCreationMode4() override;
    bool AllowsCreationMode8() override;
    bool AllowsCreationMode2() override;
    // An image file takes an audio CD only as a CD medium: -97034 for any other media type.
    int32_t PrepareTarget(uint32_t creationFlags) override;
    uint32_t GetFormatType() override;
    uint32_t GetFileSystemFlags() override;
    int32_t AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder, StreamVolume& volume,
                                    uint8_t flags, uint32_t attributes) override;
    // Track files take 2352-byte blocks and are never replaced.
    int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes) override;
    uint32_t GetFileSystemAreaSize() override;

    // The number of the new track is written to `trackNumber` before the track is known to be
    // accepted (not when the disc is full already).
    int32_t AddTrackFromFile(const QS_String* path, const AudioKind* kind, StreamVolume& volume,
                             uint32_t* trackNumber);
    int32_t AddTrackFromStream(uint64_t size, callback_rt_stream::ReadCallback callback, void* context,
                               StreamVolume& volume, const AudioKind* kind, uint32_t* trackNumber);
    // A valid source becomes the next track over a new volume file; otherwise its status, or
    // -97064 for a source longer than any disc holds.
    int32_t AddTrackSource(const CountedPtr<AudioDataSource>& source, StreamVolume& volume);
    int32_t SetTrackPregap(uint32_t track, uint32_t sectors);
    int32_t SetTrackStartShift(uint32_t track, int32_t sectors);
    int32_t SetTrackEffect(uint32_t track, const int32_t* kind, uint32_t settingsSize, const void* settings);

    // The track records of the volume's track files for the close mode, with every file's pre-pad
    // set; the effects of every track are prepared first.
    int32_t BuildTrackList(StreamVolume& volume, uint32_t closeMode, Tickler* progress,
                           std::vector<StreamFS::TrackRecord>& records);

    uint32_t GetTrackCount() const { return static_cast<uint32_t>(tracks.size()); }
    AudioDataSource& GetTrack(uint32_t number) const { return *tracks.at(number - 1); }
    bool HasNormalizer() const { return normalizer != nullptr; }

private:
    // The next track's number, written to the caller at once; false on a full disc.
    bool ClaimTrackNumber(uint32_t* trackNumber, uint32_t& number) const;
    int32_t CreateNormalizer(uint32_t track, uint32_t settingsSize, const void* settings);
    int32_t ReleaseNormalizer();

    std::unique_ptr<AudioNormalizer_IF> normalizer;
    std::vector<CountedPtr<AudioDataSource>> tracks;
};
