// Helpers of the C-interface tests: a private library folder per test and a fresh start-up in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "api/HandleRegistry.h"
#include "api/LibraryStartup.h"
#include "api/StorageGlobals.h"
#include "core/LogTestSupport.h"
#include "core/StorageLog.h"

namespace apitest {

// Takes the library down and points it at `folder` as if the library file lived there; the next
// StorageInit starts from nothing in that folder.
inline void ResetLibrary(const std::filesystem::path& folder)
{
    Api::StorageShutdown();
    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    globals.modulePath = (folder / "libqs_storage.so").string();
    globals.logFolder.clear();
    globals.configFolder.clear();
    globals.apiLog->SetLogFolder(std::u16string_view(), false);
    globals.apiLog->SetLevel(Storage::StorageLog::kDefaultLevelMask);
}

// A clock that moves on by a fixed step each time it is read, for fixed call durations.
inline uint32_t clockNow = 0;
inline uint32_t SteppingClock()
{
    clockNow += 7;
    return clockNow;
}

// The log text after its header, without time stamps.
inline std::string LogBody(const std::filesystem::path& file, bool scrambled)
{
    const std::string bytes = scrambled ? logtest::ReadUnscrambled(file) : logtest::ReadAll(file);
    return logtest::WithoutTimeStamps(logtest::AfterHeader(bytes));
}

} // namespace apitest
