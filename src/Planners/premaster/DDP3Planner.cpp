/*
 * Writes an HD DVD image as one DDP 3.00 set, leaving the framing of files, control data and
 * checksums to the DDP 2.00 planner. Properties set before the write supply the texts and the DDP
 * type that end up in the records and the disc information. WriteDdpSet drives a write and fixes
 * the order of the files; the verify pass goes through it again with the text of the first pass.
 * The DDP type steers the record letters, the control data type and the check made at plan time.
 */
#include "Planners/premaster/DDP3Planner.h"

#include "BitPacker/Output.h"
#include "Planners/bdcmf/SignatureFileList.h"
#include "Planners/hddvd/HDDVDPlanner.h"
#include "Planners/premaster/DiscInformation.h"
#include "core/Messages.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "core/TovinException.h"
#include "streams/StreamStatusException.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace premaster {
namespace {

constexpr std::uint32_t kDiscInfoBlockBytes = 2048;

// The longest stem used, CONTROL, with ten digits, .DAT and the terminator takes 22 characters, so
// 32 hold any layer number. CONTROL and layer 1 give CONTROL1.DAT.
std::string Numbered(const char* stem, std::uint32_t layer)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%01u.DAT", stem, static_cast<unsigned>(layer));
    return name;
}

} // namespace

DDP3Planner::DDP3Planner(FormatTarget* target) : DDP2Planner(target) {}

DDP3Planner::~DDP3Planner() = default;

StreamFS::VolumeParms& DDP3Planner::GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags)
{
    GetInnerPlanner()->GetVolumeParms(parms, creationFlags);
    // Set after the inner planner has filled the parameters, so that its own media type does not
    // stand.
    parms.mediaType = StreamFS::kMediaHdDvdRom;
    return parms;
}

// SetProperty checks only the number of the DDP type, so its fit with the disc's layout is checked
// here. With type 1, two layers or track path 0 (opposite) end the call before the base class
// plans anything; types 0 and 2 pass straight on.
std::int32_t DDP3Planner::PlanVolume(Api::VolumeContext& context, Tickler* progress, std::uint32_t closeMode,
                                     std::uint32_t writeFlags)
{
    // A type "TW" disc is one layer read from the inside out.
    if (ddpType == 1 && (GetLayerCount() != 1 || GetTrackPath() == 0))
        return QS_StorageError_InvalidOperation;
    return PreMasterPlanner::PlanVolume(context, progress, closeMode, writeFlags);
}

