// Lays arbitrary sectors over a small zeroed medium and mounts it as UDF through a read-only stream
// volume, then walks the tree it found and reads the start of every file through the volume's
// channels. The input is a run of records: a little-endian 16-bit sector number (taken modulo the
// medium) and the sector's 2048 bytes, the last record possibly short. Refusals are exceptions;
// anything else (a crash, a read outside a buffer, a walk that does not end) is a fault.
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "support/MemoryStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::uint32_t kMediumSectors = 1024;
constexpr std::size_t kRecord = 2 + kSector;

void Probe(const FileSpec& folder, int depth, std::size_t& budget)
{
    if (depth > 64)
        return;
    const FolderSpec walk(folder);
    for (FolderSpec::Iterator it = walk.Begin(); it != walk.End() && budget > 0; ++it, --budget) {
        if (it->IsFolder()) {
            Probe(*it, depth + 1, budget);
            continue;
        }
        std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min<std::uint64_t>(it->GetSize(), 4096)));
        if (start.empty())
            continue;
        FileChannel channel = it->OpenFileChannel(FileSystem::kOpenRead);
        std::uint64_t done = 0;
        channel.Read(start.data(), start.size(), done);
        channel.Close();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> medium(std::size_t{kMediumSectors} * kSector, 0);
    for (std::size_t at = 0; at + 2 < size; at += kRecord) {
        const std::uint32_t sector = (std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8) % kMediumSectors;
        const std::size_t bytes = std::min(kSector, size - at - 2);
        std::copy(data + at + 2, data + at + 2 + bytes, medium.begin() + std::size_t{sector} * kSector);
    }
    try {
        StreamFS::VolumeParms parms;
        parms.mediaType = StreamFS::kMediaDvdRom;
        parms.readOnly = 1;
        StreamFS::MakeSingleTrackList(parms.trackList, kMediumSectors);
        CountedPtr<StreamFS::StreamVolume_Impl> volume(
            new StreamFS::StreamVolume_Impl(kMediumSectors, StreamFS::kVolumeUdf102, parms));
        volume->SV_SetStream(CountedPtr<rt_stream>(new MemoryStream(std::move(medium))));
        volume->SV_Mount(nullptr);
        std::size_t budget = 4096;
        Probe(Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder(), 0, budget);
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
    return 0;
}
