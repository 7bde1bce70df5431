// The XML plug-in held for one document build of a cutting-master set: the plug-in, its
// implementation and the document are given back however the build ends.
#pragma once

#include "core/CountedPtr.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "xml/DOMImplementation.h"
#include "xml/Document.h"
#include "xml/Element.h"
#include "xml/XmlPlugin.h"
#include "xml/XmlTextElement.h"

#include <string>

namespace bdcmf {

class XmlBuild
{
public:
    // Loads the plug-in and parses the fixed root text into a new document. `parseFailure` is
    // the detail of a root that does not parse.
    XmlBuild(const std::string& rootText, const char* parseFailure)
    {
        try {
            if (!XmlPlugin::Load(implementation, XmlPluginKind::Automatic) || !implementation)
                throw TovinException(Messages::VolDllFailedToLoad)
                    .SetDetail("Failed to initialize XML library");
            document = implementation->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
            if (!document || !document->loadXML(rootText.data(), static_cast<std::uint32_t>(rootText.size())))
                throw TovinException(Messages::VolFatalError).SetDetail(parseFailure);
        } catch (...) {
            GiveBack();
            throw;
        }
    }
    XmlBuild(const XmlBuild&) = delete;
    XmlBuild& operator=(const XmlBuild&) = delete;
    ~XmlBuild() { GiveBack(); }

    // The document as UTF-8 text.
    std::string Serialise(const char* failure)
    {
        std::u16string markup;
        if (!document->save(markup, true))
            throw TovinException(Messages::VolFatalError).SetDetail(failure);
        return WideToUtf8(markup);
    }

    // A child element without attributes, with its text when there is one.
    CountedPtr<DOM::Element> Append(const CountedPtr<DOM::Element>& parent, const char16_t* name,
                                    const std::u16string& text = u"")
    {
        return AppendTextElement(document, CountedPtr<DOM::Node>(parent), name, text, u"", u"");
    }

    CountedPtr<DOM::DOMImplementation> implementation;
    CountedPtr<DOM::Document> document;

private:
    void GiveBack()
    {
        document.Release();
        implementation.Release();
        XmlPlugin::Release(XmlPluginKind::None);
    }
};

} // namespace bdcmf
