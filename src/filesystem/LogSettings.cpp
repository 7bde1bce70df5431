/*
 * Finds a configuration file in up to three folders, parses its key=value sections and hands the
 * log settings to the API log and, through a callback, to the engine. Load runs the chain:
 * FindConfigFile leaves the folder in configFolder, ReadWholeFile reads from there, Parse fills
 * the sections and ApplyLogSettings passes the values on. configFolder outlives a StorageConfig,
 * so a later search starts where the last one succeeded. A setting that is absent leaves its
 * target unchanged.
 */
#include "filesystem/LogSettings.h"

#include "filesystem/FileSystemStartup.h"
#include "core/StorageLog.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "core/CommonFile.h"

#include <cstdlib>

namespace Storage {

std::string configFolder;
std::string logFolder;

namespace {

constexpr uint32_t kEngineLogFolder = 8;
constexpr uint32_t kEngineLogMaxSize = 9;
// Counts the terminating null too: 1024 bytes hold 511 UTF-16 units and the null.
constexpr uint32_t kEngineFolderBytes = 1024;
// A configuration file is a few lines; anything much larger is not one.
constexpr uint32_t kMaximumFileSize = 1 << 20;

// Tests by really opening, with the caller's creation mode, so the test is more than a look if
// that mode makes files.
bool CanOpen(const std::string& path, uint32_t creation, uint32_t access)
{
    CommonFile file;
    file.SetRefuseLinks(true);
    const std::u16string wide = Utf8ToWide(path);
    if (file.Open(wide.c_str(), creation, access, CommonFile::kShareDenyNone) != CommonFile::kOk)
        return false;
    file.Close();
    return true;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// C-style decimal: white space, sign, leading digits, as signed 32 bits, sign-extended.
int64_t ReadNumber(const std::string& text)
{
    // Text without leading digits gives 0 and trailing text is ignored: "64KB" reads as 64.
    return static_cast<int64_t>(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    CommonFile file;
    file.SetRefuseLinks(true);
    const std::u16string wide = Utf8ToWide(path);
    if (file.Open(wide.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                  CommonFile::kShareDenyNone) != CommonFile::kOk)
        return false;
    text.clear();
    char buffer[4096];
    while (text.size() < kMaximumFileSize) {
        uint32_t got = 0;
        if (file.Read(buffer, sizeof buffer, &got) != CommonFile::kOk || got == 0)
            break;
        text.append(buffer, got);
    }
    file.Close();
    // The loop also stops at the limit, so a file of 1048576 bytes or more is refused and one of
    // 1048575 is taken.
    return text.size() < kMaximumFileSize;
}

// The log folder is used as a folder only: a path that names a file, or a link to one, is no log
// folder, and neither is text that is no valid path at all (the start-up goes on without it).
bool UsableAsFolder(const std::string& path)
{
    try {
        FileSpec spec(path);
        // A path that does not exist yet is accepted.
        return !spec.Exists() || spec.IsFolder();
    } catch (const TovinException&) {
        return false;
    }
}

} // namespace

bool FindConfigFile(const std::string& name, uint32_t creation, uint32_t access)
{
    if (!configFolder.empty() && CanOpen(configFolder + "/" + name, creation, access))
        return true;
    // GetPrivateTempFolder makes its folder when there is none, so a search that gets this far can
    // create it, or throw. Only its parent, the temporary folder, is wanted here.
    const FileSpec engineFolder = FileSystem::GetPrivateTempFolder().GetParent().GetChild("RyxStorageEngine");
    if (CanOpen(engineFolder.GetPath() + "/" + name, creation, access)) {
        configFolder = engineFolder.GetPath();
        return true;
    }
    const std::string current = FileSystem::GetCurrentFolderSpec().GetPath();
    // The root becomes an empty prefix, giving "/name" instead of "//name".
    if (CanOpen((current == "/" ? std::string() : current) + "/" + name, creation, access)) {
        configFolder = current;
        return true;
    }
    return false;
}

StorageConfig::StorageConfig(StorageLog& apiLog, EnginePropertySetter setEngineProperty)
    : apiLog(apiLog), setEngineProperty(std::move(setEngineProperty))
{
}

// "[QSAD]", then "LOG_LEVEL = 3", gives result["QSAD"]["LOG_LEVEL"] = "3". Names keep their case,
// sections of the same name merge, and the last of duplicate keys wins. Lines before the first
// section are dropped.
std::map<std::string, std::map<std::string, std::string>> StorageConfig::Parse(const std::string& text)
{
    std::map<std::string, std::map<std::string, std::string>> result;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        // "\r\n" yields an empty line between its two characters, which is skipped below.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        // A lone "[" fails the second test, so the line has at least two characters and size() - 2
        // cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        // Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c".
        const size_t equals = line.find('=');
        if (equals == std::string::npos || section.empty())
            continue;
        result[section][Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
    return result;
}

bool StorageConfig::Load()
{
    // All folders are tried for reading and writing before any is tried for reading alone, so a
    // writable file in a later folder wins over a read-only one in an earlier folder.
    if (!FindConfigFile(kConfigFileName, CommonFile::kCreationExisting,
                        CommonFile::kAccessRead | CommonFile::kAccessWrite) &&
        !FindConfigFile(kConfigFileName, CommonFile::kCreationExisting, CommonFile::kAccessRead))
        return false;
    std::string text;
    if (!ReadWholeFile(configFolder + "/" + kConfigFileName, text))
        return false;
    // Replaced only after a complete read; a failed Load keeps the former sections.
    sections = Parse(text);
    ApplyLogSettings();
    return true;
}

void StorageConfig::Clear()
{
    sections.clear();
}

// A missing section, a missing key and an empty value all give the same empty string.
std::string StorageConfig::GetValue(const std::string& section, const std::string& key) const
{
    const auto found = sections.find(section);
    if (found == sections.end())
        return std::string();
    const auto value = found->second.find(key);
    return value == found->second.end() ? std::string() : value->second;
}

void StorageConfig::ApplyLogSettings()
{
    const std::string maxSize = GetValue("QSAD", "LOG_MAXFILESIZE");
    if (const int64_t size = ReadNumber(maxSize); size != 0) {
        apiLog.SetConfiguredMaxFileSize(static_cast<uint64_t>(size));
        if (setEngineProperty) {
            const uint64_t value = static_cast<uint64_t>(size);
            setEngineProperty(kEngineLogMaxSize, sizeof value, &value);
        }
    }
    const std::string folder = GetValue("QSAD", "LOG_FILEPATH");
    if (!folder.empty() && UsableAsFolder(AnsiToUtf8(folder))) {
        logFolder = AnsiToUtf8(folder);
        const std::u16string wide = AnsiToWide(folder);
        apiLog.Close();
        apiLog.SetLogFolder(std::u16string_view(wide), true);
        if (setEngineProperty) {
            std::u16string data = wide;
            data.push_back(u'\0');
            const uint32_t bytes = static_cast<uint32_t>(data.size() * sizeof(char16_t));
            // For "/tmp" the size is 10 bytes: four units and the null. A longer folder than the
            // limit is not sent to the engine, though the API log and logFolder have changed
            // already.
            if (bytes <= kEngineFolderBytes)
                setEngineProperty(kEngineLogFolder, bytes, data.data());
        }
    }
    // 0 cannot be told from a missing value here, so it leaves the level alone.
    if (const int64_t level = ReadNumber(GetValue("QSAD", "LOG_LEVEL")); level != 0)
        apiLog.SetLevel(static_cast<uint64_t>(level));
    const std::string wrap = GetValue("QSAD", "LOG_WRAP");
    // Here 0 is a real value, hence the test for empty text above: "0" turns wrapping off, a
    // missing key changes nothing.
    if (!wrap.empty())
        apiLog.SetWrapEnabled(ReadNumber(wrap) != 0);
}

} // namespace Storage
