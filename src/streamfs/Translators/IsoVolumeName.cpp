// The ISO 9660 volume-name probe, and the conversions of descriptor texts it shares with mounting.
#include "BitPacker/ISO/asciiint.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "formats/ISO9660/VolumeDescriptors.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <vector>

namespace StreamFS {
namespace {

constexpr uint64_t kSectorBytes = 2048;
constexpr uint32_t kDescriptorSector = 16;
// A descriptor set is a handful of sectors; a medium whose every sector claims to continue it
// still ends the probe here.
constexpr uint32_t kMostDescriptors = 256;
constexpr uint32_t kSetTerminator = 255;

} // namespace

std::string IsoTranslator::GetTrimmedText(const SpacePadString& field)
{
    std::string text = field.GetText();
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::u16string IsoTranslator::GetUcs2Field(const SpacePadString& field)
{
    const std::string bytes = field.GetText();
    std::u16string text(bytes.size() / 2, u'\0');
    // The units as they lie in memory, then turned from big-endian.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    text = SwapUcs2Bytes(text);
    while (!text.empty() && text.back() == u' ')
        text.pop_back();
    return text;
}

bool IsoTranslator::HasUcs2EscapeSequence(const IsoBitPacker::PrimaryVolumeDescriptor& descriptor)
{
    const auto& escapes = descriptor.mEscapeSequences;
    const uint64_t count = escapes.GetCount();
    // Joliet names UCS-2 levels 1, 2 and 3 by "%/@", "%/C" and "%/E" (also written with "\").
    for (uint64_t i = 0; i + 2 < count; ++i) {
        const uint32_t second = escapes[i + 1].GetValue();
        const uint32_t third = escapes[i + 2].GetValue();
        if (escapes[i].GetValue() == 0x25 && (second == 0x2F || second == 0x5C) &&
            (third == 0x40 || third == 0x43 || third == 0x45))
            return true;
    }
    return false;
}

uint32_t IsoTranslator::ReadVolumeName(CountedPtr<rt_stream> stream, const TrackList& tracks, uint32_t& flags,
                                       std::u16string& name, uint32_t session)
{
    name.clear();
    const uint32_t lastRecorded = GetLastRecordedSession(tracks);
    if (lastRecorded == 0 || stream.IsNull())
        return 0;
    uint32_t first = 0;
    uint32_t last = 0;
    GetSessionInfo(tracks, session != 0 ? session : lastRecorded, first, last);
    const uint64_t firstDescriptor = uint64_t{first} + kDescriptorSector;
    if (stream->SetReadPosition(firstDescriptor * kSectorBytes) != 0)
        return 0;

    std::vector<uint8_t> sector(kSectorBytes);
    for (uint32_t n = 0; n < kMostDescriptors; ++n) {
        uint64_t got = 0;
        // A sector that cannot be read ends the set as one without "CD001" does.
        if (stream->Read(sector.data(), sector.size(), &got) != 0 || got != sector.size())
            break;
        try {
            const IsoBitPacker::VolumeDescriptor header{std::span<const uint8_t>(sector)};
            if (header.mStandardIdentifier.GetText() != IsoBitPacker::kStandardIdentifier ||
                header.mVolumeDescriptorType.GetValue() == kSetTerminator)
                break;
            const uint32_t type = header.mVolumeDescriptorType.GetValue();
            if (type == IsoBitPacker::kPrimaryDescriptorType) {
                const IsoBitPacker::PrimaryVolumeDescriptor primary{std::span<const uint8_t>(sector)};
                name = AnsiToWide(GetTrimmedText(primary.mVolumeIdentifier));
                flags |= kVolumeIso9660 | kVolumeIso400;
            } else if (type == IsoBitPacker::kSupplementaryDescriptorType) {
                const IsoBitPacker::PrimaryVolumeDescriptor supplementary{std::span<const uint8_t>(sector)};
                if (HasUcs2EscapeSequence(supplementary)) {
                    name = GetUcs2Field(supplementary.mVolumeIdentifier);
                    flags |= kVolumeIsoSecondTree;
                }
            }
        } catch (const TovinException&) {
            // A descriptor whose records do not fit its sector is not one of a set.
            break;
        }
    }
    return 0;
}

} // namespace StreamFS
