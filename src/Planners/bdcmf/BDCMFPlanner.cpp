#include "Planners/bdcmf/BDCMFPlanner.h"

#include "Planners/bd/BDMVPlanner.h"
#include "Planners/bdcmf/BdCmfNames.h"
#include "core/Messages.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "streams/sha1_rt_stream.h"

#include <cstdio>
#include <cstring>

namespace bdcmf {
namespace {

constexpr std::uint32_t kBdMovieFormatType = 10;
constexpr std::uint32_t kOppositeLayer1Base = 0x1F00000;
constexpr std::uint32_t kOnlyTrackPath = 0;
constexpr std::uint32_t kOnlyDiscSize = 12;
constexpr std::size_t kNoteLimit = 4096;
constexpr std::size_t kNameLimit = 256;
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

bool ReadNumber(std::uint32_t size, const void* value, std::uint32_t maximum, std::uint32_t& out)
{
    if (size < 4 || value == nullptr)
        return false;
    std::uint32_t number = 0;
    std::memcpy(&number, value, 4);
    if (number > maximum)
        return false;
    out = number;
    return true;
}

bool ReadFlag(std::uint32_t size, const void* value, bool& out)
{
    std::uint32_t number = 0;
    if (!ReadNumber(size, value, 1, number))
        return false;
    out = number == 1;
    return true;
}

bool ReadText(std::uint32_t size, const void* value, std::size_t limit, std::string& out)
{
    if (size < sizeof(QS_String) || value == nullptr)
        return false;
    out = CutUtf8(QsString::ToString(static_cast<const QS_String*>(value)), limit);
    return true;
}

} // namespace

std::unique_ptr<Planner> CreateBdInnerPlanner(FormatTarget* target)
{
    // Laid out as a BD movie disc (format type 10).
    return std::make_unique<BDMVPlanner>(target, kBdMovieFormatType);
}

BDCMFPlanner::BDCMFPlanner(FormatTarget* target) : PreMasterPlanner(target) {}

BDCMFPlanner::~BDCMFPlanner() = default;

StreamFS::VolumeParms& BDCMFPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags)
{
    GetInnerPlanner()->GetVolumeParms(parms, creationFlags);
    parms.mediaType = StreamFS::kMediaBdRom;
    parms.identity.udfOmitSpaceBitmap = 1;
    parms.identity.udfNoSparing = 1;
    parms.identity.udfReadOnly = 1;
    parms.identity.readOnlyPermissions = 1;
    return parms;
}

