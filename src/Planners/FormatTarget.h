// Where a planner writes its volume: one or more recorders, an existing image file or a host
// folder. Planners and the C interface see every target through this one interface; the concrete
// targets are DeviceTarget (recorders and image-file pseudo devices), FileTarget and FolderTarget.
#pragma once

#include "core/CountedPtr.h"
#include "streams/VolumeParms.h"

#include <cstdint>
#include <string>

class rt_stream;

// What GetTargetKind answers.
enum FormatTargetKind : uint32_t
{
    kTargetRecorder = 0,
    kTargetImageFile = 1,
    kTargetFolder = 2,
};

class FormatTarget
{
public:
    FormatTarget() = default;
    FormatTarget(const FormatTarget&) = delete;
    FormatTarget& operator=(const FormatTarget&) = delete;
    virtual ~FormatTarget();

    // 0 recorder, 1 image file, 2 folder.
    virtual uint32_t GetTargetKind() = 0;
    // Kept for the slot order of the interface; every target answers an empty reference.
    virtual CountedPtr<rt_stream> GetReservedStream();
    // The stream the volume is written through; made on first use and kept.
    virtual CountedPtr<rt_stream> GetOutputStream() = 0;
    virtual uint32_t GetLayerCount() = 0;
    // Start sector of a 1-based layer; 0xFFFFFFFF when there is no such layer.
    virtual uint32_t GetLayerStart(uint32_t layer) = 0;
    // Sectors the volume may use.
    virtual uint32_t GetTargetCapacity() = 0;
    // The medium's track list; owned by the target (or by the medium's record behind it).
    virtual StreamFS::TrackList* GetTrackList() = 0;
    virtual bool IsMediaReady() = 0;
    // The media type code (StreamFS::MediaType): 1 to 23.
    virtual uint32_t GetMediaType() = 0;
    virtual bool IsWritable() = 0;
    virtual bool IsOverwriteMedia() = 0;
    // Writable and not overwritable: a medium that needs preparation before the volume goes on it.
    virtual bool IsReadyToWrite();
    virtual bool IsBlank() = 0;
    virtual bool HasMediaProperty29() = 0;
    // Status: 0, or -97060 when a tape cannot be rewound to its start.
    virtual int32_t PositionAtStart() = 0;
    // Status: 0, -97060 when the recorder refuses the close, -97037 for targets without one.
    virtual int32_t CloseTrackOrSession(uint32_t closeFlag) = 0;
    // The image file's or the folder's path; empty for a recorder target.
    virtual std::string GetPath();
    // The host file the target writes its image into (an image file, or the file of an image
    // device); empty for a recorder or a folder.
    virtual std::string GetImageFilePath();
    // Reads the medium's record again (after a write that failed left it describing the medium as
    // the write had it open); targets without a record do nothing.
    virtual void RefreshMedium();
};

inline constexpr uint32_t kNoLayerStart = 0xFFFFFFFF;
