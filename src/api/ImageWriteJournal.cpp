#include "api/ImageWriteJournal.h"

#include <algorithm>

#include "platform/HostFiles.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_StreamContentExtent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

namespace Api {

namespace {

constexpr uint64_t kSectorBytes = 2048;

platform::HostFile OpenImage(const std::string& path, bool write)
{
    // The image's medium keeps the file open for writing; this open shares it.
    return platform::OpenHostFile(path, platform::kHostAccessRead | (write ? platform::kHostAccessWrite : 0),
                                  platform::kHostShareRead | platform::kHostShareWrite,
                                  platform::HostDisposition::OpenExisting, false);
}

} // namespace

namespace {

// Extents whose data the write moves past: a host file's data already written (unless the write
// rewrites all), a stream's data with no source left.
bool WritePassesOver(const StreamFS::Extent& extent, bool rewritesAll)
{
    if (const auto* host = dynamic_cast<const StreamFS::HDFileExtent*>(&extent))
        return host->written && !rewritesAll;
    if (const auto* streamed = dynamic_cast<const StreamFS::StreamContentExtent*>(&extent))
        return streamed->GetSource().IsNull();
    return false;
}

} // namespace

bool ImageWriteJournal::Keep(const std::string& imagePath, StreamFS::StreamVolume_Impl& volume, bool rewritesAll,
                             uint64_t limit)
{
    path = imagePath;
    kept = false;
    pieces.clear();
    marks.clear();
    keptSectors = StreamFS::KeptSectorsOf(volume.GetMainExtentList());
    const platform::HostFile file = OpenImage(path, false);
    if (file == platform::kInvalidHostFile)
        return false;
    length = 0;
    if (!platform::GetHostFileSize(file, length)) {
        platform::CloseHostFile(file);
        return false;
    }
    // Every extent the write does not pass over, merged where they touch. Taking one the write
    // passes over after all costs a read; missing one would leave its sectors torn.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    StreamFS::ExtentList& extents = volume.GetMainExtentList();
    for (auto it = extents.begin(); it != extents.end(); ++it) {
        const StreamFS::Extent& extent = **it;
        if (extent.getSize() == 0 || extent.isSkipWrite() || WritePassesOver(extent, rewritesAll))
            continue;
        if (const auto* file = dynamic_cast<const StreamFS::FileExtent*>(&extent); file != nullptr && !file->written)
            marks[file] = Marks{file->written, file->fixed,
                                file->entry != nullptr && (file->entry->Flags & StreamFS::kEntryWritten) != 0};
        if (extent.bytesPerSector != kSectorBytes) {
            platform::CloseHostFile(file);
            return false;
        }
        const uint64_t from = uint64_t{extent.getStart()} * kSectorBytes;
        const uint64_t to = std::min(length, from + uint64_t{extent.getSize()} * kSectorBytes);
        if (from >= to)
            continue;
        if (!ranges.empty() && from <= ranges.back().second)
            ranges.back().second = std::max(ranges.back().second, to);
        else
            ranges.emplace_back(from, to);
    }
    uint64_t total = 0;
    for (const auto& [from, to] : ranges) {
        total += to - from;
        if (total > limit) {
            platform::CloseHostFile(file);
            return false;
        }
    }
    for (const auto& [from, to] : ranges) {
        std::vector<uint8_t> bytes(size_t(to - from));
        uint64_t done = 0;
        if (!platform::ReadHostFileAt(file, bytes.data(), bytes.size(), from, done) || done != bytes.size()) {
            platform::CloseHostFile(file);
            pieces.clear();
            return false;
        }
        pieces.emplace_back(from, std::move(bytes));
    }
    platform::CloseHostFile(file);
    kept = true;
    return true;
}

bool ImageWriteJournal::PutBack(StreamFS::StreamVolume_Impl& volume) const
{
    if (!kept)
        return false;
    // Only extents the list still holds are looked at.
    StreamFS::ExtentList& extents = volume.GetMainExtentList();
    for (auto it = extents.begin(); it != extents.end(); ++it) {
        const auto found = marks.find(*it);
        auto* file = dynamic_cast<StreamFS::FileExtent*>(*it);
        if (found == marks.end() || file == nullptr)
            continue;
        file->written = found->second.written;
        file->fixed = found->second.fixed;
        if (file->entry != nullptr && !found->second.entryWritten)
            file->entry->Flags &= ~StreamFS::kEntryWritten;
        // The write stopped reading sources once it had written them all: reads of the file go
        // to its source again, not to the sectors put back.
        if (!file->written)
            volume.NotePendingContent();
    }
    // The sectors of deleted files stay out of a writer's reach while the old image lists them.
    StreamFS::KeepSectorsAgain(extents, keptSectors);
    const platform::HostFile file = OpenImage(path, true);
    if (file == platform::kInvalidHostFile)
        return false;
    bool whole = true;
    for (const auto& [offset, bytes] : pieces) {
        uint64_t done = 0;
        whole = whole && platform::WriteHostFileAt(file, bytes.data(), bytes.size(), offset, done) &&
                done == bytes.size();
    }
    uint64_t size = 0;
    if (whole && platform::GetHostFileSize(file, size) && size > length)
        whole = platform::SetHostFileSize(file, length);
    platform::CloseHostFile(file);
    return whole;
}

} // namespace Api
