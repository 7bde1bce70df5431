#include "Planners/premaster/PreMasterPlanner.h"

#include "Planners/DeviceTarget.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "Planners/bdcmf/IntegrityStream.h"
#include "Planners/bdcmf/IntegrityWriters.h"
#include "core/ClientTime.h"
#include "core/Messages.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "core/TovinException.h"
#include "devicemanager/Pause.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/crc_rt_stream.h"
#include "streams/universal_file_rt_stream.h"
#include "streams/verify_image_rt_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace premaster {
namespace {

constexpr std::uint32_t kMetadataRecordBytes = 6 * sizeof(QS_String) + sizeof(QS_TimeValue);

bool ReadU32(std::uint32_t size, const void* value, std::uint32_t& out)
{
    if (size < 4 || value == nullptr)
        return false;
    std::memcpy(&out, value, 4);
    return true;
}

bool ReadText(std::uint32_t size, const void* value, std::string& out)
{
    if (size < sizeof(QS_String) || value == nullptr)
        return false;
    out = QsString::ToString(static_cast<const QS_String*>(value));
    return true;
}

// The file output of a set: a CRC stream that also turns skipped ranges of the volume's write
// (free space between files) into written zeros, so that a set file holds every sector of its
// range and its checksum covers them.
class SetFileStream : public crc_rt_stream
{
public:
    explicit SetFileStream(CountedPtr<rt_stream> file) : crc_rt_stream(file.Get()), file(std::move(file)) {}

    std::int32_t SkipWrite(std::uint64_t count) override { return WriteZeros(count); }

private:
    CountedPtr<rt_stream> file;
};

// The sectors of one layer out of a write of the volume from its start. The volume writes whole
// extents, and a layer boundary may fall inside one (the file-system area, a file it cannot
// split); so the write runs from sector 0 and this stream passes on only the bytes of
// [begin, end), keeping the positions of the whole volume for the volume's own checks.
class LayerWindowStream : public rt_stream
{
public:
    LayerWindowStream(CountedPtr<rt_stream> output, std::uint64_t begin, std::uint64_t end)
        : output(std::move(output)), begin(begin), end(end)
    {
    }

    std::int32_t SetWritePosition(std::uint64_t at) override
    {
        position = at;
        return status = 0;
    }
    std::uint64_t GetWritePosition(std::uint64_t* at) override
    {
        if (at != nullptr)
            *at = position;
        return position;
    }
    std::int32_t WriteAt(std::uint64_t at, const void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        position = at;
        return Write(buffer, length, count);
    }
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        return Pass(buffer, length, count);
    }
    std::int32_t SkipWrite(std::uint64_t length) override { return Pass(nullptr, length, nullptr); }
    std::int32_t Flush() override { return status = output->Flush(); }
    std::uint32_t GetKind() override { return kSequential; }

private:
    // Bytes (or, without a buffer, a skip) at the current position; what lies inside the window
    // goes to the output at its place there.
    std::int32_t Pass(const void* buffer, std::uint64_t length, std::uint64_t* count)
    {
        status = 0;
        const std::uint64_t from = std::max(position, begin);
        const std::uint64_t to = std::min(position + length, end);
        if (from < to) {
            const std::uint64_t outAt = from - begin;
            if (outAt != outputPosition)
                status = output->SetWritePosition(outAt);
            if (status == 0) {
                // Free space between files is written as zeros: a tape, unlike a file, has no
                // holes to skip over, and the set's checksum covers every sector of the range.
                status = buffer == nullptr
                             ? output->WriteZeros(to - from)
                             : output->Write(static_cast<const std::uint8_t*>(buffer) + (from - position), to - from);
            }
            outputPosition = status == 0 ? to - begin : ~std::uint64_t{0};
        }
        if (status != 0)
            return status;
        position += length;
        if (count != nullptr)
            *count = length;
        return 0;
    }

    CountedPtr<rt_stream> output;
    std::uint64_t begin;
    std::uint64_t end;
    std::uint64_t position = 0;
    std::uint64_t outputPosition = 0;
};

