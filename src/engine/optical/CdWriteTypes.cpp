// How each CD track was written (track at once, session at once, fixed or variable packets),
// worked out from the disc itself after a table of contents or track information gave the track
// starts: the packet bits of the track information, the track descriptor block packet writing
// leaves in a pregap, and the raw sector headers behind (or inside) a session's first data track.
// Track at once leaves two run-out blocks at the end of a data track that the table of contents
// counts as the track's; they move in or out of the track sizes here.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kRawBlock = 2352;
// One raw sector and room for a sync pattern found late in a mixed session's answer.
constexpr uint32_t kProbeBuffer = kRawBlock + 256;
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The search narrows or widens P each round; these bound it whatever the headers say.
constexpr uint32_t kPacketSearchRounds = 64;

enum class Probe { Unreadable, RunOut, Match, Mismatch, NoSync };
enum class Outcome { Again, GiveUp, Tao, Sao, GrownSao, Nothing };

bool IsDataTrack(const TrackEntry& t)
{
    return t.dataMode != DataMode::Audio && t.dataMode != DataMode::Undetermined;
}

void Grow(TrackEntry& t, uint32_t n)
{
    t.extentLength[0] += n;
    t.recordedLength += n;
    t.lastRecorded += n;
}

bool CanShrink(const TrackEntry& t, uint32_t n)
{
    return t.extentLength[0] >= n && t.recordedLength >= n && t.lastRecorded >= n;
}

void Shrink(TrackEntry& t, uint32_t n)
{
    t.extentLength[0] -= n;
    t.recordedLength -= n;
    t.lastRecorded -= n;
}

uint32_t BcdDigits(uint8_t b)
{
    return uint32_t(b >> 4) * 10 + (b & 0x0F);
}

// The logical address a raw header names (absolute time less the 150 lead-in blocks), or
// 0xFFFFFFFF for a time before block 0.
uint32_t HeaderAddress(uint8_t minute, uint8_t second, uint8_t frame)
{
    uint32_t msf = MsfToLba(true, minute, second, frame);
    return msf >= 150 ? msf - 150 : 0xFFFFFFFFu;
}

// The packet size P for which physical address h and logical address l of one block agree, each
// packet being P user blocks and 7 link blocks.
uint32_t SearchPacketSize(uint32_t l, uint32_t h)
{
    enum { First, Doubling, Halving } phase = First;
    uint32_t p = 32;
    uint32_t lo = 0;
    uint32_t hi = 0;
    for (uint32_t round = 0; round < kPacketSearchRounds && p != 0 && p < l; ++round) {
        uint32_t r = l % p;
        uint64_t v = h >= r ? uint64_t((h - r) / (uint64_t(p) + 7)) * p : 0;
        bool below = v < l - r;
        if (v == l - r)
            break;
        if (phase == First) {
            if (below) {
                phase = Doubling;
                p *= 2;
            } else {
                lo = 1;
                hi = p - 1;
                p /= 2;
                phase = Halving;
            }
        } else if (phase == Doubling) {
            if (below) {
                p *= 2;
            } else {
                lo = p / 2 + 1;
                hi = p - 1;
                p = (lo + hi) / 2;
                phase = Halving;
            }
        } else {
            if (below)
                lo = p + 1;
            else
                hi = p - 1;
            p = (lo + hi) / 2;
            if (lo >= hi)
                break;
        }
    }
    return p;
}

class WriteTypeDetection
{
public:
    WriteTypeDetection(Optical& medium, bool fromToc) : m(medium), fromToc(fromToc) {}

    void Run()
    {
        SetUpRecoveryPage();
        auto& t = m.tracks;
        for (size_t i = 0; i < t.size(); ++i) {
            bool lastOfSession = i + 1 == t.size() || t[i + 1].session != t[i].session;
            if (fromToc && lastOfSession)
                CheckTrackDescriptors(i);
            if (i > 0 && t[i - 1].session == t[i].session) {
                if (t[i].session != settled)
                    FollowSessionStart(i);
            } else {
                ProbeSessionStart(i);
            }
        }
        FinalPasses();
    }

private:
    TrackEntry& T(size_t i) { return m.tracks[i]; }
    bool Erasable() const { return (m.mediaFlags & 0x80) != 0; }

