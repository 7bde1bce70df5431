#include "api/StorageProperties.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "devicemanager/DriveListHook.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
#include "core/QsString.h"
#include "api/StorageGlobals.h"
#include "core/Locks.h"
#include "filesystem/LogSettings.h"
#include "core/StorageLog.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "engine/Engine.h"
#include "filesystem/FileSpec.h"
#include "filesystem/StreamTrace.h"

namespace Api {

namespace {

namespace Id {
constexpr uint32_t LogFolder = 1;
constexpr uint32_t ConfigFolder = 2;
constexpr uint32_t LogMaxFileSize = 3;
constexpr uint32_t LogLevel = 4;
constexpr uint32_t TransportMode = 5;
constexpr uint32_t Version = 6;
constexpr uint32_t LogWrap = 7;
} // namespace Id

constexpr uint32_t kEngineModeInUse = 6;
constexpr uint32_t kEngineLogFolder = 8;
constexpr uint32_t kEngineLogMaxFileSize = 9;
constexpr uint32_t kEngineFailure = 0x10000;
constexpr uint64_t kStreamTraceLevelBit = 0x200;

// Ready, or brought up now; false when that fails.
bool EnsureReady()
{
    try {
        return IsLibraryReady() || StorageInit();
    } catch (...) {
        return false;
    }
}

int32_t GetText(const std::string& text, uint32_t bufferSize, void* buffer, uint32_t* sizeOut)
{
    const uint64_t needed = uint64_t(text.size()) + 1;
    // A text longer than 4 GiB cannot be asked for; its size does not fit the answer.
    if (sizeOut != nullptr)
        *sizeOut = static_cast<uint32_t>(needed);
    if (bufferSize < needed)
        return QS_StorageError_BufferOverflow;
    std::memcpy(buffer, text.c_str(), size_t(needed));
    return 0;
}

template <class Value>
int32_t GetValue(const Value& value, uint32_t bufferSize, void* buffer, uint32_t* sizeOut)
{
    if (bufferSize < sizeof(Value))
        return QS_StorageError_BufferOverflow;
    std::memcpy(buffer, &value, sizeof(Value));
    if (sizeOut != nullptr)
        *sizeOut = sizeof(Value);
    return 0;
}

template <class Value> Value ReadValue(const void* value)
{
    Value result;
    std::memcpy(&result, value, sizeof result);
    return result;
}

// The transport in use is the engine's: before it runs there is none to tell.
int32_t GetTransportModeInUse(Storage::StorageLog& log, uint32_t bufferSize, void* buffer, uint32_t* sizeOut)
{
    if (bufferSize < sizeof(uint32_t))
        return QS_StorageError_BufferOverflow;
    if (!Engine::IsStarted())
        return QS_StorageError_NotInitialized;
    uint32_t mode = 0;
    uint32_t length = 0;
    const uint32_t status = Engine::GetEngineProperty(kEngineModeInUse, sizeof mode, &mode, &length);
    if (status >= kEngineFailure) {
        const int32_t code = TranslateQorError(status);
        return code != 0 ? code : QS_StorageError_DeviceError;
    }
    log.PrintLine("%s", TransportModeLine(mode).c_str());
    return GetValue(mode, bufferSize, buffer, sizeOut);
}

bool IsExistingFolder(const std::string& path)
{
    const FileSpec spec(path);
    return spec.Exists() && spec.IsFolder();
}

void AttachStreamTrace(Storage::StorageLog& log)
{
    if ((log.GetLevel() & kStreamTraceLevelBit) != 0)
        SetStreamTraceLog(&log);
}

// Settings that the next open of the log reads take effect by closing and opening it again.
template <class Change> void ReopenWith(Storage::StorageLog& log, Change&& change)
{
    if (log.IsOpen())
        log.Close();
    change();
    log.Open();
}

int32_t SetLogFolder(StorageGlobals& globals, const QS_String* record)
{
    const std::string folder = QsString::ToString(record);
    if (!IsExistingFolder(folder))
        return QS_StorageError_FolderNotFound;
    Storage::StorageLog& log = *globals.apiLog;
    globals.logFolder = folder;
    const std::u16string wide = Utf8ToWide(folder);
    ReopenWith(log, [&] {
        if (!folder.empty())
            log.SetLogFolder(std::u16string_view(wide), true);
    });
    AttachStreamTrace(log);
    const uint32_t status = Engine::SetEngineProperty(
        kEngineLogFolder, static_cast<uint32_t>((wide.size() + 1) * sizeof(char16_t)), wide.c_str());
    return status >= kEngineFailure ? QS_StorageError_FatalError : 0;
}

int32_t SetConfigFolder(StorageGlobals& globals, const QS_String* record)
{
    const std::string folder = QsString::ToString(record);
    // A folder that is none would leave the configuration looked for nowhere.
    if (!IsExistingFolder(folder))
        return QS_StorageError_FolderNotFound;
    const std::string previous = globals.configFolder;
    globals.configFolder = folder;
    try {
        globals.config->Load();
    } catch (const TovinException& exception) {
        globals.apiLog->PrintLine("Failed to set configuration: [%s]", exception.what());
        globals.configFolder = previous;
        return QS_StorageError_InvalidAccess;
    }
    return 0;
}

// The modes the engine's transport selection knows, and whether this platform has the transport.
enum class ModeSupport { Unknown, Missing, Available };

ModeSupport TransportModeSupport(uint32_t mode)
{
    switch (mode) {
    case 4:  // automatic
    case 86: // the system's SCSI pass-through
        return ModeSupport::Available;
    case 1:  // the filter driver
    case 2:
    case 92: // the system's recording service
        return ModeSupport::Missing;
    default:
        return ModeSupport::Unknown;
    }
}

// A new drive list for the mode, also at the mode in use: the rebuild is what rescans the
// transport. Open devices hold drives of the old list, so it stays while any is open. The old
// list goes outside the registry mutex: its threads' events wait for that mutex.
int32_t ChangeTransportMode(uint32_t mode)
{
    // A mode without a transport here would leave every later device open failing, image files
    // included, so it is refused and the mode in force stays.
    switch (TransportModeSupport(mode)) {
    case ModeSupport::Unknown:
        return QS_StorageError_InvalidParameter;
    case ModeSupport::Missing:
        return QS_StorageError_NotSupported;
    case ModeSupport::Available:
        break;
    }
    DriveListHook* driveList = GetDriveListHook();
    {
        CommonMutexLock lock(GetRegistryMutex());
        if (driveList != nullptr && driveList->OpenDeviceCount() != 0)
            return QS_StorageError_DeviceAlreadySelected;
        SetTransportMode(mode);
    }
    if (driveList != nullptr && driveList->Exists())
        driveList->Destroy();
    CommonMutexLock lock(GetRegistryMutex());
    if (driveList != nullptr && driveList->GetOrCreate() && driveList->HasDeviceCallback()) {
        // A registered device callback keeps hearing of device changes on the new list.
        driveList->StartNotifying();
    }
    return 0;
}

int32_t GetSelected(uint32_t id, uint32_t bufferSize, void* buffer, uint32_t* sizeOut)
{
    StorageGlobals& globals = GetStorageGlobals();
    Storage::StorageLog& log = *globals.apiLog;
    switch (id) {
    case Id::LogFolder:
        return GetText(globals.logFolder, bufferSize, buffer, sizeOut);
    case Id::ConfigFolder:
        return GetText(globals.configFolder, bufferSize, buffer, sizeOut);
    case Id::LogMaxFileSize:
        return GetValue(uint64_t(log.GetMaxFileSize()), bufferSize, buffer, sizeOut);
    case Id::LogLevel:
        return GetValue(uint64_t(log.GetLevel()), bufferSize, buffer, sizeOut);
    case Id::TransportMode:
        return GetTransportModeInUse(log, bufferSize, buffer, sizeOut);
    case Id::Version:
        return GetValue(globals.versionNumbers, bufferSize, buffer, sizeOut);
    case Id::LogWrap:
        return GetValue(uint32_t(log.GetWrap() ? 1 : 0), bufferSize, buffer, sizeOut);
    default:
        return QS_StorageError_InvalidParameter;
    }
}

// The smallest value each settable id reads; 0 for ids that cannot be set.
uint32_t MinimumSize(uint32_t id)
{
    switch (id) {
    case Id::LogFolder:
    case Id::ConfigFolder:
        return sizeof(QS_String);
    case Id::LogMaxFileSize:
    case Id::LogLevel:
        return sizeof(uint64_t);
    case Id::TransportMode:
    case Id::LogWrap:
        return sizeof(uint32_t);
    default:
        return 0;
    }
}

int32_t SetSelected(uint32_t id, uint32_t valueSize, const void* value)
{
    const uint32_t minimum = MinimumSize(id);
    if (minimum == 0 || valueSize < minimum)
        return QS_StorageError_InvalidParameter;
    StorageGlobals& globals = GetStorageGlobals();
    Storage::StorageLog& log = *globals.apiLog;
    switch (id) {
    case Id::LogFolder:
        return SetLogFolder(globals, static_cast<const QS_String*>(value));
    case Id::ConfigFolder:
        return SetConfigFolder(globals, static_cast<const QS_String*>(value));
    case Id::LogMaxFileSize: {
        const uint64_t size = ReadValue<uint64_t>(value);
        ReopenWith(log, [&] { log.SetMaxFileSize(size); });
        Engine::SetEngineProperty(kEngineLogMaxFileSize, sizeof size, &size);
        return 0;
    }
    case Id::LogLevel: {
        const uint64_t level = ReadValue<uint64_t>(value);
        log.SetLevel(level);
        SetStreamTraceLog((level & kStreamTraceLevelBit) != 0 ? &log : nullptr);
        return 0;
    }
    case Id::TransportMode:
        return ChangeTransportMode(ReadValue<uint32_t>(value));
    case Id::LogWrap: {
        const bool wrap = ReadValue<uint32_t>(value) != 0;
        ReopenWith(log, [&] { log.SetWrap(wrap); });
        return 0;
    }
    default:
        return QS_StorageError_InvalidParameter;
    }
}

} // namespace

int32_t StorageGetProperty(const uint32_t* propertyId, uint32_t bufferSize, void* buffer, uint32_t* sizeOut)
{
    if (propertyId == nullptr || buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    if (!EnsureReady())
        return QS_StorageError_FatalError;
    try {
        return GetSelected(*propertyId, bufferSize, buffer, sizeOut);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

int32_t StorageSetProperty(const uint32_t* propertyId, uint32_t valueSize, const void* value)
{
    if (propertyId == nullptr || value == nullptr)
        return QS_StorageError_InvalidParameter;
    if (!EnsureReady())
        return QS_StorageError_FatalError;
    try {
        return SetSelected(*propertyId, valueSize, value);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

std::string TransportModeLine(uint32_t mode)
{
    const char* name = mode == 1 ? "BEST" : mode == 2 ? "DARIRER" : mode == 86 ? "SPTI" : mode == 92 ? "IMAPI2" : nullptr;
    char line[64];
    if (name != nullptr)
        std::snprintf(line, sizeof line, "Using %s (%d) Transport mode", name, int(mode));
    else
        std::snprintf(line, sizeof line, "Using Transport mode %d", int(mode));
    return line;
}

} // namespace Api

extern "C" int32_t QS_Storage_GetProperty(uint32_t* propertyId, uint32_t bufferSize, void* buffer,
                                          uint32_t* sizeOut, uint32_t reserved1, uint32_t reserved2,
                                          void* reserved3, void* reserved4)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace(
            "QS_Storage_GetProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
            Api::Peek(propertyId), bufferSize, Api::PointerArg(buffer), Api::PointerArg(sizeOut), reserved1,
            reserved2, Api::PointerArg(reserved3), Api::PointerArg(reserved4));
        const int32_t status = Api::StorageGetProperty(propertyId, bufferSize, buffer, sizeOut);
        const uint32_t reply = sizeOut != nullptr && *sizeOut < bufferSize ? *sizeOut : bufferSize;
        Api::ApiDumpBuffer(Api::LogCategory::Device, reply, buffer, Api::kDumpOut);
        return status;
    });
}

extern "C" int32_t QS_Storage_SetProperty(uint32_t* propertyId, uint32_t valueSize, const void* value,
                                          int32_t reserved1, int32_t reserved2, void* reserved3)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Storage_SetProperty(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::Peek(propertyId), valueSize, Api::PointerArg(value), uint32_t(reserved1),
                          uint32_t(reserved2), Api::PointerArg(reserved3));
        Api::ApiDumpBuffer(Api::LogCategory::Device, valueSize, value, Api::kDumpIn);
        return Api::StorageSetProperty(propertyId, valueSize, value);
    });
}
