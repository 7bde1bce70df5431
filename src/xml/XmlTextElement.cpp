#include "xml/XmlTextElement.h"

#include "core/Messages.h"
#include "xml/Document.h"
#include "xml/DomException.h"
#include "xml/Element.h"
#include "xml/OtherNodes.h"

CountedPtr<DOM::Element> AppendTextElement(CountedPtr<DOM::Document> document, CountedPtr<DOM::Node> parent,
                                           const std::u16string& name, const std::u16string& text,
                                           const std::u16string& attributeName,
                                           const std::u16string& attributeValue)
{
    if (!document || !parent)
        DOM::ThrowInvalidAccess();
    CountedPtr<DOM::Element> element = document->createElement(name);
    if (!element)
        throw DOM::IDOMException(Messages::XmlInvalidCharacter, DOM::DomCode::InvalidCharacter);
    if (!attributeName.empty())
        element->setAttribute(attributeName, attributeValue);
    if (!text.empty()) {
        CountedPtr<DOM::Text> textNode = document->createTextNode(text);
        if (!textNode)
            throw DOM::IDOMException(Messages::XmlInvalidCharacter, DOM::DomCode::InvalidCharacter);
        element->appendChild(CountedPtr<DOM::Node>(textNode));
    }
    parent->appendChild(CountedPtr<DOM::Node>(element));
    document.Release();
    parent.Release();
    return element;
}
