#include "formats/UDF/EntityIds.h"

namespace UdfBitPacker {

using namespace bitpacker;

void EntityIdHeader::DeclareFields(FieldTable& t)
{
    t.Field(mFlags, "mFlags", 8);
    t.Text(mIdentifier, "mIdentifier", {.maximum = 23, .fixed = true});
}

void EntityIdHeader::SetIdentifier(const std::string& text)
{
    mFlags.SetValue(0);
    mIdentifier = text;
}

std::string EntityIdHeader::GetIdentifier() const
{
    const std::string text = mIdentifier.GetText();
    return text.substr(0, text.find('\0'));
}

void UdfEntityId::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    t.Field(mUdfRevision, "mUdfRevision", 16);
    t.Field(mOsClass, "mOsClass", 8);
    t.Field(mOsIdentifier, "mOsIdentifier", 8);
    t.Reserved(m_padding2, "m_padding2", 32);
}

void UdfEntityId::SetIdentifier(const std::string& text)
{
    mHeader.SetIdentifier(text);
    mUdfRevision.SetValue(0);
    mOsClass.SetValue(0);
    mOsIdentifier.SetValue(0);
}

void DomainEntityId::DomainFlags::DeclareFields(FieldTable& t)
{
    t.Reserved(m_padding0, "m_padding0", 6);
    t.Field(mSoftWriteProtect, "mSoftWriteProtect", 1);
    t.Field(mHardWriteProtect, "mHardWriteProtect", 1);
}

void DomainEntityId::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    t.Field(mUdfRevision, "mUdfRevision", 16);
    t.Group(mDomainFlags);
    t.Reserved(m_padding1, "m_padding1", 40);
}

void DomainEntityId::SetIdentifier(const std::string& text)
{
    mHeader.SetIdentifier(text);
    mUdfRevision.SetValue(0);
}

void ApplicationEntityId::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    t.Text(mImplementationUseArea, "mImplementationUseArea", {.indexBase = 1, .maximum = 8, .fixed = true});
}

void ImplementationEntityId::DeclareFields(FieldTable& t)
{
    t.Record(mHeader, "mHeader");
    t.Field(mOsClass, "mOsClass", 8);
    t.Field(mOsIdentifier, "mOsIdentifier", 8);
    t.Array(mImplementationUseArea, "mImplementationUseArea",
            {.indexBase = 1, .maximum = 6, .fixed = true, .elementWidth = 8, .memberId = 4});
}

} // namespace UdfBitPacker
