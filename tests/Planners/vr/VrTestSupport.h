#pragma once

// What the recording planners' tests share: a fake medium that may be not ready, an image-file
// backing for the volume's stream, and the handles and content the tests add.

#include "../../streamfs/IsoTestSupport.h"
#include "../planners/PlannerTestSupport.h"

#include "core/Messages.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemInterfaces.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/universal_file_rt_stream.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vrtest {

// The one track of a medium the volume may append to: writable, its next writable address valid.
inline StreamFS::TrackRecord OpenTrack(uint32_t sectors, uint32_t nextWritable = 0)
{
    return PlannerTesting::Track(1, 1, 0, sectors, 0, 2, StreamFS::kTrackFlagWritable | StreamFS::kTrackFlagNwaValid,
                                 nextWritable);
}

// A fake medium whose readiness the test chooses, its one track open.
class MediumTarget : public PlannerTesting::FakeTarget
{
public:
    MediumTarget() { tracks = {OpenTrack(capacity)}; }

    bool ready = true;
    bool IsMediaReady() override { return ready; }

    // The volume's stream on a sparse image file of `sectors`, with one track over it.
    void BackWithImage(const std::filesystem::path& image, uint32_t sectors)
    {
        capacity = sectors;
        tracks = {OpenTrack(sectors)};
        stream = CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 8 | 16));
    }
};

inline StreamFileSpec At(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

inline StreamFS::StreamFileInfo Info(StreamVolume& volume, const std::string& path)
{
    StreamFS::StreamFileInfo info;
    At(volume, path).GetFileInfo(info);
    return info;
}

// Content whose stream cannot be had: the add fails with an exception part way.
class BrokenSource : public DataSource
{
public:
    uint64_t GetSize() override { return 4096; }
    CountedPtr<rt_stream> GetStream() override
    {
        throw TovinException(Messages::VolFileReadError).SetDetail("source gone");
    }
};

inline void WriteThrough(FileChannel channel, const std::vector<uint8_t>& bytes)
{
    channel.Write(bytes.data(), bytes.size());
    channel.Close();
}

} // namespace vrtest