    void SetUpRecoveryPage()
    {
        // The run sets the block length through the page itself: the read path's own record of
        // what it set must not survive it.
        m.RestoreBlockLength();
        if (!IsSuccess(m.ReadModePage(1, saved, kModePage1Length)))
            return;
        pageRead = true;
        ModePageBuffer work = saved;
        uint32_t header = work.headerLength;
        uint32_t descriptors = header == 8 ? Cmd::detail::Be16(&work.data[6]) : work.data[3];
        uint32_t at = header + descriptors;
        if (at + 4 > work.received || at + 4 > sizeof(work.data)) {
            rawRead = false;
            return;
        }
        if (descriptors == 8) {
            work.data[header + 5] = 0;
            work.data[header + 6] = uint8_t(kRawBlock >> 8);
            work.data[header + 7] = uint8_t(kRawBlock & 0xFF);
        }
        uint8_t* page = &work.data[at];
        uint8_t old2 = page[2];
        uint8_t old3 = page[3];
        uint32_t length = uint32_t(page[1]) + 2;
        savedPageLength = length;
        page[2] = 0x20;
        page[3] = 1;
        if (IsSuccess(m.WriteModePage(work, length)))
            return;
        page[2] = old2;
        page[3] = old3;
        if (!IsSuccess(m.WriteModePage(work, length)))
            rawRead = false;
    }

    // One block at `block` with track k's mode and write type; the sync pattern's offset in
    // `buffer` when found (mixed sessions search for it), else -1.
    bool ReadRaw(uint32_t block, size_t k, bool mixed, int32_t* syncAt)
    {
        std::memset(buffer, 0, sizeof buffer);
        const TrackEntry& e = T(k);
        if (!IsSuccess(m.ReadBlocks(block, 1, e.dataMode, e.writeType, ReadFlag::Raw, buffer, nullptr)))
            return false;
        uint8_t opcode = m.opticalDevice != nullptr ? m.opticalDevice->cdReadCommand : 0;
        if (std::memcmp(buffer, kSync, sizeof kSync) != 0 && opcode != ReadOpcode::ReadCd)
            Cmd::ReadCd(m.device, block, 1, e.dataMode, 0xF8, buffer, true, 1);
        *syncAt = -1;
        for (uint32_t o = 0; o <= (mixed ? 248u : 0u); o += 8) {
            if (std::memcmp(buffer + o, kSync, sizeof kSync) == 0) {
                *syncAt = int32_t(o);
                break;
            }
        }
        return true;
    }

    Probe ProbeBlock(int64_t block, size_t k, bool mixed)
    {
        const TrackEntry& last = m.tracks.back();
        if ((last.flags & TrackFlag::Incomplete) != 0 && last.session == T(k).session)
            return Probe::Unreadable;
        if (block < 0 || block > 0xFFFFFFFFll)
            return Probe::Unreadable;
        int32_t at = -1;
        if (!ReadRaw(uint32_t(block), k, mixed, &at))
            return Probe::Unreadable;
        if (at != 0 && !(mixed && at > 0))
            return Probe::NoSync;
        const uint8_t* h = buffer + at + 12;
        if ((h[3] & 0xE0) == 0xE0)
            return Probe::RunOut;
        uint32_t address = HeaderAddress(h[0], h[1], h[2]);
        if (mixed && (h[1] & 0x80) != 0)
            address = HeaderAddress(uint8_t(h[0] ^ 1), uint8_t(h[1] & 0x7F), h[2]);
        return address == uint32_t(block) ? Probe::Match : Probe::Mismatch;
    }

    void CheckTrackDescriptors(size_t i)
    {
        size_t first = i;
        while (first > 0 && T(first - 1).session == T(i).session)
            --first;
        if (T(first).writeType != WriteType::TrackAtOnce)
            return;
        for (size_t j = first; j <= i; ++j) {
            TrackEntry& e = T(j);
            if (!IsDataTrack(e) || (e.flags & TrackFlag::Incomplete) != 0)
                continue;
            uint8_t ti[48] = {};
            bool informed = IsSuccess(Cmd::ReadTrackInformation(m.device, uint32_t(j + 1), 0, ti, 1));
            if (informed && (ti[6] & 0x20) != 0) {
                if ((ti[6] & 0x10) != 0) {
                    e.writeType = WriteType::FixedPackets;
                    if (Erasable())
                        e.flags |= 0x20;
                    e.packetSize = Cmd::detail::Be32(ti + 20);
                } else {
                    e.writeType = WriteType::VariablePackets;
                }
            }
            if (e.writeType != WriteType::TrackAtOnce || (informed && WritesCd(*m.device)) || e.Start() < 8)
                continue;
            ReadDescriptorBlock(j);
        }
    }

