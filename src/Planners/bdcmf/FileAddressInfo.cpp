// The member files' `File` entries and the file address information document of a
// cutting-master set.
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/bdcmf/BdCmfXml.h"

#include "Planners/premaster/DdpRecords.h"
#include "core/TextConversion.h"
#include "filesystem/FileSpec.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"

namespace bdcmf {
namespace {

// Parsed as the start of the document because it carries the namespace and schema attributes of
// the root, which the DOM calls below do not set. The root is empty here and gets its children
// afterwards.
constexpr char kFileAddressRoot[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                    "<CMFFilesInfo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                    "xsi:noNamespaceSchemaLocation=\"FAIschema.xsd\"/>";

std::u16string Decimal(std::uint64_t value)
{
    return Utf8ToWide(std::to_string(value));
}

// Decides which entries state a start sector. For other types the startPsn argument of
// AppendCutFileElement is ignored.
bool HasStartPsn(const std::string& type)
{
    return type == "UserData" || type == "UserControlData" || type == "DiscAreaLayer0" ||
           type == "DiscAreaLayer1";
}

} // namespace

// Extents cover whole sectors, but a file may end inside its last one. All counts but the last are
// kept and the last becomes the rest of the file: extents of 4096 and 4096 bytes with a file size
// of 5000 give 4096 and 904.
std::vector<std::uint64_t> ExtentByteCounts(const std::vector<std::uint64_t>& extentBytes,
                                            std::uint64_t fileSize)
{
    std::vector<std::uint64_t> counts = extentBytes;
    // Needed before back(), which is undefined on an empty vector.
    if (counts.empty())
        return counts;
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i + 1 < counts.size(); ++i)
        covered += counts[i];
    // The comparison guards the unsigned subtraction: with 4096 bytes covered and a file size of
    // 4000 the count is 0, not a huge wrapped number.
    counts.back() = fileSize > covered ? fileSize - covered : 0;
    return counts;
}

void BDCMFPlanner::AppendCutFileElement(CountedPtr<DOM::Document>& document,
                                        const CountedPtr<DOM::Element>& parent, const std::string& type,
                                        const std::string& name, std::uint64_t size, std::uint32_t startPsn)
{
    CountedPtr<DOM::Element> file =
        AppendTextElement(document, CountedPtr<DOM::Node>(parent), u"File", u"", u"Type", AnsiToWide(type));
    file->setAttribute(u"Name", AnsiToWide(name));
    file->setAttribute(u"Size", Decimal(size));
    // The start sector is written as hexadecimal text, unlike the size, which is decimal.
    if (HasStartPsn(type))
        AppendTextElement(document, CountedPtr<DOM::Node>(file), u"StartPSN",
                          AnsiToWide(DDPBitPacker::FormatHex8(startPsn)), u"", u"");
    // Every entry gets a hash, looked up by the file's name and not by its type.
    AppendTextElement(document, CountedPtr<DOM::Node>(file), u"HashValue", GetDigestText(name), u"HashType",
                      u"SHA-1");
}

// Builds the document in memory and keeps its text in fileAddressInfoText. The member is assigned
// only after serialising succeeds, so a build that throws leaves the earlier text in place.
void BDCMFPlanner::BuildFileAddressInfo(StreamVolume& volume)
{
    // Declared before the elements so that it is destroyed after them: the element pointers are
    // gone before the plug-in is given back.
    XmlBuild build(AnsiToUtf8(kFileAddressRoot), "Error creating File Address Information File");
    CountedPtr<DOM::Element> root = build.document->getDocumentElement();
    CountedPtr<DOM::Element> info = build.Append(root, u"FileAddressInfo");
    AppendFileAddresses(volume, volume.GetRootFolder(), info, build.document);
    fileAddressInfoText = build.Serialise("Error creating File Address Information File");
}

// Walks the folder tree depth first and adds one FileAddress per file, with an Extent child for
// each piece of it on the volume.
void BDCMFPlanner::AppendFileAddresses(StreamVolume& volume, const FileSpec& folder,
                                       const CountedPtr<DOM::Element>& parent,
                                       CountedPtr<DOM::Document>& document)
{
    const FolderSpec listing(folder);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        if (entry->IsFolder()) {
            // The same parent is passed down, so the list is flat: folders get no element and show
            // only in the path of each file.
            AppendFileAddresses(volume, *entry, parent, document);
            continue;
        }
        const std::string path = entry->GetPath();
        const std::uint64_t size = entry->GetSize();
        CountedPtr<DOM::Element> address = AppendTextElement(document, CountedPtr<DOM::Node>(parent),
                                                             u"FileAddress", u"", u"Path", Utf8ToWide(path));
        address->setAttribute(u"Size", Decimal(size));
        address->setAttribute(u"Access", u"EXTENT");
        // An empty file keeps its entry with size 0 and has no extents to list. The two checks
        // below likewise leave an entry without extents when the file is not found on the volume
        // or has no directory entry.
        if (size == 0)
            continue;
        // The set is written from the volume itself, so its source volume is the volume.
        StreamFileSpec placed;
        StreamFS::GetVolumeFileSpec(placed, path, volume);
        if (!placed.Exists())
            continue;
        const StreamFS::DirEntry* dirEntry = placed.GetDirEntry();
        if (dirEntry == nullptr)
            continue;
        const std::vector<StreamFS::Extent*>& extents = dirEntry->FileExtents;
        std::vector<std::uint64_t> whole;
        // One operand is widened first, so the product of sectors and sector size is taken in 64
        // bits.
        for (const StreamFS::Extent* extent : extents)
            whole.push_back(std::uint64_t{extent->getSize()} * extent->bytesPerSector);
        const std::vector<std::uint64_t> bytes = ExtentByteCounts(whole, size);
        // ExtentByteCounts returns one count per extent in the same order, which lets one index
        // serve both lists. Start is the extent's own start number, unconverted, while Size is in
        // bytes.
        for (std::size_t i = 0; i < extents.size(); ++i) {
            CountedPtr<DOM::Element> element =
                AppendTextElement(document, CountedPtr<DOM::Node>(address), u"Extent", u"", u"Start",
                                  Decimal(extents[i]->getStart()));
            element->setAttribute(u"Size", Decimal(bytes[i]));
        }
    }
}

} // namespace bdcmf
