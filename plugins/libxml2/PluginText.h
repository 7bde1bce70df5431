// Text between the document model's UTF-16 strings and libxml2's UTF-8, and the checks that keep
// every document this plug-in builds well-formed.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "xml/DomBase.h"

namespace XmlPluginImpl {

std::u16string ToWide(const xmlChar* utf8);
std::u16string ToWide(const char* utf8, size_t length);
// Lone surrogates become U+FFFD.
std::string ToUtf8(const std::u16string& wide);
// As ToUtf8, with the characters XML 1.0 does not allow in a document replaced by U+FFFD.
std::string ToXmlText(const std::u16string& wide);
// A name as libxml2 takes it; empty when it is not a valid XML name.
std::string ToXmlName(const std::u16string& wide);

inline const xmlChar* Xml(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// A counted string of the plug-in's own, for the library to copy and hand back.
void Fill(DOM::ImpString& out, std::u16string text);
void Fill(DOM::ImpString& out, const xmlChar* utf8);
// Fills from a string libxml2 allocated, and frees it.
void FillOwned(DOM::ImpString& out, xmlChar* utf8);

} // namespace XmlPluginImpl