// The verify pass runs with its flag set and leaves it clear however it ends.
class VerifyingScope
{
public:
    explicit VerifyingScope(bool& flag) : flag(flag) { flag = true; }
    ~VerifyingScope() { flag = false; }
    VerifyingScope(const VerifyingScope&) = delete;
    VerifyingScope& operator=(const VerifyingScope&) = delete;

private:
    bool& flag;
};

// The reporter of a volume write tells its client that the pass verifies, for as long as it does.
class ReporterVerifyingScope
{
public:
    explicit ReporterVerifyingScope(Tickler* progress)
        : reporter(progress != nullptr ? progress->GetParent() : nullptr)
    {
        SetReporterVerifying(reporter, true);
    }
    ~ReporterVerifyingScope() { SetReporterVerifying(reporter, false); }
    ReporterVerifyingScope(const ReporterVerifyingScope&) = delete;
    ReporterVerifyingScope& operator=(const ReporterVerifyingScope&) = delete;

private:
    TickleImplBase* reporter;
};

} // namespace

std::vector<std::uint32_t> EvenLayerBreaks(std::uint32_t endOfData, std::uint32_t layers, std::uint32_t eccBlock)
{
    std::vector<std::uint32_t> breaks;
    if (layers == 0)
        return breaks;
    const std::uint64_t ecc = eccBlock != 0 ? eccBlock : 1;
    const std::uint64_t share = (endOfData / layers + ecc - 1) / ecc * ecc;
    for (std::uint32_t i = 1; i < layers; ++i)
        breaks.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(share * i, endOfData)));
    return breaks;
}

PreMasterPlanner::PreMasterPlanner(FormatTarget* target) : DefaultDataPlanner(target)
{
    metadataTexts.fill("None specified");
}

PreMasterPlanner::~PreMasterPlanner()
{
    CloseSourceImage();
}

FormatTarget* PreMasterPlanner::GetTarget()
{
    if (currentLayer == 1 && spanningTarget)
        return spanningTarget.get();
    return GetInnerPlanner()->GetTarget();
}

StreamFS::VolumeParms& PreMasterPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags)
{
    return GetInnerPlanner()->GetVolumeParms(parms, creationFlags);
}

void PreMasterPlanner::OnVolumeAttached(StreamVolume& volume)
{
    GetInnerPlanner()->OnVolumeAttached(volume);
}

std::uint32_t PreMasterPlanner::GetFileSystemFlags()
{
    return GetInnerPlanner()->GetFileSystemFlags();
}

std::int32_t PreMasterPlanner::AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                                       StreamVolume& volume, std::uint8_t flags,
                                                       std::uint32_t attributes)
{
    return GetInnerPlanner()->AddFolderFromHostFolder(hostFolder, volumeFolder, volume, flags, attributes);
}

std::int32_t PreMasterPlanner::AddFileFromDataSource(DataSource&, StreamFileSpec&, StreamVolume&, std::uint32_t)
{
    return QS_StorageError_NotImplemented;
}

Planner* PreMasterPlanner::GetInnerPlanner()
{
    if (!innerPlanner)
        CreateInnerPlanner(target);
    if (!innerPlanner)
        throw TovinException(Messages::VolInternalError).SetDetail("No inner planner");
    return innerPlanner.get();
}

void PreMasterPlanner::SetInnerPlanner(std::unique_ptr<Planner> planner)
{
    innerPlanner = std::move(planner);
}

