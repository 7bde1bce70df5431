// The description of one entry of a stream volume: what the file specs and the translators hand
// the volume to make or update an entry, and what a spec's file-information query fills.
#pragma once

#include "core/CountedPtr.h"
#include "core/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace StreamFS {

struct FileExtentDescription
{
    uint32_t start = 0;  // sector
    uint64_t length = 0; // bytes
};

struct StreamFileInfo
{
    std::string path; // UTF-8, from the root ("/" is the root)
    std::string sourcePath;
    uint64_t size = 0;
    uint64_t recordedSize = 0;
    uint8_t alias = 0;
    uint8_t flag2 = 0; // never a folder
    uint8_t folder = 0;
    uint8_t hidden = 0;
    uint8_t system = 0;
    uint8_t realtime = 0;
    uint8_t written = 0; // the data is already on the medium
    uint8_t streamDirectory = 0;
    uint8_t flag200 = 0;
    uint8_t dataOffsetValid = 0;
    DateTime creationTime;
    DateTime modificationTime;
    uint64_t udfEntryValue = 0;
    CountedPtr<std::vector<uint8_t>> byteBuffer;
    uint32_t dataOffset = 0;
    uint32_t userValue = 0;
    uint32_t errorStatus = 0; // not read when an entry is made
    uint32_t cgmsInfo = 0;
    uint16_t cgmsInfo2 = 0;
    std::vector<FileExtentDescription> recordedExtents;
    std::vector<FileExtentDescription> nonRecordedExtents;
};

} // namespace StreamFS
