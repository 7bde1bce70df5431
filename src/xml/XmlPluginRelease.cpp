#include "xml/DOMImplementation.h"
#include "xml/ImpInterfaces.h"
#include "xml/XmlPlugin.h"

#include "platform/DynamicLibrary.h"

// Neither is ever destroyed: a record still in the table at process exit hands its objects back
// through both while the other statics are torn down.
XmlPluginTableType& XmlPluginTable()
{
    static auto* table = new XmlPluginTableType();
    return *table;
}

TovinCriticalSection& XmlPluginLock()
{
    static auto* lock = new TovinCriticalSection();
    return *lock;
}

namespace {

// The record that made objects of that kind: its own entry, or the automatic entry when that
// one loaded a library of the kind.
CountedPtr<DOM::DOMImplementation> FindRecord(int32_t pluginKind)
{
    XmlPluginTableType& table = XmlPluginTable();
    auto found = table.find(pluginKind);
    if (found != table.end())
        return found->second;
    found = table.find(XmlPluginKind::Automatic);
    if (found != table.end() && found->second && found->second->pluginKind == pluginKind)
        return found->second;
    return {};
}

template <typename Fn, typename Ref>
void CallRelease(const char* exportName, Ref reference, int32_t pluginKind)
{
    TovinAutoCriticalSection guard(XmlPluginLock());
    CountedPtr<DOM::DOMImplementation> record = FindRecord(pluginKind);
    if (!record)
        return;
    auto release = reinterpret_cast<Fn>(platform::FindLibrarySymbol(record->moduleHandle, exportName));
    if (release != nullptr)
        release(&reference);
}

} // namespace

namespace XmlPlugin {

void ReleaseRefPointer(const CountedPtr<DOM::CommonBase>& reference, int32_t pluginKind)
{
    if (reference)
        CallRelease<XML_ReleaseRefPointer_Fn>("XML_ReleaseRefPointer", reference, pluginKind);
}

void ReleaseString(const DOM::ImpString& string, int32_t pluginKind)
{
    if (string)
        CallRelease<XML_ReleaseString_Fn>("XML_ReleaseString", string, pluginKind);
}

} // namespace XmlPlugin
