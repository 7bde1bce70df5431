// The configuration file and the log settings it carries. The file, "QS_Storage.ini", holds
// sections of "KEY=VALUE" lines ("[QSAD]" for the logs; lines starting with ';' or '#' are
// comments). It is looked for in the module folder, then in "RyxStorageEngine" beside the private
// temporary folder, then in the current folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Storage {

class StorageLog;

inline constexpr char kConfigFileName[] = "QS_Storage.ini";

// The folder where the configuration file was found; the start-up sets it to the module folder
// before the search.
extern std::string configFolder;
// The log folder the configuration chose; empty when it chose none.
extern std::string logFolder;

// Probes the three folders with the open flags of CommonFile (all access shared) and leaves
// configFolder at the folder where the file opened.
bool FindConfigFile(const std::string& name, uint32_t creation, uint32_t access);

class StorageConfig
{
public:
    // Sets an engine property (8: the engine log folder, 9: its maximum size) and returns the
    // engine status; when none is given the engine settings are skipped.
    using EnginePropertySetter = std::function<uint32_t(uint32_t id, uint32_t size, const void* data)>;

    StorageConfig(StorageLog& apiLog, EnginePropertySetter setEngineProperty);
    virtual ~StorageConfig() = default;

    // Finds and reads the file and applies the log settings; false when no file was found or read.
    virtual bool Load();
    // Drops what was read.
    virtual void Clear();

    // The text of a key of a section; empty when absent.
    std::string GetValue(const std::string& section, const std::string& key) const;

    // Reads "KEY=VALUE" lines under "[SECTION]" headers.
    static std::map<std::string, std::map<std::string, std::string>> Parse(const std::string& text);

private:
    void ApplyLogSettings();

    StorageLog& apiLog;
    EnginePropertySetter setEngineProperty;
    std::map<std::string, std::map<std::string, std::string>> sections;
};

} // namespace Storage
