#include "Planners/AudioCDPlanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Planners/AudioLibraryCalls.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerSupport.h"
#include "Planners/TargetSectorOps.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "Planners/PlannerHooks.h"
#include "core/TovinException.h"
#include "devicemanager/media_rt_stream.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_Utilities.h"

namespace {

constexpr uint32_t kSectorBytes = static_cast<uint32_t>(kCdAudioSectorBytes);
// Track 1's standard pregap lies before sector 0, outside the volume.
constexpr uint32_t kStandardPregap = 150;
// 149 sectors and one byte: the least a track needs before a start shift takes sectors from it.
constexpr uint64_t kShiftableTrackBytes = 350449;
constexpr uint32_t kCdTextMediaProperty = 0x20000;
// Write types of the track records: track at once, or session at once when the disc is closed.
constexpr uint32_t kWriteTypeTrackAtOnce = 2;
constexpr uint32_t kWriteTypeSessionAtOnce = 8;
constexpr uint32_t kDataModeAudio = 0;
// The most sectors a disc addresses: minute-second-frame addresses end at 99:59:74.
constexpr uint64_t kLongestDiscSectors = 100 * 60 * 75;

// The medium's CD-TEXT property for a format property 513-523.
uint32_t MapCdTextProperty(uint32_t id)
{
    return id - AudioCDPlanner::kFirstCdTextProperty + kCdTextMediaProperty;
}

bool IsCdTextProperty(uint32_t id)
{
    return id >= AudioCDPlanner::kFirstCdTextProperty && id <= AudioCDPlanner::kLastCdTextProperty;
}

// On a plain image, which has no place for a gap between tracks (what the volume leaves
// unwritten there cannot be skipped), every track's record starts where the track before ends (track 1 at block 0),
// so that it takes its pregap in: the media stream writes the pregap as silence before the
// track's audio, as a recorder records it, and the image is as long as the disc.
void CoverPregaps(std::vector<StreamFS::TrackRecord>& records)
{
    uint32_t end = 0;
    for (StreamFS::TrackRecord& record : records) {
        if (record.start > end) {
            record.size += record.start - end;
            record.start = end;
            record.fragmentStarts = {record.start};
            record.fragmentLengths = {record.size};
        }
        end = record.start + record.size;
    }
}

std::string TrackFileName(uint32_t number)
{
    std::string name;
    StreamFS::FormatTrackFileNames(number, &name, nullptr);
    return name;
}

} // namespace

AudioCDPlanner::AudioCDPlanner(FormatTarget* target) : DefaultDataPlanner(target) {}

AudioCDPlanner::~AudioCDPlanner()
{
    // The effects of the tracks point at the normaliser; they only forget it when they go.
    if (normalizer)
        ReleaseNormalizer();
    tracks.clear();
}

bool AudioCDPlanner::AllowsCreationMode4()
{
    return false;
}

bool AudioCDPlanner::AllowsCreationMode8()
{
    return false;
}

bool AudioCDPlanner::AllowsCreationMode2()
{
    return target->IsBlank();
}

int32_t AudioCDPlanner::WriteVolume(StreamVolume& volume, Tickler* progress, uint32_t closeMode, uint32_t writeFlags,
                                    uint32_t creationFlags)
{
    // A plain image has no sessions to close: the sectors a failed write got make it a recorded
    // medium, and the next write of the disc would meet a data track there and switch to data
    // sectors. Cut back to its length before, the image takes the whole disc again.
    const std::string image = IsPlainImageTarget(*target) ? target->GetImageFilePath() : std::string();
    const uint64_t before = image.empty() ? 0 : HostFileLength(image);
    // (The write's own failure is what the caller hears of, whether or not the cut succeeds.)
    int32_t status = 0;
    try {
        status = DefaultDataPlanner::WriteVolume(volume, progress, closeMode, writeFlags, creationFlags);
    } catch (...) {
        if (!image.empty())
            CutHostFileBackTo(image, before);
        throw;
    }
    if (status != 0 && !image.empty())
        CutHostFileBackTo(image, before);
    return status;
}

int32_t AudioCDPlanner::PrepareTarget(uint32_t creationFlags)
{
    // A new image is a data medium of 2048-byte sectors until the client gives it a CD media
    // type: on it the tracks would become data blocks that no player reads as audio.
    if (target->GetTargetKind() == kTargetImageFile) {
        const uint32_t media = target->GetMediaType();
        if (media != StreamFS::kMediaCdRom && media != StreamFS::kMediaCdRw)
            return Planners::kInvalidMediaType;
    }
    return DefaultDataPlanner::PrepareTarget(creationFlags);
}

uint32_t AudioCDPlanner::GetFormatType()
{
    return 2;
}

uint32_t AudioCDPlanner::GetFileSystemFlags()
{
    return PlannerBits::kAudioCd;
}

uint32_t AudioCDPlanner::GetFileSystemAreaSize()
{
    return 0;
}

int32_t AudioCDPlanner::AddFolderFromHostFolder(const FileSpec&, StreamFileSpec&, StreamVolume&, uint8_t, uint32_t)
{
    return Planners::kInvalidOperation;
}

