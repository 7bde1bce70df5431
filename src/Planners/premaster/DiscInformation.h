// "DISCINFO.XML" of the HD DVD replication sets: creation time, layers and their extents, the
// burst cutting area content, four descriptive texts and, for DDP 3.00 only, the disc identifier.
// Built through the DOM over the XML plug-in and kept as UTF-8 text.
#pragma once

#include "core/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>

namespace premaster {

inline constexpr const char* kDiscInformationFileName = "DISCINFO.XML";
inline constexpr std::uint32_t kDdp3FormatType = 14;

// What the file describes. The layer queries are the planner's: they are asked while the
// document is built, and whatever they throw (an unknown layer break) ends the build.
struct DiscInformationSource
{
    DateTime created;
    std::uint32_t trackPath = 1; // 0: opposite track path
    std::uint32_t ddpType = 0;   // 0, 1 or 2
    std::uint32_t formatType = kDdp3FormatType;
    std::string title;
    std::string author;
    std::string copyrightNotice;
    std::string abstract;
    std::string discId;
    std::function<std::uint32_t()> layerCount;
    std::function<std::uint32_t(std::uint32_t)> layerStart;
    std::function<std::uint32_t(std::uint32_t)> layerLength;
};

// The 152 characters of the burst cutting area element for DDP types 0 and 1.
std::string BcaText(std::uint32_t ddpType);

// The serialised document. Fails with "Failed to initialize XML library" when no XML plug-in
// loads and "Error creating Disc Information File" when the root does not parse (both Fatal
// Error); the plug-in is released on every way out.
std::string BuildDiscInformationText(const DiscInformationSource& source);

} // namespace premaster
