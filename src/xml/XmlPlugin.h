// The XML plug-in libraries: finding and loading one, the table of loaded plug-ins, and handing
// implementation objects and strings back to the plug-in that made them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/CountedPtr.h"
#include "core/Locks.h"
#include "xml/DomBase.h"

namespace DOM {
class DOMImplementation;
}

// Which plug-in library a load asks for.
namespace XmlPluginKind {
inline constexpr int32_t None = 0;
inline constexpr int32_t Automatic = 1; // system parser, else Xerces-based, else Xalan-based
inline constexpr int32_t Xalan = 2;
inline constexpr int32_t Xerces = 3;
inline constexpr int32_t SystemParser = 4;
inline constexpr int32_t NoLibrary = 5;
} // namespace XmlPluginKind

// Requested kind to the record of the library loaded for it.
using XmlPluginTableType = std::map<int32_t, CountedPtr<DOM::DOMImplementation>>;
XmlPluginTableType& XmlPluginTable();
// Guards the table; re-entrant, so a plug-in's release function may cause further releases.
TovinCriticalSection& XmlPluginLock();

namespace XmlPlugin {

// Library base names; the host's shared-library extension is appended to make a file name.
inline constexpr char16_t kSystemParserName[] = u"TovinWinPlugin";
inline constexpr char16_t kXercesName[] = u"TovinXercesPlugin";
inline constexpr char16_t kXalanName[] = u"TovinXalanPlugin";

// Sets the record to the implementation of a plug-in of that kind, loading the library unless
// the table has it already. False when no library was found; a kind outside 0 to 5 raises
// E_XML_NOT_SUPPORTED.
bool Load(CountedPtr<DOM::DOMImplementation>& record, int32_t kind);

// Kind 0: hands back every implementation and unloads every plug-in library; another kind: that
// one entry only. Stops the host file-system layer when a load started it.
void Release(int32_t kind);

// Loads the library of that base name beside the module file, one folder higher, or by name
// through the system loader, and stores its handle in the record.
void LoadLibraryFor(const std::u16string& baseName, DOM::DOMImplementation& record);

// Hands an implementation object (as its common root) or a string back to its plug-in. Nothing
// when the reference is empty or the plug-in is no longer in the table.
void ReleaseRefPointer(const CountedPtr<DOM::CommonBase>& reference, int32_t pluginKind);
void ReleaseString(const DOM::ImpString& string, int32_t pluginKind);

template <typename T> void ReleaseRef(const CountedPtr<T>& reference, int32_t pluginKind)
{
    if (reference)
        ReleaseRefPointer(CountedPtr<DOM::CommonBase>(reference), pluginKind);
}

} // namespace XmlPlugin
