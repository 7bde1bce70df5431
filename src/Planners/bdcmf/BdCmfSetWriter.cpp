// Writing a cutting-master set: each member file framed as every file of a pre-master set, with
// its checksum entry and its digest, then the digest file and the checksum file.
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/bdcmf/BdCmfNames.h"

#include "Planners/FormatTarget.h"
#include "Planners/PlannerHooks.h"
#include "Planners/premaster/ControlDataBuilder.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/Tickler.h"
#include "core/TovinException.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/StreamStatusException.h"
#include "streams/StreamVolume.h"
#include "streams/crc_rt_stream.h"
#include "streams/sha1_rt_stream.h"
#include "xml/DOMImplementation.h"
#include "xml/XmlPlugin.h"

#include <algorithm>
#include <vector>

namespace bdcmf {
namespace {

constexpr std::uint32_t kRecordLength = 2048;
constexpr std::uint32_t kUserDataBlockLength = 16 * 2048;
constexpr std::uint32_t kZeroPieceBytes = 32768;
constexpr std::uint32_t kChecksumBlockLength = 16;

// A digest stream whose skipped ranges (free space between the volume's files) are written as
// zeros through it, so that the digest and the CRC beneath it cover every byte of the file.
class ZeroFillingDigestStream : public sha1_rt_stream
{
public:
    explicit ZeroFillingDigestStream(rt_stream* inner) : sha1_rt_stream(inner) {}
    std::int32_t SkipWrite(std::uint64_t count) override { return WriteZeros(count); }
};

// The same for a CRC stream in front of a host file.
class ZeroFillingCrcStream : public crc_rt_stream
{
public:
    explicit ZeroFillingCrcStream(rt_stream* inner) : crc_rt_stream(inner) {}
    std::int32_t SkipWrite(std::uint64_t count) override { return WriteZeros(count); }
};

// The block length the tape labels state for a file framed by its size. The labels hold five
// digits: a larger file (the control data, the user control data of any but the smallest disc)
// states the record length, the block its data goes to the tape in, instead of failing the set.
constexpr std::uint32_t kLabelLengthLimit = 99999;
std::uint32_t LabelBlockLength(std::uint64_t fileSize)
{
    return fileSize <= kLabelLengthLimit ? static_cast<std::uint32_t>(fileSize) : kRecordLength;
}

void WriteAll(rt_stream& stream, const void* data, std::uint64_t size)
{
    if (size == 0)
        return;
    std::uint64_t count = 0;
    if (stream.Write(data, size, &count) != 0)
        throw MakeStreamStatusException(stream);
    if (count != size)
        throw TovinException(Messages::VolWriteError);
}

void Report(Tickler* progress, double fraction)
{
    if (progress != nullptr)
        progress->ReportFraction(fraction);
}

void ResetCrcOf(rt_stream& stream)
{
    if (auto* crc = dynamic_cast<crc_rt_stream*>(&stream))
        crc->ResetChecksum();
}

} // namespace

std::int32_t BDCMFPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, std::uint32_t closeMode,
                                      std::uint32_t writeFlags)
{
    // A tape's track has no next writable address, so the file system would take it for a medium
    // written to its end and put its far copies (the metadata mirror) near the tape's capacity:
    // the user data would run to the tape's end. The set holds a disc image, planned as a folder
    // target plans it.
    if (IsTapeTarget()) {
        StreamVolume* volume = PlannedVolume(context);
        if (volume != nullptr) {
            StreamFS::TrackList tracks;
            StreamFS::MakeSingleTrackList(tracks, GetTarget()->GetTargetCapacity());
            volume->SetTrackList(tracks);
        }
    }
    return PreMasterPlanner::PlanVolume(context, progress, closeMode, writeFlags);
}

void BDCMFPlanner::CheckXmlLibrary()
{
    CountedPtr<DOM::DOMImplementation> implementation;
    const bool loaded = XmlPlugin::Load(implementation, XmlPluginKind::Automatic) && implementation;
    implementation.Release();
    XmlPlugin::Release(XmlPluginKind::None);
    if (!loaded)
        throw TovinException(Messages::VolDllFailedToLoad).SetDetail("Failed to initialize XML library");
}

