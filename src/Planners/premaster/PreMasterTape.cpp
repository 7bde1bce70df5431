// A replication set on tape: every set file framed by its header and trailer labels and tape
// marks, written through the recorder's media stream (block size, tape marks); in the verify
// pass the labels are compared like data and the marks are spaced over.
#include "Planners/premaster/PreMasterPlanner.h"

#include "BitPacker/Output.h"
#include "Planners/FormatTarget.h"
#include "Planners/premaster/TapeLabels.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "devicemanager/EngineCalls.h"
#include "devicemanager/media_rt_stream.h"
#include "streams/StreamStatusException.h"

namespace premaster {
namespace {

constexpr std::uint32_t kMediaTypeTape = 20;
// The tape seek that spaces forward over tape marks.
constexpr std::uint32_t kSpaceFilemarks = 2;
// The write of a sequential medium: whole blocks at the current position.
constexpr std::uint32_t kTapeWriteMode = 7;

DeviceManager::media_rt_stream* TargetMediaStream(FormatTarget* target, CountedPtr<rt_stream>& holder)
{
    if (target == nullptr)
        return nullptr;
    holder = target->GetOutputStream();
    return holder.IsNull() ? nullptr : DeviceManager::FindMediaStream(holder.Get());
}

} // namespace

bool PreMasterPlanner::IsTapeTarget()
{
    FormatTarget* current = GetTarget();
    return current != nullptr && current->GetTargetKind() != kTargetFolder &&
           current->GetMediaType() == kMediaTypeTape;
}

void PreMasterPlanner::EndTapePass()
{
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* media = TargetMediaStream(GetTarget(), holder);
    if (media == nullptr || !IsTapeTarget())
        return;
    if (media->Flush() != 0)
        throw MakeStreamStatusException(*media);
    media->CloseAll();
}

void PreMasterPlanner::WriteFileLabels(rt_stream& stream, const std::string& fileName,
                                       std::uint32_t blockLength, std::uint32_t recordLength, bool trailer)
{
    if (!IsTapeTarget())
        return;
    // Both labels are filled before either is written: a name or length that does not fit
    // leaves nothing of the frame on the tape.
    TapeLabelBitPacker::HDR1EOF1Label first;
    TapeLabelBitPacker::HDR2EOF2Label second;
    TapeLabelBitPacker::FillFileLabel1(first, fileName, fileSequenceNumber, creationTime, trailer);
    TapeLabelBitPacker::FillFileLabel2(second, blockLength, recordLength, trailer);
    SetBlockSize(TapeLabelBitPacker::kLabelBytes);
    WriteBitField(first, stream);
    WriteBitField(second, stream);
    if (WriteFileMarks(1) != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error writing File Mark");
    stream.SetWritePosition(0);
    if (trailer)
        ++fileSequenceNumber;
}

void PreMasterPlanner::WriteTapeLabels(rt_stream& stream, const std::string& fileName,
                                       std::uint32_t blockLength, std::uint32_t recordLength)
{
    WriteFileLabels(stream, fileName, blockLength, recordLength, false);
}

void PreMasterPlanner::WriteEndLabels(rt_stream& stream, const std::string& fileName,
                                      std::uint32_t blockLength, std::uint32_t recordLength)
{
    WriteFileLabels(stream, fileName, blockLength, recordLength, true);
}

std::int32_t PreMasterPlanner::WriteFileMarks(std::uint32_t count)
{
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* media = TargetMediaStream(GetTarget(), holder);
    if (media == nullptr || !IsTapeTarget())
        return 0;
    // The compare of the blocks before the mark ends before the tape moves over it, so that a
    // difference fails as one.
    if (verifying && media->Flush() != 0)
        throw MakeStreamStatusException(*media);
    const std::uint32_t result =
        verifying ? media->Seek(kSpaceFilemarks, count, 0) : media->WriteFilemark(count, 0);
    return DeviceManager::EngineSucceeded(result) ? 0 : QS_StorageError_DeviceError;
}

void PreMasterPlanner::SetBlockSize(std::uint32_t bytes)
{
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* media = TargetMediaStream(GetTarget(), holder);
    if (media == nullptr || !IsTapeTarget())
        return;
    // The stream chooses its write, and with it a sector size of its own, on its first write;
    // choosing it here keeps that choice from replacing the tape's block size.
    std::uint32_t mode = 0;
    std::uint32_t type = 0;
    media->GetWriteMode(&mode, &type);
    if (mode == 0 && media->SetWriteMode(kTapeWriteMode, DeviceManager::DataType::Mode1) != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error setting the tape block size");
    if (media->GetSectorSize() == bytes)
        return;
    // Blocks of the old size go to the tape first (the last one filled up with zeros); the next
    // write then starts afresh with the new size.
    if (media->GetState() == DeviceManager::StreamState::Writing && media->Flush() != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error setting the tape block size");
    if (media->SetSectorSize(bytes) != 0)
        throw TovinException(Messages::VolWriteError).SetDetail("Error setting the tape block size");
}

} // namespace premaster
