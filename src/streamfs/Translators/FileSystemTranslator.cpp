#include "streamfs/Translators/FileSystemTranslator.h"

#include "streams/rt_stream.h"
#include "streamfs/Translators/AudioCDTranslator.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streamfs/Translators/TmpVMGTranslator.h"
#include "streamfs/Translators/UdfTranslator.h"

#include <map>
#include <mutex>

namespace StreamFS {
namespace {

// Stands in for a file system whose translator is not part of this build: it finds nothing on a
// medium and lays nothing out, but keeps its kind so the volume can add and remove it by its flags.
class StandInTranslator : public FileSystemTranslator
{
public:
    explicit StandInTranslator(TranslatorKind kind) : kind(kind) {}
    TranslatorKind GetKind() const override { return kind; }
    bool Mount(Tickler*) override { return false; }
    void Format(Tickler*) override {}
    void PlanVolumeMetadata() override {}
    void PlanFileMetadata() override {}
    void PrePlan() override {}

private:
    TranslatorKind kind;
};

FileSystemTranslator* CreateAudioCd(StreamVolume_Impl& volume, ExtentList&)
{
    return new AudioCDTranslator(&volume);
}

uint32_t ReadAudioCdName(CountedPtr<rt_stream>, const TrackList& tracks, uint32_t& flags, std::u16string&,
                         uint32_t session)
{
    return AudioCDTranslator::ReadVolumeName(tracks, flags, session);
}

struct Registry
{
    std::mutex mutex;
    std::map<TranslatorKind, TranslatorRegistration> kinds{
        {TranslatorKind::Iso9660, TranslatorRegistration{&CreateIsoTranslator, &IsoTranslator::ReadVolumeName}},
        {TranslatorKind::AudioCd, TranslatorRegistration{&CreateAudioCd, &ReadAudioCdName}},
        {TranslatorKind::Udf, UdfTranslatorRegistration()},
        {TranslatorKind::TmpVmg, TmpVmgTranslatorRegistration()}};
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

FileSystemTranslator::~FileSystemTranslator() = default;

bool FileSystemTranslator::IsBootable()
{
    return false;
}

void FileSystemTranslator::SetBootImage(FileSpec, uint32_t, uint32_t, uint32_t) {}

uint32_t FileSystemTranslator::GetBootType()
{
    return 0;
}

TranslatorRegistration RegisterTranslator(TranslatorKind kind, const TranslatorRegistration& registration)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    TranslatorRegistration previous = registry.kinds[kind];
    registry.kinds[kind] = registration;
    return previous;
}

TranslatorRegistration GetTranslatorRegistration(TranslatorKind kind)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.kinds.find(kind);
    return it != registry.kinds.end() ? it->second : TranslatorRegistration{};
}

FileSystemTranslator* CreateTranslator(TranslatorKind kind, StreamVolume_Impl& volume, ExtentList& mainList)
{
    const TranslatorRegistration registration = GetTranslatorRegistration(kind);
    if (registration.create == nullptr)
        return new StandInTranslator(kind);
    return registration.create(volume, mainList);
}

uint32_t ReadVolumeName(TranslatorKind kind, CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                        std::u16string& name, uint32_t session)
{
    const TranslatorRegistration registration = GetTranslatorRegistration(kind);
    if (registration.readVolumeName == nullptr)
        return 0;
    return registration.readVolumeName(std::move(medium), tracks, flags, name, session);
}

} // namespace StreamFS
