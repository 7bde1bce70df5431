// The audio tracks of an audio-CD format (adding them from files and client streams, their
// properties and effects) and audio play on a recorder.
#include "api/AudioTracks.h"

#include <cstring>

#include "Planners/AudioCDPlanner.h"
#include "Planners/AudioLibraryCalls.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerSupport.h"
#include "api/DeviceContext.h"
#include "api/DeviceOpen.h"
#include "api/DeviceStreams.h"
#include "api/ExportFrame.h"
#include "core/StatusTranslation.h"
#include "api/VolumeContext.h"
#include "core/Locks.h"
#include "core/TovinException.h"
#include "devicemanager/Drive.h"
#include "devicemanager/media_rt_stream.h"

namespace Api {

namespace {

// Track properties 2-10 of the client are the recorder's track properties (ISRC and the track's
// CD-TEXT items); 0 and 11 are the planner's pregap and start shift.
constexpr uint32_t kTrackPropertyPregap = 0;
// Recognized but not offered: it is answered with the not-implemented status, where an unknown id
// is an invalid parameter.
constexpr uint32_t kTrackPropertyUnavailable = 1;
constexpr uint32_t kTrackPropertyStartShift = 11;

// The recorder's track property for a client's id 2-10; 0 for ids without one.
uint32_t EngineTrackProperty(uint32_t id)
{
    // The ids are not mapped by one fixed offset: 3 to 8 become 17 to 22, but 9 continues at 25.
    // The result 0 is free to mean that there is no such property.
    switch (id) {
    case 2: return 16;
    case 3: case 4: case 5: case 6: case 7: case 8: return id + 14;
    case 9: return 25;
    case 10: return 26;
    default: return 0;
    }
}

// A format's audio-CD planner under the context's lock, after the checks every track body makes.
class AudioFormatAccess
{
public:
    // `context` is declared before `lock`, so it is looked up first and its reference is given up
    // last, after the mutex is released. The checks in the body run with the lock already held,
    // and the first one that fails decides the status.
    explicit AudioFormatAccess(const QS_Format* format)
        : context(FindVolumeContextForHandle(format)), lock(VolumeContext::GetMutex(context))
    {
        // The order matters, since each later test reads through the context. A planner that is
        // missing or of another kind makes the cast give null and ends as an invalid operation.
        if (context == nullptr)
            status = QS_StorageError_InvalidParameter;
        else if (context->state == kVolumeStateNone || !context->volume)
            status = QS_StorageError_InvalidOperation;
        else if ((context->accessFlags & 0x1) != 0)
            status = QS_StorageError_InvalidAccess;
        else if ((planner = dynamic_cast<AudioCDPlanner*>(context->planner.get())) == nullptr)
            status = QS_StorageError_InvalidOperation;
    }

