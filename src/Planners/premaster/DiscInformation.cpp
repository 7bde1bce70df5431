/*
 * Builds the XML description of a replication set in memory and returns it as UTF-8 text. The
 * build loads the XML plug-in, parses a fixed root element and appends the children in a fixed
 * order, asking the source's callbacks for the layers along the way. Small helpers turn numbers
 * and texts into the wide strings the DOM takes. One holder object owns the document until the
 * markup is saved, so an exception from a callback unwinds through it.
 */
#include "Planners/premaster/DiscInformation.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "xml/DOMImplementation.h"
#include "xml/Document.h"
#include "xml/Element.h"
#include "xml/XmlPlugin.h"
#include "xml/XmlTextElement.h"

#include <cstdio>

namespace premaster {

namespace {

constexpr char kRootText[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DiscInformationFile/>";

// Sector numbers as unsigned decimal: a signed conversion would print a layer beyond 2^31 sectors
// as a negative number.
std::u16string Decimal(std::uint32_t value)
{
    return Utf8ToWide(std::to_string(value));
}

// Gives the plug-in back however the build ends.
class PluginHold
{
public:
    PluginHold() = default;
    PluginHold(const PluginHold&) = delete;
    PluginHold& operator=(const PluginHold&) = delete;
    ~PluginHold()
    {
        // Both references are dropped before the plug-in goes; left to the members' own
        // destructors, they would be released only after this body, when the plug-in is already
        // gone.
        document.Release();
        implementation.Release();
        XmlPlugin::Release(XmlPluginKind::None);
    }

    CountedPtr<DOM::DOMImplementation> implementation;
    CountedPtr<DOM::Document> document;
};

void Append(CountedPtr<DOM::Document>& document, const CountedPtr<DOM::Element>& parent, const char16_t* name,
            const std::u16string& text, const char16_t* attribute = u"", const std::u16string& value = u"")
{
    AppendTextElement(document, CountedPtr<DOM::Node>(parent), name, text, attribute, value);
}

} // namespace

std::string BcaText(std::uint32_t ddpType)
{
    // Nine digits, one character chosen by the type and six more digits make 16, plus the
    // terminating NUL; the 136 zeros bring the text to 152.
    char head[17];
    std::snprintf(head, sizeof head, "100111044%c120000", ddpType == 1 ? 'c' : '8');
    return std::string(head) + std::string(136, '0');
}

std::string BuildDiscInformationText(const DiscInformationSource& source)
{
    // Declared ahead of the element pointers below, so that they are destroyed first and the
    // plug-in is released last.
    PluginHold hold;
    if (!XmlPlugin::Load(hold.implementation, XmlPluginKind::Automatic) || !hold.implementation)
        throw TovinException(Messages::VolFatalError).SetDetail("Failed to initialize XML library");
    hold.document = hold.implementation->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
    // The length passed leaves out the array's terminating NUL, which is not markup.
    if (!hold.document || !hold.document->loadXML(kRootText, sizeof kRootText - 1))
        throw TovinException(Messages::VolFatalError).SetDetail("Error creating Disc Information File");
    CountedPtr<DOM::Document>& document = hold.document;

    CountedPtr<DOM::Element> root = document->getDocumentElement();
    CountedPtr<DOM::Element> info =
        AppendTextElement(document, CountedPtr<DOM::Node>(root), u"DiscInformation", u"", u"", u"");
    Append(document, info, u"DateTime", FormatDateTimeIso8601(source.created), u"Type", u"Created");
    Append(document, info, u"NumberLayers", Decimal(source.layerCount()));
    Append(document, info, u"LayerType", source.trackPath == 0 ? u"OTP" : u"PTP");
    for (std::uint32_t layer = 0; layer < source.layerCount(); ++layer) {
        // With DDP type 1 every layer is marked 1; otherwise the type is the layer's index, so two
        // layers give 0 and 1.
        CountedPtr<DOM::Element> element =
            AppendTextElement(document, CountedPtr<DOM::Node>(info), u"Layer", u"", u"Type",
                              Decimal(source.ddpType == 1 ? 1 : layer));
        Append(document, element, u"StartAddress", Decimal(source.layerStart(layer)));
        Append(document, element, u"Length", Decimal(source.layerLength(layer)));
    }
    // DDP type 2 gets no BCA element at all, rather than an empty one.
    if (source.ddpType == 0 || source.ddpType == 1)
        Append(document, info, u"BCA", Utf8ToWide(BcaText(source.ddpType)));
    Append(document, info, u"Title", Utf8ToWide(source.title));
    Append(document, info, u"Author", Utf8ToWide(source.author));
    Append(document, info, u"CopyrightNotice", Utf8ToWide(source.copyrightNotice));
    Append(document, info, u"Abstract", Utf8ToWide(source.abstract));
    if (source.formatType == kDdp3FormatType)
        Append(document, info, u"DID", Utf8ToWide(source.discId));

    std::u16string markup;
    if (!document->save(markup, true))
        throw TovinException(Messages::VolFatalError).SetDetail("Error creating Disc Information File");
    return WideToUtf8(markup);
}

} // namespace premaster