std::int32_t PreMasterPlanner::SetProperty(Api::VolumeContext& context, std::uint32_t id, std::uint32_t size,
                                           const void* value, std::uint32_t extra1, std::uint32_t extra2,
                                           std::uint64_t extra3)
{
    try {
        std::uint32_t number = 0;
        std::string text;
        switch (id) {
        case Property::kMasterId:
            if (!ReadText(size, value, text))
                return QS_StorageError_InvalidParameter;
            masterId = text;
            return 0;
        case Property::kLayerCount:
            if (!ReadU32(size, value, number))
                return QS_StorageError_InvalidParameter;
            if (number > 3)
                return QS_StorageError_NotSupported;
            layerCount = number;
            return 0;
        case Property::kSideCount:
            if (!ReadU32(size, value, number))
                return QS_StorageError_InvalidParameter;
            sideCount = number;
            return 0;
        case Property::kSide:
            if (!ReadU32(size, value, number))
                return QS_StorageError_InvalidParameter;
            side = number;
            return 0;
        case Property::kTrackPath:
            // Only the two track paths exist; any other number would be parallel in some records
            // and not in others.
            if (!ReadU32(size, value, number) || number > 1)
                return QS_StorageError_InvalidParameter;
            trackPath = number;
            return 0;
        case Property::kDiscSize:
            if (!ReadU32(size, value, number))
                return QS_StorageError_InvalidParameter;
            discSize = number;
            return 0;
        case Property::kSpanningDevice:
            if (size < sizeof(QS_StorageDevice) || value == nullptr)
                return QS_StorageError_InvalidParameter;
            if (target != nullptr && target->GetTargetKind() == kTargetFolder)
                return QS_StorageError_InvalidOperation;
            spanningDevice = std::make_unique<QS_StorageDevice>();
            std::memcpy(spanningDevice.get(), value, sizeof(QS_StorageDevice));
            return 0;
        case Property::kChecksumFile:
            if (!ReadU32(size, value, number) || number > 1)
                return QS_StorageError_InvalidParameter;
            checksumFile = number == 1;
            if (checksumFile)
                discTag = false;
            return 0;
        case Property::kSourceImage:
            if (!ReadText(size, value, text))
                return QS_StorageError_InvalidParameter;
            if (text != sourceImagePath)
                CloseSourceImage();
            sourceImagePath = text;
            return 0;
        case Property::kMetadata: {
            if (size < kMetadataRecordBytes || value == nullptr)
                return QS_StorageError_InvalidParameter;
            const auto* records = static_cast<const QS_String*>(value);
            std::array<std::string, 6> texts;
            for (size_t i = 0; i < texts.size(); ++i)
                texts[i] = QsString::ToString(&records[i]);
            // The record need not be aligned for its time value.
            QS_TimeValue time;
            std::memcpy(&time, records + 6, sizeof time);
            DateTime date;
            Api::ConvertTimeValue(date, &time);
            metadataTexts = texts;
            metadataDate = date;
            discTag = true;
            checksumFile = false;
            signature = false;
            return 0;
        }
        case Property::kSignature:
            if (!ReadU32(size, value, number) || number > 1)
                return QS_StorageError_InvalidParameter;
            signature = number == 1;
            if (signature)
                discTag = false;
            return 0;
        default:
            return GetInnerPlanner()->SetProperty(context, id, size, value, extra1, extra2, extra3);
        }
    } catch (const TovinException& exception) {
        return Api::LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

std::uint32_t PreMasterPlanner::GetLayerStart(std::uint32_t layer)
{
    if (layer > layerBreaks.size())
        throw TovinException(Messages::VolFatalError).SetDetail("Invalid layer break number");
    return layer == 0 ? 0 : layerBreaks[layer - 1];
}

std::uint32_t PreMasterPlanner::GetLayerLength(std::uint32_t layer)
{
    if (layer > layerBreaks.size())
        throw TovinException(Messages::VolFatalError).SetDetail("Invalid layer break number");
    const std::uint32_t start = GetLayerStart(layer);
    const std::uint32_t end = layer == layerBreaks.size() ? totalSectors : layerBreaks[layer];
    if (end < start)
        throw TovinException(Messages::VolFatalError).SetDetail("Invalid layer break number");
    return end - start;
}

void PreMasterPlanner::ComputeLayerBreaks(StreamVolume& volume)
{
    layerBreaks.clear();
    auto* queries = dynamic_cast<InnerPlannerQueries*>(GetInnerPlanner());
    if (queries == nullptr || GetLayerCount() <= 1)
        return;
    const std::vector<LayerBreakFile> list = queries->GetLayerBreakList();
    if (list.empty()) {
        // A set from an image splits the image, not the (empty) planned volume.
        const std::uint32_t endOfData = sourceImagePath.empty() ? volume.GetEndOfData() : SourceImageSectors();
        layerBreaks = EvenLayerBreaks(endOfData, GetLayerCount(), queries->GetEccBlockLength());
        return;
    }
    // One break file per boundary; a shorter list would leave a boundary without a break.
    if (list.size() < GetLayerCount() - 1)
        throw TovinException(Messages::VolFatalError).SetDetail("Invalid layer break number");
    for (std::uint32_t i = 0; i + 1 < GetLayerCount(); ++i) {
        std::uint32_t firstSector = 0;
        std::uint64_t fileBytes = 0;
        if (!GetFileLocation(volume, list[i].path, firstSector, fileBytes))
            throw TovinException(Messages::VolFileNotFound).SetDetail("Layer break file not found");
        const std::uint32_t value = firstSector + list[i].offset;
        auto at = layerBreaks.begin();
        while (at != layerBreaks.end() && *at <= value)
            ++at;
        layerBreaks.insert(at, value);
    }
}

std::int32_t PreMasterPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, std::uint32_t closeMode,
                                          std::uint32_t writeFlags)
{
    // A master is never appended to: its volume is laid out closed, with its partition over every
    // file and its closing anchors, whatever close mode the client asked for.
    if (!sourceImagePath.empty())
        OpenSourceImage();
    else if (const std::int32_t status =
                 GetInnerPlanner()->PlanVolume(context, progress, std::max<std::uint32_t>(closeMode, 2), writeFlags))
        return status;
    StreamVolume* volume = PlannedVolume(context);
    if (volume == nullptr)
        return QS_StorageError_InvalidOperation;
    ComputeLayerBreaks(*volume);
    return 0;
}

std::vector<Tickler> PreMasterPlanner::SplitProgress(Tickler* progress, bool verify)
{
    std::vector<Tickler> parts;
    if (GetLayerCount() <= 1 || WritesLayersInOnePass()) {
        if (progress == nullptr)
            return parts;
        if (!verify)
            return {*progress};
        parts = progress->SplitByWeights({0.6, 0.4});
        return {parts[0], parts[1]};
    }
    if (GetLayerCount() != 2)
        throw TovinException(Messages::VolInternalError).SetDetail("Illegal number of layers");
    if (progress == nullptr)
        return parts;
    const double total = totalSectors != 0 ? double(totalSectors) : 1.0;
    const double s0 = GetLayerLength(0) / total;
    const double s1 = GetLayerLength(1) / total;
    if (!verify) {
        parts = progress->SplitByWeights({s0, s1});
        return {parts[0], Tickler(), parts[1], Tickler()};
    }
    return progress->SplitByWeights({0.6 * s0, 0.4 * s0, 0.6 * s1, 0.4 * s1});
}

void PreMasterPlanner::CreateIntegrityWriters(StreamVolume& volume)
{
    integrityWriters.reset();
    if (!signature && !discTag)
        return;
    // Only a folder set carries integrity data; the writers leave themselves empty otherwise.
    auto writers = std::make_unique<bdcmf::IntegrityWriters>(*this, volume, signature, discTag);
    if (writers->HasWriter())
        integrityWriters = std::move(writers);
}

void PreMasterPlanner::WriteOneLayer(StreamVolume& volume, Tickler* write, Tickler* verify, bool verifyPass)
{
    WaitForMedia(volume);
    checksumEntries.clear();
    CountedPtr<rt_stream> targetStream = GetTarget()->GetOutputStream();
    CountedPtr<rt_stream> setStream(new crc_rt_stream(targetStream.Get()));
    WriteLayer(volume, write, setStream);
    if (integrityWriters)
        integrityWriters->LayerWritten(GetLayerFolder());
    if (verifyPass) {
        WaitForMedia(volume);
        VerifyLayer(volume, verify, targetStream);
    }
    // The medium is left closed, as a set's last file on it, not an open write or read.
    EndTapePass();
}

std::int32_t PreMasterPlanner::WriteVolume(StreamVolume& volume, Tickler* progress, std::uint32_t, std::uint32_t writeFlags,
                                           std::uint32_t)
{
    const bool verify = (writeFlags & PlannerFlags::kWriteVerify) != 0;
    volume.GetCurrentTime(creationTime);
    currentLayer = 0;
    if (sourceImagePath.empty())
        totalSectors = volume.GetEndOfData();
    else
        totalSectors = SourceImageSectors();

    // Sets are written into folders or onto tape, where labels and marks keep the files apart;
    // on any other stream the set's files would overwrite one another.
    if (GetTarget()->GetTargetKind() != kTargetFolder && !IsTapeTarget())
        throw TovinException(Messages::VolNotImplemented).SetDetail("Replication sets need a folder target");

    // Refused before anything is written, with or without a reporter: a layer the write would
    // not reach must not be dropped silently.
    if (!WritesLayersInOnePass() && GetLayerCount() != 1 && GetLayerCount() != 2)
        throw TovinException(Messages::VolInternalError).SetDetail("Illegal number of layers");
    if (GetLayerCount() > 1 && GetLayerLength(1) > GetLayerLength(0))
        return QS_StorageError_InvalidLayerBreak;

    std::vector<Tickler> parts = SplitProgress(progress, verify);
    auto part = [&parts](size_t index) -> Tickler* {
        return index < parts.size() && parts[index].GetParent() != nullptr ? &parts[index] : nullptr;
    };
    CreateIntegrityWriters(volume);

    // However the write ends, the volume is left on the target's stream, not on a set file, and
    // the integrity writers (with their libraries) end with the write.
    try {
        WriteOneLayer(volume, part(0), part(1), verify);
        if (GetLayerCount() > 1 && !WritesLayersInOnePass()) {
            RequestNextMedium(progress);
            WriteOneLayer(volume, part(2), part(3), verify);
        }
        if (integrityWriters)
            integrityWriters->Finish(GetControlFileName(0), GetLayerCount() == 2 ? GetControlFileName(1) : "",
                                     metadataTexts, metadataDate);
    } catch (...) {
        integrityWriters.reset();
        volume.SetStream(target->GetOutputStream());
        throw;
    }
    integrityWriters.reset();
    volume.SetStream(target->GetOutputStream());
    return 0;
}

void PreMasterPlanner::WriteRange(StreamVolume& volume, std::uint32_t first, std::uint32_t count, Tickler* progress,
                                  CountedPtr<rt_stream> stream)
{
    // The signature or disc-tag writer sees the range on its way into `stream`. Its failure
    // reaches the copy only as a failed write; the writer's own error is thrown in its place.
    CountedPtr<bdcmf::integrity_rt_stream> integrity;
    if (integrityWriters)
        integrity = integrityWriters->MakeRangeStream(*stream, first);
    CountedPtr<rt_stream> chosen = integrity.IsNull() ? stream : CountedPtr<rt_stream>(integrity);
    if (!sourceImagePath.empty()) {
        try {
            CopySourceImage(first, count, progress, chosen);
        } catch (...) {
            if (!integrity.IsNull())
                integrity->RethrowFailure();
            throw;
        }
        if (!integrity.IsNull())
            integrity->RethrowFailure();
        return;
    }
    if (PositionsRangeWrites())
        chosen->SetWritePosition(std::uint64_t{first} * kSetSectorBytes);
    const std::uint64_t end = std::uint64_t{first} + count;
    if (end > 0xFFFFFFFFu)
        throw TovinException(Messages::VolFatalError).SetDetail("Invalid layer break number");
    volume.SetStream(CountedPtr<rt_stream>(new LayerWindowStream(
        chosen, std::uint64_t{first} * kSetSectorBytes, end * kSetSectorBytes)));
    try {
        volume.WriteFromTo(progress, 0, static_cast<std::uint32_t>(end), true);
    } catch (...) {
        volume.SetStream(stream);
        if (!integrity.IsNull())
            integrity->RethrowFailure();
        throw;
    }
    volume.SetStream(stream);
    if (!integrity.IsNull())
        integrity->RethrowFailure();
    // The volume reports its own end only when the range reaches it.
    if (progress != nullptr)
        progress->ReportFraction(1.0);
}

void PreMasterPlanner::VerifyLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> stream)
{
    VerifyingScope scope(verifying);
    ReporterVerifyingScope reporting(progress);
    CountedPtr<rt_stream> compare(new verify_image_rt_stream(stream));
    volume.SetStream(compare);
    try {
        WriteLayer(volume, progress, compare);
    } catch (...) {
        volume.SetStream(stream);
        throw;
    }
    volume.SetStream(stream);
}