    void ReadDescriptorBlock(size_t j)
    {
        const TrackEntry& e = T(j);
        std::memset(buffer, 0, sizeof buffer);
        uint32_t flags = rawRead ? ReadFlag::Raw : 0;
        if (!IsSuccess(m.ReadBlocks(e.Start() - 8, 1, e.dataMode, e.writeType, flags, buffer, nullptr)))
            return;
        uint32_t user = (rawRead ? 16 : 0) + (e.dataMode == DataMode::Mode2 ? 8 : 0);
        const uint8_t* data = buffer + user;
        if (std::memcmp(data, "TDI", 3) != 0)
            return;
        for (uint32_t o = 8; o < 2032; o += 16) {
            const uint8_t* unit = data + o;
            uint32_t t = BcdDigits(unit[0]);
            if (t == 0 || (t - 1 != j && t != 1))
                continue;
            if (t > m.tracks.size())
                return;
            TrackEntry& target = T(t - 1);
            if (unit[1] == 0x90) {
                target.writeType = WriteType::VariablePackets;
                if (t == 2 && T(0).writeType == WriteType::TrackAtOnce)
                    T(0).writeType = WriteType::VariablePackets;
            } else if (unit[1] == 0x91) {
                target.writeType = WriteType::FixedPackets;
                target.packetSize = BcdDigits(unit[2]) * 10000 + BcdDigits(unit[3]) * 100 + BcdDigits(unit[4]);
                if (Erasable())
                    target.flags |= 0x20;
            }
            return;
        }
    }

    void FollowSessionStart(size_t i)
    {
        TrackEntry& e = T(i);
        bool wasSao = e.writeType == WriteType::SessionAtOnce;
        if (e.writeType != WriteType::VariablePackets)
            e.writeType = T(i - 1).writeType;
        bool sao = e.writeType == WriteType::SessionAtOnce;
        if (wasSao && !sao && IsDataTrack(e) && CanShrink(e, 2))
            Shrink(e, 2);
        else if (!wasSao && sao && IsDataTrack(e))
            Grow(e, 2);
        if (grown && (e.writeType == WriteType::TrackAtOnce || sao) && IsDataTrack(e))
            Grow(e, 2);
    }

    void ProbeSessionStart(size_t i)
    {
        auto& t = m.tracks;
        TrackEntry& first = T(i);
        grown = false;
        if (first.writeType != WriteType::TrackAtOnce && first.writeType != WriteType::SessionAtOnce) {
            settled = first.session;
            return;
        }
        size_t k = i;
        if (first.dataMode == DataMode::Audio) {
            while (k < t.size() && t[k].session == first.session && t[k].dataMode == DataMode::Audio)
                ++k;
            if (k == t.size() || t[k].session != first.session) {
                if (first.writeType == WriteType::SessionAtOnce) {
                    settled = first.session;
                    return;
                }
                first.writeType = WriteType::SessionAtOnce;
                k = i;
            }
        }
        bool mixed = k != i;
        for (size_t j = i + 1; j < t.size() && t[j].session == first.session && !mixed; ++j)
            mixed = t[j].dataMode != first.dataMode;
        if (t[k].dataMode == DataMode::Audio || t[k].dataMode == DataMode::Undetermined || !rawRead)
            return;
        bool nextExists = k + 1 < t.size();
        if (mixed)
            MeasureAudioPregapAfter(k);
        Outcome outcome = Outcome::Again;
        uint32_t s = 1;
        while (outcome == Outcome::Again) {
            TrackEntry& d = T(k);
            int64_t a = int64_t(d.Start()) + d.extentLength[0] + (s == 2 ? 2 : 0) - (s == 3 ? 2 : 0);
            if (nextExists && t[k + 1].session == d.session)
                a = std::min<int64_t>(a, int64_t(t[k + 1].Start()) - t[k + 1].pregap);
            if (d.writeType == WriteType::SessionAtOnce)
                a -= 2;
            Probe p = ProbeBlock(a, k, mixed);
            bool audioNext = nextExists && t[k + 1].dataMode == DataMode::Audio;
            switch (p) {
            case Probe::Unreadable:
                if (s == 2) {
                    outcome = Outcome::Sao;
                } else {
                    if (fromToc && k == i)
                        ProbeInside(i);
                    outcome = Outcome::GiveUp;
                }
                break;
            case Probe::RunOut:
                outcome = Outcome::Tao;
                break;
            case Probe::Match:
                outcome = s == 1 ? (mixed ? (s = 2, Outcome::Again) : Outcome::Sao)
                                 : s == 2 ? Outcome::GrownSao : Outcome::Tao;
                break;
            case Probe::Mismatch:
                outcome = s == 2 ? Outcome::Sao : Outcome::Tao;
                break;
            case Probe::NoSync:
                if (s == 1 && mixed && nextExists && d.writeType == WriteType::SessionAtOnce && audioNext) {
                    s = 3;
                    outcome = Outcome::Again;
                } else {
                    outcome = s == 2 ? Outcome::Sao : Outcome::Nothing;
                }
                break;
            }
        }
        Apply(i, outcome);
    }

