/*
 * Writes one layer of a replication set as a sequence of files, each framed by tape labels and
 * file marks. A file's bytes go to a host file when OpenLayerFile gives one, and otherwise into
 * the set stream between the labels. BeginFile makes that choice and keeps the host file in
 * currentFile until the file is ended, so two files cannot be open through it at once. The track
 * path, 0 for opposite and 1 for parallel, together with the layer lengths, decides the physical
 * addresses, the control data type and whether layer 1 gets a control file.
 */
#include "Planners/premaster/DDP2Planner.h"

#include "BitPacker/Output.h"
#include "Planners/FormatTarget.h"
#include "Planners/dvdvideo/DVDPlanner.h"
#include "Planners/premaster/ControlDataBuilder.h"
#include "Planners/premaster/DdpRecords.h"
#include "Planners/premaster/TapeLabels.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "streams/StreamStatusException.h"

#include <vector>

namespace premaster {
namespace {

constexpr std::uint32_t kRecordLength = DDPBitPacker::kRecordBytes;

void WriteOrThrow(rt_stream& stream, const void* bytes, std::uint64_t length)
{
    if (stream.Write(bytes, length) != 0)
        throw MakeStreamStatusException(stream);
}

} // namespace

DDP2Planner::DDP2Planner(FormatTarget* target) : PreMasterPlanner(target) {}

DDP2Planner::~DDP2Planner() = default;

// The media type is set after the base call so that it replaces whatever the base put there.
StreamFS::VolumeParms& DDP2Planner::GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags)
{
    PreMasterPlanner::GetVolumeParms(parms, creationFlags);
    parms.mediaType = StreamFS::kMediaDvdRom;
    return parms;
}

// Layer 0, and each layer when the track path is not opposite, starts at the same physical sector.
// Taking 0x030000 for that sector and 1000 sectors on layer 0, layer 1 of an opposite track path
// starts at 0xFCFC18.
std::uint32_t DDP2Planner::GetLayerStartAddress(std::uint32_t layer)
{
    if (layer != 1 || GetTrackPath() != 0)
        return kFirstPhysicalSector;
    // Layer 1 of an opposite track path counts down from the complement of layer 0's last sector.
    return ~(GetLayerLength(0) + kFirstPhysicalSector - 1) & 0xFFFFFF;
}

std::uint32_t DDP2Planner::ToPhysicalSector(std::uint32_t sector)
{
    if (GetTrackPath() != 0 || sector < GetLayerLength(0))
        return sector + kFirstPhysicalSector;
    // With 1000 sectors on layer 0, sector 1000 maps to layer 1's start address itself and sector
    // 1001 to the address one above it.
    return sector - GetLayerLength(0) + GetLayerStartAddress(1);
}

std::vector<bdcmf::SignatureFile> DDP2Planner::GetSignatureFiles(StreamVolume&)
{
    throw TovinException(Messages::VolNotImplemented).SetDetail("Signature File not supported for DDP2");
}

std::uint32_t DDP2Planner::GetLayerCapacity(std::uint32_t layer)
{
    if (layer >= GetLayerCount())
        throw TovinException(Messages::VolInternalError).SetDetail("Invalid layer number");
    // A disc size other than 8 takes the larger figures, and more than two layers fall through to
    // the 12 cm single-layer figure.
    const bool small = GetDiscSize() == 8;
    if (GetLayerCount() == 1)
        return small ? 712880 : 2294912;
    if (GetLayerCount() == 2)
        return layer == 0 ? 649408 : (small ? 1298816 : 2734368);
    return 2294912;
}

void DDP2Planner::CreateInnerPlanner(FormatTarget* target)
{
    SetInnerPlanner(std::make_unique<DVDPlanner>(target));
}

void DDP2Planner::WriteLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream)
{
    WriteDdpSet(volume, progress, setStream);
}

void DDP2Planner::WriteDdpSet(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream)
{
    const std::uint32_t layer = GetCurrentLayer();
    WriteVolumeLabel(*setStream);
    WriteDdpIdFile(setStream);
    // Layer 1 of an opposite-track-path disc has no control data of its own; with disc tags its
    // map-stream records list the file all the same, so it is there, zero-filled.
    WriteControlFile(setStream, volume, layer);
    WriteImageFile(setStream, volume, progress, layer);
    // This has to come last: the text is built from the entries recorded while the earlier files
    // were written.
    WriteChecksumFile(setStream);
}

void DDP2Planner::WriteVolumeLabel(rt_stream& setStream)
{
    if (GetTarget()->GetTargetKind() == kTargetFolder)
        return;
    // The block size is set to the length of one label before the label is written.
    SetBlockSize(TapeLabelBitPacker::kLabelBytes);
    TapeLabelBitPacker::VOL1Label label;
    TapeLabelBitPacker::FillVolumeLabel(label);
    WriteBitField(label, setStream);
}

