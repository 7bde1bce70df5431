// Content extents of files whose bytes come from outside the volume. FileExtent carries what every
// such extent shares (the file's entry, the source layout, where its part of the data begins, and
// whether it was written); HDFileExtent copies its part of a host file into the output when the
// volume is written, with the Video CD fill sectors and RIFF/CDXA unwrapping a track file needs.
#pragma once

#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streamfs/Extent.h"
#include "streamfs/HostReadAhead.h"
#include "streamfs/SourceSectorInfo.h"

#include <cstdint>
#include <functional>
#include <string>

class TovinException;

namespace StreamFS {

class DirEntry;

class FileExtent : public ContentExtent
{
public:
    std::string describe() const override;
    // The real-time flag of the file's entry.
    bool isRealtime() const override;
    // A pre-pad of the entry puts the data that many sectors after the given sector, unaligned.
    void setStart(uint32_t sector) override;
    // The extent then places exactly that many whole sectors of data.
    void setSize(uint32_t sectors) override;
    uint32_t computeSize() const override;

    // Zeros up to the next sector boundary of the output.
    void PadToSector(rt_stream& out, bool skip);
    // Empty Mode 2 form-2 sectors around a Video CD track's data.
    void WriteFillSectors(rt_stream& out, uint32_t count, bool skip);
    // Bytes moved per read: twelve sectors of Mode 2 data, else 64 KiB.
    static uint64_t ChunkBytes(uint64_t bytesPerSector);
    // Writes this extent's part of the file into the file of the same path under the host folder.
    void CopyToFolder(const std::string& folder);

    uint64_t dataOffset = 0;
    SourceSectorInfo info;
    DirEntry* entry = nullptr;
    // Last, so that it and a derived extent's first small fields share the tail padding.
    bool written = false;

protected:
    FileExtent(uint64_t bytesPerSector, uint64_t dataOffset, const SourceSectorInfo& info, uint32_t start);

    // A written extent on a write without the rewrite flag: the output moves past it.
    void SkipWritten(rt_stream& out, const char* method, int32_t line);
    // Marks the extent fixed and written, and its entry written.
    void FinishWrite();
    // Clears bit 3 of the listed bytes of a DVD-Video information file that fall in this chunk.
    void ClearIfoBits(uint8_t* buffer, uint64_t count, uint64_t done) const;
    void Progress(uint64_t sectors);
    // The common part of splitting: this extent keeps the first sectors; `make` builds the piece
    // for the rest (data offset, layout, start), which is allocated behind it in the owner list.
    using PieceMaker = std::function<FileExtent*(uint64_t dataOffset, const SourceSectorInfo& info, uint32_t start)>;
    Extent* SplitInto(uint32_t sectors, const PieceMaker& make);
};

class HDFileExtent : public FileExtent
{
public:
    HDFileExtent(const FileSpec& source, uint64_t bytesPerSector, uint64_t dataOffset, const SourceSectorInfo& info,
                 uint32_t start);
    ~HDFileExtent() override;

    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
    // The same write, with the file's bytes when a read-ahead read them whole; null: no bytes.
    void write(rt_stream& out, uint32_t writeFlags, HostReadAhead::Bytes* readAhead);
    Extent* splitAt(uint32_t sectors) override;

    // Whether a write with these flags would read the host file in one piece from its start, as a
    // read-ahead can: a plain host file of 2048-byte sectors without data offset, RIFF unwrapping
    // or a larger size than a read-ahead holds. Then the path and the bytes to read.
    bool CanReadAhead(uint32_t writeFlags, std::string& path, uint64_t& bytes) const;

    bool OpenFileChannel(FileChannel& channel, uint64_t offset);
    bool ReadFromFile(FileChannel& channel, void* buffer, uint64_t count, uint64_t* got = nullptr);
    void WriteLoop(rt_stream& out, HostReadAhead::Bytes* readAhead = nullptr);
    void WriteRiffLoop(rt_stream& out);

    const FileSpec& GetSource() const { return source; }

    // First, so that it fills the padding after the base's last field.
    bool continueOnError = false;
    FileSpec source;

private:
    // The bytes WriteLoop reads of the file (its data without the fill sectors).
    uint64_t DataBytes() const;
    // The detail of a read that met the end of the file before the planned bytes: the file named,
    // and that it changed size.
    std::string EndedEarlyText(const FileChannel& channel) const;
    // Records the failure as the list's first error and the entry's error; false when tolerated.
    bool ReadFailed(const TovinException& error, const char* method, int32_t line);
};

// The host file or folder for the entry under the folder, made with its missing parents; a file
// is re-created empty. A name that would leave the folder (empty, ".", "..", or with a separator)
// fails "Invalid file".
FileSpec MakeMe(const DirEntry* entry, const std::string& folder);

// The entries no extent writes, made under the folder: every file without data (an empty file)
// and every folder, down from the root. Entries that exist already are left as they are.
void MakeEntriesWithoutData(const DirEntry* root, const std::string& folder);

} // namespace StreamFS
