/*
 * Creates documents and document types by asking the bound implementation object and wrapping its
 * answers with the record's pluginKind. A default-built record starts on the built-in object, so
 * calls have a target before a plug-in is bound. Destruction returns the implementation first and
 * unloads the library second.
 */
#include "xml/DOMImplementation.h"

#include "platform/DynamicLibrary.h"
#include "xml/BuiltInDOMImplementation.h"
#include "xml/Document.h"
#include "xml/OtherNodes.h"
#include "xml/WrapperSupport.h"

namespace DOM {

using Detail::Bound;

DOMImplementation::DOMImplementation() : implementation(new BuiltInDOMImplementation()) {}

DOMImplementation::DOMImplementation(CountedPtr<ImpDOMImplementation> implementation)
    : implementation(std::move(implementation))
{
}

DOMImplementation::~DOMImplementation()
{
    // Must precede the unload: the object's code may lie in that library.
    Detail::HandBack(implementation, pluginKind);
    // A record that never entered the plug-in table still owns the library it loaded.
    platform::FreeLibrary(moduleHandle);
}

bool DOMImplementation::hasFeature(const std::u16string& feature, const std::u16string& version)
{
    return Bound(implementation)->hasFeature(feature, version);
}

CountedPtr<DocumentType> DOMImplementation::createDocumentType(const std::u16string& qualifiedName,
                                                               const std::u16string& publicId,
                                                               const std::u16string& systemId)
{
    return Detail::Wrap<DocumentType>(
        Bound(implementation)->createDocumentType(qualifiedName, publicId, systemId), pluginKind);
}

CountedPtr<Document> DOMImplementation::createDocument(const std::u16string& namespaceURI,
                                                       const std::u16string& qualifiedName,
                                                       CountedPtr<DocumentType> doctype)
{
    ImpDOMImplementation* bound = Bound(implementation);
    // A null doctype becomes an empty reference, so a document can be requested without one.
    CountedPtr<ImpDocumentType> type =
        doctype ? doctype->getDocumentTypeRef() : CountedPtr<ImpDocumentType>();
    CountedPtr<Document> result =
        Detail::Wrap<Document>(bound->createDocument(namespaceURI, qualifiedName, type), pluginKind);
    // The wrapper goes only now; type still holds the implementation object until the return.
    doctype.Release();
    return result;
}

} // namespace DOM