void BDCMFPlanner::WriteLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream)
{
    // The PIC and PAC blocks describe one or two layers; a set of more would misdescribe its disc.
    if (GetLayerCount() > 2)
        throw TovinException(Messages::VolInternalError).SetDetail("Illegal number of layers");
    CountedPtr<rt_stream> work = setStream;
    workCrc = CountedPtr<rt_stream>();
    if (!IsVerifying()) {
        CheckXmlLibrary();
        // A pass reports its own digests, not those of a pass before it.
        fileDigests.clear();
        workCrc = CountedPtr<rt_stream>(new crc_rt_stream(setStream.Get()));
        work = CountedPtr<rt_stream>(new ZeroFillingDigestStream(workCrc.Get()));
    }
    try {
        if (settings.generalType == kGeneralBd) {
            WritePicFile(work);
            WritePacFile(work, 0);
            if (GetLayerCount() > 1)
                WritePacFile(work, 1);
        }
        std::vector<Tickler> parts;
        if (progress != nullptr)
            parts = progress->SplitByWeights({0.95, 0.05});
        WriteUserDataFile(work, volume, parts.empty() ? nullptr : &parts[0]);
        WriteUserControlDataFile(work, parts.empty() ? nullptr : &parts[1]);
        if (settings.generalType == kGeneralBd9)
            WriteControlDataFile(work);
        if (!IsVerifying())
            BuildFileAddressInfo(volume);
        WriteTextFile(work, kFileAddressInfoFileName, fileAddressInfoText);
        if (!IsVerifying())
            BuildCmfInfo(volume);
        WriteTextFile(work, kCmfInfoFileName, cmfInfoText);
        WriteDigestFile(setStream);
        WriteSetChecksumFile(work);
    } catch (...) {
        // The work stream does not own the CRC stream beneath it: the volume lets go of it first.
        volume.SetStream(setStream);
        workCrc = CountedPtr<rt_stream>();
        throw;
    }
    volume.SetStream(setStream);
    workCrc = CountedPtr<rt_stream>();
}

BDCMFPlanner::FileStreams BDCMFPlanner::OpenFileStreams(const std::string& name,
                                                        const CountedPtr<rt_stream>& work)
{
    FileStreams streams{work, workCrc.IsNull() ? work : workCrc, work};
    FormatTarget* current = GetTarget();
    if (current != nullptr && current->GetTargetKind() == kTargetFolder) {
        streams.file = OpenLayerFile(name);
        if (streams.file.IsNull())
            throw TovinException(Messages::VolInternalError).SetDetail("No layer folder");
        streams.crc = CountedPtr<rt_stream>(new ZeroFillingCrcStream(streams.file.Get()));
        streams.digest = CountedPtr<rt_stream>(new ZeroFillingDigestStream(streams.crc.Get()));
    }
    ResetCrcOf(*streams.crc);
    BeginDigest(*streams.digest);
    return streams;
}

void BDCMFPlanner::EndFileStreams(const std::string& name, FileStreams& streams)
{
    RecordChecksum(name, *streams.crc);
    RecordDigest(name, *streams.digest);
    // A host file is complete only once its bytes reached the disk.
    if (streams.file.Get() != streams.digest.Get() && streams.file->Flush() != 0)
        throw MakeStreamStatusException(*streams.file);
}

void BDCMFPlanner::BeginFraming(rt_stream& work, const std::string& name, std::uint32_t blockLength)
{
    WriteTapeLabels(work, name, blockLength, kRecordLength);
    SetBlockSize(kRecordLength);
}

