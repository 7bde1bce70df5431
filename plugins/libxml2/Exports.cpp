// The four functions the library looks up in every XML plug-in library.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "PluginClasses.h"

#define QS_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

xmlExternalEntityLoader previousLoader = nullptr;
int implementations = 0;

// Documents are read as they stand: no DTD, entity or other resource they name is ever fetched,
// from a file or from the network.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr)
{
    return nullptr;
}

} // namespace

QS_PLUGIN_EXPORT bool XML_CreateImplementation(CountedPtr<DOM::ImpDOMImplementation>* reference)
{
    if (reference == nullptr)
        return false;
    xmlInitParser();
    if (implementations++ == 0) {
        previousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(RefuseExternal);
    }
    *reference = CountedPtr<DOM::ImpDOMImplementation>(new XmlPluginImpl::ImplementationImpl());
    return true;
}

QS_PLUGIN_EXPORT bool XML_ReleaseImplementation(CountedPtr<DOM::ImpDOMImplementation>* reference)
{
    if (reference == nullptr)
        return false;
    reference->Release();
    if (implementations > 0 && --implementations == 0)
        xmlSetExternalEntityLoader(previousLoader);
    return true;
}

QS_PLUGIN_EXPORT void XML_ReleaseRefPointer(CountedPtr<DOM::CommonBase>* reference)
{
    if (reference != nullptr)
        reference->Release();
}

QS_PLUGIN_EXPORT void XML_ReleaseString(CountedPtr<std::u16string>* reference)
{
    if (reference != nullptr)
        reference->Release();
}