std::string PreMasterPlanner::GetLayerFolder()
{
    FormatTarget* current = GetTarget();
    if (current == nullptr || current->GetTargetKind() != kTargetFolder)
        return {};
    std::string folder = current->GetPath();
    if (GetLayerCount() > 1 && !WritesLayersInOnePass()) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "/layer%01u", static_cast<unsigned>(currentLayer));
        folder += suffix;
    }
    return folder;
}

CountedPtr<rt_stream> PreMasterPlanner::OpenLayerFile(const std::string& name)
{
    const std::string folderPath = GetLayerFolder();
    if (folderPath.empty())
        return {};
    FileSpec folder(folderPath);
    if (!folder.Exists())
        folder.CreateFolder();
    FileSpec file(folderPath + "/" + name);
    if (!verifying) {
        if (file.Exists())
            file.Delete();
        CountedPtr<rt_stream> written(new universal_file_rt_stream(
            file, universal_file_rt_stream::kRead | universal_file_rt_stream::kWrite |
                      universal_file_rt_stream::kTruncate));
        return CountedPtr<rt_stream>(new SetFileStream(written));
    }
    if (!file.Exists())
        throw TovinException(Messages::VolFolderNotFound).SetDetail("Destination file to verify not found");
    CountedPtr<rt_stream> existing(
        new universal_file_rt_stream(file, universal_file_rt_stream::kRead | universal_file_rt_stream::kWrite));
    CountedPtr<rt_stream> compare(new verify_image_rt_stream(existing));
    return CountedPtr<rt_stream>(new SetFileStream(compare));
}

