// The interface between a file medium and the class that understands its image format. One
// object of a subclass belongs to each QorFile; it builds the engine media record of its owner
// from the file on every Open and serves the media operations the owner forwards to it.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

class QorFile;

class FileIoDispatch
{
public:
    explicit FileIoDispatch(QorFile& owner) : file(owner) {}
    virtual ~FileIoDispatch() = default;
    FileIoDispatch(const FileIoDispatch&) = delete;
    FileIoDispatch& operator=(const FileIoDispatch&) = delete;

    // Rebuilds the owner's media record from the file; the record was reset just before.
    virtual void Open() = 0;
    // READ TOC format 5 data of the medium's CD-TEXT; without any, a read error.
    virtual EngineStatus ReadCdText(uint32_t size, uint8_t* buffer);
    // InvalidProperty hands the setting on to the owner's own handling.
    virtual EngineStatus SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t value32,
                                          uint64_t value64);
    virtual EngineStatus Format(const uint64_t* words) = 0;
    virtual EngineStatus Erase(const uint64_t* words) = 0;
    // `buffer` holds count blocks of the start block's track block size.
    virtual EngineStatus ReadBlocks(uint32_t flags, uint32_t start, uint32_t count, uint8_t* buffer) = 0;
    virtual EngineStatus CloseSection(const uint64_t* words) = 0;
    // Words of the engine call: requested write type, data mode for blank tracks, write flags,
    // count of optional values, pointer to them.
    virtual EngineStatus OpenWrite(const uint64_t* words) = 0;
    virtual EngineStatus ReserveTrack(const uint64_t* words) = 0;
    virtual EngineStatus WriteBlocks(uint32_t flags, uint32_t start, uint32_t count, const uint8_t* buffer) = 0;
    virtual EngineStatus CloseWrite(const uint64_t* words) = 0;

protected:
    QorFile& file;
};

// The formats that are only ever read (CUE sheets, virtual-CD images): every recording operation
// is refused.
class ReadOnlyFileIoDispatch : public FileIoDispatch
{
public:
    using FileIoDispatch::FileIoDispatch;

    EngineStatus Format(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus Erase(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus CloseSection(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus OpenWrite(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus ReserveTrack(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus WriteBlocks(uint32_t, uint32_t, uint32_t, const uint8_t*) override
    {
        return QorStatus::InvalidOperation;
    }
    EngineStatus CloseWrite(const uint64_t*) override { return QorStatus::InvalidOperation; }
};

// Operation numbers of the last-error record that image files report under.
namespace ImageOp {
inline constexpr uint32_t LayerBreak = 28;
inline constexpr uint32_t Read = 32;
inline constexpr uint32_t OpenWrite = 35;
inline constexpr uint32_t CloseWrite = 36;
inline constexpr uint32_t Write = 39;
inline constexpr uint32_t Erase = 43;
inline constexpr uint32_t Format = 44;
inline constexpr uint32_t MediaProperty = 45;
inline constexpr uint32_t CloseSection = 46;
inline constexpr uint32_t CdText = 53;
inline constexpr uint32_t LayerJump = 57;
} // namespace ImageOp

// The library's own media properties of image files, beside the engine's.
namespace ImageProperty {
// Set, a u32 block: the blocks of a raw image from its next writable one up to that block become
// part of it, read as zeros, so that the next write may start there. A plain image holds them as a
// hole of its file, which takes no space; the write streams of image files ask this for a gap.
inline constexpr uint32_t GapTo = 0x10020;
} // namespace ImageProperty

// Image format codes of media property 31.
namespace ImageFormat {
inline constexpr uint32_t Bytes = 1;
inline constexpr uint32_t Detect = 2;
inline constexpr uint32_t Sectors2048 = 3;
inline constexpr uint32_t Mode2Sectors2336 = 4;
inline constexpr uint32_t Raw2352 = 5;
inline constexpr uint32_t Gi = 6;
inline constexpr uint32_t CueSheet = 9;
inline constexpr uint32_t VirtualCd = 10;
} // namespace ImageFormat
