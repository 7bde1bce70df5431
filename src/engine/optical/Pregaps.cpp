// Measuring CD pregaps (the index-0 blocks before a track's index 1) from the Q sub-channel, once
// per refresh, and taking each measured pregap out of the track before it.
#include "engine/optical/Optical.h"

#include "engine/EngineClock.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Each block arrives as 2352 bytes of main data followed by 16 bytes of Q data.
constexpr uint32_t kBlockWithQ = 2368;
constexpr uint32_t kWorkBlocks = 16;
// The search moves its bounds towards each other; a drive whose answers keep it from meeting
// them stops it after this many rounds, and the estimate stands.
constexpr uint32_t kSearchRounds = 4096;
constexpr uint64_t kPlayMarginMs = 2000;

uint32_t Be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

bool IsData(const TrackEntry& t)
{
    // An undetermined track is neither data nor audio, so the negation of this test does not mean
    // audio.
    return t.dataMode != DataMode::Audio && t.dataMode != DataMode::Undetermined;
}

const uint8_t* QOf(const std::vector<uint8_t>& buffer, uint32_t i)
{
    return buffer.data() + size_t(i) * kBlockWithQ + 2352;
}

void SetRecordedFromExtent(TrackEntry& t)
{
    t.recordedLength = t.extentLength[0];
    // The last block is inclusive; an empty extent uses the start itself, since subtracting 1
    // would point before the track.
    t.lastRecorded = t.extentLength[0] == 0 ? t.Start() : t.Start() + t.extentLength[0] - 1;
}

} // namespace

// Works the pregap out from the track table alone, as the hole between the end of p and the start
// of e. For e starting at 10000 and p covering 0 to 9847 the hole is 152, and a track-at-once e
// gives 150 after the two run-out blocks are taken off.
uint32_t Optical::GapRule(const TrackEntry& e, const TrackEntry& p, uint32_t outOfRange) const
{
    int64_t gap = int64_t(e.Start()) - int64_t(p.Start()) - int64_t(p.extentLength[0]);
    if (gap < 3 || gap > 225)
        return outOfRange != 0 ? outOfRange : e.dataMode == p.dataMode ? 150 : 225;
    bool runOut = e.writeType == WriteType::TrackAtOnce || e.writeType == WriteType::VariablePackets;
    return uint32_t(runOut ? gap - 2 : gap);
}

