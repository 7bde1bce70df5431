/*
 * Answers every feature query and creation request by calling ThrowInvalidAccess, whatever the
 * arguments; the parameters are unnamed because none is looked at.
 */
#include "xml/BuiltInDOMImplementation.h"

#include "xml/DomException.h"

namespace DOM {

bool BuiltInDOMImplementation::hasFeature(const std::u16string&, const std::u16string&)
{
    // No return value follows: the code relies on this call not coming back.
    ThrowInvalidAccess();
}

CountedPtr<ImpDocumentType> BuiltInDOMImplementation::createDocumentType(const std::u16string&,
                                                                         const std::u16string&,
                                                                         const std::u16string&)
{
    ThrowInvalidAccess();
}

CountedPtr<ImpDocument> BuiltInDOMImplementation::createDocument(const std::u16string&, const std::u16string&,
                                                                 CountedPtr<ImpDocumentType>)
{
    ThrowInvalidAccess();
}

} // namespace DOM
