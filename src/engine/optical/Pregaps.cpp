// Measuring CD pregaps (the index-0 blocks before a track's index 1) from the Q sub-channel, once
// per refresh, and taking each measured pregap out of the track before it.
#include "engine/optical/Optical.h"

#include "engine/EngineClock.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kBlockWithQ = 2368;
constexpr uint32_t kWorkBlocks = 16;
// The search moves its bounds towards each other; a drive whose answers keep it from meeting
// them stops it after this many rounds, and the estimate stands.
constexpr uint32_t kSearchRounds = 4096;

bool IsData(const TrackEntry& t)
{
    return t.dataMode != DataMode::Audio && t.dataMode != DataMode::Undetermined;
}

const uint8_t* QOf(const std::vector<uint8_t>& buffer, uint32_t i)
{
    return buffer.data() + size_t(i) * kBlockWithQ + 2352;
}

void SetRecordedFromExtent(TrackEntry& t)
{
    t.recordedLength = t.extentLength[0];
    t.lastRecorded = t.extentLength[0] == 0 ? t.Start() : t.Start() + t.extentLength[0] - 1;
}

} // namespace

uint32_t Optical::GapRule(const TrackEntry& e, const TrackEntry& p, uint32_t outOfRange) const
{
    int64_t gap = int64_t(e.Start()) - int64_t(p.Start()) - int64_t(p.extentLength[0]);
    if (gap < 3 || gap > 225)
        return outOfRange != 0 ? outOfRange : e.dataMode == p.dataMode ? 150 : 225;
    bool runOut = e.writeType == WriteType::TrackAtOnce || e.writeType == WriteType::VariablePackets;
    return uint32_t(runOut ? gap - 2 : gap);
}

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
        if (read(a, 1) && QOf(work, 0)[2] == 0 && a >= 2 && read(a - 2, 1) && QOf(work, 0)[2] == 0)
            return e.pregap + 2;
        return e.pregap;
    }
    if (opticalDevice != nullptr && opticalDevice->subchannelFailure != 0)
        return e.pregap;
    if (!read(s, 1)) {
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
                if ((m > 8 && differ > m - 3) || (m > 5 && differ > m - 2) || differ == m)
                    return e.pregap;
            }
        }
        uint32_t z = uint32_t(std::count(index.begin(), index.end(), uint8_t(0)));
        if (z < m / 2 + 1) {
            if (z == 0) {
                miss = lo;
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
            lo -= tail;
            break;
        }
        for (uint32_t i = 0; i < m && index[i] != 0; ++i)
            ++lo;
        if (lo == miss)
            break;
        hi = lo;
        tail = 0;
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
        uint32_t g = e.pregap;
        if (writer) {
            g = FindPregapBySubchannel(n, searchFlag);
            if (uint64_t(g) + 1 >= e.pregap && g <= uint64_t(e.pregap) + 1)
                g = e.pregap;
        }
        if (e.writeType == WriteType::TrackAtOnce) {
            if (g >= 149 && g <= 151)
                g = 150;
            else if (g < 2)
                g = 0;
        }
        uint32_t before = p.extentLength[0];
        int64_t length = int64_t(e.Start()) - int64_t(p.Start()) - int64_t(g);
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
        if (shrinkMark && n == tracks.size() && e.dataMode == DataMode::Audio) {
            e.extentLength[0] = e.extentLength[0] >= 2 ? e.extentLength[0] - 2 : 0;
            if ((e.flags & TrackFlag::NextWritableValid) == 0)
                SetRecordedFromExtent(e);
        }
        if (p.writeType == WriteType::TrackAtOnce || p.writeType == WriteType::VariablePackets)
            p.extentLength[0] = p.extentLength[0] >= 2 ? p.extentLength[0] - 2 : 0;
        if ((p.flags & TrackFlag::NextWritableValid) == 0)
            SetRecordedFromExtent(p);
        e.pregap = g;
    }
    if (!layers.empty() && !tracks.empty())
        layers[0].size = tracks.back().Start() + tracks.back().extentLength[0];
    SumTrackSizes();
    if (trace)
        EngineLog::Line("// Reading Pregaps Ended %d ms", int(EngineClock::NowMs()));
    return QorStatus::Success;
}
