// The root of every format planner. A planner decides how one disc format is laid out on one write
// target: which file systems the stream volume carries and with which parameters, how the medium
// is prepared when the format is created, how the volume is planned (one or two layers) and how it
// is written, closed and verified. The C interface owns the planner and the target of a handle and
// calls the planner under the handle's lock; the planner never deletes its target.
#pragma once

#include <cstdint>

#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "streams/VolumeParms.h"

class DataSource;
class FormatTarget;
class Tickler;

namespace Api {
class VolumeContext;
}

// The C interface's file-system bits (the client's set) and the stream volume's flag word bits
// they map onto.
namespace PlannerBits {
inline constexpr uint32_t kChooseForMedium = 0x1;
inline constexpr uint32_t kIso9660 = 0x2;
inline constexpr uint32_t kIsoLevel2 = 0x4;
inline constexpr uint32_t kIsoLevel3 = 0x8;
inline constexpr uint32_t kIsoOption = 0x10;
inline constexpr uint32_t kIsoSecondTree = 0x20;
inline constexpr uint32_t kUdf102 = 0x400;
inline constexpr uint32_t kUdf150 = 0x800;
inline constexpr uint32_t kUdf200 = 0x1000;
inline constexpr uint32_t kUdf250 = 0x2000;
inline constexpr uint32_t kUdf260 = 0x4000;
inline constexpr uint32_t kUdf201 = 0x8000;
inline constexpr uint32_t kAudioCd = 0x200000;
inline constexpr uint32_t kDvdMinusRTempVmg = 0x4000000;
inline constexpr uint32_t kUdfRsat = 0x8000000;

inline constexpr uint32_t kAllIso = kIso9660 | kIsoLevel2 | kIsoLevel3 | kIsoOption | kIsoSecondTree;
inline constexpr uint32_t kAllUdf = kUdf102 | kUdf150 | kUdf200 | kUdf201 | kUdf250 | kUdf260;
} // namespace PlannerBits

// Creation flags (given when a format is created) and write flags (given with prepare and flush).
namespace PlannerFlags {
inline constexpr uint32_t kCreateReadOnly = 0x1;
inline constexpr uint32_t kCreateMode2 = 0x2;
inline constexpr uint32_t kCreateMode4 = 0x4;
inline constexpr uint32_t kCreateMode8 = 0x8;

inline constexpr uint32_t kWriteVerify = 0x1;
inline constexpr uint32_t kWriteAlwaysEndArea = 0x2;
} // namespace PlannerFlags

class Planner
{
public:
    explicit Planner(FormatTarget* target);
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;
    virtual ~Planner();

    virtual void SetTarget(FormatTarget* newTarget);
    virtual FormatTarget* GetTarget();
    // The stream volume's file-system flag word for the planner's file systems and format type.
    virtual uint32_t GetVolumeFlags();
    // Fills `parms` (from its defaults) and returns it.
    virtual StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags);
    virtual int32_t PrepareTarget(uint32_t creationFlags);
    virtual void OnVolumeAttached(StreamVolume& volume);
    virtual int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                               uint32_t writeFlags);
    virtual int32_t WriteVolume(StreamVolume& volume, Tickler* progress, uint32_t closeMode, uint32_t writeFlags,
                                uint32_t creationFlags);
    virtual int32_t SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                                uint32_t extra1, uint32_t extra2, uint64_t extra3);
    // `length` receives the bytes the property takes; buffer and length are required.
    virtual int32_t GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                                uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3);
    virtual bool AllowsCreationMode4();
    virtual bool AllowsCreationMode8();
    virtual bool AllowsCreationMode2();
    virtual uint32_t GetFormatType() = 0;
    // The C interface's file-system bits of the format.
    virtual uint32_t GetFileSystemFlags() = 0;
    // `kind`: bit 0 an empty file, bit 1 a folder.
    virtual int32_t CreateFileOrFolder(StreamFileSpec& file, StreamVolume& volume, uint8_t kind) = 0;
    // `flags` bit 1: replace an existing volume file.
    virtual int32_t AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                            StreamVolume& volume, uint8_t flags, uint32_t attributes) = 0;
    virtual int32_t AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                        uint8_t flags, uint32_t attributes) = 0;
    virtual int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                          uint32_t attributes) = 0;
    // On a folder target the channel is the host file under the target's folder; elsewhere the
    // volume's own file. Fills `channel` and returns it.
    virtual FileChannel& OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode);
    virtual int32_t ReserveTargetTracks(StreamVolume& volume, uint32_t closeMode);
    // Free blocks of the context's volume, 0 when negative.
    virtual uint32_t GetVolumeCapacity(Api::VolumeContext& context);
    virtual int32_t PrepareBdrTarget();
    virtual bool UsesDualLayerWriteMode(uint32_t closeMode);
    virtual bool PlansDualLayer(Api::VolumeContext& context, uint32_t closeMode);
    // A volume of a format other than the data disc on a blank two-layer DVD-R whose recorder can
    // jump layers: written as laid out, across the layer boundary (not a virtual slot: the
    // numbered slots stay as they are).
    bool RecordsAcrossFixedBoundary();
    // Sectors kept for file-system structures at the start of the volume.
    virtual uint32_t GetFileSystemAreaSize();
    virtual bool UsesContiguousFiles();
    virtual int32_t PadToMinimumSize();

    uint32_t GetPlannedCloseMode() const { return plannedCloseMode; }
    uint32_t GetPlannedFlags() const { return plannedFlags; }

    // A flush recorded a session on a write-once medium that the volume in memory was not read
    // again from: its layout still starts at the first block, and a further flush would lay the
    // file systems out over the recorded session.
    bool HoldsStaleLayout() const { return staleLayout; }
    void SetStaleLayout(bool stale) { staleLayout = stale; }

protected:
    // The single-layer plan of PlanVolume.
    int32_t PlanSingleLayer(StreamVolume& volume, Tickler* progress, uint32_t closeMode);

    FormatTarget* target = nullptr;
    uint32_t plannedCloseMode = 0;
    uint32_t plannedFlags = 0;
    bool staleLayout = false;
};
