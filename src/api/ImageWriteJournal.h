// The bytes of an image file that a flush is about to overwrite in place, kept so that a flush
// that fails can put the file back as it found it: a reader of the file then finds the tree it
// held before, not descriptors of the new tree over sectors the flush never reached.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "streamfs/StreamFS_FileExtentEdits.h"

namespace StreamFS {
class Extent;
class StreamVolume_Impl;
} // namespace StreamFS

namespace Api {

class ImageWriteJournal
{
public:
    // Keeps what the planned write of `volume` will overwrite of the image file at `path` (sectors
    // of 2,048 bytes back to back), within the file's length now; `rewritesAll` when the write
    // writes again the file data written before. False, keeping nothing, when that is more than
    // `limit` bytes or the file cannot be read.
    bool Keep(const std::string& path, StreamFS::StreamVolume_Impl& volume, bool rewritesAll, uint64_t limit);

    // Writes the kept bytes back and cuts the file back to its length, and gives the volume's
    // file data the marks they had before the write (not yet written, so read from their sources
    // and written by the next flush) and the deleted files' sectors the keeping they had: true
    // when the file is as it was. Only after the write has
    // ended and nothing more of it can reach the file.
    bool PutBack(StreamFS::StreamVolume_Impl& volume) const;

    bool IsKept() const { return kept; }

private:
    std::string path;
    uint64_t length = 0;
    bool kept = false;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces; // offset, old bytes
    // The file data the write may mark written, with their marks before it.
    struct Marks
    {
        bool written = false;
        bool fixed = false;
        bool entryWritten = false;
    };
    std::map<const StreamFS::Extent*, Marks> marks;
    // The sectors kept for the image before, as the plan left them.
    std::vector<StreamFS::KeptSectorRun> keptSectors;
};

} // namespace Api
