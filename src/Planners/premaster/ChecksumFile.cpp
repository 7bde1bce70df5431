/*
 * Gathers one CRC per file from a stream that may or may not compute one, and turns the list into
 * text; on a plain stream both stream calls do nothing, so callers need not ask which kind they
 * hold.
 */
#include "Planners/premaster/ChecksumFile.h"

#include "streams/crc_rt_stream.h"

#include <cstdio>

namespace premaster {

void ResetCrc(rt_stream& stream)
{
    if (auto* crc = dynamic_cast<crc_rt_stream*>(&stream))
        crc->ResetChecksum();
}

void RecordChecksum(std::vector<ChecksumEntry>& entries, const std::string& fileName, rt_stream& stream,
                    bool verifying)
{
    auto* crc = dynamic_cast<crc_rt_stream*>(&stream);
    if (crc == nullptr || verifying)
        return;
    entries.push_back({fileName, crc->GetChecksum()});
    crc->ResetChecksum();
}

std::string ChecksumFileText(const std::vector<ChecksumEntry>& entries)
{
    std::string text = "[Checksum]\r\nVersion=1.00\r\n";
    for (const ChecksumEntry& entry : entries) {
        // Eight digits and the NUL: 0x1A2B becomes 00001A2B.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(entry.crc));
        text += entry.fileName;
        text += '=';
        text += hex;
        text += "\r\n";
    }
    return text;
}

} // namespace premaster
