/*
 * Gives the byte size of a set's member file from its name alone, trying fixed sizes and sizes
 * scaled by sector count in turn.
 */
#include "Planners/bdcmf/CutFileNames.h"

namespace bdcmf {

std::uint64_t CutFileSize(std::string_view name, const CutFileSizes& set)
{
    constexpr std::uint64_t kBlock = 65536;
    // Widened before the products: 2097152 sectors of 2048 bytes make 4294967296, one more than 32
    // bits hold.
    const std::uint64_t sectors = set.totalSectors;
    if (name == kPicFileName || name == kPacLayer0FileName || name == kPacLayer1FileName ||
        name == kDiscAreaLayer0FileName || name == kDiscAreaLayer1FileName)
        return kBlock;
    if (name == kUserDataFileName)
        return sectors * 2048;
    if (name == kUserControlDataFileName)
        return sectors * (set.generalType == kGeneralTypeBd9 ? 6 : 18);
    if (name == kControlFileName)
        return 524288;
    if (name == kFileAddressInfoFileName)
        return set.fileAddressInfoBytes;
    if (name == kDigestFileName)
        return 40;
    return 0;
}

} // namespace bdcmf
