// The track table of a CD from its table of contents (MMC READ TOC formats 0, 1 and 2), and the
// pregap estimate both parsers end with.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kTocBufferBytes = 5000;
constexpr uint32_t kTocShortBytes = 768;
constexpr uint32_t kFullTocDescriptor = 11;
constexpr uint32_t kFormat0Descriptor = 8;
constexpr uint32_t kCdTrackTable = 99;
constexpr uint32_t kQuirkNoTocOnBlank = 0x20000;
constexpr EngineStatus kCheckCondition = 0x60002;
constexpr uint32_t kFirstSessionGap = 11402;
constexpr uint32_t kLaterSessionGap = 6902;

uint16_t Length(const uint8_t* answer)
{
    return uint16_t(answer[0] << 8 | answer[1]);
}

bool Answered(const uint8_t* answer)
{
    uint16_t length = Length(answer);
    return length != 0xAAAA && length != 0;
}

// Descriptors a TOC answer holds: its length field, but never past the buffer it was read into.
uint32_t DescriptorCount(const uint8_t* answer, uint32_t bufferBytes, uint32_t size)
{
    uint32_t length = Length(answer);
    if (length < 2)
        return 0;
    uint32_t fromLength = (length - 2) / size;
    uint32_t fromBuffer = (bufferBytes - 4) / size;
    return fromLength < fromBuffer ? fromLength : fromBuffer;
}

bool IsFormHintTwo(uint8_t psec)
{
    return psec == 0x20 || psec == 0x14;
}

bool HasHighNibbleDigit(uint8_t value)
{
    return (value & 0x0F) > 9;
}

} // namespace

bool Optical::LoadCdToc()
{
    std::vector<uint8_t> a(kTocBufferBytes, 0);
    std::vector<uint8_t> b(kTocBufferBytes, 0);
    b[0] = b[1] = 0xAA;
    EngineStatus status = Cmd::ReadToc(device, false, 0, 0, uint16_t(kTocBufferBytes), b.data(), 1);
    if (!IsSuccess(status)) {
        if (status == kCheckCondition) {
            uint32_t quirks = opticalDevice != nullptr ? opticalDevice->quirks : 0;
            if ((quirks & kQuirkNoTocOnBlank) != 0 && device->LastSenseKey() == 8 && device->LastAsc() == 0x8F &&
                device->LastAscq() == 0) {
                bool erasable = discInformationValid != 0 && (discInformation[2] & 0x10) != 0;
                mediaType = erasable ? 0x4 : 0x2;
                uint8_t capacity[8] = {};
                if (IsSuccess(Cmd::ReadCapacity(device, capacity, 1))) {
                    ResizeTrackTable(1);
                    if (!tracks.empty()) {
                        TrackEntry& t = tracks[0];
                        t.flags |= 0x18 | TrackFlag::Incomplete;
                        t.extentLength[0] = Cmd::detail::Be32(capacity) + 1;
                        SetTrackDataMode(t, DataMode::Undetermined);
                        t.writeType = WriteType::None;
                        mediaFlags |= MediaFlag::LastTrackIncomplete;
                    }
                }
            }
        } else {
            mediaFlags &= ~1u;
        }
        return false;
    }
    if (!Answered(b.data())) {
        mediaFlags &= ~1u;
        return false;
    }
    a[3] = 0;
    if (!IsSuccess(Cmd::ReadToc(device, false, 0, 1, uint16_t(kTocBufferBytes), a.data(), 1))) {
        mediaFlags &= ~1u;
        return false;
    }
    uint32_t sessions = a[3] < b[3] ? a[3] : b[3];

    std::fill(a.begin(), a.end(), 0);
    a[0] = a[1] = 0xAA;
    bool full = false;
    const uint16_t allocations[] = {uint16_t(kTocBufferBytes), uint16_t(kTocShortBytes)};
    for (uint16_t allocation : allocations) {
        for (uint8_t session = 0; session < 2 && !full; ++session)
            full = IsSuccess(Cmd::ReadToc(device, true, session, 2, allocation, a.data(), 1));
        if (full)
            break;
    }
    uint32_t format0Count = DescriptorCount(b.data(), kTocBufferBytes, kFormat0Descriptor);
    if (full && Answered(a.data()) && Length(a.data()) > 2) {
        uint32_t first = b[2];
        uint32_t last = b[3];
        // The lead-out follows the last track; a header whose numbers point past the descriptors
        // received has no lead-out to take.
        uint32_t leadOut = 0;
        if (last >= first && last - first + 1 < format0Count)
            leadOut = Cmd::detail::Be32(&b[4 + (last - first + 1) * kFormat0Descriptor + 4]);
        ParseFullToc(a.data(), kTocBufferBytes, b.data() + 4, format0Count, first, last, sessions, leadOut);
        return true;
    }
    std::fill(a.begin(), a.end(), 0);
    if (!IsSuccess(Cmd::ReadToc(device, false, 0, 0, uint16_t(kTocShortBytes), a.data(), 1))) {
        mediaFlags &= ~1u;
        return false;
    }
    ParseTocFormat0(a.data(), kTocShortBytes);
    return true;
}

