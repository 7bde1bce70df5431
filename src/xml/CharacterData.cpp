/*
 * Forwards text operations to an implementation object and wraps the nodes that come back. Each
 * class keeps its own typed reference to the same object beside that of its base, so a
 * CDATASection splits through cdataRef while its data calls still go through dataRef.
 */
#include "xml/OtherNodes.h"
#include "xml/WrapperSupport.h"

namespace DOM {

using Detail::Bound;

// The base is built first, from a copy; moving the parameter there would leave dataRef empty.
CharacterData::CharacterData(CountedPtr<ImpCharacterData> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), dataRef(std::move(implementation))
{
}

CharacterData::~CharacterData()
{
    // Destructors run from the derived class down, so cdataRef and textRef are handed back before
    // this one.
    Detail::HandBack(dataRef, pluginKind);
}

void CharacterData::getData(std::u16string& data)
{
    // ReadString gets the method rather than a finished string, so it can make the call itself
    // with the plug-in kind at hand.
    Detail::ReadString(dataRef, pluginKind, data, &ImpCharacterData::getData);
}

void CharacterData::setData(const std::u16string& data)
{
    Bound(dataRef)->setData(data);
}
uint32_t CharacterData::getLength()
{
    return Bound(dataRef)->getLength();
}

std::u16string CharacterData::substringData(uint32_t offset, uint32_t count)
{
    return Bound(dataRef)->substringData(offset, count);
}

void CharacterData::appendData(const std::u16string& text)
{
    Bound(dataRef)->appendData(text);
}

void CharacterData::insertData(uint32_t offset, const std::u16string& text)
{
    Bound(dataRef)->insertData(offset, text);
}

void CharacterData::deleteData(uint32_t offset, uint32_t count)
{
    Bound(dataRef)->deleteData(offset, count);
}

void CharacterData::replaceData(uint32_t offset, uint32_t count, const std::u16string& text)
{
    Bound(dataRef)->replaceData(offset, count, text);
}

Text::Text(CountedPtr<ImpText> implementation)
    : CharacterData(CountedPtr<ImpCharacterData>(implementation)), textRef(std::move(implementation))
{
}

Text::~Text()
{
    Detail::HandBack(textRef, pluginKind);
}

CountedPtr<Text> Text::splitText(uint32_t offset)
{
    return Detail::Wrap<Text>(Bound(textRef)->splitText(offset), pluginKind);
}

Comment::Comment(CountedPtr<ImpComment> implementation)
    : CharacterData(CountedPtr<ImpCharacterData>(implementation)), commentRef(std::move(implementation))
{
}

Comment::~Comment()
{
    Detail::HandBack(commentRef, pluginKind);
}

CDATASection::CDATASection(CountedPtr<ImpCDATASection> implementation)
    : Text(CountedPtr<ImpText>(implementation)), cdataRef(std::move(implementation))
{
}

CDATASection::~CDATASection()
{
    Detail::HandBack(cdataRef, pluginKind);
}

CountedPtr<Text> CDATASection::splitText(uint32_t offset)
{
    // The new piece is wrapped as plain Text, since that is the type this override returns.
    return Detail::Wrap<Text>(Bound(cdataRef)->splitText(offset), pluginKind);
}

} // namespace DOM
