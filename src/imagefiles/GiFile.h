// The library's own ".gi" images: a 20-byte header and tagged records that hold a disc's state
// (medium kind, sessions, tracks with their write state, pregaps, layers, CD-TEXT) with its
// sector data. This part makes a new blank image for a medium type and opens an image into the
// media record; writing, closing and reading sector data are not in this part.
#pragma once

#include "imagefiles/FileIoDispatch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace GiTag {
inline constexpr uint32_t Disc = 0x11111111;
inline constexpr uint32_t TrackInside = 0x22222222;
inline constexpr uint32_t TrackParts = 0x88888888;
inline constexpr uint32_t TrackExtents = 0xAAAAAAAA;
inline constexpr uint32_t Pregaps = 0x33333333;
inline constexpr uint32_t CdText = 0x77777777;
inline constexpr uint32_t Layers = 0x99999999;
inline constexpr uint32_t Extent = 0xBBBBBBBB;
inline constexpr uint32_t PartName = 0xCCCCCCCC;
} // namespace GiTag

inline constexpr uint32_t kGiMagic = 0xFEFEDADA;
inline constexpr uint32_t kGiHeaderBytes = 20;
inline constexpr uint32_t kGiEnvelopeBytes = 12;
inline constexpr uint32_t kGiDiscBytes = 82;

class GiFile : public FileIoDispatch
{
public:
    explicit GiFile(QorFile& owner);

    void Open() override;
    EngineStatus ReadCdText(uint32_t size, uint8_t* buffer) override;
    EngineStatus SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t value32,
                                  uint64_t value64) override;
    EngineStatus Format(const uint64_t*) override { return QorStatus::NotImplemented; }
    EngineStatus Erase(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus ReadBlocks(uint32_t, uint32_t, uint32_t, uint8_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus CloseSection(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus OpenWrite(uint32_t, uint32_t) override { return QorStatus::InvalidOperation; }
    EngineStatus ReserveTrack(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus WriteBlocks(uint32_t, uint32_t, uint32_t, const uint8_t*) override
    {
        return QorStatus::InvalidOperation;
    }
    EngineStatus CloseWrite(const uint64_t*) override { return QorStatus::InvalidOperation; }

    // True unless the file system holding the path is one of the FAT family (and true when it
    // cannot be told). Tests put their own answer in place; null restores the host's.
    static bool IsLargeFileVolume(const std::string& path);
    static void SetVolumeQuery(std::function<bool(const std::string&)> query);

    // Medium-kind code written for a media type bit, and the capacity of a new image of it.
    static uint32_t KindCode(uint64_t mediaType);
    static uint32_t NewCapacity(uint64_t mediaType);

private:
    struct Found
    {
        uint64_t position = 0; // of the envelope
        uint32_t tag = 0;
        uint64_t length = 0;
        std::vector<uint8_t> data; // at most the bytes asked for, zero-padded
    };
    // The first record of the tag from `from` on (track kinds matched on their number); the walk
    // ends where a length would pass the end of the used file.
    bool FindRecord(uint32_t tag, uint32_t key, uint32_t want, Found& found, uint64_t from = kGiHeaderBytes);
    bool Append(uint32_t tag, const std::vector<uint8_t>& data);
    bool WriteHeader();
    EngineStatus NewImage(uint64_t mediaType);
    void DeletePartFiles();
    void OpenTracks(const std::vector<uint8_t>& disc, uint32_t trackCount, bool oldWriter);

    uint64_t usedEnd = 0;
    uint64_t ownNameRecord = 0;
};