    // Must be 0 before Planner or Volume is called, as both dereference pointers that a refusal
    // can leave null.
    int32_t Refusal() const { return status; }
    AudioCDPlanner& Planner() const { return *planner; }
    StreamVolume& Volume() const { return *context->volume; }
    // Works from a const object because the flags belong to the shared context. Clearing
    // `prepared` withdraws an earlier preparation, which no longer matches the changed tracks.
    void MarkModified() const
    {
        context->modified = true;
        context->prepared = false;
    }

private:
    VolumeContextRef context;
    CommonMutexLock lock;
    int32_t status = 0;
    AudioCDPlanner* planner = nullptr;
};

// Runs an add in the planner; a success marks the format as changed.
template <class Add> int32_t RunTrackAdd(const QS_Format* format, Add&& add)
{
    // Lives until the function returns, so the add and the marking of the change happen under one
    // hold of the context's lock.
    AudioFormatAccess access(format);
    if (const int32_t refused = access.Refusal())
        return refused;
    int32_t status = 0;
    try {
        // The planner's own status is passed on as it is. Exceptions are turned into a status
        // here, and neither they nor a nonzero status reach MarkModified.
        status = add(access.Planner(), access.Volume());
    } catch (const TovinException& exception) {
        return LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
    if (status == 0)
        access.MarkModified();
    return status;
}

// The size comes by pointer and must not be 0, and the only kind accepted is CD audio. The context
// is required too, so a client whose callback needs none still has to pass something other than
// null.
bool IsClientStreamValid(const uint64_t* size, const void* callback, const int32_t* kind, const void* context)
{
    return size != nullptr && *size != 0 && callback != nullptr && kind != nullptr &&
           *kind == static_cast<int32_t>(AudioKinds::kCdAudio) && context != nullptr;
}

// The media stream of a recorder handle whose medium is usable, under the device context's lock.
template <class Operation> int32_t RunOnRecorder(const QS_StorageDevice* device, Operation&& operation)
{
    if (device == nullptr || device->kind != QS_DeviceKind_Drive)
        return QS_StorageError_InvalidParameter;
    // Kept for the whole call, since both the mutex and the drive used below are reached through
    // it. It is declared before the lock and so outlives it.
    DeviceAccess access = LookUpDevice(device);
    if (!access.context || !access.drive || access.IsPathDevice())
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(DeviceContext::GetMutex(access.context.get()));
    // Waits while holding the device context's lock, so other calls that take this lock are held
    // up until the drive has answered.
    if (!access.drive->WaitForMediaState())
        return QS_StorageError_DeviceNotReady;
    // The counted pointer keeps the stream alive while the operation runs. A drive without a
    // stream is reported as not ready, like one without a usable medium.
    CountedPtr<DeviceManager::media_rt_stream> stream = access.drive->GetMediaStream();
    if (!stream)
        return QS_StorageError_DeviceNotReady;
    return operation(*stream);
}

} // namespace

int32_t AddAudioTrackFromFile(const QS_Format* format, const QS_String* path, const int32_t* kind,
                              uint32_t* trackNumber)
{
    // Asked before the format is looked up, so an audio library that is not ready decides the
    // status even when the format is invalid as well.
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    return RunTrackAdd(format, [&](AudioCDPlanner& planner, StreamVolume& volume) {
        // The client's number is read in place as an AudioKind. A null pointer is not refused here
        // but goes on to the planner.
        const AudioKind* audioKind = reinterpret_cast<const AudioKind*>(kind);
        return planner.AddTrackFromFile(path, audioKind, volume, trackNumber);
    });
}

int32_t AddAudioTrackFromStream(const QS_Format* format, const uint64_t* size, QS_ReadCallback callback,
                                void* context, const int32_t* kind, uint32_t* trackNumber)
{
    // Checked before the format is locked, and needed before the lambda below reads `*size`.
    // Unlike the file variant, this one does not ask whether the audio library is ready, and it
    // takes no kind but CD audio.
    if (!IsClientStreamValid(size, reinterpret_cast<const void*>(callback), kind, context))
        return QS_StorageError_InvalidParameter;
    return RunTrackAdd(format, [&](AudioCDPlanner& planner, StreamVolume& volume) {
        const AudioKind* audioKind = reinterpret_cast<const AudioKind*>(kind);
        return planner.AddTrackFromStream(*size, callback, context, volume, audioKind, trackNumber);
    });
}

int32_t AddAudioTrackEffect(const QS_Format* format, uint32_t track, const int32_t* effectKind, uint32_t size,
                            const void* settings)
{
    AudioFormatAccess access(format);
    if (const int32_t refused = access.Refusal())
        return refused;
    // The track number, the kind and the settings are not examined here; the planner's status is
    // the answer.
    return access.Planner().SetTrackEffect(track, effectKind, size, settings);
}

int32_t SetAudioTrackProperty(const QS_Format* format, const int32_t* propertyId, uint32_t track, uint32_t size,
                              const void* value, uint32_t extra1, uint32_t, uint64_t extra3)
{
    AudioFormatAccess access(format);
    if (const int32_t refused = access.Refusal())
        return refused;
    AudioCDPlanner& planner = access.Planner();
    // Tracks count from 1: in a format with three tracks 1 to 3 pass, while 0 and 4 are refused. A
    // format without tracks refuses every number.
    if (propertyId == nullptr || track == 0 || track > planner.GetTrackCount() || size == 0 || value == nullptr)
        return QS_StorageError_InvalidParameter;
    FormatTarget* target = planner.GetTarget();
    // Declared at function level so that a reference FindRecorderStream stores in it lasts until
    // the last use of `recorder`.
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* recorder =
        target != nullptr ? Planners::FindRecorderStream(*target, holder) : nullptr;
    // Demanded for every property, even for the pregap and the start shift, which are then set in
    // the planner without using the recorder.
    if (recorder == nullptr)
        return QS_StorageError_InvalidOperation;

    // A negative id becomes a large unsigned number, which has no entry in EngineTrackProperty and
    // is refused below.
    const uint32_t id = static_cast<uint32_t>(*propertyId);
    if (id == kTrackPropertyPregap || id == kTrackPropertyStartShift) {
        // Only the first four bytes count, and a larger size is accepted. They are copied out
        // because the client's pointer need not be aligned.
        if (size < 4)
            return QS_StorageError_InvalidParameter;
        uint32_t word = 0;
        std::memcpy(&word, value, sizeof word);
        // The same word is unsigned for the pregap but signed for the start shift, so 0xFFFFFFFF
        // there means -1.
        return id == kTrackPropertyPregap ? planner.SetTrackPregap(track, word)
                                          : planner.SetTrackStartShift(track, static_cast<int32_t>(word));
    }
    if (id == kTrackPropertyUnavailable)
        return QS_StorageError_NotImplemented;
    const uint32_t engineId = EngineTrackProperty(id);
    if (engineId == 0)
        return QS_StorageError_InvalidParameter;
    // Any nonzero result becomes the one device error, so the recorder's own code does not reach
    // the client.
    return recorder->SetTrackProperty(engineId, track, size, value, extra1, extra3) != 0
               ? QS_StorageError_DeviceError
               : 0;
}

int32_t SetWmaReaderCallback(void* callback)
{
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    // The callback is set for the audio library as a whole; no format takes part in the call.
    return AudioLib::SetReaderCallback(callback);
}

int32_t PlayAudio(const QS_StorageDevice* device, uint32_t start, uint32_t length)
{
    return RunOnRecorder(device, [&](DeviceManager::media_rt_stream& stream) {
        // Start and length are passed through unchanged and unchecked; the stream's result is
        // returned as the status.
        return stream.PlayAudio(kPlayAudio12, start, length);
    });
}

int32_t PauseResumeAudio(const QS_StorageDevice* device, uint32_t resume)
{
    return RunOnRecorder(device, [&](DeviceManager::media_rt_stream& stream) {
        // Any nonzero value resumes and 0 pauses, so one export serves both directions.
        return stream.ControlAudio(resume != 0 ? kAudioResume : kAudioPause);
    });
}

int32_t StopAudio(const QS_StorageDevice* device)
{
    return RunOnRecorder(device, [](DeviceManager::media_rt_stream& stream) { return stream.ControlAudio(kAudioStop); });
}

int32_t GetAudioPosition(const QS_StorageDevice* device, int32_t* trackPosition, int32_t* absolute)
{
    return RunOnRecorder(device, [&](DeviceManager::media_rt_stream& stream) {
        // Both output pointers go to the stream as the client gave them, without a test for null.
        return stream.GetAudioPosition(trackPosition, absolute);
    });
}

} // namespace Api

using Api::Peek;
using Api::PointerArg;

extern "C" int32_t QS_Format_AddAudioTrackFromFile(QS_Format* format, QS_String* path, int32_t* kind,
                                                   uint32_t* trackNumber)
{
    // The trace is written before the work, so a refused call shows up too. The track number in it
    // is the value the client's variable held on entry.
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_AddAudioTrackFromFile(0x%08x, 0x%08x, %d, %u)", PointerArg(format),
                          PointerArg(path), Peek(kind), Peek(trackNumber));
        return Api::AddAudioTrackFromFile(format, path, kind, trackNumber);
    });
}