std::int32_t BDCMFPlanner::SetProperty(Api::VolumeContext& context, std::uint32_t id, std::uint32_t size,
                                       const void* value, std::uint32_t extra1, std::uint32_t extra2,
                                       std::uint64_t extra3)
{
    struct TextProperty
    {
        std::uint32_t id;
        std::string CmfSettings::*field;
        std::size_t limit;
    };
    static const TextProperty kTexts[] = {
        {Property::kPackageNote, &CmfSettings::packageNote, kNoteLimit},
        {Property::kDiscNote, &CmfSettings::discNote, kNoteLimit},
        {Property::kTitleName, &CmfSettings::titleName, kNameLimit},
        {Property::kCopyrightNotice, &CmfSettings::copyrightNotice, kNameLimit},
        {Property::kContentOwnerNote, &CmfSettings::contentOwnerNote, kNoteLimit},
        {Property::kContentNote, &CmfSettings::contentNote, kNoteLimit},
        {Property::kFacilityName, &CmfSettings::facilityName, kNameLimit},
        {Property::kFacilityLocation, &CmfSettings::facilityLocation, kNameLimit},
        {Property::kWorkId, &CmfSettings::workId, kNameLimit},
        {Property::kOperatorName, &CmfSettings::operatorName, kNameLimit},
        {Property::kToolName, &CmfSettings::toolName, kNameLimit},
        {Property::kToolVersion, &CmfSettings::toolVersion, kNameLimit},
        {Property::kProcessNote, &CmfSettings::processNote, kNoteLimit},
        {Property::kVisan, &CmfSettings::visan, kNoLimit},
        {Property::kRevision, &CmfSettings::revision, kNameLimit},
        {Property::kDiscNumber, &CmfSettings::discNumber, kNameLimit},
        {Property::kPrivateInfo1, &CmfSettings::privateInfo1, kNameLimit},
        {Property::kPrivateInfo2, &CmfSettings::privateInfo2, kNameLimit},
        {Property::kDistributor, &CmfSettings::distributor, kNameLimit},
        {Property::kContentOwner, &CmfSettings::contentOwner, kNameLimit},
    };
    struct NumberProperty
    {
        std::uint32_t id;
        std::uint32_t CmfSettings::*field;
        std::uint32_t maximum;
    };
    static const NumberProperty kNumbers[] = {
        {Property::kGeneralType, &CmfSettings::generalType, kGeneralBd9},
        {Property::kHybridType, &CmfSettings::hybridType, kHybridDvd},
        {Property::kBdType, &CmfSettings::bdType, kDataMedia},
        {Property::kBcaIdSnUsage, &CmfSettings::bcaIdSnUsage, kBca32},
        {Property::kBcaIdUdUsage, &CmfSettings::bcaIdUdUsage, kBca32},
        {Property::kSsifUsage, &CmfSettings::ssifUsage, kSsifNotUsed},
    };
    struct FlagProperty
    {
        std::uint32_t id;
        bool CmfSettings::*field;
    };
    static const FlagProperty kFlags[] = {
        {Property::kBdiUsage, &CmfSettings::bdiUsage},
        {Property::kBcaUsed, &CmfSettings::bcaUsed},
        {Property::kBdjUsed, &CmfSettings::bdjUsed},
        {Property::kBdLiveUsed, &CmfSettings::bdLiveUsed},
    };

    try {
        for (const TextProperty& text : kTexts)
            if (text.id == id)
                return ReadText(size, value, text.limit, settings.*text.field)
                           ? 0
                           : QS_StorageError_InvalidParameter;
        for (const NumberProperty& number : kNumbers)
            if (number.id == id)
                return ReadNumber(size, value, number.maximum, settings.*number.field)
                           ? 0
                           : QS_StorageError_InvalidParameter;
        for (const FlagProperty& flag : kFlags)
            if (flag.id == id)
                return ReadFlag(size, value, settings.*flag.field) ? 0 : QS_StorageError_InvalidParameter;

        std::uint32_t number = 0;
        switch (id) {
        case premaster::Property::kTrackPath:
            // A BD set of two layers always runs opposite; the single-layer path follows from
            // the layer count.
            if (!ReadNumber(size, value, kOnlyTrackPath, number))
                return QS_StorageError_InvalidParameter;
            SetTrackPath(number);
            return 0;
        case premaster::Property::kDiscSize:
            if (size < 4 || value == nullptr)
                return QS_StorageError_InvalidParameter;
            std::memcpy(&number, value, 4);
            if (number != kOnlyDiscSize)
                return QS_StorageError_InvalidParameter;
            SetDiscSize(number);
            return 0;
        case Property::kRegionState: {
            if (size < 4 || value == nullptr)
                return QS_StorageError_InvalidParameter;
            std::memcpy(&number, value, 4);
            if (extra1 >= kRegionCount || number > kRegionProhibited)
                throw TovinException(Messages::VolBadParameter).SetDetail("Invalid region control status");
            if (settings.regionStates.empty())
                settings.regionStates.assign(kRegionCount, kRegionAllowed);
            settings.regionStates[extra1] = number;
            return 0;
        }
        case Property::kPlayingTime: {
            if (size < sizeof(PlayingTimeRecord) || value == nullptr)
                return QS_StorageError_InvalidParameter;
            PlayingTimeRecord record;
            std::memcpy(&record, value, sizeof record);
            settings.playingTimes.push_back(record);
            return 0;
        }
        default:
            return PreMasterPlanner::SetProperty(context, id, size, value, extra1, extra2, extra3);
        }
    } catch (const TovinException& exception) {
        return Api::LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

std::uint32_t BDCMFPlanner::GetLayerCount()
{
    return settings.hybridType != kNoHybrid ? 1 : PreMasterPlanner::GetLayerCount();
}

std::uint32_t BDCMFPlanner::GetTrackPath()
{
    return GetLayerCount() <= 1 ? 1 : 0;
}

std::uint32_t BDCMFPlanner::GetLayerStartAddress(std::uint32_t layer)
{
    if (layer != 1 || GetTrackPath() != 0)
        return kBdFirstPhysicalSector;
    // Layer 1 runs outwards-in: its first sector mirrors layer 0's last one.
    return kOppositeLayer1Base - GetLayerLength(0);
}

std::uint32_t BDCMFPlanner::ToPhysicalSector(std::uint32_t sector)
{
    if (GetTrackPath() != 0)
        return sector + kBdFirstPhysicalSector;
    const std::uint32_t layer0 = GetLayerLength(0);
    if (sector < layer0)
        return sector + kBdFirstPhysicalSector;
    return sector - layer0 + GetLayerStartAddress(1);
}

std::uint32_t BDCMFPlanner::GetLayerCapacity(std::uint32_t layer)
{
    if (layer >= GetLayerCount())
        throw TovinException(Messages::VolInternalError).SetDetail("Invalid layer number");
    const std::uint32_t perLayer =
        GetDiscSize() == kOnlyDiscSize ? kBdLayerCapacity12cm : kBdLayerCapacity8cm;
    return layer == 0 ? perLayer : 2 * perLayer;
}

void BDCMFPlanner::CreateInnerPlanner(FormatTarget* target)
{
    SetInnerPlanner(CreateBdInnerPlanner(target));
}

std::string BDCMFPlanner::GetImageFileName(std::uint32_t)
{
    return kUserDataFileName;
}

std::string BDCMFPlanner::GetControlFileName(std::uint32_t)
{
    return settings.generalType == kGeneralBd9 ? kControlDataFileName : kPicFileName;
}

std::string BDCMFPlanner::GetMasterId() const
{
    const std::string id = PreMasterPlanner::GetMasterId();
    return id.empty() ? AnsiToUtf8("DEFAULT MASTERID") : id;
}

bool BDCMFPlanner::HasPackageInfo() const
{
    return !settings.visan.empty() || !settings.revision.empty() || !settings.discNumber.empty() ||
           !settings.privateInfo1.empty() || !settings.privateInfo2.empty();
}

bool BDCMFPlanner::IsVisanRevisionPaired() const
{
    return settings.visan.empty() == settings.revision.empty();
}

std::uint64_t CutFileSize(const std::string& name, std::uint32_t sectors, bool bd9, std::uint64_t faiBytes)
{
    constexpr std::uint64_t kBlock = 65536;
    if (name == kPicFileName || name == kPacLayer0FileName || name == kPacLayer1FileName ||
        name == kDiscAreaLayer0FileName || name == kDiscAreaLayer1FileName)
        return kBlock;
    if (name == kUserDataFileName)
        return std::uint64_t{sectors} * premaster::kSetSectorBytes;
    if (name == kUserControlDataFileName)
        return std::uint64_t{sectors} * (bd9 ? 6 : 18);
    if (name == kControlDataFileName)
        return 524288;
    if (name == kFileAddressInfoFileName)
        return faiBytes;
    if (name == kDigestFileName)
        return 40;
    return 0;
}

std::uint64_t BDCMFPlanner::GetCutFileSize(const std::string& name)
{
    return CutFileSize(name, GetTotalSectors(), settings.generalType == kGeneralBd9,
                       fileAddressInfoText.size());
}

void BDCMFPlanner::BeginDigest(rt_stream& stream)
{
    if (auto* digest = dynamic_cast<sha1_rt_stream*>(&stream))
        digest->ResetChecksum();
}

void BDCMFPlanner::RecordDigest(const std::string& fileName, rt_stream& stream)
{
    auto* digest = dynamic_cast<sha1_rt_stream*>(&stream);
    if (digest == nullptr)
        return;
    Sha1::Digest bytes{};
    if (!digest->GetSha1Digest(bytes))
        throw TovinException(Messages::VolInternalError).SetDetail("Could not compute hash value");
    fileDigests.push_back({fileName, std::string(bytes.begin(), bytes.end())});
    digest->ResetChecksum();
}

std::u16string BDCMFPlanner::GetDigestText(const std::string& fileName) const
{
    for (const FileDigestEntry& entry : fileDigests) {
        if (!FilePath::IsSamePath(entry.fileName, fileName, false))
            continue;
        std::string text;
        char pair[3];
        for (const char byte : entry.digest) {
            std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
            text += pair;
        }
        return Utf8ToWide(text);
    }
    throw TovinException(Messages::VolInternalError).SetDetail("Hash value not found");
}

} // namespace bdcmf