// Opens a file of the set and returns the stream its bytes must go to. The CRC is reset only after
// the labels, because without a host file they pass through the same stream and would otherwise
// count towards the file's checksum.
CountedPtr<rt_stream> DDP2Planner::BeginFile(CountedPtr<rt_stream> setStream, const std::string& name,
                                             std::uint32_t blockLength, std::uint32_t recordLength)
{
    WriteTapeLabels(*setStream, name, blockLength, recordLength);
    SetBlockSize(recordLength);
    currentFile = OpenLayerFile(name);
    CountedPtr<rt_stream> output = currentFile.IsNull() ? setStream : currentFile;
    ResetCrc(*output);
    return output;
}

void DDP2Planner::WriteFileMark()
{
    if (WriteFileMarks(1) != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error writing File Mark");
}

// Closes what BeginFile opened, with the same name and lengths. The checksum is taken before the
// end labels so that they stay out of it.
void DDP2Planner::EndFile(rt_stream& output, rt_stream& setStream, const std::string& name,
                          std::uint32_t blockLength, std::uint32_t recordLength)
{
    RecordChecksum(name, output);
    // A host file is complete only once its bytes reached the disk.
    if (!currentFile.IsNull() && currentFile->Flush() != 0)
        throw MakeStreamStatusException(*currentFile);
    // Only the member's reference is dropped here; the callers still hold their own, so output
    // remains valid until they return.
    currentFile = CountedPtr<rt_stream>();
    WriteFileMark();
    // The write position starts from 0 again after a file mark, as it does in the image and
    // checksum writers.
    setStream.SetWritePosition(0);
    WriteEndLabels(setStream, name, blockLength, recordLength);
}

void DDP2Planner::WriteDdpIdFile(CountedPtr<rt_stream> setStream)
{
    const std::string name = GetDdpIdFileName();
    CountedPtr<rt_stream> output = BeginFile(setStream, name, kRecordLength, kRecordLength);
    WriteDdpIdRecord(*output);
    WriteMapStreamRecords(*output);
    EndFile(*output, *setStream, name, kRecordLength, kRecordLength);
}

void DDP2Planner::WriteDdpIdRecord(rt_stream& stream)
{
    DDPBitPacker::DDPID_2 record;
    DDPBitPacker::DiscIdentity disc;
    disc.masterId = GetMasterId();
    disc.sides = GetSideCount();
    disc.side = GetSide();
    disc.layers = GetLayerCount();
    disc.layer = GetCurrentLayer();
    disc.trackPath = GetTrackPath();
    disc.discSizeCm = GetDiscSize();
    DDPBitPacker::FillIdentifier(record, disc);
    WriteBitField(record, stream);
}

void DDP2Planner::WriteMapStreamRecords(rt_stream& stream)
{
    const std::uint32_t layer = GetCurrentLayer();
    // This condition has to stay the exact reverse of the early return in WriteControlFile;
    // otherwise the map stream would list a control file that is not in the set, or leave out one
    // that is. Layer 1 of an opposite track path without disc tags gets the D0 record alone.
    if (!(layer == 1 && GetTrackPath() == 0 && !IsDiscTagEnabled())) {
        DDPBitPacker::DDPMS_2 control;
        DDPBitPacker::FillMapStream(control, {"D2", GetControlSectorCount(), kControlZoneSector,
                                              GetControlFileName(layer)});
        WriteBitField(control, stream);
    }
    DDPBitPacker::DDPMS_2 main;
    DDPBitPacker::FillMapStream(main, {"D0", GetLayerLength(layer), GetLayerStartAddress(layer),
                                       GetImageFileName(layer)});
    WriteBitField(main, stream);
}

std::int32_t DDP2Planner::GetControlDataType()
{
    // A parallel-track-path disc describes each layer as if it were a disc of one layer, so it
    // shares type 3 whatever its layer count. Three or more layers on an opposite track path end
    // in the exception.
    if (GetLayerCount() == 1 || GetTrackPath() == 1)
        return 3;
    if (GetLayerCount() == 2)
        return 4;
    throw TovinException(Messages::VolBadParameter).SetDetail("Unsupported number of layers");
}

void DDP2Planner::WriteControlFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, std::uint32_t layer)
{
    const bool oppositeLayer1 = layer == 1 && GetTrackPath() == 0;
    if (oppositeLayer1 && !IsDiscTagEnabled())
        return;
    const std::uint32_t count = GetControlSectorCount();
    const std::uint32_t sectorSize = GetControlSectorSize();
    const std::string name = GetControlFileName(layer);
    // The whole control area forms a single tape block, with one sector as the record.
    CountedPtr<rt_stream> output = BeginFile(setStream, name, count * sectorSize, sectorSize);
    // The work buffer has a fixed size, and kControlWorkBytes must be at least count * sectorSize
    // because that many bytes are written from it. What the builder does not fill goes out as
    // zeros.
    std::vector<std::uint8_t> buffer(kControlWorkBytes, 0);
    if (!oppositeLayer1)
        WriteControlDataArea(volume, layer, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    WriteOrThrow(*output, buffer.data(), std::uint64_t{count} * sectorSize);
    EndFile(*output, *setStream, name, count * sectorSize, sectorSize);
}

void DDP2Planner::WriteControlDataArea(StreamVolume&, std::uint32_t layer, std::uint8_t* buffer, std::uint32_t size)
{
    ControlDataBuilder builder;
    const std::uint32_t layers = GetLayerCount();
    if (layers > 1 && GetTrackPath() == 0) {
        std::uint32_t layer0 = 0;
        // Adds up the layers before the last one; for two layers that is simply the length of
        // layer 0.
        for (std::uint32_t i = 0; i + 1 < layers; ++i)
            layer0 += GetLayerLength(i);
        builder.SetLayerKind(ControlDataBuilder::kOppositeTrackPath);
        builder.SetLayer0Length(layer0);
    } else if (layers > 1) {
        builder.SetLayerKind(ControlDataBuilder::kParallelTrackPath);
    } else {
        builder.SetLayerKind(ControlDataBuilder::kSingleLayer);
    }
    // For layers of 1000 and 800 sectors, an opposite track path gives 1800 here with a layer-0
    // length of 1000, while a parallel one gives 1000 for layer 0 and 800 for layer 1.
    builder.SetDataLength(GetTrackPath() == 1 ? GetLayerLength(layer) : GetTotalSectors());
    // A null or empty buffer is skipped without an error, and the layer count is then not checked
    // either.
    if (buffer != nullptr && size != 0 &&
        builder.WriteControlDataAreaToMemory(GetControlDataType(), buffer, size) != ControlDataBuilder::kOk)
        throw TovinException(Messages::VolBadParameter).SetDetail("WriteControlDataAreaToMemory failed");
}

void DDP2Planner::WriteImageFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, Tickler* progress,
                                 std::uint32_t layer)
{
    // The range starts at GetLayerStart, not at the physical address that the map stream records
    // for the layer.
    WriteImageSectors(setStream, volume, progress, GetImageFileName(layer), GetLayerStart(layer),
                      GetLayerLength(layer));
}

