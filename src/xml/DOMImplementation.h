// The entry to the document model: one record per loaded XML plug-in, which creates documents and
// document types through the plug-in's implementation object.
#pragma once

#include <cstdint>
#include <string>

#include "core/CountedPtr.h"
#include "xml/Document.h"
#include "xml/DomBase.h"
#include "xml/OtherNodes.h"

namespace DOM {

class ImpDOMImplementation;

class DOMImplementation : public CommonBase
{
public:
    // Bound to the built-in implementation, which refuses every request.
    DOMImplementation();
    explicit DOMImplementation(CountedPtr<ImpDOMImplementation> implementation);
    ~DOMImplementation() override;
    DOMImplementation(const DOMImplementation&) = delete;
    DOMImplementation& operator=(const DOMImplementation&) = delete;

    virtual bool hasFeature(const std::u16string& feature, const std::u16string& version);
    virtual CountedPtr<DocumentType> createDocumentType(const std::u16string& qualifiedName,
                                                        const std::u16string& publicId,
                                                        const std::u16string& systemId);
    virtual CountedPtr<Document> createDocument(const std::u16string& namespaceURI,
                                                const std::u16string& qualifiedName,
                                                CountedPtr<DocumentType> doctype);

    // The kind of library actually loaded for this record.
    int32_t pluginKind = 1;
    CountedPtr<ImpDOMImplementation> implementation;
    // The loaded plug-in library; null while none is.
    void* moduleHandle = nullptr;
};

} // namespace DOM
