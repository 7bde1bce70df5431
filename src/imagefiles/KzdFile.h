// Virtual-CD images, read only: a binary header, a table of 44-byte track entries, optional
// CD-TEXT and the sector data, which may go on in numbered segment files beside the image.
#pragma once

#include "core/CommonFile.h"
#include "imagefiles/FileIoDispatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint32_t kKzdEntryBytes = 44;
inline constexpr uint32_t kKzdHeaderBytes = 200;

class KzdFile : public ReadOnlyFileIoDispatch
{
public:
    explicit KzdFile(QorFile& owner);
    ~KzdFile() override;

    void Open() override;
    EngineStatus ReadCdText(uint32_t size, uint8_t* buffer) override;
    EngineStatus SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t value32,
                                  uint64_t value64) override;
    EngineStatus ReadBlocks(uint32_t flags, uint32_t start, uint32_t count, uint8_t* buffer) override;

    // The name of segment file n (1, 2, ...) of the image path.
    static std::string SegmentName(const std::string& imagePath, uint32_t n);

private:
    struct TrackData
    {
        uint64_t offset = 0;
        uint32_t bytesPerBlock = 0;
        uint32_t unreadable = 0;
    };
    // Reads bytes of the data space (the image and its segments in order); bytes past the last
    // segment read as zero.
    EngineStatus ReadSpace(uint64_t position, uint8_t* buffer, uint32_t count);
    void CloseSegment();

    std::vector<uint8_t> cdTextBlock;
    std::vector<TrackData> trackData;
    std::vector<uint64_t> segmentSizes;
    std::vector<std::string> segmentPaths;
    uint32_t openSegment = 0; // 0 is the image itself
    std::unique_ptr<CommonFile> segmentFile;
};