// Points the volume at the file's stream for the length of the copy. EndFile is not used because
// the volume must be back on the set stream before the marks and end labels follow.
void DDP2Planner::WriteImageSectors(CountedPtr<rt_stream> setStream, StreamVolume& volume, Tickler* progress,
                                    const std::string& name, std::uint32_t first, std::uint32_t count)
{
    const std::uint32_t sectorSize = GetSourceSectorSize();
    CountedPtr<rt_stream> output = BeginFile(setStream, name, 16 * sectorSize, sectorSize);
    try {
        volume.SetStream(output);
        // Drops anything that reached the CRC since BeginFile, so the checksum covers what
        // WriteRange sends.
        ResetCrc(*output);
        WriteRange(volume, first, count, progress, output);
        RecordChecksum(name, *output);
        if (!currentFile.IsNull() && currentFile->Flush() != 0)
            throw MakeStreamStatusException(*currentFile);
    } catch (...) {
        // Without this a failed copy would leave the volume attached to the image's own stream
        // after currentFile lets go of it.
        volume.SetStream(setStream);
        currentFile = CountedPtr<rt_stream>();
        throw;
    }
    volume.SetStream(setStream);
    currentFile = CountedPtr<rt_stream>();
    WriteFileMark();
    setStream->SetWritePosition(0);
    WriteEndLabels(*setStream, name, 16 * sectorSize, sectorSize);
    // The image gets a second mark after its end labels, which EndFile does not write for the
    // smaller files.
    WriteFileMark();
    setStream->SetWritePosition(0);
}

void DDP2Planner::WriteChecksumFile(CountedPtr<rt_stream> setStream)
{
    if (!IsChecksumFileEnabled())
        return;
    // BeginFile and EndFile are bypassed so that the checksum file does not add an entry for
    // itself.
    WriteTapeLabels(*setStream, kChecksumFileName, 16, 16);
    SetBlockSize(16);
    CountedPtr<rt_stream> file = OpenLayerFile(kChecksumFileName);
    rt_stream& output = file.IsNull() ? *setStream : *file;
    const std::string text = ChecksumFileText(GetChecksumEntries());
    WriteOrThrow(output, text.data(), text.size());
    if (!file.IsNull() && file->Flush() != 0)
        throw MakeStreamStatusException(*file);
    WriteFileMark();
    setStream->SetWritePosition(0);
    WriteEndLabels(*setStream, kChecksumFileName, 16, 16);
}

} // namespace premaster