bool Optical::ParseFullToc(const uint8_t* answer, uint32_t bufferBytes, const uint8_t* format0,
                           uint32_t format0Count, uint32_t firstTrack, uint32_t lastTrack, uint32_t sessions,
                           uint32_t leadOut0)
{
    uint32_t n = DescriptorCount(answer, bufferBytes, kFullTocDescriptor);
    pregapsLoaded = 0;
    auto at = [&](uint32_t i) { return answer + 4 + i * kFullTocDescriptor; };

    bool pBcd = n > 0 && MsfToLba(true, at(0)[8], at(0)[9], at(0)[10]) - 150 == leadOut0;
    bool pointBcd = true;
    bool hasA2 = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* d = at(i);
        if (d[3] <= 0x99 && (HasHighNibbleDigit(d[8]) || HasHighNibbleDigit(d[9]) || HasHighNibbleDigit(d[10])))
            pBcd = false;
        if (HasHighNibbleDigit(d[3]))
            pointBcd = false;
        if (d[3] == 0xA2)
            hasA2 = true;
    }
    auto fail = [&]() {
        mediaFlags &= ~1u;
        ResizeTrackTable(0);
        tracks.clear();
        return false;
    };
    if (n == 0 || !hasA2)
        return fail();

    std::vector<TrackEntry> local(kCdTrackTable);
    uint32_t sessionCounter = 1;
    bool firstA0 = true;
    uint32_t formHint = DataMode::Undetermined;
    bool leadOutKnown = false;
    uint32_t leadOut = 0;
    uint32_t nextArea = 0;
    uint32_t k = 0;
    bool probed = false;
    auto lba = [&](const uint8_t* d, uint32_t i) { return MsfToLba(pBcd, d[i], d[i + 1], d[i + 2]); };

    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* d = at(i);
        uint8_t point = d[3];
        if (point == 0x00 || point == 0xA1 || (point >= 0xB1 && point <= 0xB4) || point == 0xC0 ||
            point == 0xC1)
            continue;
        if (point == 0xA0) {
            if (!firstA0)
                ++sessionCounter;
            firstA0 = false;
            formHint = IsFormHintTwo(d[9]) ? 2 : 1;
            continue;
        }
        if (point == 0xA2) {
            leadOut = lba(d, 8) - 150;
            leadOutKnown = true;
            continue;
        }
        if (point == 0xB0) {
            if ((d[4] | d[5] | d[6] | d[8] | d[9] | d[10]) == 0)
                continue;
            if (!(d[4] == 0xFF || (d[4] == 0xA5 && d[5] == 0xA5 && d[6] == 0xA5)))
                ++sessionCounter;
            nextArea = lba(d, 4);
            firstA0 = true;
            formHint = DataMode::Undetermined;
            leadOutKnown = false;
            continue;
        }
        if (formHint == DataMode::Undetermined) {
            formHint = 1;
            for (uint32_t j = i; j < n && at(j)[3] != 0xB0; ++j)
                if (at(j)[3] == 0xA0 && IsFormHintTwo(at(j)[9]))
                    formHint = 2;
        }
        uint32_t t = pointBcd ? uint32_t((point >> 4) * 10 + (point & 0x0F)) : point;
        if (t > lastTrack || t != k + 1) {
            if (t == k + 1)
                return fail();
            std::vector<uint8_t> plain(kTocShortBytes, 0);
            if (!IsSuccess(Cmd::ReadToc(device, false, 0, 0, uint16_t(kTocShortBytes), plain.data(), 1)))
                return fail();
            ParseTocFormat0(plain.data(), kTocShortBytes);
            return true;
        }
        // The local table holds every track a CD can have; a TOC listing more is no CD's.
        if (k >= kCdTrackTable)
            return fail();
        TrackEntry& e = local[k];
        e = TrackEntry{};
        e.session = sessionCounter;
        e.extentStart[0] = lba(d, 8) - 150;
        if (i + 1 == n && t >= firstTrack && t - firstTrack < format0Count) {
            uint32_t plainStart = Cmd::detail::Be32(format0 + (t - firstTrack) * kFormat0Descriptor + 4);
            uint32_t low = e.extentStart[0] - d[10];
            if (plainStart >= low && plainStart <= e.extentStart[0] + 75)
                e.extentStart[0] = plainStart;
        }
        uint32_t mode = (d[1] & 0x4) != 0 ? DataMode::Mode1 : DataMode::Audio;
        if (mode == DataMode::Mode1 && formHint == 2) {
            mode = DataMode::Mode2;
            if (d[0] == 2 && !probed) {
                probed = true;
                if (ProbeIsoInMode2(e.extentStart[0]))
                    mode = DataMode::Mode1;
            }
        }
        e.dataMode = mode;
        TrackEntry* previous = k >= 1 ? &local[k - 1] : nullptr;
        bool sameSession = previous != nullptr && previous->session == e.session;
        if (sameSession)
            previous->extentLength[0] = e.extentStart[0] - previous->extentStart[0];
        if (i + 1 < n && at(i + 1)[3] >= 0xA0) {
            if (!leadOutKnown && i + 3 < n) {
                leadOut = lba(at(i + 3), 8) - 150;
                leadOutKnown = true;
            }
            if (leadOutKnown) {
                if (e.extentStart[0] > leadOut - 2 || leadOut < 2)
                    return fail();
                e.extentLength[0] = leadOut - e.extentStart[0] - 2;
            }
        }
        e.writeType = WriteType::TrackAtOnce;
        e.preEmphasis = d[1] & 0x1;
        e.copyProhibited = (d[1] & 0x2) == 0 ? 1 : 0;
        if (sameSession) {
            uint32_t cut = previous->dataMode != DataMode::Audio ? 150 : e.dataMode != DataMode::Audio ? 225 : 0;
            if (previous->extentLength[0] < cut + 2)
                return fail();
            previous->extentLength[0] -= cut + 2;
        }
        SetTrackDataMode(e, e.dataMode);
        ++k;
    }
    if (leadOutKnown && k > 0) {
        TrackEntry& last = local[k - 1];
        if (leadOut < last.extentStart[0] + 2)
            return fail();
        last.extentLength[0] = leadOut - last.extentStart[0] - 2;
    }
    if (sessions < sessionCounter) {
        if (mediaType != 0x4)
            mediaType = 0x2;
        if (k == kCdTrackTable)
            return fail();
        TrackEntry& e = local[k];
        e = TrackEntry{};
        mediaFlags |= 0xC;
        e.flags |= TrackFlag::Incomplete;
        e.sectorSize = 2048;
        e.dataMode = DataMode::Undetermined;
        uint32_t previousEnd = k > 0 ? local[k - 1].extentStart[0] + local[k - 1].extentLength[0] : 0;
        e.extentStart[0] = nextArea < previousEnd ? 0 : nextArea;
        e.writeType = WriteType::None;
        e.session = sessionCounter;
        ++k;
    }
    if (k == 0)
        return fail();
    for (uint32_t i = 0; i < k; ++i) {
        TrackEntry& e = local[i];
        e.extentCount = 1;
        e.recordedLength = e.extentLength[0];
        e.lastRecorded = e.extentLength[0] == 0 ? e.extentStart[0] : e.extentStart[0] + e.extentLength[0] - 1;
    }
    ResizeTrackTable(k);
    if (tracks.size() != k)
        return fail();
    for (uint32_t i = 0; i < k; ++i)
        tracks[i] = local[i];
    tableValid = local[k - 1].session;
    NormalizeCdPregaps();
    return true;
}

