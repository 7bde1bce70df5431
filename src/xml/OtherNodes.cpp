#include "xml/OtherNodes.h"
#include "xml/NodeList.h"
#include "xml/WrapperSupport.h"

namespace DOM {

using Detail::Bound;

using Detail::ReadString;

ProcessingInstruction::ProcessingInstruction(CountedPtr<ImpProcessingInstruction> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), instructionRef(std::move(implementation))
{
}

ProcessingInstruction::~ProcessingInstruction()
{
    Detail::HandBack(instructionRef, pluginKind);
}

void ProcessingInstruction::getTarget(std::u16string& target)
{
    ReadString(instructionRef, pluginKind, target, &ImpProcessingInstruction::getTarget);
}

void ProcessingInstruction::getData(std::u16string& data)
{
    ReadString(instructionRef, pluginKind, data, &ImpProcessingInstruction::getData);
}

void ProcessingInstruction::setData(const std::u16string& data)
{
    Bound(instructionRef)->setData(data);
}

DocumentType::DocumentType(CountedPtr<ImpDocumentType> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), typeRef(std::move(implementation))
{
}

DocumentType::~DocumentType()
{
    Detail::HandBack(typeRef, pluginKind);
}

CountedPtr<NamedNodeMap> DocumentType::getEntities()
{
    return Detail::Wrap<NamedNodeMap>(Bound(typeRef)->getEntities(), pluginKind);
}

CountedPtr<NamedNodeMap> DocumentType::getNotations()
{
    return Detail::Wrap<NamedNodeMap>(Bound(typeRef)->getNotations(), pluginKind);
}

void DocumentType::getName(std::u16string& name)
{
    ReadString(typeRef, pluginKind, name, &ImpDocumentType::getName);
}

void DocumentType::getPublicId(std::u16string& id)
{
    ReadString(typeRef, pluginKind, id, &ImpDocumentType::getPublicId);
}

void DocumentType::getSystemId(std::u16string& id)
{
    ReadString(typeRef, pluginKind, id, &ImpDocumentType::getSystemId);
}

void DocumentType::getInternalSubset(std::u16string& subset)
{
    ReadString(typeRef, pluginKind, subset, &ImpDocumentType::getInternalSubset);
}

DocumentFragment::DocumentFragment(CountedPtr<ImpDocumentFragment> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), fragmentRef(std::move(implementation))
{
}

DocumentFragment::~DocumentFragment()
{
    Detail::HandBack(fragmentRef, pluginKind);
}

EntityReference::EntityReference(CountedPtr<ImpEntityReference> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), referenceRef(std::move(implementation))
{
}

EntityReference::~EntityReference()
{
    Detail::HandBack(referenceRef, pluginKind);
}

Entity::Entity(CountedPtr<ImpEntity> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), entityRef(std::move(implementation))
{
}

Entity::~Entity()
{
    Detail::HandBack(entityRef, pluginKind);
}

void Entity::getPublicId(std::u16string& id)
{
    ReadString(entityRef, pluginKind, id, &ImpEntity::getPublicId);
}
void Entity::getSystemId(std::u16string& id)
{
    ReadString(entityRef, pluginKind, id, &ImpEntity::getSystemId);
}

void Entity::getNotationName(std::u16string& name)
{
    ReadString(entityRef, pluginKind, name, &ImpEntity::getNotationName);
}

Notation::Notation(CountedPtr<ImpNotation> implementation)
    : Node(CountedPtr<ImpNode>(implementation)), notationRef(std::move(implementation))
{
}

Notation::~Notation()
{
    Detail::HandBack(notationRef, pluginKind);
}

void Notation::getPublicId(std::u16string& id)
{
    ReadString(notationRef, pluginKind, id, &ImpNotation::getPublicId);
}

void Notation::getSystemId(std::u16string& id)
{
    ReadString(notationRef, pluginKind, id, &ImpNotation::getSystemId);
}

} // namespace DOM
