// Lays arbitrary bytes over sector 16 on of a small zeroed medium and mounts it through a stream
// volume with the ISO 9660 translator, with and without the supplementary tree, then probes its
// volume name. Refusals are exceptions; anything else (a crash, a read outside the medium, a walk
// that does not end) is a fault.
#include "core/TovinException.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/FileSystemTranslator.h"
#include "support/MemoryStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::size_t kLeadSectors = 16;
constexpr std::size_t kMinimumSectors = 64;
// Inputs beyond this are cut: the medium stays small.
constexpr std::size_t kMostSectors = 512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t taken = std::min(size, (kMostSectors - kLeadSectors) * kSector);
    const std::size_t sectors = std::max(kMinimumSectors, kLeadSectors + (taken + kSector - 1) / kSector);
    std::vector<std::uint8_t> medium(sectors * kSector, 0);
    std::copy(data, data + taken, medium.begin() + kLeadSectors * kSector);
    const auto count = static_cast<std::uint32_t>(sectors);
    StreamFS::TrackRecord track;
    track.trackNumber = 1;
    track.session = 1;
    track.blockSize = 2048;
    track.size = count;
    track.recordedLength = count;
    track.fragmentStarts = {0};
    track.fragmentLengths = {count};

    for (const std::uint64_t usageScan : {0u, 1u}) {
        StreamFS::VolumeParms parms;
        parms.trackList = StreamFS::TrackList{track};
        parms.readOnly = 1;
        parms.isoUsageScan = usageScan;
        try {
            CountedPtr<StreamFS::StreamVolume_Impl> volume(new StreamFS::StreamVolume_Impl(count, 0x1, parms));
            volume->SV_SetStream(CountedPtr<rt_stream>(new MemoryStream(medium)));
            volume->SV_Mount(nullptr);
        } catch (const TovinException&) {
        } catch (const std::logic_error&) {
        }
    }

    std::uint32_t flags = 0;
    std::u16string name;
    try {
        StreamFS::ReadVolumeName(StreamFS::TranslatorKind::Iso9660, CountedPtr<rt_stream>(new MemoryStream(medium)),
                                 StreamFS::TrackList{track}, flags, name, 0);
    } catch (const TovinException&) {
    }
    return 0;
}
