// Internal to the sector-data code of ".gi" images: the limits of part files and of track data
// inside the image, the part file opened beside the image, and the names part files take.
#pragma once

#include "core/CommonFile.h"
#include "imagefiles/GiFile.h"
#include "imagefiles/ImageNames.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace gidata {
inline constexpr uint32_t kOpLocate = 54;
inline constexpr uint32_t kExtentData = 32;
inline constexpr uint32_t kExtentRecord = kGiEnvelopeBytes + kExtentData;
inline constexpr uint32_t kMaxParts = 5;
inline constexpr uint32_t kPartNameBytes = 260;
inline constexpr uint64_t kInsideImageLimit = 0x3FFFC000;
inline constexpr uint32_t kPadPiece = 32768;
inline constexpr uint32_t kShare = CommonFile::kShareDenyNone;
inline constexpr uint32_t kReadWrite = CommonFile::kAccessRead | CommonFile::kAccessWrite;

inline std::atomic<uint32_t> g_partBlocks{0};
inline std::atomic<uint64_t> g_insideBytes{0};

inline uint32_t PartBlocks(uint32_t blockSize)
{
    const uint32_t limit = g_partBlocks.load();
    if (limit != 0)
        return limit;
    return blockSize == 0 ? 0 : (0x7FFF8000u / blockSize) & ~15u;
}


inline bool FileExists(const std::string& path)
{
    std::u16string wide;
    platform::Utf8ToUtf16(path, wide);
    return (FileFinder::TestAccess(wide) & kAccessExists) != 0;
}

// A part file beside the image, opened for one access at a time.
struct PartFile
{
    explicit PartFile(bool refuse) : refuseLinks(refuse) {}
    bool refuseLinks; // the image's own rule, for the files beside it
    CommonFile file;
    bool Open(const std::string& path, bool writing, bool create = false)
    {
        file.SetRefuseLinks(refuseLinks);
        if (create)
            return file.OpenAnsi(path.c_str(), CommonFile::kCreationCreate, kReadWrite, kShare) == CommonFile::kOk;
        if (writing)
            return file.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, kReadWrite, kShare) == CommonFile::kOk;
        return file.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead, kShare) ==
               CommonFile::kOk;
    }
    uint64_t Size()
    {
        uint64_t size = 0;
        return file.Seek(0, CommonFile::kSeekEnd, &size) == CommonFile::kOk ? size : 0;
    }
    ~PartFile() { file.Close(); }
};

// The image path with its ".gi" (any case) taken off, to which part suffixes are added.
inline std::string PartStem(const std::string& imagePath)
{
    if (imagePath.size() >= 3 && imagenames::SameNameIgnoringCase(imagePath.substr(imagePath.size() - 3), ".gi"))
        return imagePath.substr(0, imagePath.size() - 3);
    return imagePath;
}

// The first free (or, when `existingOk`, existing) part name from `first` on, at most 50 tries;
// a free name is created empty. Empty when none could be had.
inline std::string ChoosePartName(const std::string& stem, uint32_t track, uint32_t first, bool existingOk, bool mayCreate,
                           bool refuseLinks)
{
    for (uint32_t k = 0, n = first; k < 50 && n <= 99999999; ++k, ++n) {
        if (track == 0 && n == 0)
            continue;
        char suffix[48];
        if (track != 0)
            std::snprintf(suffix, sizeof(suffix), " (%u_%u).gi", track, n);
        else
            std::snprintf(suffix, sizeof(suffix), " (%u).gi", n);
        const std::string path = stem + suffix;
        if (FileExists(path)) {
            if (existingOk)
                return path;
            continue;
        }
        if (!mayCreate)
            continue;
        PartFile made{refuseLinks};
        if (made.Open(path, true, true))
            return path;
    }
    return {};
}

inline std::vector<uint8_t> NameRecordData(const std::string& name)
{
    std::u16string wide;
    platform::Utf8ToUtf16(name, wide);
    std::vector<uint8_t> data((wide.size() + 1) * 2, 0);
    for (size_t i = 0; i < wide.size(); ++i) {
        data[i * 2] = uint8_t(wide[i]);
        data[i * 2 + 1] = uint8_t(wide[i] >> 8);
    }
    return data;
}

} // namespace gidata