    // A data track followed by audio whose pregap the table of contents left at 0: the measured
    // pregap leaves the data track.
    void MeasureAudioPregapAfter(size_t k)
    {
        auto& t = m.tracks;
        if (k + 1 >= t.size() || t[k + 1].dataMode != DataMode::Audio || t[k + 1].pregap != 0)
            return;
        TrackEntry& d = t[k];
        uint64_t end = uint64_t(d.Start()) + d.extentLength[0];
        uint32_t next = t[k + 1].Start();
        if (end != next && end + 2 != next)
            return;
        uint32_t g = m.FindPregapBySubchannel(uint32_t(k + 2), false);
        if (g >= d.extentLength[0])
            return;
        d.extentLength[0] -= g;
        if (g < d.recordedLength) {
            d.recordedLength -= g;
            d.lastRecorded -= g;
        }
        t[k + 1].pregap = g;
    }

    // Packet writing inside the track: a header whose address is not the logical one read.
    void ProbeInside(size_t i)
    {
        TrackEntry& e = T(i);
        uint32_t offset = e.extentLength[0] / 8;
        for (int round = 0; round < 2; ++round) {
            uint32_t l = e.Start() + offset;
            int32_t at = -1;
            if (!ReadRaw(l, i, false, &at) || at != 0)
                return;
            uint32_t h = HeaderAddress(buffer[12], buffer[13], buffer[14]);
            if (h != l) {
                e.writeType = WriteType::FixedPackets;
                e.packetSize = SearchPacketSize(l, h);
                return;
            }
            offset = (e.extentLength[0] / 15) * 8;
        }
    }

    // The outcome of a session's probe sets its first track's write type. Its size changes by the
    // run-out blocks only when that track is the data track probed: an audio first track gets its
    // two blocks from the final pass, and the data track later in its session from following it.
    void Apply(size_t i, Outcome outcome)
    {
        TrackEntry& e = T(i);
        bool sao = e.writeType == WriteType::SessionAtOnce;
        uint32_t unit = IsDataTrack(e) ? 2 : 0;
        switch (outcome) {
        case Outcome::Sao:
            if (sao) {
                settled = e.session;
            } else {
                e.writeType = WriteType::SessionAtOnce;
                Grow(e, unit);
            }
            break;
        case Outcome::GrownSao:
            grown = true;
            if (sao) {
                Grow(e, unit);
            } else {
                e.writeType = WriteType::SessionAtOnce;
                Grow(e, 2 * unit);
            }
            break;
        case Outcome::GiveUp:
            if (e.writeType == WriteType::FixedPackets)
                break;
            rawRead = false;
            [[fallthrough]];
        case Outcome::Tao:
            if (m.mediaType == 0x1)
                m.mediaType = 0x2;
            if (e.writeType == WriteType::SessionAtOnce && CanShrink(e, unit)) {
                e.writeType = WriteType::TrackAtOnce;
                Shrink(e, unit);
            }
            break;
        default:
            break;
        }
    }

    void FinalPasses()
    {
        auto& t = m.tracks;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i].writeType == WriteType::TrackAtOnce || t[i].writeType == WriteType::SessionAtOnce)
                continue;
            for (TrackEntry& e : t)
                if (e.session == t[i].session && e.writeType == WriteType::SessionAtOnce)
                    e.writeType = WriteType::TrackAtOnce;
        }
        if (pageRead) {
            m.WriteModePage(saved, savedPageLength);
            // The drive is back at the page it had before the run, whatever the reads set since.
            m.savedBlockLength = 0;
            m.blockLengthSet = 0;
        }
        for (TrackEntry& e : t)
            if (e.dataMode == DataMode::Audio && e.writeType == WriteType::SessionAtOnce)
                Grow(e, 2);
        for (TrackEntry& e : t) {
            if (e.dataMode != DataMode::Audio || e.extentLength[0] < 2 ||
                uint64_t(e.lastRecorded) + 3 != uint64_t(e.Start()) + e.extentLength[0])
                continue;
            e.extentLength[0] -= 2;
            if (e.recordedLength > e.extentLength[0])
                e.recordedLength = e.extentLength[0];
            if (e.recordedLength != 0)
                e.lastRecorded = e.Start() + e.recordedLength - 1;
        }
        m.pregapsLoaded = 0;
        m.NormalizeCdPregaps();
    }

    Optical& m;
    bool fromToc;
    bool rawRead = true;
    bool pageRead = false;
    bool grown = false;
    uint32_t settled = 0;
    ModePageBuffer saved;
    uint32_t savedPageLength = kModePage1Length;
    uint8_t buffer[kProbeBuffer] = {};
};

} // namespace

void Optical::DetectCdWriteTypes(bool fromToc)
{
    if (tracks.empty())
        return;
    WriteTypeDetection(*this, fromToc).Run();
}