int32_t AudioCDPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume&,
                                              uint32_t attributes)
{
    if (volumeFile.Exists())
        return Planners::kFileExists;
    try {
        volumeFile.CreateFromStream(source.GetStream(), source.GetSize(), 0, kSectorBytes, attributes);
    } catch (...) {
        try {
            if (volumeFile.Exists())
                volumeFile.Delete();
        } catch (...) {
            // The failed creation is what the caller hears of.
        }
        return Planners::kFatalError;
    }
    return 0;
}

bool AudioCDPlanner::ClaimTrackNumber(uint32_t* trackNumber, uint32_t& number) const
{
    if (tracks.size() >= kMaxTracks)
        return false;
    number = GetTrackCount() + 1;
    if (trackNumber != nullptr)
        *trackNumber = number;
    return true;
}

int32_t AudioCDPlanner::AddTrackFromFile(const QS_String* path, const AudioKind* kind, StreamVolume& volume,
                                         uint32_t* trackNumber)
{
    uint32_t number = 0;
    if (!ClaimTrackNumber(trackNumber, number))
        return Planners::kInvalidOperation;
    return AddTrackSource(CountedPtr<AudioDataSource>(new AudioDataSourceFile(path, kind, TrackFileName(number))),
                          volume);
}

int32_t AudioCDPlanner::AddTrackFromStream(uint64_t size, callback_rt_stream::ReadCallback callback, void* context,
                                           StreamVolume& volume, const AudioKind* kind, uint32_t* trackNumber)
{
    uint32_t number = 0;
    if (!ClaimTrackNumber(trackNumber, number))
        return Planners::kInvalidOperation;
    return AddTrackSource(
        CountedPtr<AudioDataSource>(new AudioDataSourceStream(size, callback, context, kind, TrackFileName(number))),
        volume);
}

int32_t AudioCDPlanner::AddTrackSource(const CountedPtr<AudioDataSource>& source, StreamVolume& volume)
{
    if (!source->IsValid())
        return source->GetStatus() != 0 ? source->GetStatus() : Planners::kFatalError;
    if (source->GetSize() > kLongestDiscSectors * kSectorBytes)
        return Planners::kNotEnoughFreeStorage;
    try {
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, source->GetName(), volume);
        const int32_t status = AddFileFromDataSource(*source, file, volume, 0);
        if (status == 0)
            tracks.push_back(source);
        return status;
    } catch (const TovinException& exception) {
        return Api::LogAndTranslateTovinException(exception);
    } catch (...) {
        return Planners::kFatalError;
    }
}

int32_t AudioCDPlanner::SetTrackPregap(uint32_t track, uint32_t sectors)
{
    if (track == 0 || track > GetTrackCount())
        return Planners::kInvalidParameter;
    if (track == 1 && sectors < kStandardPregap)
        return Planners::kInvalidParameter;
    AudioDataSource& source = GetTrack(track);
    if (sectors < static_cast<uint32_t>(std::abs(static_cast<int64_t>(source.startShift))))
        return Planners::kInvalidParameter;
    source.pregapSectors = sectors;
    return 0;
}

int32_t AudioCDPlanner::SetTrackStartShift(uint32_t track, int32_t sectors)
{
    if (track == 0 || track > GetTrackCount() || sectors > 0)
        return Planners::kInvalidParameter;
    AudioDataSource& source = GetTrack(track);
    int64_t pregap = source.pregapSectors;
    if (track == 1) {
        if (sectors < 0 && pregap <= kStandardPregap)
            return Planners::kInvalidOperation;
        // Without a pregap of its own yet, track 1 still takes a shift of 0.
        pregap = std::max<int64_t>(pregap - kStandardPregap, 0);
    }
    const uint64_t size = source.GetSize();
    if (size < kShiftableTrackBytes)
        return Planners::kInvalidOperation;
    const uint64_t shift = static_cast<uint64_t>(-static_cast<int64_t>(sectors));
    if (static_cast<int64_t>(shift) > pregap || shift * kSectorBytes > size - kShiftableTrackBytes)
        return Planners::kInvalidParameter;
    source.startShift = sectors;
    return 0;
}

int32_t AudioCDPlanner::SetTrackEffect(uint32_t track, const int32_t* kind, uint32_t settingsSize,
                                       const void* settings)
{
    if (kind == nullptr || *kind < 0)
        return Planners::kInvalidParameter;
    if (*kind == 0 || *kind == 1)
        return Planners::kFeatureNotAvailable;
    if (*kind != kEffectNormalize)
        return Planners::kInvalidParameter;
    if (settings == nullptr || track == 0 || track > GetTrackCount())
        return Planners::kInvalidParameter;
    if (settingsSize < 8)
        return Planners::kBufferOverflow;
    uint32_t words[2];
    std::memcpy(words, settings, sizeof words);
    AudioDataSource& source = GetTrack(track);
    if (words[0] == 0)
        return source.RemoveEffect(NormalizeEffect::kKind);
    if (words[1] != 0)
        return Planners::kInvalidParameter;
    if (!normalizer)
        if (const int32_t status = CreateNormalizer(track, settingsSize, settings); status != 0)
            return status;
    return source.AddEffect(CountedPtr<AudioEffect>(new NormalizeEffect(normalizer.get(), words[1])));
}