void PreMasterPlanner::RecordChecksum(const std::string& fileName, rt_stream& stream)
{
    premaster::RecordChecksum(checksumEntries, fileName, stream, verifying);
}

void PreMasterPlanner::WaitForMedia(StreamVolume& volume)
{
    FormatTarget* current = GetTarget();
    // A tape pass (the write before, or the verify) leaves the medium open in its own mode.
    EndTapePass();
    std::uint32_t checks = 0;
    while (!current->IsMediaReady()) {
        if (++checks > kMediaWaitChecks)
            throw TovinException(Messages::VolBadParameter).SetDetail("Timed out waiting for media");
        DeviceManager::Pause(kMediaWaitMilliseconds);
    }
    CountedPtr<rt_stream> stream = current->GetOutputStream();
    if (!stream.IsNull())
        stream->SetWritePosition(0);
    current->PositionAtStart();
    volume.SetStream(stream);
    fileSequenceNumber = 1;
}

void PreMasterPlanner::RequestNextMedium(Tickler* progress)
{
    FormatTarget* current = GetTarget();
    if (current->GetTargetKind() != kTargetFolder) {
        if (spanningDevice) {
            spanningTarget = std::make_unique<DeviceTarget>(*spanningDevice);
        } else {
            // Without a second device the client changes the medium in the same one and
            // answers 0 once it is in place.
            std::int32_t answer = 0;
            if (progress == nullptr || !::RequestNextMedium(progress->GetParent(), answer))
                throw TovinException(Messages::VolBadParameter).SetDetail("No spanning media or callback provided");
            if (answer != 0)
                throw TovinException(Messages::VolInternalError).SetDetail("Error from spanning callback");
        }
    }
    ++currentLayer;
}

} // namespace premaster
