// Takes arbitrary bytes as a client's prepared ENTRIES.VCD (or ENTRIES.SVD, by the first byte) and
// writes it through the entries extent of a volume that holds a few track files: the table is read,
// its entries corrected and the sector written. Refusals are exceptions; anything else (a crash, a
// read outside the buffer, a hang) is a fault.
#include "support/MemoryStream.h"

#include "core/TovinException.h"
#include "streamfs/StreamFS_EntriesVcdExtent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

StreamFS::StreamVolume_Impl& TrackVolume()
{
    static StreamFS::StreamVolume_Impl* volume = [] {
        StreamFS::VolumeParms parms;
        parms.mediaType = 7;
        StreamFS::TrackRecord track;
        track.trackNumber = 1;
        track.session = 1;
        track.size = 100000;
        track.recordedLength = 100000;
        track.blockSize = track.sectorSize = 2048;
        track.fragmentStarts = {0};
        track.fragmentLengths = {100000};
        parms.trackList = {track};
        auto* v = new StreamFS::StreamVolume_Impl(100000, 0x2000, parms);
        uint32_t sector = 1000;
        for (const char* path : {"/MPEGAV/AVSEQ01.DAT", "/MPEGAV/AVSEQ02.DAT", "/MPEGAV/MUSIC03.DAT",
                                 "/MPEG2/AVSEQ01.MPG", "/MPEG2/AVSEQ02.MPG"}) {
            StreamFS::StreamFileInfo info;
            info.path = path;
            info.size = 2048;
            info.recordedExtents = {{sector, 2048}};
            v->CreateEntry(info);
            sector += 4000;
        }
        return v;
    }();
    return *volume;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool svcd = (data[0] & 1) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        StreamFS::EntriesVcdExtent extent(CountedPtr<rt_stream>(new MemoryStream(bytes)), FileSpec(), &TrackVolume());
        extent.svcd = svcd;
        extent.start = StreamFS::EntriesVcdExtent::kRequiredSector;
        MemoryStream out;
        extent.write(out, 0);
        if (out.data.size() != 2048)
            __builtin_trap();
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
    return 0;
}
