/*
 * Rewrites a Video CD or Super Video CD entries table as it goes into the volume. The write
 * override picks the source, an already supplied stream or a host file opened for the call, and
 * hands it to Write. That reads the table into memory, has PatchEntriesFile correct the addresses
 * against the volume's directory tree, and only then sends it to the target. The track files'
 * extents must therefore have their final start sectors before the write pass reaches this extent.
 */
#include "streamfs/StreamFS_EntriesVcdExtent.h"

#include "BitPacker/Output.h"
#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/EntriesVcd.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/universal_file_rt_stream.h"

#include <cstdio>
#include <vector>

namespace StreamFS {

namespace {

constexpr const char* kSource = "StreamFS_EntriesVcdExtent";
constexpr const char* kPatch = "EntriesVcdExtent::PatchEntriesFile";

SourceSectorInfo OneSector()
{
    SourceSectorInfo info;
    info.dataSize = VcdBitPacker::EntriesVcd::kBytes;
    info.recordedSize = VcdBitPacker::EntriesVcd::kBytes;
    return info;
}

[[noreturn]] void Fail(const char* detail, int32_t line)
{
    ThrowExceptionFrom(kPatch, kSource, line, TovinException(Messages::VolInternalError), detail);
}

// Logs first, then builds the exception from the stream itself, so it has to run while the stream
// is still open; write closes the file only after this has thrown.
[[noreturn]] void ThrowStatus(rt_stream& stream, const char* method, int32_t line)
{
    WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, line);
    throw MakeStreamStatusException(stream);
}

DirEntry* Find(StreamVolume_Impl& volume, const std::string& path)
{
    DirEntry* entry = nullptr;
    volume.FindEntryByPath(entry, path);
    return entry;
}

std::string TrackFileName(const char* folder, const char* stem, uint32_t number, const char* extension)
{
    // The longest result, a five-letter stem, ten digits and a four-character extension, takes 20
    // bytes with its terminator. Number 1 gives AVSEQ01.DAT.
    char name[32];
    std::snprintf(name, sizeof name, "%s%02u%s", stem, number, extension);
    return std::string(folder) + name;
}

} // namespace

EntriesVcdExtent::EntriesVcdExtent(const FileSpec& source, StreamVolume_Impl* owningVolume)
    : FileExtent(2048, 0, OneSector(), 0), sourceFile(source), volume(owningVolume), svcd(IsSvcdEntriesFile(source))
{
}

// Leaves sourceFile at its default, since a non-null sourceStream is what makes write ignore it.
EntriesVcdExtent::EntriesVcdExtent(CountedPtr<rt_stream> source, const FileSpec& spec, StreamVolume_Impl* owningVolume)
    : FileExtent(2048, 0, OneSector(), 0), sourceStream(std::move(source)), volume(owningVolume),
      svcd(IsSvcdEntriesFile(spec))
{
}

EntriesVcdExtent::~EntriesVcdExtent() = default;

std::string EntriesVcdExtent::describe() const
{
    return "EntriesVcdExtent";
}

bool EntriesVcdExtent::IsSvcdEntriesPath(const std::string& path)
{
    return FilePath::IsSamePath(FilePath::GetExtension(FilePath::GetName(path)), "SVD", false);
}

bool EntriesVcdExtent::IsSvcdEntriesFile(const FileSpec& spec)
{
    return FilePath::IsSamePath(spec.GetExtension(), "SVD", false);
}

void EntriesVcdExtent::write(rt_stream& target, uint32_t writeFlags)
{
    // A second pass skips the finished extent unless bit 0 of the flags asks for it to be produced
    // again.
    if (written && (writeFlags & 0x1) == 0) {
        SkipWritten(target, "EntriesVcdExtent::write", __LINE__);
        return;
    }
    if (!sourceStream.IsNull()) {
        Write(*sourceStream, target);
    } else {
        // Read only: a missing source must not be created as a side effect.
        universal_file_rt_stream file(sourceFile, universal_file_rt_stream::kRead);
        try {
            Write(file, target);
        } catch (...) {
            file.Close();
            throw;
        }
        file.Close();
    }
    // Reached only when everything before it succeeded, so a pass that threw leaves the extent
    // unwritten and a later one produces it again.
    written = true;
}

