// Character data with its text, comment and CDATA kinds, and the remaining node types:
// processing instructions, document types, fragments, entity references, entities, notations.
#pragma once

#include <cstdint>
#include <string>

#include "xml/Node.h"

namespace DOM {

class NamedNodeMap;

class CharacterData : public Node
{
public:
    explicit CharacterData(CountedPtr<ImpCharacterData> implementation);
    ~CharacterData() override;

    virtual void getData(std::u16string& data);
    virtual void setData(const std::u16string& data);
    virtual uint32_t getLength();
    virtual std::u16string substringData(uint32_t offset, uint32_t count);
    virtual void appendData(const std::u16string& text);
    virtual void insertData(uint32_t offset, const std::u16string& text);
    virtual void deleteData(uint32_t offset, uint32_t count);
    virtual void replaceData(uint32_t offset, uint32_t count, const std::u16string& text);

private:
    CountedPtr<ImpCharacterData> dataRef;
};

class Text : public CharacterData
{
public:
    explicit Text(CountedPtr<ImpText> implementation);
    ~Text() override;

    virtual CountedPtr<Text> splitText(uint32_t offset);

private:
    CountedPtr<ImpText> textRef;
};

class Comment : public CharacterData
{
public:
    explicit Comment(CountedPtr<ImpComment> implementation);
    ~Comment() override;

private:
    CountedPtr<ImpComment> commentRef;
};

class CDATASection : public Text
{
public:
    explicit CDATASection(CountedPtr<ImpCDATASection> implementation);
    ~CDATASection() override;

    // Through the CDATA-level reference; the result is a plain text wrapper.
    CountedPtr<Text> splitText(uint32_t offset) override;

private:
    CountedPtr<ImpCDATASection> cdataRef;
};

class ProcessingInstruction : public Node
{
public:
    explicit ProcessingInstruction(CountedPtr<ImpProcessingInstruction> implementation);
    ~ProcessingInstruction() override;

    virtual void getTarget(std::u16string& target);
    virtual void getData(std::u16string& data);
    virtual void setData(const std::u16string& data);

private:
    CountedPtr<ImpProcessingInstruction> instructionRef;
};

class DocumentType : public Node
{
public:
    explicit DocumentType(CountedPtr<ImpDocumentType> implementation);
    ~DocumentType() override;

    virtual CountedPtr<NamedNodeMap> getEntities();
    virtual CountedPtr<NamedNodeMap> getNotations();
    virtual void getName(std::u16string& name);
    virtual void getPublicId(std::u16string& id);
    virtual void getSystemId(std::u16string& id);
    virtual void getInternalSubset(std::u16string& subset);

    CountedPtr<ImpDocumentType> getDocumentTypeRef() const { return typeRef; }

private:
    CountedPtr<ImpDocumentType> typeRef;
};

class DocumentFragment : public Node
{
public:
    explicit DocumentFragment(CountedPtr<ImpDocumentFragment> implementation);
    ~DocumentFragment() override;

private:
    CountedPtr<ImpDocumentFragment> fragmentRef;
};

class EntityReference : public Node
{
public:
    explicit EntityReference(CountedPtr<ImpEntityReference> implementation);
    ~EntityReference() override;

private:
    CountedPtr<ImpEntityReference> referenceRef;
};

class Entity : public Node
{
public:
    explicit Entity(CountedPtr<ImpEntity> implementation);
    ~Entity() override;

    virtual void getPublicId(std::u16string& id);
    virtual void getSystemId(std::u16string& id);
    virtual void getNotationName(std::u16string& name);

private:
    CountedPtr<ImpEntity> entityRef;
};

class Notation : public Node
{
public:
    explicit Notation(CountedPtr<ImpNotation> implementation);
    ~Notation() override;

    virtual void getPublicId(std::u16string& id);
    virtual void getSystemId(std::u16string& id);

private:
    CountedPtr<ImpNotation> notationRef;
};

} // namespace DOM
