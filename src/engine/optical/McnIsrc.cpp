// The media catalogue number and the tracks' ISRCs of a CD: asked of the drive with READ
// SUB-CHANNEL, and where that gives nothing usable decoded from raw Q sub-channel frames
// (Red Book mode 2 and mode 3 Q data).
#include "engine/optical/Optical.h"

#include "engine/EngineClock.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One raw block is 2352 bytes of sector data followed by 16 bytes of Q, so the Q frame of block b
// starts at b * 2368 + 2352.
constexpr uint32_t kRawQBlock = 2368;
constexpr uint32_t kQOffset = 2352;
// A track is first given at most 100 blocks to search, read 13 at a time: seven full reads and one
// of 9 blocks. A malformed frame can extend the search.
constexpr uint32_t kScanBudget = 100;
constexpr uint32_t kBlocksPerRead = 13;

bool DigitOrNul(char c)
{
    return c == 0 || (c >= '0' && c <= '9');
}

bool IsrcCharacter(char c)
{
    return c == 0 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Q mode 2: thirteen BCD digits from byte 1 on, high nibble first.
bool DecodeMcn(const uint8_t* q, char* mcn)
{
    // Digit i sits in byte 1 + i / 2: digit 4 is the high nibble of byte 3, digit 5 its low one. A
    // nibble above 9 turns into a character past '9' (10 gives ':') and fails the check below. By
    // then mcn has been written, so the caller has to clear it after a failure.
    for (int i = 0; i < 13; ++i) {
        uint8_t byte = q[1 + i / 2];
        uint8_t nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
        mcn[i] = char('0' + nibble);
    }
    return std::all_of(mcn, mcn + 13, DigitOrNul);
}

// Q mode 3: five 6-bit codes, two zero bits, seven BCD digits, four zero bits.
bool IsIsrcFrame(const uint8_t* q)
{
    // Tested ahead of DecodeIsrc, so a frame with other padding is passed over and does not count
    // as a malformed ISRC, which would extend the search.
    return (q[4] & 0x03) == 0 && (q[8] & 0x0F) == 0;
}

bool DecodeIsrc(const uint8_t* q, char* isrc)
{
    // The codes straddle byte borders. With q[1] = 0x45 and q[2] = 0x24, the first code is 0x45 >>
    // 2 = 17 and the second is 1 << 4 | 2 = 18; adding '0' below makes them 'A' and 'B'.
    uint8_t codes[5] = {
        uint8_t(q[1] >> 2),
        uint8_t((q[1] & 0x03) << 4 | q[2] >> 4),
        uint8_t((q[2] & 0x0F) << 2 | q[3] >> 6),
        uint8_t(q[3] & 0x3F),
        uint8_t(q[4] >> 2),
    };
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        if (!(codes[i] < 10 || (codes[i] >= 16 && codes[i] <= 43)))
            ok = false;
    }
    for (int i = 0; i < 7; ++i) {
        uint8_t byte = q[5 + i / 2];
        isrc[5 + i] = char('0' + ((i % 2 == 0) ? byte >> 4 : byte & 0x0F));
        if (!DigitOrNul(isrc[5 + i]))
            ok = false;
    }
    for (int i = 0; i < 5; ++i)
        isrc[i] = char(codes[i] + '0');
    return ok;
}

} // namespace

