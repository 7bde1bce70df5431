#include "xml/DOMImplementation.h"
#include "xml/DomException.h"
#include "xml/ImpInterfaces.h"
#include "xml/XmlPlugin.h"

#include "filesystem/FileSystemStartup.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "filesystem/FileSpec.h"
#include "platform/DynamicLibrary.h"

namespace {

// Set when a load started the host file-system layer, so that a release stops it again.
bool startedFileSystem = false;

struct Candidate
{
    const char16_t* baseName;
    int32_t loadedKind;
};

constexpr Candidate kAutomaticOrder[] = {
    {XmlPlugin::kSystemParserName, XmlPluginKind::SystemParser},
    {XmlPlugin::kXercesName, XmlPluginKind::Xerces},
    {XmlPlugin::kXalanName, XmlPluginKind::Xalan},
};

// Loads the library for the kind into the record; the kind of library that loaded, or 0.
int32_t LoadForKind(int32_t kind, DOM::DOMImplementation& record)
{
    switch (kind) {
    case XmlPluginKind::None:
    case XmlPluginKind::NoLibrary:
        return 0;
    case XmlPluginKind::Automatic:
        for (const Candidate& candidate : kAutomaticOrder) {
            XmlPlugin::LoadLibraryFor(candidate.baseName, record);
            if (record.moduleHandle != nullptr)
                return candidate.loadedKind;
        }
        return 0;
    case XmlPluginKind::Xalan:
    case XmlPluginKind::Xerces:
    case XmlPluginKind::SystemParser:
        for (const Candidate& candidate : kAutomaticOrder) {
            if (candidate.loadedKind == kind)
                XmlPlugin::LoadLibraryFor(candidate.baseName, record);
        }
        return record.moduleHandle != nullptr ? kind : 0;
    default:
        record.moduleHandle = nullptr;
        throw DOM::IDOMException(Messages::XmlNotSupported, DOM::DomCode::NotSupported);
    }
}

// Hands the record's implementation back to its library, then unloads the library.
void UnloadRecord(const CountedPtr<DOM::DOMImplementation>& record)
{
    if (!record)
        return;
    auto release = reinterpret_cast<XML_ReleaseImplementation_Fn>(
        platform::FindLibrarySymbol(record->moduleHandle, "XML_ReleaseImplementation"));
    if (release != nullptr) {
        CountedPtr<DOM::ImpDOMImplementation> last = record->implementation;
        record->implementation.Release();
        release(&last);
    } else {
        // The object's code leaves with the library: it must go first.
        record->implementation.Release();
    }
    platform::FreeLibrary(record->moduleHandle);
    record->moduleHandle = nullptr;
}

} // namespace

namespace XmlPlugin {

bool Load(CountedPtr<DOM::DOMImplementation>& record, int32_t kind)
{
    TovinAutoCriticalSection guard(XmlPluginLock());
    if (!FileSystem::IsInitialized() && !startedFileSystem) {
        startedFileSystem = true;
        FileSystem::Initialize(nullptr);
    }
    XmlPluginTableType& table = XmlPluginTable();
    auto found = table.find(kind);
    if (found != table.end()) {
        record = found->second;
        return true;
    }
    record = CountedPtr<DOM::DOMImplementation>(new DOM::DOMImplementation());
    const int32_t loadedKind = LoadForKind(kind, *record);
    if (record->moduleHandle == nullptr)
        return false;
    auto create = reinterpret_cast<XML_CreateImplementation_Fn>(
        platform::FindLibrarySymbol(record->moduleHandle, "XML_CreateImplementation"));
    if (create == nullptr)
        return true;
    CountedPtr<DOM::ImpDOMImplementation> implementation;
    const bool created = create(&implementation);
    record->implementation = implementation;
    record->pluginKind = loadedKind;
    if (!table.emplace(kind, record).second)
        throw DOM::IDOMException(Messages::XmlNotSupported, DOM::DomCode::NotSupported);
    return created;
}

void Release(int32_t kind)
{
    TovinAutoCriticalSection guard(XmlPluginLock());
    XmlPluginTableType& table = XmlPluginTable();
    if (kind == XmlPluginKind::None) {
        for (auto& entry : table) {
            CountedPtr<DOM::DOMImplementation> record = entry.second;
            UnloadRecord(record);
        }
        table.clear();
    } else {
        auto found = table.find(kind);
        if (found != table.end()) {
            CountedPtr<DOM::DOMImplementation> record = found->second;
            UnloadRecord(record);
            table.erase(found);
        }
    }
    if (startedFileSystem) {
        FileSystem::Shutdown();
        startedFileSystem = false;
    }
}

void LoadLibraryFor(const std::u16string& baseName, DOM::DOMImplementation& record)
{
    const std::string name = WideToUtf8(baseName);
    const std::string fileName = name + platform::kSharedLibraryExtension;
    FileSpec module = FileSystem::GetModuleFileSpec();
    if (!module.Exists())
        module = FileSpec(".");
    const FileSpec folder = module.GetParent();
    FileSpec candidate = folder.GetChild(fileName);
    if (!candidate.Exists() && !candidate.IsRoot())
        candidate = folder.GetParent().GetChild(fileName);
    record.moduleHandle = platform::LoadLibraryFile(candidate.GetPath());
    if (record.moduleHandle == nullptr)
        record.moduleHandle = platform::LoadLibraryByName(name);
}

} // namespace XmlPlugin
