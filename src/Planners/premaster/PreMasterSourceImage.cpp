// A replication set taken from a finished disc image instead of the planned volume: the image's
// own volume (for the files the layer breaks follow) and the copy of its sectors into the set.
#include "Planners/premaster/PreMasterPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/PlannerHooks.h"
#include "Planners/premaster/InnerPlanner.h"
#include "core/Messages.h"
#include "core/Tickler.h"
#include "core/TovinException.h"
#include "engine/image/VexlaReadThread.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamStatusException.h"
#include "streams/universal_file_rt_stream.h"
#include "streams/rt_stream.h"

#include <algorithm>

namespace premaster {
namespace {

// The image is read ahead on a thread of its own, so that reading it overlaps writing the set
// (and folding its checksum). Large pieces keep the calls few on large images; a range is still
// cut into enough pieces for the client's progress reports to follow the copy (and its verify)
// on small ones. Pieces are whole sectors.
constexpr std::uint64_t kMinCopyPieceBytes = 32768;
constexpr std::uint64_t kMaxCopyPieceBytes = 1u << 20;
constexpr std::uint64_t kCopyPiecesPerRange = 64;
constexpr std::uint64_t kCopyPieceCount = 8;
static_assert(kMinCopyPieceBytes % kSetSectorBytes == 0 && kMaxCopyPieceBytes % kSetSectorBytes == 0);

std::uint64_t CopyPieceBytes(std::uint64_t length)
{
    const std::uint64_t piece = length / kCopyPiecesPerRange / kSetSectorBytes * kSetSectorBytes;
    return std::clamp(piece, kMinCopyPieceBytes, kMaxCopyPieceBytes);
}

// Closes the channel however the copy ends.
class ChannelCloser
{
public:
    explicit ChannelCloser(FileChannel& channel) : channel(channel) {}
    ~ChannelCloser()
    {
        try {
            if (channel.IsOpen())
                channel.Close();
        } catch (...) {
        }
    }
    ChannelCloser(const ChannelCloser&) = delete;
    ChannelCloser& operator=(const ChannelCloser&) = delete;

private:
    FileChannel& channel;
};

} // namespace

void PreMasterPlanner::OpenSourceImage()
{
    // One image volume at a time: the earlier one goes before the next opens.
    CloseSourceImage();
    // The image-file volume opens a missing path as an empty volume; a set needs the image.
    if (!FileSpec(sourceImagePath).IsFile())
        throw TovinException(Messages::VolFileNotFound).SetDetail("Error opening source image");
    std::uint32_t handle = 0;
    if (OpenImageVolume(sourceImagePath, handle) != 0 || handle == 0)
        throw TovinException(Messages::VolFileNotFound).SetDetail("Error opening source image");
    sourceVolumeHandle = handle;
}

void PreMasterPlanner::CloseSourceImage()
{
    const std::uint32_t handle = sourceVolumeHandle;
    sourceVolumeHandle = 0;
    if (handle != 0)
        CloseImageVolume(handle);
}

StreamVolume& PreMasterPlanner::GetSourceVolume(StreamVolume& volume)
{
    if (sourceImagePath.empty())
        return volume;
    StreamVolume* source = FindHandleVolume(sourceVolumeHandle);
    if (source == nullptr)
        throw TovinException(Messages::VolInternalError).SetDetail("No volume context");
    return *source;
}

bool PreMasterPlanner::GetFileLocation(StreamVolume& volume, const std::string& path,
                                       std::uint32_t& firstSector, std::uint64_t& size)
{
    StreamFileSpec file;
    StreamFS::GetVolumeFileSpec(file, path, GetSourceVolume(volume));
    if (!file.Exists())
        return false;
    firstSector = file.GetLBA();
    size = file.GetSize();
    return true;
}

CountedPtr<rt_stream> PreMasterPlanner::OpenSourceFile(StreamVolume& volume, const std::string& path)
{
    if (!sourceImagePath.empty()) {
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, path, GetSourceVolume(volume));
        if (!file.Exists() || file.IsFolder())
            return CountedPtr<rt_stream>();
        return CountedPtr<rt_stream>(new universal_file_rt_stream(file, universal_file_rt_stream::kRead));
    }
    auto* queries = dynamic_cast<InnerPlannerQueries*>(GetInnerPlanner());
    if (queries == nullptr)
        throw TovinException(Messages::VolInternalError).SetDetail("Error getting destination planner");
    DataSource* source = queries->FindFileDataSource(FilePath::GetName(path));
    if (source == nullptr)
        return CountedPtr<rt_stream>();
    if (auto* cached = dynamic_cast<DataSourceCached*>(source))
        cached->Load();
    return source->GetStream();
}