// The short form of the call above: the kind is fixed to CD audio, and the new track's number goes
// into a local and is dropped.
extern "C" int32_t QS_Format_AddAudioTrackFromHD(QS_Format* format, QS_String* path)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_AddAudioTrackFromHD(%x)", PointerArg(format));
        const int32_t kind = static_cast<int32_t>(AudioKinds::kCdAudio);
        uint32_t ignored = 0;
        return Api::AddAudioTrackFromFile(format, path, &kind, &ignored);
    });
}

// The size is the one argument the trace leaves out; it is checked later, together with the
// callback and the kind.
extern "C" int32_t QS_Format_AddAudioTrackFromStream2(QS_Format* format, uint64_t* size, QS_ReadCallback callback,
                                                      void* context, int32_t* kind, uint32_t* trackNumber)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_AddAudioTrackFromStream2(0x%08x, 0x%08x, 0x%08x, %d, %u)", PointerArg(format),
                          PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context), Peek(kind),
                          Peek(trackNumber));
        return Api::AddAudioTrackFromStream(format, size, callback, context, kind, trackNumber);
    });
}

extern "C" int32_t QS_Format_AddAudioTrackFromStream(QS_Format* format, uint64_t* size, QS_ReadCallback callback,
                                                     void* context)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_AddAudioTrackFromStream(%x)", PointerArg(format));
        // The fixed kind always passes the stream check, so only the size, the callback and the
        // context can be refused there.
        const int32_t kind = static_cast<int32_t>(AudioKinds::kCdAudio);
        uint32_t ignored = 0;
        return Api::AddAudioTrackFromStream(format, size, callback, context, &kind, &ignored);
    });
}