std::int32_t DDP3Planner::SetProperty(Api::VolumeContext& context, std::uint32_t id, std::uint32_t size,
                                      const void* value, std::uint32_t extra1, std::uint32_t extra2,
                                      std::uint64_t extra3)
{
    // A text property only picks its target in the switch; the shared code after it reads the
    // value, so all five get the same size and null checks.
    std::string* text = nullptr;
    switch (id) {
    case Property::kTitle:
        text = &title;
        break;
    case Property::kAuthor:
        text = &author;
        break;
    case Property::kCopyrightNotice:
        text = &copyrightNotice;
        break;
    case Property::kAbstract:
        text = &abstractText;
        break;
    case Property::kDiscId:
        text = &discId;
        break;
    case Property::kDdpType: {
        std::uint32_t number = 0;
        if (size < sizeof number || value == nullptr)
            return QS_StorageError_InvalidParameter;
        // A value longer than four bytes is accepted and its first four are used. Copying also
        // works when the caller's pointer is not aligned for an integer.
        std::memcpy(&number, value, sizeof number);
        // A refused number leaves the earlier type in place. FillIdentifier uses the type as an
        // index into a table of three entries.
        if (number > 2)
            return QS_StorageError_InvalidParameter;
        ddpType = number;
        return 0;
    }
    default:
        return PreMasterPlanner::SetProperty(context, id, size, value, extra1, extra2, extra3);
    }
    if (size < sizeof(QS_String) || value == nullptr)
        return QS_StorageError_InvalidParameter;
    try {
        // Read in full before the old text is given up, so an unreadable value changes nothing.
        std::string read = QsString::ToString(static_cast<const QS_String*>(value));
        *text = std::move(read);
        return 0;
    } catch (const TovinException& exception) {
        return Api::LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

// Replaces the DDP 2.00 version, which throws, so a signed HD DVD set has a list of files to work
// from.
std::vector<bdcmf::SignatureFile> DDP3Planner::GetSignatureFiles(StreamVolume& volume)
{
    std::vector<StreamFileSpec> list;
    bdcmf::AppendHdDvdSignatureFiles(volume, list);
    return bdcmf::DescribeSignatureFiles(list);
}

void DDP3Planner::CheckDdpType(const char* detail)
{
    if (ddpType > 2)
        throw TovinException(Messages::VolInternalError).SetDetail(detail);
}

// Types 0, 1 and 2 give the codes 1, 2 and 3; DDP 2.00 uses 0.
std::uint32_t DDP3Planner::GetIntegrityDiscType()
{
    CheckDdpType("Invalid value for DdpType in DDP3");
    return ddpType + 1;
}

void DDP3Planner::CreateInnerPlanner(FormatTarget* target)
{
    // UDF 2.50.
    SetInnerPlanner(std::make_unique<HDDVDPlanner>(target, 0x2000));
}

// The layer number counts only for a multi-layer disc without positioned range writes, which a
// derived planner can choose by overriding PositionsRangeWrites; layer 1 is then IMAGE1.DAT.
std::string DDP3Planner::GetImageFileName(std::uint32_t layer)
{
    if (GetLayerCount() == 1 || PositionsRangeWrites())
        return "IMAGE.DAT";
    return Numbered("IMAGE", layer);
}

std::string DDP3Planner::GetControlFileName(std::uint32_t layer)
{
    // An opposite-track-path disc has control data for layer 0 only, unless disc tags ask for a
    // (zero-filled) file of layer 1 too.
    if (GetLayerCount() > 1 && (GetTrackPath() == 1 || IsDiscTagEnabled()))
        return Numbered("CONTROL", layer);
    return "CONTROL.DAT";
}

// One layer and the parallel path are settled first, so a parallel disc gets 11 or 13 whatever its
// layer count. On the opposite path two layers give 12 or 14, and any other count throws.
std::int32_t DDP3Planner::GetControlDataType()
{
    const bool threeX = ddpType == 2;
    if (GetLayerCount() == 1 || GetTrackPath() == 1)
        return threeX ? 13 : 11;
    if (GetLayerCount() == 2)
        return threeX ? 14 : 12;
    throw TovinException(Messages::VolBadParameter).SetDetail("Unsupported number of layers");
}

// Both getters are virtual, so a derived planner changes the records by overriding them. This
// class reports format type 14, so cmf is false and offsets are written as numbers; with 15 they
// are left blank.
DDPBitPacker::Set3 DDP3Planner::SetKind()
{
    DDPBitPacker::Set3 set;
    set.identifier = GetDdpIdString();
    set.ddpType = ddpType;
    set.cmf = GetFormatType() == 15;
    return set;
}

void DDP3Planner::WriteDdpIdRecord(rt_stream& stream)
{
    CheckDdpType("Invalid DDP3 type");
    DDPBitPacker::DDPID_3 record;
    // disc.layer is not set, because the DDPID_3 overload of FillIdentifier does not read it: one
    // record stands for all layers.
    DDPBitPacker::DiscIdentity disc;
    disc.masterId = GetMasterId();
    disc.sides = GetSideCount();
    disc.side = GetSide();
    disc.layers = GetLayerCount();
    disc.trackPath = GetTrackPath();
    disc.discSizeCm = GetDiscSize();
    DDPBitPacker::FillIdentifier(record, SetKind(), disc);
    WriteBitField(record, stream);
}

// discInformation must be built before this runs, as its size goes into the first record. A
// two-layer opposite disc without disc tags gets four records: disc information, one control
// stream and two images. On the parallel path there are five.
void DDP3Planner::WriteMapStreamRecords(rt_stream& stream)
{
    const DDPBitPacker::Set3 set = SetKind();
    {
        DDPBitPacker::DDPMS_3 info;
        DDPBitPacker::FillDiscInfoStream(info, set, discInformation.size());
        WriteBitField(info, stream);
    }
    const std::uint32_t layers = GetLayerCount();
    for (std::uint32_t layer = 0; layer < layers; ++layer) {
        if (layer == 1 && GetTrackPath() == 0 && !IsDiscTagEnabled())
            continue;
        DDPBitPacker::DDPMS_3 control;
        DDPBitPacker::FillControlStream(control, set, layer, GetControlFileName(layer));
        WriteBitField(control, stream);
    }
    for (std::uint32_t layer = 0; layer < layers; ++layer) {
        DDPBitPacker::DDPMS_3 image;
        // The layer's start appears twice: as a physical address, and as a sector of the volume
        // that becomes the byte offset in the file. The second works because the shared image
        // begins at volume sector 0.
        DDPBitPacker::FillImageStream(image, set, layer, GetLayerLength(layer), GetLayerStartAddress(layer),
                                      GetLayerStart(layer), GetImageFileName(layer));
        WriteBitField(image, stream);
    }
}

// The stored text supplies both the length in the map stream and the bytes of the file, so it must
// not be rebuilt between those two writes.
void DDP3Planner::BuildDiscInformation(StreamVolume&)
{
    DiscInformationSource source;
    source.created = GetCreationTime();
    source.trackPath = GetTrackPath();
    source.ddpType = ddpType;
    source.formatType = GetFormatType();
    source.title = title;
    source.author = author;
    source.copyrightNotice = copyrightNotice;
    source.abstract = abstractText;
    source.discId = discId;
    source.layerCount = [this] { return GetLayerCount(); };
    source.layerStart = [this](std::uint32_t layer) { return GetLayerStart(layer); };
    source.layerLength = [this](std::uint32_t layer) { return GetLayerLength(layer); };
    discInformation = BuildDiscInformationText(source);
}

void DDP3Planner::WriteDiscInformationFile(CountedPtr<rt_stream> setStream)
{
    const std::string name = GetDiscInfoFileName();
    CountedPtr<rt_stream> output = BeginFile(setStream, name, kDiscInfoBlockBytes, kDiscInfoBlockBytes);
    // A nonzero result is a failure; the exception leaves before EndFile, so the file gets no
    // checksum or trailer labels.
    if (output->Write(discInformation.data(), discInformation.size()) != 0)
        throw MakeStreamStatusException(*output);
    EndFile(*output, *setStream, name, kDiscInfoBlockBytes, kDiscInfoBlockBytes);
}

void DDP3Planner::WriteImageFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, Tickler* progress,
                                 std::uint32_t layer)
{
    if (!PositionsRangeWrites()) {
        DDP2Planner::WriteImageFile(setStream, volume, progress, layer);
        return;
    }
    // One file of every layer, sectors 0 to the last of the volume.
    WriteImageSectors(setStream, volume, progress, GetImageFileName(layer), 0, GetTotalSectors());
}

void DDP3Planner::WriteDdpSet(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream)
{
    // The description file lists the disc information file's length, so its text comes first; the
    // verify pass compares against the text of the write.
    if (!IsVerifying())
        BuildDiscInformation(volume);
    WriteVolumeLabel(*setStream);
    WriteDdpIdFile(setStream);
    WriteDiscInformationFile(setStream);
    for (std::uint32_t layer = 0; layer < GetLayerCount(); ++layer)
        WriteControlFile(setStream, volume, layer);

    // A single call covers all layers; one call per layer would write the whole volume again each
    // time.
    if (PositionsRangeWrites()) {
        WriteImageFile(setStream, volume, progress, 0);
    } else {
        const std::uint32_t layers = GetLayerCount();
        std::vector<Tickler> parts;
        // Each layer's share of the progress follows its length: 3,000,000 of 5,000,000 sectors
        // weigh 0.6. With no sectors the split is skipped to avoid dividing by zero, and the loop
        // below passes null.
        if (progress != nullptr && GetTotalSectors() != 0) {
            std::vector<double> weights;
            for (std::uint32_t layer = 0; layer < layers; ++layer)
                weights.push_back(double(GetLayerLength(layer)) / double(GetTotalSectors()));
            parts = progress->SplitByWeights(weights);
        }
        for (std::uint32_t layer = 0; layer < layers; ++layer)
            WriteImageFile(setStream, volume, layer < parts.size() ? &parts[layer] : nullptr, layer);
    }
    // Comes last, because each earlier file's checksum is complete only after its EndFile.
    WriteChecksumFile(setStream);
}

} // namespace premaster
