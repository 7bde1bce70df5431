#include "api/LibraryStartup.h"

#include <exception>
#include <mutex>

#include "core/ApiLog.h"
#include "api/AudioPlugin.h"
#include "Planners/bdcmf/IntegrityLibraries.h"
#include "devicemanager/DriveListHook.h"
#include "api/HandleRegistry.h"
#include "api/StorageGlobals.h"
#include "core/DebugTrace.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/LogSettings.h"
#include "core/QorLog.h"
#include "core/StorageLog.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "platform/Paths.h"

namespace Api {

namespace {

constexpr uint64_t kStreamTraceLevelBit = 0x200;
constexpr int32_t kStartupTraceLevel = 4;
constexpr const char* kTraceTitle = "Quillora Advanced Data";

// Two client threads may reach a lazy start-up at the same moment.
std::recursive_mutex& StartupMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void DeriveModuleFolder(StorageGlobals& globals)
{
    if (globals.modulePath.empty()) {
        globals.modulePath = platform::CurrentFolder();
        return;
    }
    const size_t slash = globals.modulePath.rfind('/');
    if (slash != std::string::npos)
        globals.modulePath.erase(slash + 1);
}

void Configure(StorageGlobals& globals)
{
    if (globals.configFolder.empty())
        globals.configFolder = globals.modulePath;
    try {
        globals.config->Load();
    } catch (const TovinException& exception) {
        // The settings read so far stay; the log is not open yet, so only the trace hears of it.
        DebugTraceDetail("Configuration failed: %s", exception.GetMessage().c_str());
    }
}

} // namespace

void SetUpApiLog()
{
    StorageGlobals& globals = GetStorageGlobals();
    Storage::StorageLog& log = *globals.apiLog;
    if (globals.logFolder.empty())
        globals.logFolder = globals.modulePath;
    if (log.GetLogFolder().empty()) {
        const std::u16string folder = Utf8ToWide(globals.logFolder);
        log.SetLogFolder(std::u16string_view(folder), false);
        GetEngineLog().SetLogFolder(std::u16string_view(folder), false);
    }
    if ((log.GetLevel() & kStreamTraceLevelBit) != 0)
        SetStreamTraceLog(&log);
    if (log.IsOpen())
        log.Close();
    log.Open();
    if (log.IsOpen()) {
        globals.logFolder = WideToUtf8(log.GetLogFolder());
        log.SyncWrapPosition();
    }
}

bool StorageInit()
{
    std::lock_guard<std::recursive_mutex> serialised(StartupMutex());
    StorageGlobals& globals = GetStorageGlobals();
    try {
        if (!FileSystem::IsInitialized())
            FileSystem::Initialize(globals.moduleHandle);
        if (!globals.ready) {
            DeriveModuleFolder(globals);
            Configure(globals);
            // Without the plug-in the audio functions answer as absent; nothing else needs it.
            LoadAudioPlugin(globals.modulePath);
            // The signature and disc-tag libraries come from the same folder, when a write asks.
            bdcmf::SetIntegrityLibraryFolder(globals.modulePath);
            SetUpApiLog();
            globals.apiLog->SetTraceEcho(true);
            StartDebugTrace();
            SetDebugTraceLevel(kStartupTraceLevel);
            SetDebugTraceTitle(kTraceTitle);
            globals.ready = true;
        }
    } catch (...) {
        // Which layer did not come up is told by the lines below.
    }
    try {
        if (!FileSystem::IsInitialized())
            ApiLogError(LogCategory::FileSystemStartup, "StorageInit: Failed to initialize native FS.");
        if (!globals.ready)
            ApiLogError(LogCategory::Always, "StorageInit: Failed to initialize Engine.");
    } catch (...) {
    }
    return globals.ready && FileSystem::IsInitialized();
}

bool StorageShutdown()
{
    std::lock_guard<std::recursive_mutex> serialised(StartupMutex());
    StorageGlobals& globals = GetStorageGlobals();
    DestroyRegistryMutex();
    try {
        if (DriveListHook* driveList = GetDriveListHook(); driveList != nullptr && driveList->Exists()) {
            if (driveList->HasDeviceCallback())
                driveList->StopNotifying();
            driveList->Destroy();
        }
    } catch (...) {
        // The drive list is gone for this library either way.
    }
    ReleaseAudioPlugin();
    try {
        if (globals.config)
            globals.config->Clear();
        if (Storage::StorageLog* log = globals.apiLog.get()) {
            if (log->IsTraceEchoOn()) {
                log->SetTraceEcho(false);
                StopDebugTrace();
            }
            log->Close();
        }
    } catch (...) {
        // Shutdown goes on to the file-system layer whatever happened to the log.
    }
    globals.ready = false;
    if (FileSystem::IsInitialized()) {
        try {
            FileSystem::Shutdown();
        } catch (...) {
        }
    }
    return false;
}

bool IsLibraryReady()
{
    return GetStorageGlobals().ready && FileSystem::IsInitialized();
}

bool DllMain(const void* moduleHandle, uint32_t reason, void*)
{
    // The loader's entry must not let an exception out.
    try {
        StorageGlobals& globals = GetStorageGlobals();
        switch (reason) {
        case kProcessDetach:
            StorageShutdown();
            return true;
        case kProcessAttach:
            globals.moduleHandle = moduleHandle;
            globals.modulePath = platform::ModuleFilePath(moduleHandle);
            return StorageInit();
        default:
            return true;
        }
    } catch (...) {
        return reason != kProcessAttach;
    }
}

} // namespace Api