bool Optical::ProbeIsoInMode2(uint32_t start)
{
    bool found = false;
    if (IsSuccess(SetReadBlockLength(2352, false, currentRetryCount))) {
        std::vector<uint8_t> block(2352, 0);
        if (IsSuccess(ReadBlocks(start + 16, 1, DataMode::Mode2, WriteType::TrackAtOnce, 0, block.data(), nullptr)))
            found = std::memcmp(&block[1], "CD001", 5) == 0;
    }
    RestoreBlockLength();
    return found;
}

void Optical::ParseTocFormat0(const uint8_t* answer, uint32_t bufferBytes)
{
    uint32_t descriptors = DescriptorCount(answer, bufferBytes, kFormat0Descriptor);
    // The last descriptor is the lead-out; without it there is no track to measure.
    uint32_t count = descriptors >= 1 ? descriptors - 1 : 0;
    if (count > kCdTrackTable)
        count = 0;
    ResizeTrackTable(count);
    if (count == 0)
        tracks.clear();
    pregapsLoaded = 0;
    auto d = [&](uint32_t i) { return answer + 4 + i * kFormat0Descriptor; };
    uint32_t session = 1;
    for (uint32_t i = 0; i < tracks.size(); ++i) {
        TrackEntry& e = tracks[i];
        bool data = (d(i)[1] & 0x4) != 0;
        if (data && i > 0)
            ++session;
        e.session = session;
        e.extentStart[0] = Cmd::detail::Be32(d(i) + 4);
        uint32_t next = Cmd::detail::Be32(d(i + 1) + 4);
        uint32_t size = next >= e.extentStart[0] ? next - e.extentStart[0] : 0;
        uint32_t cut = 2;
        if (i + 1 < tracks.size() && (d(i + 1)[1] & 0x4) != 0)
            cut = session == 1 ? kFirstSessionGap : kLaterSessionGap;
        size = size >= cut ? size - cut : 0;
        e.extentLength[0] = size;
        e.recordedLength = size;
        if (size != 0)
            e.lastRecorded = e.extentStart[0] + size - 1;
        e.copyProhibited = (d(i)[1] & 0x2) == 0 ? 1 : 0;
        e.preEmphasis = d(i)[1] & 0x1;
        e.writeType = WriteType::TrackAtOnce;
        SetTrackDataMode(e, data ? DataMode::Mode1 : DataMode::Audio);
    }
    NormalizeCdPregaps();
}

