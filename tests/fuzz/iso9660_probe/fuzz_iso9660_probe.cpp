// Lays arbitrary bytes over sector 16 on of a small zeroed medium and runs what the ISO 9660
// translator reads of a session before its tree: the volume-name probe, and the boot catalog that
// the first El Torito boot record of the set names. Refusals are exceptions; anything else (a
// crash, a read outside the medium, a scan that does not end) is a fault.
#include "core/TovinException.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/FileSystemTranslator.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "support/MemoryStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::size_t kMediumSectors = 64;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> medium(kMediumSectors * kSector, 0);
    std::copy(data, data + std::min(size, medium.size() - 16 * kSector), medium.begin() + 16 * kSector);
    const auto sectors = static_cast<std::uint32_t>(kMediumSectors);
    StreamFS::TrackRecord track;
    track.session = 1;
    track.size = sectors;
    track.recordedLength = sectors;
    track.fragmentStarts = {0};
    track.fragmentLengths = {sectors};
    const StreamFS::TrackList tracks{track};

    std::uint32_t flags = 0;
    std::u16string name;
    try {
        StreamFS::ReadVolumeName(StreamFS::TranslatorKind::Iso9660, CountedPtr<rt_stream>(new MemoryStream(medium)),
                                 tracks, flags, name, 0);
    } catch (const TovinException&) {
    }

    for (std::size_t sector = 16; sector < kMediumSectors; ++sector) {
        const std::size_t at = sector * kSector;
        if (std::memcmp(medium.data() + at + 1, "CD001", 5) != 0 || medium[at] == 255)
            break;
        if (medium[at] != 0)
            continue;
        try {
            StreamFS::StreamVolume_Impl volume(sectors, 0x1, StreamFS::VolumeParms());
            auto& iso = static_cast<StreamFS::IsoTranslator&>(*volume.GetTranslators().at(0));
            iso.SetReadStream(CountedPtr<rt_stream>(new MemoryStream(medium)));
            iso.ReadBootCatalog(Le32(medium, at + 71));
            iso.SetBootImage(FileSpec(), StreamFS::kBootKeepMounted, 0, 0);
            iso.PrepareBootCatalog();
        } catch (const TovinException&) {
        } catch (const std::logic_error&) {
        }
        break;
    }
    return 0;
}