void BDCMFPlanner::EndFraming(rt_stream& work, const std::string& name, std::uint32_t blockLength)
{
    if (WriteFileMarks(1) != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error writing File Mark");
    work.SetWritePosition(0);
    WriteEndLabels(work, name, blockLength, kRecordLength);
}

void BDCMFPlanner::WriteFileData(const std::string& name, const CountedPtr<rt_stream>& work, const void* data,
                                 std::uint64_t size)
{
    FileStreams streams = OpenFileStreams(name, work);
    WriteAll(*streams.digest, data, size);
    EndFileStreams(name, streams);
}

void BDCMFPlanner::WritePicFile(const CountedPtr<rt_stream>& work)
{
    const std::uint64_t size = GetCutFileSize(kPicFileName);
    std::vector<std::uint8_t> buffer(size, 0);
    ControlDataBuilder builder;
    const std::uint32_t layers = GetLayerCount() == 1 ? 1 : 2;
    ControlDataBuilder::DiscRecord disc;
    disc.bcaPresent = settings.bcaIdSnUsage > 0 || settings.bcaIdUdUsage > 0 || settings.bcaUsed ? 1 : 0;
    disc.reserved = 0;
    disc.totalSectors = GetTotalSectors();
    disc.layer0Sectors = layers > 1 ? GetLayerLength(0) : 0;
    const std::int32_t built =
        builder.WritePicToMemory(layers, &disc, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    builder.Reset();
    if (built != ControlDataBuilder::kOk)
        throw TovinException(Messages::VolBadParameter).SetDetail("WritePicToMemory failed");
    BeginFraming(*work, kPicFileName, static_cast<std::uint32_t>(size));
    WriteFileData(kPicFileName, work, buffer.data(), size);
    EndFraming(*work, kPicFileName, static_cast<std::uint32_t>(size));
}

void BDCMFPlanner::WritePacFile(const CountedPtr<rt_stream>& work, std::uint32_t layer)
{
    if (layer > 1)
        return;
    const char* name = layer == 0 ? kPacLayer0FileName : kPacLayer1FileName;
    const std::uint64_t size = GetCutFileSize(name);
    std::vector<std::uint8_t> buffer(size, 0);
    ControlDataBuilder builder;
    const std::int32_t built = builder.WritePacToMemory(GetLayerCount() == 1 ? 1 : 2, buffer.data(),
                                                        static_cast<std::uint32_t>(buffer.size()));
    builder.Reset();
    if (built != ControlDataBuilder::kOk)
        throw TovinException(Messages::VolBadParameter).SetDetail("WritePacToMemory failed");
    BeginFraming(*work, name, static_cast<std::uint32_t>(size));
    WriteFileData(name, work, buffer.data(), size);
    EndFraming(*work, name, static_cast<std::uint32_t>(size));
}

void BDCMFPlanner::WriteUserDataFile(const CountedPtr<rt_stream>& work, StreamVolume& volume,
                                     Tickler* progress)
{
    BeginFraming(*work, kUserDataFileName, kUserDataBlockLength);
    FileStreams streams = OpenFileStreams(kUserDataFileName, work);
    // The volume writes through the digest stream, so that the file's CRC and digest see it.
    volume.SetStream(streams.digest);
    try {
        WriteRange(volume, 0, GetTotalSectors(), progress, streams.digest);
    } catch (...) {
        volume.SetStream(work);
        throw;
    }
    volume.SetStream(work);
    EndFileStreams(kUserDataFileName, streams);
    EndFraming(*work, kUserDataFileName, kUserDataBlockLength);
}

void BDCMFPlanner::WriteZeroFile(const std::string& name, const CountedPtr<rt_stream>& work,
                                 std::uint64_t size, Tickler* progress)
{
    FileStreams streams = OpenFileStreams(name, work);
    const std::vector<std::uint8_t> zeros(kZeroPieceBytes, 0);
    std::uint64_t remaining = size;
    while (remaining > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(remaining, kZeroPieceBytes);
        std::uint64_t count = 0;
        if (streams.digest->Write(zeros.data(), piece, &count) != 0)
            throw MakeStreamStatusException(*streams.digest);
        // A write that takes nothing and reports nothing would otherwise be asked again forever.
        if (count == 0)
            throw TovinException(Messages::VolWriteError);
        remaining -= std::min(count, remaining);
    }
    Report(progress, 0.6);
    EndFileStreams(name, streams);
}

void BDCMFPlanner::WriteUserControlDataFile(const CountedPtr<rt_stream>& work, Tickler* progress)
{
    const std::uint64_t size = GetCutFileSize(kUserControlDataFileName);
    const std::uint32_t blockLength = LabelBlockLength(size);
    BeginFraming(*work, kUserControlDataFileName, blockLength);
    Report(progress, 0.2);
    WriteZeroFile(kUserControlDataFileName, work, size, progress);
    if (WriteFileMarks(1) != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error writing File Mark");
    work->SetWritePosition(0);
    Report(progress, 0.8);
    WriteEndLabels(*work, kUserControlDataFileName, blockLength, kRecordLength);
    Report(progress, 1.0);
}

void BDCMFPlanner::WriteControlDataFile(const CountedPtr<rt_stream>& work)
{
    const std::uint64_t size = GetCutFileSize(kControlDataFileName);
    BeginFraming(*work, kControlDataFileName, LabelBlockLength(size));
    WriteZeroFile(kControlDataFileName, work, size, nullptr);
    EndFraming(*work, kControlDataFileName, LabelBlockLength(size));
}

void BDCMFPlanner::WriteTextFile(const CountedPtr<rt_stream>& work, const std::string& name,
                                 const std::string& text)
{
    BeginFraming(*work, name, kRecordLength);
    WriteFileData(name, work, text.data(), text.size());
    EndFraming(*work, name, kRecordLength);
}

void BDCMFPlanner::WriteDigestFile(const CountedPtr<rt_stream>& setStream)
{
    const std::string text = WideToUtf8(GetDigestText(kCmfInfoFileName));
    BeginFraming(*setStream, kDigestFileName, kRecordLength);
    CountedPtr<rt_stream> file = OpenLayerFile(kDigestFileName);
    rt_stream& output = file.IsNull() ? *setStream : *file;
    WriteAll(output, text.data(), text.size());
    if (!file.IsNull() && file->Flush() != 0)
        throw MakeStreamStatusException(*file);
    EndFraming(*setStream, kDigestFileName, kRecordLength);
}

void BDCMFPlanner::WriteSetChecksumFile(const CountedPtr<rt_stream>& work)
{
    if (!IsChecksumFileEnabled())
        return;
    const std::string name = premaster::kChecksumFileName;
    WriteTapeLabels(*work, name, kChecksumBlockLength, kChecksumBlockLength);
    SetBlockSize(kChecksumBlockLength);
    CountedPtr<rt_stream> file = OpenLayerFile(name);
    rt_stream& output = file.IsNull() ? *work : *file;
    const std::string text = premaster::ChecksumFileText(GetChecksumEntries());
    WriteAll(output, text.data(), text.size());
    if (!file.IsNull() && file->Flush() != 0)
        throw MakeStreamStatusException(*file);
    if (WriteFileMarks(1) != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error writing File Mark");
    work->SetWritePosition(0);
    WriteEndLabels(*work, name, kChecksumBlockLength, kChecksumBlockLength);
}

} // namespace bdcmf