// n counts from 1, so e is the track measured and p the one before it. Data tracks use GapRule;
// otherwise the search looks for the lowest index-0 block below the start of e. Where the drive or
// its Q data does not help, the existing e.pregap is returned as the estimate.
uint32_t Optical::FindPregapBySubchannel(uint32_t n, bool searchFlag)
{
    if (n <= 1 || n > tracks.size())
        return 150;
    const TrackEntry& e = tracks[n - 1];
    const TrackEntry& p = tracks[n - 2];
    uint32_t s = e.Start();
    if (e.dataMode == DataMode::Undetermined)
        return e.pregap;
    if (IsData(e))
        return GapRule(e, p, 0);
    std::vector<uint8_t> work(size_t(kWorkBlocks) * kBlockWithQ, 0);
    auto read = [&](uint32_t block, uint32_t count) {
        return IsSuccess(Cmd::ReadCdRaw(device, block, work.data(), uint16_t(count), 1));
    };
    if (searchFlag && IsData(p)) {
        uint32_t a = s >= e.pregap ? s - e.pregap : 0;
        // Two probes settle it here: with a pregap of 150 they read s - 150 and s - 152, and index
        // 0 in both gives 152.
        if (read(a, 1) && QOf(work, 0)[2] == 0 && a >= 2 && read(a - 2, 1) && QOf(work, 0)[2] == 0)
            return e.pregap + 2;
        return e.pregap;
    }
    if (opticalDevice != nullptr && opticalDevice->subchannelFailure != 0)
        return e.pregap;
    if (!read(s, 1)) {
        // Remembered on the drive, so later tracks go straight to their estimates without another
        // failing read.
        if (opticalDevice != nullptr)
            opticalDevice->subchannelFailure = 1;
        return e.pregap;
    }

    bool previousData = IsData(p);
    bool tao = p.writeType == WriteType::TrackAtOnce;
    int64_t low = searchFlag ? int64_t(s) - e.pregap - 6 : int64_t(s) - p.pregap - 60;
    uint32_t lo = low < 0 ? 0 : uint32_t(low);
    lo = std::max(lo, p.Start());
    uint32_t hi = s;
    // After a data track the range may hold both data and audio blocks, and a read across the two
    // can fail as a whole, so it goes block by block.
    uint32_t step = previousData ? 1 : 16;
    if (tao) {
        if (int64_t(p.Start()) > int64_t(s) - 150)
            return 0;
        lo = uint32_t(std::max<int64_t>(p.Start(), int64_t(s) - 154));
        hi = s - 146;
        step = 1;
    }
    uint32_t first = lo;
    uint32_t lastGood = s;
    // miss is the latest position without index 0 and fail the latest that could not be read; tail
    // counts the index-0 blocks that closed the previous mixed chunk.
    uint32_t miss = tao ? lo : p.Start();
    uint32_t fail = p.Start();
    uint32_t tail = 0;
    bool ended = false;
    for (uint32_t round = 0; lo < hi && !ended; ++round) {
        if (round == kSearchRounds)
            return e.pregap;
        uint32_t m = lo + step < hi ? step : hi - lo;
        std::vector<uint8_t> index(m, 1);
        if (!read(lo, m)) {
            if (!previousData)
                return e.pregap;
            miss = lo;
            fail = lo;
            if (lastGood > lo) {
                if (lastGood == s && lo < s - 1) {
                    lo = s - 1;
                } else {
                    // Moves three quarters of the way to the last readable block: from 19900 with
                    // 19980 readable, next is 19960. When rounding gives lo again, one is added so
                    // the search goes on.
                    uint32_t next = uint32_t((uint64_t(lo) + 3ull * lastGood) / 4);
                    lo = next == lo ? lo + 1 : next;
                }
                continue;
            }
        } else {
            lastGood = lo;
            for (uint32_t i = 0; i < m; ++i)
                index[i] = QOf(work, i)[2];
            if (lo == first) {
                uint32_t differ = 0;
                for (uint32_t i = 0; i < m; ++i) {
                    const uint8_t* q = QOf(work, i);
                    uint32_t at = MsfToLba(true, q[7], q[8], q[9]);
                    if (at < 150 || at - 150 != lo + i)
                        ++differ;
                }
                // The first chunk also checks the Q addresses against the blocks asked for. Of 16
                // blocks, 14 or more wrong ones make the indexes worthless, and the estimate is
                // used.
                if ((m > 8 && differ > m - 3) || (m > 5 && differ > m - 2) || differ == m)
                    return e.pregap;
            }
        }
        uint32_t z = uint32_t(std::count(index.begin(), index.end(), uint8_t(0)));
        if (z < m / 2 + 1) {
            if (z == 0) {
                miss = lo;
                // No index 0 yet, so the search jumps to the middle between the end of this chunk
                // and hi: 19844 with hi 20000 and m 16 leads to 19930.
                uint32_t mid = std::min((m + hi + lo) / 2, hi - 1);
                if (mid == lo) {
                    lo = lo + 1;
                    ended = true;
                } else {
                    lo = mid;
                    tail = 0;
                }
            } else {
                tail = 0;
                for (uint32_t i = m; i-- > 0 && index[i] == 0;)
                    ++tail;
                lo += m;
                if (lo >= hi) {
                    lo -= tail;
                    ended = true;
                }
            }
            continue;
        }
        if (tail > 0) {
            // The previous chunk ended in index-0 blocks and this one goes on with them, so the
            // gap began tail blocks back: 4 at the end of 1000 to 1015 give 1012.
            lo -= tail;
            break;
        }
        for (uint32_t i = 0; i < m && index[i] != 0; ++i)
            ++lo;
        if (lo == miss)
            break;
        hi = lo;
        tail = 0;
        // A chunk wholly in index 0 sends the search halfway back towards miss; a mixed one sends
        // it back by one chunk.
        int64_t c = z == m ? (int64_t(miss) - m + lo + 1) / 2 : int64_t(lo) - m;
        c = std::max<int64_t>(c, p.Start());
        if (c < fail) {
            int64_t d = (int64_t(fail) + 3 * int64_t(lo)) / 4;
            if (d == lo)
                d -= 1;
            if (d == fail)
                d += 1;
            c = d;
        }
        if (c == lo || c < 0)
            break;
        lo = uint32_t(c);
    }
    uint32_t g = s >= lo ? s - lo : 0;
    if (tao)
        return g >= 148 ? 150 : 0;
    return g;
}