void EntriesVcdExtent::Write(rt_stream& source, rt_stream& target)
{
    if (getStart() != kRequiredSector)
        ThrowExceptionFrom("EntriesVcdExtent::Write", kSource, __LINE__, TovinException(Messages::VolInternalError),
                           "ENTRIES file must be at sector 151");
    std::vector<uint8_t> bytes(VcdBitPacker::EntriesVcd::kBytes);
    uint64_t got = 0;
    if (source.ReadAt(0, bytes.data(), bytes.size(), &got) != 0)
        ThrowStatus(source, "EntriesVcdExtent::Write", __LINE__);
    // A short read can come with a success status, so the count is checked separately. Bytes
    // beyond kBytes in a longer source are ignored.
    if (got < bytes.size())
        ThrowExceptionFrom("EntriesVcdExtent::Write", kSource, __LINE__, TovinException(Messages::VolReadError),
                           "Error reading ENTRIES.VCD source!");
    VcdBitPacker::EntriesVcd table;
    const std::vector<uint8_t>& readOnly = bytes;
    bitpacker::ConstBitPtr cursor(readOnly);
    table.Unpack(cursor);
    if (volume == nullptr)
        Fail("Error processing ENTRIES.VCD!", __LINE__);
    // Patching happens in memory, so a rejected table throws before any of it reaches the target.
    PatchEntriesFile(table, *volume, svcd);
    WriteBitField(table, target);
    Progress(VcdBitPacker::EntriesVcd::kBytes / bytesPerSector);
}

void EntriesVcdExtent::PatchEntriesFile(VcdBitPacker::EntriesVcd& table, StreamVolume_Impl& volume, bool svcd)
{
    const char* extension = svcd ? ".MPG" : ".DAT";
    const char* folder = nullptr;
    // MPEGAV wins when both folders exist; the svcd flag selects the extension, not the folder.
    if (Find(volume, "/MPEGAV/") != nullptr)
        folder = "/MPEGAV/";
    else if (Find(volume, "/MPEG2/") != nullptr)
        folder = "/MPEG2/";
    else
        Fail("Can't find MPEG2/MPEGAV folder", __LINE__);

    const uint32_t count = table.mEntriesUsed.GetValue();
    // The table holds 500 entries; a larger count is not a table of this format.
    if (count > VcdBitPacker::EntriesVcd::kMaximumEntries)
        Fail("Error in ENTRIES.VCD", __LINE__);
    uint32_t currentTrack = 1;
    uint32_t previous = 0;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        VcdBitPacker::EntriesVcd::Entry& item = table.mEntries[i];
        const uint32_t track = item.mTrackNumber.GetValue();
        const uint32_t address = item.mEntryAddress.GetSector();
        // Compares source addresses, not patched ones, and only within a track. Equal addresses
        // pass.
        if (track == currentTrack && address < previous)
            Fail("Error in ENTRIES.VCD", __LINE__);
        if (track != currentTrack) {
            // Track numbers may skip ahead but not go back.
            if (track < currentTrack)
                Fail("Error processing ENTRIES.VCD!", __LINE__);
            currentTrack = track;
            // Track 1 is the disc's data track, so track 2 is the first MPEG file.
            DirEntry* file = Find(volume, TrackFileName(folder, "AVSEQ", track - 1, extension));
            if (file == nullptr) {
                if (svcd)
                    Fail("Error processing ENTRIES.VCD!", __LINE__);
                file = Find(volume, TrackFileName("/MPEGAV/", "MUSIC", track - 1, ".DAT"));
                if (file == nullptr)
                    Fail("Error processing ENTRIES.VCD!", __LINE__);
            }
            const uint32_t lba = file->FileExtents.empty() ? 0 : file->FileExtents.front()->getStart();
            // The track's first entry lands on the file's first sector and later ones keep their
            // distance from it: with the file at 600 and entries at 450 and 1000, the offset is
            // 150 and they become 600 and 1150. A file lying lower, say at 300, wraps the unsigned
            // offset, and the addition wraps back to 300 and 850.
            offset = lba - address;
        }
        item.mEntryAddress.SetSector(address + offset);
        previous = address;
    }
}

} // namespace StreamFS
