// Values attached to a file entry that only the file-system writers and the content extents read:
// Apple ProDOS and HFS type information as "AA" records of the ISO 9660 system-use area, the CGMS
// values of UDF, and offsets of cell-playback bytes in a DVD-Video information file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace StreamFS {

struct ProDOSExtension
{
    uint8_t fileType = 0;
    uint16_t auxiliaryType = 0;
};

struct HFSExtension
{
    uint32_t fileType = 0;
    uint32_t creator = 0;
    uint16_t finderFlags = 0;
};

// The two CGMS words, kept for UDF's "*UDF DVD CGMS Info" extended attribute.
struct CgmsInfo
{
    uint32_t value = 0;
    uint16_t value2 = 0;
};

// Byte offsets into a file's data whose cell-playback flag is cleared as the file is written.
class IfoCpbiOffsets : public std::vector<uint32_t>
{
public:
    using std::vector<uint32_t>::vector;
};

// The "AA" record of a version in the system-use bytes: its payload is overwritten when a record
// of that version and length is found among the leading "AA" records, else the new record goes in
// front of everything. The walk trusts no record length: it stops at a length of 0 and at a record
// that would run past the data.
std::string SetAppleExtensionRecord(const std::string& systemUse, uint8_t version, const std::string& payload);
std::string ProDOSPayload(const ProDOSExtension& record);
std::string HFSPayload(const HFSExtension& record);

} // namespace StreamFS