// Finds the gap by playing the disc and polling the position. Both tracks have to be audio;
// otherwise the answer comes from GapRule or is 150. Playing narrows the range to under 40 blocks,
// which is then played through until index 0 shows up.
uint32_t Optical::FindPregapByPlay(uint32_t n)
{
    if (n <= 1 || n > tracks.size())
        return 150;
    const TrackEntry& e = tracks[n - 1];
    const TrackEntry& p = tracks[n - 2];
    if (e.dataMode != DataMode::Audio)
        return GapRule(e, p, e.dataMode == DataMode::Undetermined ? 150 : 0);
    if (p.dataMode != DataMode::Audio)
        return 150;
    uint32_t s = e.Start();
    bool tao = p.writeType == WriteType::TrackAtOnce;

    // The search plays the disc: silently, with the output ports muted, put back at the end.
    ModePageBuffer saved;
    bool changed = false;
    uint32_t pageLength = 0;
    if (IsSuccess(ReadModePage(0x0E, saved, 24))) {
        ModePageBuffer muted = saved;
        uint32_t descriptors = muted.headerLength == 8 ? Be16(&muted.data[6]) : muted.data[3];
        uint32_t at = muted.headerLength + descriptors;
        if (at + 12 <= muted.received && at + 12 <= sizeof(muted.data)) {
            uint8_t* page = &muted.data[at];
            pageLength = std::min<uint32_t>(uint32_t(page[1]) + 2, 16);
            page[8] &= 0xE0;
            page[10] &= 0xE0;
            page[9] = 0;
            page[11] = 0;
            // finish writes the saved page back only if the drive took the muted one.
            changed = IsSuccess(WriteModePage(muted, pageLength));
        }
    }
    // Every return from here on has to go through this, or the disc keeps playing and the ports
    // stay muted. After a track-at-once track the answer is reduced to 0 or 150.
    auto finish = [&](uint32_t answer) {
        Cmd::StopPlayScan(device, 1);
        if (changed)
            WriteModePage(saved, pageLength);
        if (tao)
            return answer < 145 ? 0u : 150u;
        return answer;
    };
    uint8_t position[16] = {};
    auto where = [&]() -> bool {
        std::memset(position, 0, sizeof position);
        return IsSuccess(Cmd::ReadSubchannelPosition(device, position, 1));
    };

    int64_t lo = p.Start();
    int64_t hi = s;
    if (tao) {
        if (lo > int64_t(s) - 150)
            return finish(0);
        lo = std::max<int64_t>(lo, int64_t(s) - 175);
        hi = int64_t(s) - 125;
    } else {
        int64_t x = int64_t(s) - p.pregap - 24;
        if (x <= lo || x > int64_t(s))
            x = (lo + hi) / 2;
        for (uint32_t round = 0; hi - lo + 1 >= 40 && round < kSearchRounds; ++round) {
            if (!IsSuccess(Cmd::PlayAudio10(device, uint32_t(x), uint32_t(x + 16), 1)) || !where())
                return finish(0);
            if (position[1] != 0x11 && position[1] != 0x13 && position[1] != 0x14)
                return finish(0);
            // A nonzero index is still the previous track, so the gap lies later; index 0 means it
            // began here or earlier.
            if (position[7] != 0)
                lo = x;
            else
                hi = x;
            x = (lo + hi) / 2;
        }
    }
    if (!IsSuccess(Cmd::PlayAudio10(device, uint32_t(lo), uint32_t(hi), 1)))
        return finish(0);
    // The position is polled for the play time of the range and a margin, on the engine clock
    // and by a count of polls, so that a drive that never reaches index 0 ends the search.
    uint32_t blocks = uint32_t(hi - lo + 1);
    uint32_t began = EngineClock::NowMs();
    // At 75 blocks a second, 51 blocks take 680 ms, so the limit is 2680 ms.
    uint64_t limitMs = uint64_t(blocks) * 1000 / 75 + kPlayMarginMs;
    uint64_t pollLimit = (uint64_t(blocks) + 75) * 20;
    uint8_t previous[16] = {};
    bool found = false;
    for (uint64_t poll = 0; poll < pollLimit && uint32_t(EngineClock::NowMs() - began) <= limitMs; ++poll) {
        std::memcpy(previous, position, sizeof position);
        if (!where() || position[1] != 0x11)
            return finish(0);
        if (position[7] == 0) {
            found = true;
            break;
        }
    }
    if (!found)
        return finish(0);
    const uint8_t* answer = position;
    if (position[6] == 0) {
        bool previousZero = previous[9] == 0 && previous[10] == 0 && previous[11] == 0;
        if (previous[6] == 0 && previousZero)
            return finish(0);
        answer = previous;
    }
    int64_t absolute = (int64_t(answer[9]) * 60 + answer[10]) * 75 + answer[11];
    // The absolute time includes the 150-frame offset. With s = 20000 and index 0 first seen at
    // 04:26:50, which is 20000 frames, g is 150.
    int64_t g = int64_t(s) - absolute + 150;
    return finish(g < 0 ? 0 : uint32_t(std::min<int64_t>(g, 0xFFFFFFFF)));
}

