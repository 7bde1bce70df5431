// "CHECKSUM.CHK": one line per file of a replication set's layer with the CRC of the bytes that
// went through the set's crc_rt_stream for that file (tape labels and marks excluded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class rt_stream;

namespace premaster {

inline constexpr const char* kChecksumFileName = "CHECKSUM.CHK";

struct ChecksumEntry
{
    std::string fileName;
    std::uint32_t crc = 0;
};

// Starts a file's checksum: the register back to its initial value when the stream is a CRC
// stream, nothing otherwise.
void ResetCrc(rt_stream& stream);

// Ends a file's checksum: appends the name and the register, then resets it, when the stream is
// a CRC stream and this is not the verify pass (which must reproduce the file already written).
void RecordChecksum(std::vector<ChecksumEntry>& entries, const std::string& fileName, rt_stream& stream,
                    bool verifying);

// The file's text: the section and version lines, then "name=XXXXXXXX" per entry in order,
// every line ended by CR LF.
std::string ChecksumFileText(const std::vector<ChecksumEntry>& entries);

} // namespace premaster