int32_t AudioCDPlanner::CreateNormalizer(uint32_t track, uint32_t settingsSize, const void* settings)
{
    normalizer = AudioLib::CreateNormalizer(track, settingsSize, settings);
    if (!normalizer)
        return Planners::kFatalError;
    return normalizer->Initialize(0);
}

int32_t AudioCDPlanner::ReleaseNormalizer()
{
    const int32_t status = AudioLib::ReleaseNormalizer(normalizer.get());
    normalizer.reset();
    return status;
}

int32_t AudioCDPlanner::SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                                    uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    if (!IsCdTextProperty(id))
        return Planner::SetProperty(context, id, size, value, extra1, extra2, extra3);
    if (id > kLastSettableCdTextProperty)
        return Planners::kInvalidParameter;
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder);
    if (recorder == nullptr)
        return Planners::kInvalidOperation;
    return recorder->SetMediaProperty(MapCdTextProperty(id), size, value, extra1, extra3) != 0
               ? Planners::kDeviceError
               : 0;
}

int32_t AudioCDPlanner::GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                                    uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    if (!IsCdTextProperty(id))
        return Planner::GetProperty(context, id, size, buffer, length, extra1, extra2, extra3);
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder);
    if (recorder == nullptr)
        return Planners::kInvalidOperation;
    return recorder->GetMediaProperty(MapCdTextProperty(id), size, buffer, length, extra1, extra3) != 0
               ? Planners::kDeviceError
               : 0;
}

int32_t AudioCDPlanner::BuildTrackList(StreamVolume& volume, uint32_t closeMode, Tickler* progress,
                                       std::vector<StreamFS::TrackRecord>& records)
{
    records.clear();
    const uint32_t writeType = closeMode == 3 ? kWriteTypeSessionAtOnce : kWriteTypeTrackAtOnce;
    const uint32_t count = GetTrackCount();
    for (uint32_t n = 1; n <= count; ++n) {
        AudioDataSource& source = GetTrack(n);
        if (const int32_t status = source.PrepareEffects(); status != 0)
            return status;
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, source.GetName(), volume);
        if (!file.Exists() || !file.IsFile())
            return Planners::kInvalidOperation;
        int64_t start = file.GetLBA();
        int64_t bytes = static_cast<int64_t>(file.GetSize());
        const uint32_t pregap = source.pregapSectors;
        const int32_t shift = source.startShift;
        if ((n > 1 && pregap > 0) || (n == 1 && pregap > kStandardPregap)) {
            int64_t pad = int64_t{pregap} + shift;
            if (n == 1)
                pad -= kStandardPregap;
            // Setting the pre-pad repacks the file in the volume; the same value again must not
            // move a file that a previous planning placed already.
            if (pad != 0 && file.GetPrePad() != static_cast<uint32_t>(pad))
                file.SetPrePad(static_cast<uint32_t>(pad));
            start = int64_t{file.GetLBA()} - shift;
            bytes += int64_t{shift} * kSectorBytes;
        }
        const uint32_t sectors = static_cast<uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes);
        StreamFS::TrackRecord record;
        record.trackNumber = n;
        record.start = static_cast<uint32_t>(start);
        record.size = sectors;
        record.blockSize = kSectorBytes;
        record.sectorSize = kSectorBytes;
        record.mediaValueC = kDataModeAudio;
        record.kind = writeType;
        record.mediaValueE = pregap;
        record.fragmentStarts = {record.start};
        record.fragmentLengths = {sectors};
        records.push_back(std::move(record));
        if (progress != nullptr)
            progress->ReportFraction(static_cast<double>(n) / count);
    }
    return 0;
}

int32_t AudioCDPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                                   uint32_t writeFlags)
{
    plannedCloseMode = 0;
    plannedFlags = 0;
    if (closeMode == 1)
        return Planners::kInvalidParameter;
    if (!PlannedVolume(context))
        return Planners::kInvalidOperation;
    std::vector<Tickler> parts;
    if (progress != nullptr)
        parts = progress->SplitByWeights({0.7, 0.3});

    std::vector<StreamFS::TrackRecord> records;
    if (const int32_t status = BuildTrackList(*PlannedVolume(context), closeMode, parts.empty() ? nullptr : &parts[0], records);
        status != 0)
        return status;
    CountedPtr<rt_stream> holder;
    if (DeviceManager::media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder)) {
        // A drive's medium always has a place for a pregap.
        if (IsPlainImageTarget(*target)) {
            CoverPregaps(records);
        }
        if (recorder->SetTrackList(records) != 0)
            return Planners::kDeviceError;
    }
    // The volume is planned as the base plans a single layer, but the recorder keeps the audio
    // tracks it was just given: the base would replace them by one data track over the volume.
    PlannedVolume(context)->Plan(parts.empty() ? nullptr : &parts[1]);
    plannedCloseMode = closeMode;
    plannedFlags = writeFlags;
    return 0;
}