// Walks the tracks in order, since measuring one uses the start, length and pregap of the track
// before it. That track's length is then recomputed to end where the pregap begins.
EngineStatus Optical::ReadPregaps()
{
    pregapsLoaded = 1;
    if ((mediaType & MediaKind::CdFamily) == 0)
        return QorStatus::Success;
    touched = 1;
    bool trace = EngineLog::CallTraceOn();
    if (trace)
        EngineLog::Line("// Reading Pregaps Started %d ms", int(EngineClock::NowMs()));
    bool searchFlag = false;
    for (size_t i = 1; i < tracks.size(); ++i)
        if (tracks[i].session == tracks[i - 1].session && tracks[i].pregap > 8)
            searchFlag = true;
    bool writer = WritesCd(*device);
    bool shrinkMark = false;
    bool audioSeen = false;
    for (uint32_t n = 2; n <= tracks.size(); ++n) {
        TrackEntry& e = tracks[n - 1];
        TrackEntry& p = tracks[n - 2];
        if (e.session != p.session) {
            e.pregap = 150;
            continue;
        }
        uint32_t g = 0;
        if (writer) {
            g = FindPregapBySubchannel(n, searchFlag);
            // A result within one block of the estimate keeps the estimate: 149 to 151 all become
            // 150.
            if (uint64_t(g) + 1 >= e.pregap && g <= uint64_t(e.pregap) + 1)
                g = e.pregap;
        } else {
            g = FindPregapByPlay(n);
        }
        if (e.writeType == WriteType::TrackAtOnce) {
            if (g >= 149 && g <= 151)
                g = 150;
            else if (g < 2)
                g = 0;
        }
        uint32_t before = p.extentLength[0];
        int64_t length = int64_t(e.Start()) - int64_t(p.Start()) - int64_t(g);
        // With e at 20000, p at 5000 and a pregap of 150, p becomes 14850 blocks long.
        p.extentLength[0] = length < 0 ? 0 : uint32_t(length);
        if (p.dataMode == DataMode::Audio) {
            bool lostTwo = before >= 2 && p.extentLength[0] == before - 2;
            if (!audioSeen) {
                audioSeen = true;
                shrinkMark = lostTwo;
            } else if (shrinkMark && !lostTwo) {
                shrinkMark = false;
            }
        }
        // The last track has no successor to correct its length. If each audio track before a
        // measured pregap lost exactly two blocks, the last one loses two as well.
        if (shrinkMark && n == tracks.size() && e.dataMode == DataMode::Audio) {
            e.extentLength[0] = e.extentLength[0] >= 2 ? e.extentLength[0] - 2 : 0;
            if ((e.flags & TrackFlag::NextWritableValid) == 0)
                SetRecordedFromExtent(e);
        }
        if (p.writeType == WriteType::TrackAtOnce || p.writeType == WriteType::VariablePackets)
            p.extentLength[0] = p.extentLength[0] >= 2 ? p.extentLength[0] - 2 : 0;
        if ((p.flags & TrackFlag::NextWritableValid) == 0)
            SetRecordedFromExtent(p);
        // Stored last, because the measurement above needs the old value as its estimate.
        e.pregap = g;
    }
    if (!layers.empty() && !tracks.empty())
        layers[0].size = tracks.back().Start() + tracks.back().extentLength[0];
    SumTrackSizes();
    if (trace)
        EngineLog::Line("// Reading Pregaps Ended %d ms", int(EngineClock::NowMs()));
    return QorStatus::Success;
}