extern "C" int32_t QS_Format_AddAudioTrackEffect(QS_Format* format, uint32_t track, int32_t* effectKind,
                                                 uint32_t size, const void* settings)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_AddAudioTrackEffect(0x%08x, %u, %d, %u, 0x%08x)", PointerArg(format), track,
                          Peek(effectKind), size, PointerArg(settings));
        return Api::AddAudioTrackEffect(format, track, effectKind, size, settings);
    });
}

extern "C" int32_t QS_Format_SetAudioTrackProperty(QS_Format* format, int32_t* propertyId, uint32_t track,
                                                   uint32_t size, const void* value, uint32_t extra1, uint32_t extra2,
                                                   void* extra3)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_SetAudioTrackProperty(0x%08x, %d, %u, %u, 0x%08x, %u, %u, 0x%08x)",
                          PointerArg(format), Peek(propertyId), track, size, PointerArg(value), extra1, extra2,
                          PointerArg(extra3));
        // The pointer-sized last argument is widened to 64 bits as a plain number. `extra2` is
        // handed over too, but the receiving parameter has no name and is not used.
        return Api::SetAudioTrackProperty(format, propertyId, track, size, value, extra1, extra2,
                                          reinterpret_cast<uintptr_t>(extra3));
    });
}

// The format is a plain number here, not a pointer as in the other format exports, and it serves
// the trace alone.
extern "C" int32_t QS_Format_SetWMAReaderCallback(uint32_t format, void* callback)
{
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_Format_SetWMAReaderCallback(0x%08x, 0x%x)", format, PointerArg(callback));
        return Api::SetWmaReaderCallback(callback);
    });
}

// This export and the three after it hand their arguments on unchanged; the checks of the device
// and its medium are made in RunOnRecorder.
extern "C" int32_t QS_StorageDevice_PlayAudio(QS_StorageDevice* device, uint32_t start, uint32_t length)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_PlayAudio(0x%08x, %u, %u)", Api::DeviceHandleArg(device), start, length);
        return Api::PlayAudio(device, start, length);
    });
}

extern "C" int32_t QS_StorageDevice_PauseResumeAudio(QS_StorageDevice* device, uint32_t resume)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_PauseResumeAudio(0x%08x, %u)", Api::DeviceHandleArg(device), resume);
        return Api::PauseResumeAudio(device, resume);
    });
}

extern "C" int32_t QS_StorageDevice_StopAudio(QS_StorageDevice* device)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_StopAudio(0x%08x)", Api::DeviceHandleArg(device));
        return Api::StopAudio(device);
    });
}

extern "C" int32_t QS_StorageDevice_GetPositionAudio(QS_StorageDevice* device, int32_t* trackPosition,
                                                     int32_t* absolute)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_StorageDevice_GetPositionAudio(0x%08x, 0x%08x, 0x%08x)", Api::DeviceHandleArg(device),
                          PointerArg(trackPosition), PointerArg(absolute));
        return Api::GetAudioPosition(device, trackPosition, absolute);
    });
}
