#include "api/StorageGlobals.h"

#include <algorithm>
#include <cstdlib>

#include "core/Locks.h"
#include "filesystem/LogSettings.h"
#include "core/StorageLog.h"
#include "engine/Engine.h"
#include "platform/Clock.h"

namespace Api {

void ParseVersionNumbers(const std::string& text, uint16_t (&numbers)[4])
{
    size_t position = 0;
    for (uint16_t& number : numbers) {
        if (position > text.size())
            break;
        const size_t dot = text.find('.', position);
        const std::string field =
            text.substr(position, dot == std::string::npos ? std::string::npos : dot - position);
        number = static_cast<uint16_t>(std::strtoul(field.c_str(), nullptr, 10));
        if (dot == std::string::npos)
            break;
        position = dot + 1;
    }
}

StorageGlobals::StorageGlobals()
    : logFolder(Storage::logFolder), configFolder(Storage::configFolder),
      versionTextCommas(Storage::kLibraryVersionText), versionText(Storage::kLibraryVersionText),
      clock(&platform::ProcessClockMs)
{
    apiLogMutex = std::make_unique<CommonMutex>();
    apiLogMutex->Create();
    apiLog = std::make_unique<Storage::StorageLog>();
    config =
        std::make_unique<Storage::StorageConfig>(*apiLog, [](uint32_t id, uint32_t size, const void* data) {
            return Engine::SetEngineProperty(id, size, data);
        });
    std::replace(versionTextCommas.begin(), versionTextCommas.end(), '.', ',');
    ParseVersionNumbers(versionText, versionNumbers);
}

StorageGlobals::~StorageGlobals()
{
    // The configuration refers to the log, so it goes first.
    config.reset();
    apiLog.reset();
    if (apiLogMutex)
        apiLogMutex->Close();
}

StorageGlobals& GetStorageGlobals()
{
    static StorageGlobals globals;
    return globals;
}

} // namespace Api
