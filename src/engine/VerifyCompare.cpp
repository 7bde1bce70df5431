// Verifying written data by reading it back: data sectors byte for byte, audio with a search for
// the sample offset of the drive's audio reads.
#include "core/QorLog.h"
#include "engine/QorMedia.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kOp = QorOp::Compare;
constexpr uint32_t kToleranceMode = 0x40000000;
// The window is the 16 read-back sectors with 8 more on each side, 8 + 16 + 8 = 32. The w and the
// block - 24 in AudioCompare rely on that split, so these sizes must change together.
constexpr uint32_t kWindowSectors = 32;
constexpr uint32_t kReadBackSectors = 16;
// Lies outside the positions the search can return, 0 to 16 sectors in bytes, so it can mark an
// offset not yet known.
constexpr uint32_t kNoOffset = 0x80000000;
constexpr uint32_t kAllowedAudioDifferences = 4;
constexpr uint32_t kMaxDifferenceLines = 11;
// Bytes 2036-2043 of blocks 16 and 17 hold a layer-break record that image files may add.
constexpr uint32_t kLayerBreakOffset = 2036;
constexpr uint32_t kLayerBreakBytes = 8;

bool Grow(LockedBuffer& buffer, uint64_t size)
{
    if (buffer.GetSize() >= size)
        return true;
    return buffer.Allocate(size, false, false) == kLockedBufferSuccess;
}

void DumpBlocks(const uint8_t* expected, const uint8_t* read, uint32_t length)
{
    EngineLog::Line("Expected data:");
    GetEngineLog().HexDump(expected, length);
    EngineLog::Line("Data read from media:");
    GetEngineLog().HexDump(read, length);
}

void TraceDataMiscompare(const uint8_t* expected, const uint8_t* read, uint32_t sector, uint32_t block)
{
    if (!EngineLog::CallTraceOn())
        return;
    uint32_t lines = 0;
    for (uint32_t i = 0; i < sector && lines < kMaxDifferenceLines; ++i) {
        if (expected[i] != read[i]) {
            EngineLog::Line(
                "QorCompare: data failed to compare at offset %i @ block 0x%x (expected = %x, got = %x)",
                int(i), block, expected[i], read[i]);
            ++lines;
        }
    }
    DumpBlocks(expected, read, sector);
}

// The first block that differs, or `count` when all agree. Mode 2 blocks are compared after their
// subheader over the user data their form holds; blocks 16 and 17 of 2048-byte tracks without
// their layer-break bytes.
uint32_t FirstDifference(const uint8_t* expected, const uint8_t* read, uint32_t first, uint32_t count,
                         uint32_t sector, uint32_t dataMode)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* x = expected + size_t(i) * sector;
        const uint8_t* r = read + size_t(i) * sector;
        uint32_t block = first + i;
        if (dataMode == DataMode::Mode2) {
            // Bit 0x20 of the submode byte marks Form 2, with 2324 user bytes against 2048 in Form
            // 1. The form is taken from the data read back, and the 8 subheader bytes are not
            // compared.
            uint32_t user = (r[2] & 0x20) != 0 ? 2324 : 2048;
            if (std::memcmp(x + 8, r + 8, user) != 0)
                return i;
            continue;
        }
        if (sector == 2048 && (block == 16 || block == 17)) {
            if (std::memcmp(x, r, kLayerBreakOffset) != 0 ||
                std::memcmp(x + kLayerBreakOffset + kLayerBreakBytes,
                            r + kLayerBreakOffset + kLayerBreakBytes,
                            sector - kLayerBreakOffset - kLayerBreakBytes) != 0)
                return i;
            continue;
        }
        if (std::memcmp(x, r, sector) != 0)
            return i;
    }
    return count;
}

} // namespace

bool WithinByteTolerance(const uint8_t* a, const uint8_t* b, uint64_t length, uint32_t allowed)
{
    uint32_t differences = 0;
    for (uint64_t i = 0; i < length; ++i) {
        // The count moves only on a differing byte, and the scan ends at the first one over the
        // limit: with 4 allowed, the fifth difference fails.
        if (a[i] != b[i] && ++differences > allowed)
            return false;
    }
    return true;
}

// With r non-zero nothing is compared: the blocks are read into compareBuffer, sized at 2352 bytes
// each, and the status of Read is the result. Otherwise the blocks must belong to a known track,
// whose mode chooses between the byte compare here and AudioCompare.
EngineStatus QorMedia::CompareMedia(const uint64_t* words)
{
    auto a = uint32_t(words[0]);
    auto b = uint32_t(words[1]);
    auto c = uint32_t(words[2]);
    auto* expected = reinterpret_cast<const uint8_t*>(uintptr_t(words[3]));
    auto m = uint32_t(words[4]);
    auto* limit = reinterpret_cast<uint32_t*>(uintptr_t(words[5]));
    auto r = uint32_t(words[6]);
    if (r != 0) {
        if (!Grow(compareBuffer, uint64_t(c) * 2352))
            return SetLastEngineStatus(QorStatus::OutOfMemory, kOp, 3);
        return Read(a, b, c, compareBuffer.GetData(), m, limit, r);
    }
    if (tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, kOp, 1);
    EngineStatus status = FindTrackForBlock(b, c);
    if (!IsSuccess(status))
        return status;
    // The read below may refresh the medium and rebuild its track table: keep what is needed.
    const uint32_t sector = tracks[cursorTrack].sectorSize;
    const uint32_t dataMode = tracks[cursorTrack].dataMode;
    if (dataMode == DataMode::Audio)
        return AudioCompare(words, sector);
    if (!Grow(compareBuffer, uint64_t(sector) * c))
        return SetLastEngineStatus(QorStatus::OutOfMemory, kOp, 3);
    uint8_t* read = compareBuffer.GetData();
    status = Read(a, b, c, read, m, limit, 0);
    if (!IsSuccess(status))
        return status;
    uint32_t differs = FirstDifference(expected, read, b, c, sector, dataMode);
    if (differs == c)
        return status;
    // The whole request is added, not just the blocks that differ, and the count carries over to
    // later calls. From zero with a limit of 40, differing requests of 16 blocks give 16 and 32,
    // which pass, then 48, which is reported.
    if (m == kToleranceMode && limit != nullptr) {
        miscompareCount += c;
        if (miscompareCount < *limit)
            return status;
    }
    TraceDataMiscompare(expected + size_t(differs) * sector, read + size_t(differs) * sector, sector,
                        b + differs);
    return SetLastEngineStatus(QorStatus::CompareError, kOp, 4);
}

