// The engine-wide properties (GetEngineProperty, SetEngineProperty).
#include "engine/Engine.h"

#include "engine/CallTrace.h"
#include "engine/PropertyCopy.h"
#include "engine/Transport.h"
#include "engine/internal/EngineLog.h"
#include "engine/internal/EngineState.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

namespace Prop {
constexpr uint32_t Version = 0;
constexpr uint32_t Reserved1 = 1;
constexpr uint32_t Reserved2 = 2;
constexpr uint32_t Accepted = 3;
constexpr uint32_t DeviceKindMask = 4;
constexpr uint32_t Constant3 = 5;
constexpr uint32_t ModeInUse = 6;
constexpr uint32_t Callbacks = 7;
constexpr uint32_t LogFolder = 8;
constexpr uint32_t LogMaxFileSize = 9;
constexpr uint32_t ImageWriterSwitch = 10;
} // namespace Prop

constexpr size_t kMaxLogFolderChars = 2047;

struct VersionNumbers
{
    uint32_t part[4] = {};
};

VersionNumbers ParseVersion(const char* text)
{
    VersionNumbers numbers;
    for (int i = 0; i < 4 && *text != '\0'; ++i) {
        char* end = nullptr;
        numbers.part[i] = static_cast<uint32_t>(std::strtoul(text, &end, 10));
        text = *end == '.' ? end + 1 : end;
    }
    return numbers;
}

EngineStatus ReadProperty(uint32_t id, uint32_t bufferSize, void* buffer, uint32_t* outLength)
{
    EngineState& state = EngineState::Get();
    switch (id) {
    case Prop::Version: {
        VersionNumbers numbers = ParseVersion(Engine::VersionText());
        return CopyPropertyToCaller(sizeof(numbers.part), numbers.part, bufferSize, buffer, outLength);
    }
    case Prop::Reserved1:
    case Prop::Reserved2:
        return CopyU32PropertyToCaller(0, bufferSize, buffer, outLength);
    case Prop::Accepted:
    case Prop::Callbacks:
        return QorStatus::Success;
    case Prop::DeviceKindMask:
        return CopyU32PropertyToCaller(state.deviceKindMask.load(), bufferSize, buffer, outLength);
    case Prop::Constant3:
        return CopyU32PropertyToCaller(3, bufferSize, buffer, outLength);
    case Prop::ModeInUse:
        return CopyU32PropertyToCaller(TransportModeInUse(), bufferSize, buffer, outLength);
    case Prop::LogFolder: {
        std::u16string folder = EngineLog::Folder();
        uint32_t size = static_cast<uint32_t>((folder.size() + 1) * sizeof(char16_t));
        return CopyPropertyToCaller(size, folder.c_str(), bufferSize, buffer, outLength);
    }
    case Prop::LogMaxFileSize: {
        uint64_t size = EngineLog::MaxFileSize();
        return CopyPropertyToCaller(sizeof(size), &size, bufferSize, buffer, outLength);
    }
    case Prop::ImageWriterSwitch:
        return CopyU32PropertyToCaller(state.imageWriterSwitch.load(), bufferSize, buffer, outLength);
    default:
        return SetLastEngineStatus(QorStatus::InvalidProperty, QorOp::GetEngineProperty, 1);
    }
}

EngineStatus StoreU32(std::atomic<uint32_t>& setting, uint32_t length, const void* data)
{
    uint32_t value = 0;
    EngineStatus status = CopyPropertyFromCaller(sizeof(value), &value, length, data);
    if (IsSuccess(status))
        setting.store(value);
    return status;
}

EngineStatus WriteLogFolder(uint32_t length, const void* data)
{
    if (length == 0 || data == nullptr)
        return QorStatus::InvalidParameter;
    // Zero-terminated UTF-16 text, bounded by the data length and by the folder field.
    size_t units = std::min<size_t>(length / sizeof(char16_t), kMaxLogFolderChars);
    std::u16string folder(units, u'\0');
    std::memcpy(folder.data(), data, units * sizeof(char16_t));
    folder.resize(std::char_traits<char16_t>::length(folder.c_str()));
    EngineLog::SetFolder(folder);
    if (EngineLog::IsOpen())
        EngineLog::EndTrace(true);
    EngineLog::Open();
    if (EngineLog::IsOpen())
        EngineLog::Line("QOR Version: %s", Engine::VersionText());
    return QorStatus::Success;
}

EngineStatus WriteProperty(uint32_t id, uint32_t length, const void* data)
{
    EngineState& state = EngineState::Get();
    switch (id) {
    case Prop::Accepted:
        return QorStatus::Success;
    case Prop::DeviceKindMask:
        return StoreU32(state.deviceKindMask, length, data);
    case Prop::Callbacks: {
        Engine::StartCallback start = nullptr;
        Engine::StopCallback stop = nullptr;
        if (length != sizeof(start) + sizeof(stop))
            return QorStatus::Success; // any other length is ignored
        if (data == nullptr)
            return QorStatus::InvalidParameter;
        std::memcpy(&start, data, sizeof(start));
        std::memcpy(&stop, static_cast<const uint8_t*>(data) + sizeof(start), sizeof(stop));
        state.startCallback.store(start);
        state.stopCallback.store(stop);
        return QorStatus::Success;
    }
    case Prop::LogFolder:
        return WriteLogFolder(length, data);
    case Prop::LogMaxFileSize: {
        uint64_t size = 0;
        EngineStatus status = CopyPropertyFromCaller(sizeof(size), &size, length, data);
        if (IsSuccess(status))
            EngineLog::SetMaxFileSize(size);
        return status;
    }
    case Prop::ImageWriterSwitch:
        return StoreU32(state.imageWriterSwitch, length, data);
    default:
        return SetLastEngineStatus(QorStatus::InvalidProperty, QorOp::SetEngineProperty, 1);
    }
}

} // namespace

namespace Engine {

EngineStatus GetEngineProperty(uint32_t id, uint32_t bufferSize, void* buffer, uint32_t* outLength)
{
    CallTrace trace("GetEngineProperty", {id, bufferSize, TraceArg(buffer), TraceArg(outLength)});
    uint32_t length = 0;
    EngineStatus status = ReadProperty(id, bufferSize, buffer, &length);
    bool reported = IsSuccess(status) && id != Prop::Accepted && id != Prop::Callbacks;
    if (reported && outLength != nullptr)
        *outLength = length;
    trace.Result(status);
    if (reported)
        trace.DumpOutput(std::min(bufferSize, length), buffer);
    return status;
}

EngineStatus SetEngineProperty(uint32_t id, uint32_t dataLength, const void* data)
{
    CallTrace trace("SetEngineProperty", {id, dataLength, TraceArg(data)});
    trace.DumpInput(dataLength, data);
    return trace.Result(WriteProperty(id, dataLength, data));
}

} // namespace Engine
