// The one function that turns a format type code into the planner that serves a format handle.
#pragma once

#include <cstdint>
#include <memory>

#include "Planners/Planner.h"

class FormatTarget;

// Format type codes: the planner's GetFormatType, the factory's argument and the result of the
// content recognition.
namespace FormatTypes {
inline constexpr int32_t kNothingFound = 0;
inline constexpr int32_t kDataDisc = 1;
inline constexpr int32_t kAudioCd = 2;
inline constexpr int32_t kVideoCd = 3;
inline constexpr int32_t kSuperVideoCd = 4;
inline constexpr int32_t kDvdVideo = 5;
inline constexpr int32_t kDvdPlusVr = 6;
inline constexpr int32_t kDvdMinusVr = 7;
inline constexpr int32_t kUnfinalisedDvdMinusRVideo = 8; // recognised only
inline constexpr int32_t kBdav = 9;
inline constexpr int32_t kBdmv = 10;
inline constexpr int32_t kHdDvdVideo = 11;
inline constexpr int32_t kDdp200 = 12;
inline constexpr int32_t kNoPlanner = 13;
inline constexpr int32_t kDdp300 = 14;
inline constexpr int32_t kCmf = 15;
inline constexpr int32_t kBdCuttingMaster = 16;
inline constexpr int32_t kBdmvWithoutBdj = 17;
inline constexpr int32_t kBdavOther = 18;
inline constexpr int32_t kDvdAudio = 19;          // recognised only
inline constexpr int32_t kDvdAudioWithVideo = 20; // recognised only
} // namespace FormatTypes

// The planner for a format type on a target (not owned by the planner); none for the codes that
// have no planner in this library (8, 13, 19, 20, negative, above 18) and, until their planners
// exist, for the other video-disc and the other replication codes (6, 7, 9-11, 16-18).
// File-system bits 1 let a data planner choose the file systems for the medium.
std::unique_ptr<Planner> CreatePlanner(uint32_t fileSystemFlags, int32_t formatType, FormatTarget* target);