// Collects expected sectors in readBuffer across calls until 32 are held, then reads 16 back and
// searches for them among the held ones. Sectors of a window that is not yet full wait for a later
// call, so Success can be returned before anything is read back.
EngineStatus QorMedia::AudioCompare(const uint64_t* words, uint32_t s)
{
    auto a = uint32_t(words[0]);
    auto b = uint32_t(words[1]);
    auto c = uint32_t(words[2]);
    auto* expected = reinterpret_cast<const uint8_t*>(uintptr_t(words[3]));
    auto m = uint32_t(words[4]);
    auto* limit = reinterpret_cast<uint32_t*>(uintptr_t(words[5]));
    CompareWindow& window = compareWindow;
    // Held sectors can be used only if this request continues them: the same track, and b equal to
    // the block after the last one held. Anything else starts a new window and a new search.
    if (window.fill != 0 && (cursorTrack != window.track || b != window.block)) {
        window.fill = 0;
        window.offset = kNoOffset;
    }
    if (window.fill == 0) {
        window.track = cursorTrack;
        window.offset = kNoOffset;
        if (!Grow(readBuffer, uint64_t(kWindowSectors) * s) ||
            !Grow(compareBuffer, uint64_t(kReadBackSectors) * s))
            return SetLastEngineStatus(QorStatus::OutOfMemory, kOp, 4096);
    }
    uint8_t* held = readBuffer.GetData();
    uint8_t* back = compareBuffer.GetData();
    // Position w in the window means offset zero. With 2352-byte sectors it is 18816, and the
    // search covers 0 to 37632.
    const uint32_t w = 8 * s;
    const uint64_t span = uint64_t(kReadBackSectors) * s;
    auto matches = [&](uint32_t p) {
        return WithinByteTolerance(held + p, back, span, kAllowedAudioDifferences);
    };
    for (uint32_t i = 0; i < c; ++i) {
        if (window.fill == 0)
            window.block = b + i;
        std::memcpy(held + size_t(window.fill) * s, expected + size_t(i) * s, s);
        ++window.fill;
        ++window.block;
        if (window.fill < kWindowSectors)
            continue;
        // window.block is one past the last held sector. A window begun at block 100 fills with
        // window.block at 132 and reads back 108 to 123, which leaves 8 held sectors before and
        // after for the search.
        EngineStatus status = Read(a, window.block - 24, kReadBackSectors, back, m, limit, 0);
        if (!IsSuccess(status))
            return status;
        bool found = false;
        uint32_t at = 0;
        auto tryAt = [&](int64_t p) {
            if (found || p < 0 || p > int64_t(2 * w))
                return;
            if (matches(uint32_t(p))) {
                found = true;
                at = uint32_t(p);
            }
        };
        if (window.offset == kNoOffset) {
            // With no offset known the search widens from zero in steps of 4 bytes, one 16-bit
            // stereo sample, so the nearest match wins: w, w + 4, w - 4, w + 8 and so on.
            for (int64_t d = 0; d <= int64_t(w) && !found; d += 4) {
                tryAt(int64_t(w) + d);
                if (d != 0)
                    tryAt(int64_t(w) - d);
            }
        } else {
            // Starts at the last offset found, where a steady drive matches on the first try, then
            // moves away from zero before it covers the other side.
            int64_t o = window.offset;
            if (o < int64_t(w)) {
                for (int64_t p = o; p >= 0 && !found; p -= 4)
                    tryAt(p);
                for (int64_t p = o + 4; p <= int64_t(2 * w) && !found; p += 4)
                    tryAt(p);
            } else {
                for (int64_t p = o; p <= int64_t(2 * w) && !found; p += 4)
                    tryAt(p);
                for (int64_t p = o - 4; p >= 0 && !found; p -= 4)
                    tryAt(p);
            }
        }
        if (!found) {
            if (EngineLog::CallTraceOn()) {
                EngineLog::Line("QorCompare: Audio miscompare, Block %d", int(window.block - 24));
                DumpBlocks(held + w, back, uint32_t(span));
            }
            window.fill = 0;
            return SetLastEngineStatus(QorStatus::CompareError, kOp, 4098);
        }
        window.offset = at;
        // Whole sectors up to the end of the match are dropped and the rest open the next window.
        // A match at w gives keepFrom 8 + 16 = 24 and keep 8; one at 2 * w gives 32 and 0, which
        // leaves the window empty.
        uint32_t keepFrom = at / s + kReadBackSectors;
        uint32_t keep = kWindowSectors - std::min(keepFrom, kWindowSectors);
        std::memmove(held, held + size_t(keepFrom) * s, size_t(keep) * s);
        window.fill = keep;
    }
    return QorStatus::Success;
}
