// "BDCMF.CMF": what a replication plant reads of a cutting-master set before it reads the data.
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/bdcmf/BdCmfNames.h"
#include "Planners/bdcmf/BdCmfXml.h"

#include "core/DateTime.h"
#include "core/TextConversion.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"

namespace bdcmf {
namespace {

constexpr char kCmfRoot[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                            "<CMFInfo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                            "xsi:noNamespaceSchemaLocation=\"BDCMFschema.xsd\"/>";
constexpr char kBuildFailure[] = "Error creating Disc Information File";

// Numbers of the layer description, as signed 32-bit decimals.
std::u16string Signed(std::uint32_t value)
{
    // The cast reads the top bit as a sign, so 4294967295 comes out as "-1", while values up to
    // 2147483647 print unchanged.
    return Utf8ToWide(std::to_string(static_cast<std::int32_t>(value)));
}

const char16_t* UseWord(bool used)
{
    return used ? u"USE" : u"NONE";
}

// Sets the attribute only when its text is not empty.
void SetIfAny(const CountedPtr<DOM::Element>& element, const char16_t* name, const std::string& text)
{
    // An empty setting leaves the attribute out altogether, so the document never carries name=""
    // for a value that goes through here.
    if (!text.empty())
        element->setAttribute(name, Utf8ToWide(text));
}

void AppendNote(XmlBuild& build, const CountedPtr<DOM::Element>& parent, const std::string& note)
{
    // Without text no Note element is made, so each section can call this unconditionally.
    if (!note.empty())
        build.Append(parent, u"Note", Utf8ToWide(note));
}

} // namespace

// Builds the document from the settings and the volume, section by section, and leaves its text in
// cmfInfoText. WriteLayer calls it after the data files and the file address information are
// written, then writes the text as BDCMF.CMF. A verifying pass skips this call and uses the stored
// text again, so the creation time inside does not change between the two passes.
void BDCMFPlanner::BuildCmfInfo(StreamVolume& volume)
{
    XmlBuild build(AnsiToUtf8(kCmfRoot), kBuildFailure);
    // A reference, not a copy: the change made to settings.ssifUsage further down is seen through
    // s as well.
    const CmfSettings& s = settings;
    const bool dataMedia = s.bdType == kDataMedia;
    // Any value other than kGeneralBd takes the BD9 branches below.
    const bool bd9 = s.generalType != kGeneralBd;
    CountedPtr<DOM::Element> root = build.document->getDocumentElement();

    CountedPtr<DOM::Element> general = build.Append(root, u"General");
    build.Append(general, u"CMFVersion", u"BDCMF 1.21");
    build.Append(general, u"CMFType", dataMedia ? u"P" : u"A");
    build.Append(general, u"MasterID", Utf8ToWide(GetMasterId()));
    // The element is left out as a whole unless both checks hold; inside it, each empty text only
    // drops its own attribute.
    if (HasPackageInfo() && IsVisanRevisionPaired()) {
        CountedPtr<DOM::Element> package = build.Append(general, u"PackageInfo");
        SetIfAny(package, u"VISAN", s.visan);
        SetIfAny(package, u"Revision", s.revision);
        SetIfAny(package, u"DiscNumber", s.discNumber);
        SetIfAny(package, u"PrivateInfo1", s.privateInfo1);
        SetIfAny(package, u"PrivateInfo2", s.privateInfo2);
    }
    // One of the two names is enough to create the element, which therefore never appears without
    // an attribute.
    if (!s.distributor.empty() || !s.contentOwner.empty()) {
        CountedPtr<DOM::Element> distribution = build.Append(general, u"DistributionInfo");
        SetIfAny(distribution, u"Distributor", s.distributor);
        SetIfAny(distribution, u"ContentOwner", s.contentOwner);
    }
    build.Append(general, u"ContentCategory", FormatBdContentType(s.bdType));
    AppendNote(build, general, s.packageNote);

    CountedPtr<DOM::Element> disc = build.Append(root, u"DiscInfo");
    CountedPtr<DOM::Element> discType = build.Append(disc, u"DiscType");
    discType->setAttribute(u"GeneralType", u"BD-ROM");
    discType->setAttribute(u"BDType", bd9 ? u"BD9" : u"BD");
    discType->setAttribute(u"HybridType", FormatHybridType(s.hybridType));
    // Only a size of exactly 12 gives "12cm"; every other value is stated as "8cm".
    discType->setAttribute(u"DiscSize", GetDiscSize() == 12 ? u"12cm" : u"8cm");
    CountedPtr<DOM::Element> layers = build.Append(disc, u"LayerInfo");
    const std::uint32_t layerSetting = GetLayerCountSetting();
    layers->setAttribute(u"Total", Signed(layerSetting));
    // Total states the setting as it is, while BD counts the Blu-ray layers alone. With a setting
    // of 2, a disc without hybrid states 2 and 2, a hybrid one Total 2 and BD 1.
    layers->setAttribute(u"BD", Signed(s.hybridType != kNoHybrid ? 1 : layerSetting));
    layers->setAttribute(u"L0SectorSize", Signed(GetLayerLength(0)));
    // The two kinds state the burst cutting area differently: BD9 with the single bcaUsed flag, BD
    // with the BDI flag and a usage word for each of the two identifiers.
    if (bd9) {
        CountedPtr<DOM::Element> bd9Info = build.Append(disc, u"BD9Info");
        bd9Info->setAttribute(u"TrackPath", u"OPPOSITE");
        bd9Info->setAttribute(u"BCA", UseWord(s.bcaUsed));
    } else {
        CountedPtr<DOM::Element> bdInfo = build.Append(disc, u"BDInfo");
        bdInfo->setAttribute(u"Density", u"25G");
        CountedPtr<DOM::Element> bca = build.Append(bdInfo, u"BCAInfo");
        bca->setAttribute(u"BDI", UseWord(s.bdiUsage));
        bca->setAttribute(u"BCAID-SN", FormatBcaIdUsage(s.bcaIdSnUsage));
        bca->setAttribute(u"BCAID-UD", FormatBcaIdUsage(s.bcaIdUdUsage));
    }
    AppendNote(build, disc, s.discNote);

    CountedPtr<DOM::Element> title = build.Append(root, u"TitleInfo");
    if (!s.titleName.empty())
        build.Append(title, u"TitleName", Utf8ToWide(s.titleName));
    if (!s.copyrightNotice.empty())
        build.Append(title, u"CopyrightNotice", Utf8ToWide(s.copyrightNotice));
    // Data media get no ContentInfo, PlayingTimeInfo or Region; their title section holds only
    // names, notices and notes.
    if (!dataMedia) {
        CountedPtr<DOM::Element> content = build.Append(title, u"ContentInfo");
        // The volume is probed for both other values, so an existing SSIF folder also overrides
        // kSsifNotUsed. The result is stored in the settings and stays there after this call.
        if (settings.ssifUsage != kSsifUsed) {
            StreamFileSpec ssif;
            StreamFS::GetVolumeFileSpec(ssif, "/BDMV/STREAM/SSIF", volume);
            if (ssif.Exists() && ssif.IsFolder())
                settings.ssifUsage = kSsifUsed;
        }
        content->setAttribute(u"BD-J", UseWord(s.bdjUsed));
        content->setAttribute(u"BD-Live", UseWord(s.bdLiveUsed));
        // Three outcomes: used gives "USEwithSSIF", an explicit not-used without the folder gives
        // "USEwithoutSSIF", and a value left unstated without the folder gives "NONE".
        content->setAttribute(u"BD-3D", s.ssifUsage == kSsifUsed      ? u"USEwithSSIF"
                                        : s.ssifUsage == kSsifNotUsed ? u"USEwithoutSSIF"
                                                                      : u"NONE");
        // A codec above 12 makes FormatCodec throw, which ends the build before cmfInfoText is
        // assigned.
        for (const PlayingTimeRecord& time : s.playingTimes) {
            CountedPtr<DOM::Element> playing = build.Append(title, u"PlayingTimeInfo");
            playing->setAttribute(u"Codec", FormatCodec(time.codec));
            playing->setAttribute(u"Duration",
                                  FormatDuration(time.hours, time.minutes, time.seconds, time.milliseconds));
        }
        // An empty list omits the element. A list that is not empty needs an entry for each of the
        // three regions, since FormatRegionState throws on a missing one.
        if (!s.regionStates.empty()) {
            CountedPtr<DOM::Element> region = build.Append(title, u"Region");
            region->setAttribute(u"A", FormatRegionState(s.regionStates, 0));
            region->setAttribute(u"B", FormatRegionState(s.regionStates, 1));
            region->setAttribute(u"C", FormatRegionState(s.regionStates, 2));
        }
    }
    if (!s.contentOwnerNote.empty())
        build.Append(title, u"ContentOwnerNote", Utf8ToWide(s.contentOwnerNote));
    AppendNote(build, title, s.contentNote);

    // Lists the set's data files in the order WriteLayer writes them. The information file itself
    // and the digest file made from it are not listed.
    CountedPtr<DOM::Element> image = build.Append(root, u"ImageData");
    struct Member
    {
        const char* type;
        const char* name;
        // First physical sector of the file's data on the disc; 0 for members given no such
        // position here.
        std::uint32_t startPsn;
    };
    std::vector<Member> members;
    if (bd9) {
        members = {{"UserData", kUserDataFileName, kBd9FirstPhysicalSector},
                   {"UserControlData", kUserControlDataFileName, kBd9FirstPhysicalSector},
                   {"ControlData", kControlDataFileName, kBd9ControlZoneSector}};
    } else {
        members = {{"PICData", kPicFileName, 0}, {"PACDataLayer0", kPacLayer0FileName, 0}};
        // The same rule as the BD attribute above: a hybrid disc lists one PAC file, whatever its
        // layer setting.
        if ((s.hybridType != kNoHybrid ? 1 : layerSetting) > 1)
            members.push_back({"PACDataLayer1", kPacLayer1FileName, 0});
        members.push_back({"UserData", kUserDataFileName, kBdFirstPhysicalSector});
        members.push_back({"UserControlData", kUserControlDataFileName, kBdFirstPhysicalSector});
    }
    members.push_back({"FileAddressInformation", kFileAddressInfoFileName, 0});
    // Sizes are looked up by file name, through the same GetCutFileSize that the PIC, PAC and
    // zero-filled files are sized with when written.
    for (const Member& member : members)
        AppendCutFileElement(build.document, image, member.type, member.name, GetCutFileSize(member.name),
                             member.startPsn);

    CountedPtr<DOM::Element> history = build.Append(root, u"ProcessHistory");
    CountedPtr<DOM::Element> process = build.Append(history, u"Process");
    process->setAttribute(u"CMFProcess", dataMedia ? u"P" : u"A");
    // The time is asked of the volume rather than read from the system clock here.
    DateTime now;
    volume.GetCurrentTime(now);
    process->setAttribute(u"Created", FormatDateTimeIso8601(now));
    CountedPtr<DOM::Element> facility = build.Append(process, u"Facility");
    // Set even when empty, as are the tool's name and version below; only the optional texts go
    // through SetIfAny.
    facility->setAttribute(u"Name", Utf8ToWide(s.facilityName));
    SetIfAny(facility, u"Location", s.facilityLocation);
    if (!s.workId.empty() || !s.operatorName.empty()) {
        CountedPtr<DOM::Element> operation = build.Append(process, u"Operation");
        SetIfAny(operation, u"WorkID", s.workId);
        SetIfAny(operation, u"Operator", s.operatorName);
    }
    CountedPtr<DOM::Element> tool = build.Append(process, u"Tool");
    tool->setAttribute(u"Name", Utf8ToWide(s.toolName));
    tool->setAttribute(u"Version", Utf8ToWide(s.toolVersion));
    AppendNote(build, process, s.processNote);

    // Assigned last, so an exception in any earlier step leaves the previous text in place.
    cmfInfoText = build.Serialise(kBuildFailure);
}

} // namespace bdcmf
