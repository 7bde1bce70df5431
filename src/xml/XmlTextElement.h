// Builds one element of an XML document with an optional attribute and text, under a parent.
#pragma once

#include <string>

#include "core/CountedPtr.h"

namespace DOM {
class Document;
class Element;
class Node;
} // namespace DOM

// Creates the element, sets the attribute when its name is not empty, appends one text node when
// the text is not empty, appends the element to the parent and returns it. DOM errors propagate;
// a name or text that the implementation refuses raises E_XML_INVALID_CHARACTER.
CountedPtr<DOM::Element> AppendTextElement(CountedPtr<DOM::Document> document, CountedPtr<DOM::Node> parent,
                                           const std::u16string& name, const std::u16string& text,
                                           const std::u16string& attributeName,
                                           const std::u16string& attributeValue);