void Optical::NormalizeCdPregaps()
{
    if (!IsCdOrDdcd() || tracks.empty() || pregapsLoaded != 0)
        return;
    tracks[0].pregap = tracks[0].extentStart[0] + 150;
    for (size_t i = 1; i < tracks.size(); ++i) {
        TrackEntry& e = tracks[i];
        TrackEntry& p = tracks[i - 1];
        uint32_t start = e.extentStart[0];
        uint32_t method2 = e.writeType == WriteType::SessionAtOnce;
        if (e.session != p.session) {
            e.pregap = 150;
        } else {
            uint64_t end = uint64_t(p.extentStart[0]) + p.extentLength[0];
            int64_t gap = int64_t(start) - int64_t(end) - (method2 ? 0 : 2);
            bool data = e.dataMode != DataMode::Audio;
            if (gap < 0 || uint64_t(gap) > start || uint64_t(gap) > p.extentLength[0] || (data && gap <= 2)) {
                e.pregap = 0;
                if (end <= start) {
                    uint32_t g = p.dataMode != e.dataMode ? 225 : data ? 150 : 0;
                    if (!method2)
                        g += 2;
                    if (g < start - p.extentStart[0]) {
                        p.extentLength[0] = start - p.extentStart[0] - g;
                        if (p.recordedLength > p.extentLength[0])
                            p.recordedLength = p.extentLength[0];
                        e.pregap = method2 ? g : g - 2;
                    }
                }
            } else {
                e.pregap = uint32_t(gap);
            }
        }
        if (uint64_t(p.lastRecorded) + e.pregap >= start && start >= e.pregap) {
            p.lastRecorded = start - e.pregap - 1;
            if (p.writeType == WriteType::TrackAtOnce && p.lastRecorded >= 2)
                p.lastRecorded -= 2;
        }
    }
}
