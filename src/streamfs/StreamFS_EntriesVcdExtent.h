// The content extent of a Video CD entries file. The client's prepared table lists entry points
// as addresses that fit the tree it came from; when the volume is written this extent moves every
// entry onto the sector where its track file lies in this volume and writes the corrected table.
#pragma once

#include "core/CountedPtr.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_HDFileExtent.h"

#include <string>

namespace VcdBitPacker {
class EntriesVcd;
}

namespace StreamFS {

class StreamVolume_Impl;

class EntriesVcdExtent : public FileExtent
{
public:
    // The planner puts the entries file here; the table's corrections assume it.
    static constexpr uint32_t kRequiredSector = 151;

    // The volume owns the list that owns the extent, so it outlives the extent and is not counted.
    EntriesVcdExtent(const FileSpec& source, StreamVolume_Impl* volume);
    // `spec` (the file being made) only tells the Super Video CD form apart.
    EntriesVcdExtent(CountedPtr<rt_stream> source, const FileSpec& spec, StreamVolume_Impl* volume);
    ~EntriesVcdExtent() override;

    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;

    void Write(rt_stream& source, rt_stream& target);
    // Moves the entry addresses of each track onto the first sector of its track file.
    static void PatchEntriesFile(VcdBitPacker::EntriesVcd& table, StreamVolume_Impl& volume, bool svcd);
    static bool IsSvcdEntriesFile(const FileSpec& spec);
    static bool IsSvcdEntriesPath(const std::string& path);

    CountedPtr<rt_stream> sourceStream;
    FileSpec sourceFile;
    StreamVolume_Impl* volume = nullptr;
    bool svcd = false;
};

} // namespace StreamFS
