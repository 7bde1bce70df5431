// The implementation object a DOMImplementation holds before a plug-in's is bound: it refuses
// every request, so that the document model without a plug-in fails cleanly.
#pragma once

#include "xml/ImpInterfaces.h"

namespace DOM {

class BuiltInDOMImplementation : public ImpDOMImplementation
{
public:
    bool hasFeature(const std::u16string& feature, const std::u16string& version) override;
    CountedPtr<ImpDocumentType> createDocumentType(const std::u16string& qualifiedName,
                                                   const std::u16string& publicId,
                                                   const std::u16string& systemId) override;
    CountedPtr<ImpDocument> createDocument(const std::u16string& namespaceURI,
                                           const std::u16string& qualifiedName,
                                           CountedPtr<ImpDocumentType> doctype) override;

    int32_t pluginKind = 1;
    CountedPtr<ImpDOMImplementation> reference;
};

} // namespace DOM
