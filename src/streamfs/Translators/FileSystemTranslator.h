// The interface of a file system a stream volume carries, and the seam through which each file
// system's translator makes itself known. The volume tells translators apart by their kind tag;
// every kind registers a creator and a reader of the volume name on a medium. A kind nobody has
// registered gets a stand-in that recognises nothing and lays out nothing, so a volume can be built
// and mounted before every file system of the library is present.
#pragma once

#include "core/CountedPtr.h"
#include "filesystem/FileSpec.h"

#include <cstdint>
#include <string>

class rt_stream;
class Tickler;

namespace StreamFS {

class ExtentList;
class StreamVolume_Impl;
class TrackList;

enum class TranslatorKind : uint32_t
{
    Iso9660 = 1,
    Udf = 2,
    TmpVmg = 3,
    AudioCd = 4,
};

class FileSystemTranslator
{
public:
    virtual ~FileSystemTranslator();

    virtual TranslatorKind GetKind() const = 0;
    // Reads the file system of the volume's session into its tree; false when it is not there.
    virtual bool Mount(Tickler* progress) = 0;
    virtual void Format(Tickler* progress) = 0;
    virtual void PlanVolumeMetadata() = 0;
    virtual void PlanFileMetadata() = 0;
    virtual void PrePlan() = 0;
    // The planned extents in the volume's lists are about to be freed: drop every pointer to one.
    virtual void ForgetListedPlannedExtents() {}
    virtual bool IsBootable();
    virtual void SetBootImage(FileSpec bootImage, uint32_t emulationType, uint32_t sectorCount,
                              uint32_t loadSegment);
    virtual uint32_t GetBootType();
};

// Makes the translator of a kind for a volume (the main list is for the ISO 9660 translator).
using TranslatorCreator = FileSystemTranslator* (*)(StreamVolume_Impl& volume, ExtentList& mainList);
// Recognises the kind's file system in a session of a medium: adds the kind's volume flags and
// fills the volume name (empty when none). Returns a status, 0 when nothing failed.
using VolumeNameReader = uint32_t (*)(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                                      std::u16string& name, uint32_t session);

struct TranslatorRegistration
{
    TranslatorCreator create = nullptr;
    VolumeNameReader readVolumeName = nullptr;
};

// Registers a kind and returns what was registered before (empty when nothing was), so that a
// test can put it back. The ISO 9660, audio-CD, UDF and temporary-VMG kinds are registered from
// the start.
TranslatorRegistration RegisterTranslator(TranslatorKind kind, const TranslatorRegistration& registration);
TranslatorRegistration GetTranslatorRegistration(TranslatorKind kind);
// The kind's translator, or the stand-in when the kind has no creator.
FileSystemTranslator* CreateTranslator(TranslatorKind kind, StreamVolume_Impl& volume, ExtentList& mainList);
// The kind's reader; without one nothing is recognised and 0 returned.
uint32_t ReadVolumeName(TranslatorKind kind, CountedPtr<rt_stream> medium, const TrackList& tracks,
                        uint32_t& flags, std::u16string& name, uint32_t session);

} // namespace StreamFS