EngineStatus Optical::ReadMcnAndIsrc()
{
    // Set before anything is read, so the flag says that the attempt was made, not that it found
    // something. An empty track table or a disc outside the CD family leaves it set as well.
    mcnIsrcLoaded = 1;
    touched = 1;
    std::memset(mcn, 0, sizeof(mcn));
    if (tracks.empty())
        return QorStatus::InvalidSequence;
    for (TrackEntry& t : tracks)
        std::memset(t.isrc, 0, sizeof(t.isrc));
    if ((mediaType & MediaKind::CdFamily) == 0)
        return QorStatus::Success;
    bool trace = EngineLog::CallTraceOn();
    if (trace)
        EngineLog::Line("// Reading MCN/ISRC Started %d ms", int(EngineClock::NowMs()));

    bool mcnFound = false;
    uint8_t answer[24] = {};
    if ((mediaFlags & 0x8) == 0 && IsSuccess(Cmd::ReadSubchannelMcn(device, answer, 1)) &&
        (answer[8] & 0x80) != 0) {
        const char* digits = reinterpret_cast<const char*>(&answer[9]);
        if (std::all_of(digits, digits + 13, DigitOrNul)) {
            std::memcpy(mcn, digits, 13);
            mcnFound = true;
        }
    }

    bool useCommand = true;
    bool rawOff = false;
    std::vector<uint8_t> raw(size_t(kBlocksPerRead) * kRawQBlock, 0);
    for (uint32_t t = 0; t < tracks.size(); ++t) {
        TrackEntry& track = tracks[t];
        if (track.dataMode != DataMode::Audio || (track.flags & TrackFlag::NextWritableValid) != 0)
            continue;
        bool fromCommand = false;
        if (useCommand) {
            // Cleared for each track so that the previous answer's valid bit, track number and
            // text cannot be taken for this one's.
            std::memset(answer, 0, sizeof(answer));
            if (IsSuccess(Cmd::ReadSubchannelIsrc(device, t, answer, 1)) && (answer[8] & 0x80) != 0) {
                if (answer[6] == t + 1) {
                    const char* text = reinterpret_cast<const char*>(&answer[9]);
                    if (std::all_of(text, text + 12, IsrcCharacter)) {
                        std::memcpy(track.isrc, text, 12);
                        fromCommand = true;
                    } else {
                        useCommand = false;
                    }
                } else {
                    // A drive that answers for another track cannot be trusted for any: start
                    // over with the raw frames alone.
                    useCommand = false;
                    for (TrackEntry& other : tracks)
                        std::memset(other.isrc, 0, sizeof(other.isrc));
                    // The loop's increment wraps this to 0, so the scan begins again at the first
                    // track. It can happen only once, because useCommand is already false and is
                    // not set again.
                    t = uint32_t(-1);
                    continue;
                }
            } else {
                useCommand = false;
            }
        }
        // A track whose ISRC came from the command is still scanned while the MCN is missing,
        // since any audio track's Q frames may carry it. After one failed raw read no further
        // track is scanned.
        if (rawOff || (fromCommand && mcnFound))
            continue;
        bool isrcFound = fromCommand;
        uint32_t start = track.extentStart[0];
        uint64_t trackEnd = uint64_t(start) + track.extentLength[0];
        uint32_t budget = std::min(track.extentLength[0], kScanBudget);
        uint32_t position = start;
        bool done = false;
        while (budget != 0 && !done) {
            uint32_t n = std::min(budget, kBlocksPerRead);
            if (!IsSuccess(Cmd::ReadCdRaw(device, position, raw.data(), uint16_t(n), 1))) {
                rawOff = true;
                break;
            }
            // After a malformed frame the budget is renewed from this read's position, capped by
            // the track's end. On a long track, 39 blocks in, 61 are left; a bad frame makes that
            // 100, and the subtraction below leaves 87.
            uint32_t restart = uint32_t(std::min<uint64_t>(trackEnd > position ? trackEnd - position : 0, kScanBudget));
            for (uint32_t b = 0; b < n && !done; ++b) {
                const uint8_t* q = raw.data() + size_t(b) * kRawQBlock + kQOffset;
                uint8_t adr = q[0] & 0x0F;
                if (!mcnFound && adr == 2) {
                    if (DecodeMcn(q, mcn)) {
                        mcnFound = true;
                    } else {
                        std::memset(mcn, 0, sizeof(mcn));
                        budget = restart;
                    }
                }
                if (!isrcFound && adr == 3 && IsIsrcFrame(q)) {
                    // Decodes straight into the track entry, so a failed attempt has to be wiped
                    // or half an ISRC would stay behind.
                    if (DecodeIsrc(q, track.isrc)) {
                        isrcFound = true;
                    } else {
                        std::memset(track.isrc, 0, sizeof(track.isrc));
                        budget = restart;
                    }
                }
                if (mcnFound && isrcFound)
                    done = true;
            }
            position += n;
            budget = budget > n ? budget - n : 0;
        }
    }
    if (trace)
        EngineLog::Line("// Reading MCN/ISRC Ended %d ms", int(EngineClock::NowMs()));
    return QorStatus::Success;
}