std::uint32_t PreMasterPlanner::SourceImageSectors()
{
    const FileSpec image(sourceImagePath);
    if (!image.IsFile())
        throw TovinException(Messages::VolFileNotFound).SetDetail("Source image file not found");
    const std::uint64_t bytes = image.GetSize();
    // A partial last sector would be copied as a whole one of invented bytes; refused before
    // any file of the set is written.
    if (bytes % kSetSectorBytes != 0 || bytes / kSetSectorBytes > 0xFFFFFFFFu)
        throw TovinException(Messages::VolInternalError).SetDetail("Source image file size incorrect");
    return static_cast<std::uint32_t>(bytes / kSetSectorBytes);
}

void PreMasterPlanner::CopySourceImage(std::uint32_t first, std::uint32_t count, Tickler* progress,
                                       CountedPtr<rt_stream> stream)
{
    const FileSpec image(sourceImagePath);
    if (!image.IsFile())
        throw TovinException(Messages::VolFileNotFound).SetDetail("Source image file not found");
    FileChannel channel = image.OpenFileChannel(1);
    if (!channel.IsOpen())
        throw TovinException(Messages::VolFileReadError).SetDetail("Source image file open failed");
    ChannelCloser closer(channel);

    const std::uint64_t offset = std::uint64_t{first} * kSetSectorBytes;
    const std::uint64_t length = std::uint64_t{count} * kSetSectorBytes;
    if (channel.GetSize() < offset + length)
        throw TovinException(Messages::VolInternalError).SetDetail("Source image file size incorrect");
    channel.Seek(offset);
    std::uint64_t remaining = length;
    if (remaining == 0)
        return;
    // Declared after the closer: the reader is stopped and joined before the channel closes.
    VexlaReadThread ring(channel, CopyPieceBytes(length), kCopyPieceCount);
    ring.Resume();
    while (remaining != 0) {
        std::uint64_t got = 0;
        const std::uint8_t* buffer = ring.GetFilledBuffer(got);
        if (buffer == nullptr || got == 0) {
            // The image gave less than its size said: shrunk while read, or a read failed.
            const std::int32_t failure = ring.GetReadFailure();
            if (failure != 0)
                throw TovinException(failure).SetDetail("Error reading from file");
            throw TovinException(Messages::VolFileReadError).SetDetail("Error reading from file");
        }
        // The reader runs on to the end of the file; only the range's bytes are written.
        const std::uint64_t piece = std::min(got, remaining);
        // A write that does not take every byte (a full disk, a compare that differs) ends the
        // copy: a set missing sectors must never pass for a whole one.
        std::uint64_t written = 0;
        const std::int32_t status = stream->Write(buffer, piece, &written);
        ring.ReleaseFilledBuffer();
        if (status != 0 && stream->GetStatus() != 0)
            throw MakeStreamStatusException(*stream);
        if (status != 0 || written != piece)
            throw TovinException(Messages::VolWriteError).SetDetail("Error writing the source image");
        remaining -= piece;
        if (progress != nullptr)
            progress->ReportFraction(double(length - remaining) / double(length));
    }
}

} // namespace premaster
