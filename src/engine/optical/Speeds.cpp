// The speed table, the current and requested speeds and the medium's 1x unit. The table comes from
// a vendor feature listing speeds, the capabilities page, or a probe that steps SET STREAMING down
// through the speeds GET PERFORMANCE reports; whichever source fails, the next one is tried.
#include "engine/optical/Optical.h"

#include "engine/PropertyCopy.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/commands/VendorCommands.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstring>

namespace {

// Serves both as "no ceiling" for UpdateCurrentSpeeds and as the first speed requested when
// probing.
constexpr uint32_t kNoLimit = 0x7FFFFF;
constexpr uint32_t kFlagWritable = 0x2;
constexpr uint32_t kFlagWritable2 = 0x80;
constexpr uint32_t kVendorSpeedBytes = 2048;
// Room for an 8-byte header and 64 descriptors of 16 bytes, which matches the round limit in
// LoadSpeeds.
constexpr uint32_t kWriteSpeedBytes = 1032;
// Room for an 8-byte header and 32 descriptors of 16 bytes.
constexpr uint32_t kPerformanceBytes = 520;
// The write speed descriptors start at byte 32, so 20 of 4 bytes fit.
constexpr uint32_t kCapabilitiesBytes = 112;
constexpr uint32_t kOpSet = QorOp::SetMediaProperty;

uint32_t Be32At(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t Be16At(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

} // namespace

bool Optical::IsPlainDvdClass() const
{
    return IsDvdClass() && !IsBd() && (mediaType & MediaKind::HdDvd) == 0;
}

// Takes the last field of the last descriptor. A length of 36 means (36 - 4) / 16 = 2 descriptors
// and a speed at byte 8 + 16 + 12 = 36. Zero means the speed is unknown, and callers then turn to
// other sources.
uint32_t Optical::QueryCurrentSpeed(bool write)
{
    uint8_t answer[kPerformanceBytes] = {};
    if (!IsSuccess(Cmd::GetPerformance(device, sizeof answer, answer, write, 1)))
        return 0;
    uint32_t length = Be32At(answer);
    if (length < 4)
        return 0;
    uint32_t n = std::min<uint32_t>(32, (length - 4) / 16);
    n = std::min<uint32_t>(n, (sizeof answer - 8) / 16);
    if (n == 0)
        return 0;
    return Be32At(answer + 8 + 16 * (n - 1) + 12);
}

// Asks GET PERFORMANCE first and fills what is still zero from the capabilities page. A write
// speed above writeLimit contradicts the speed just requested, so it is dropped and its source may
// be marked unreliable on the shared device object, which also affects later calls.
void Optical::UpdateCurrentSpeeds(bool writeOnly, uint32_t writeLimit, const uint8_t* page)
{
    OpticalDevice* od = opticalDevice;
    bool dvd = IsDvdClass();
    bool writable = (mediaFlags & kFlagWritable) != 0;
    // These are lambdas because the flags can change during this call, and each test has to see
    // the current value.
    auto pageUnreliableOnDvd = [&] { return od != nullptr && od->pageSpeedUnreliable != 0 && dvd; };
    auto performanceUnreliable = [&] { return od != nullptr && od->performanceUnreliable != 0; };
    if (performanceUnreliable()) {
        readSpeed = 0;
        writeSpeed = 0;
    } else if (writable) {
        writeSpeed = QueryCurrentSpeed(true);
        if (writeSpeed > writeLimit) {
            writeSpeed = 0;
            if (od != nullptr)
                od->performanceUnreliable = 1;
        }
    }
    // Even an unreliable GET PERFORMANCE is asked for the read speed when the page cannot be
    // relied on either, as no better source is left.
    if (!writeOnly && (!performanceUnreliable() || pageUnreliableOnDvd()))
        readSpeed = QueryCurrentSpeed(false);

    // Wider than the writable test above: a medium with only the second flag gets its write speed
    // from the page.
    bool wantsWrite = (mediaFlags & (kFlagWritable | kFlagWritable2)) != 0;
    bool readKnown = writeOnly || readSpeed != 0;
    if ((!wantsWrite || writeSpeed != 0) && readKnown)
        return;
    // With the read speed settled, the page could only supply a write speed, which is not accepted
    // from it here.
    if (pageUnreliableOnDvd() && readKnown)
        return;
    uint8_t own[kCapabilitiesBytes] = {};
    // A caller that has just read the page passes it in and saves a command.
    if (page == nullptr) {
        if (!IsSuccess(Cmd::ReadCapabilitiesPage(device, own, 1)))
            return;
        page = own;
    }
    if (wantsWrite && writeSpeed == 0 && !pageUnreliableOnDvd()) {
        writeSpeed = Cmd::CurrentWriteSpeed(page);
        if (writeSpeed > writeLimit) {
            writeSpeed = 0;
            // The flag is set for DVD-class media only, matching the test that reads it.
            if (dvd && od != nullptr)
                od->pageSpeedUnreliable = 1;
        }
    }
    if (!writeOnly && readSpeed == 0)
        readSpeed = Be16At(page + 14);
}

// Refreshes the current speeds first, because LoadSpeeds does nothing more about them once this
// succeeds. On failure the speed table is left as it was.
bool Optical::LoadVendorSpeedList()
{
    UpdateCurrentSpeeds(false, kNoLimit, nullptr);
    std::vector<uint8_t> answer(kVendorSpeedBytes, 0);
    CommandBlock block =
        Cmd::detail::NewBlock(10, 0x46, DataDirection::In, kVendorSpeedBytes, answer.data());
    // Asks GET CONFIGURATION for one feature only, 0xFFDE. The reply is checked for that code
    // because a drive without the feature may answer without it.
    block.cdb[1] = 2;
    block.cdb[2] = 0xFF;
    block.cdb[3] = 0xDE;
    block.cdb[7] = uint8_t(kVendorSpeedBytes >> 8);
    block.cdb[8] = uint8_t(kVendorSpeedBytes & 0xFF);
    if (!IsSuccess(Cmd::detail::Run(device, block, 1)))
        return false;
    if (Be16At(&answer[8]) != 0xFFDE || answer[11] < 14)
        return false;
    // The feature holds several lists in a fixed order, and the medium decides which one is used.
    // Media outside these three classes make the caller try its next source.
    uint32_t list = 0;
    if (IsCdOrDdcd())
        list = 0;
    else if (IsBd())
        list = 3;
    else if (IsPlainDvdClass())
        list = 2;
    else
        return false;
    // The feature's bytes after its 4-byte header, never past the answer buffer.
    uint32_t end = std::min<uint32_t>(12 + answer[11], kVendorSpeedBytes);
    uint32_t at = 20;
    // Each list is a 2-byte count followed by 4-byte entries. A count of 3 at byte 20 puts its
    // entries at 22 to 33 and the next count at 34.
    for (uint32_t i = 0;; ++i) {
        if (at + 2 > end)
            return false;
        uint32_t count = Be16At(&answer[at]);
        at += 2;
        // Checked in 64 bits and before any entry is read or skipped, so a false count cannot lead
        // past the feature.
        if (uint64_t(at) + uint64_t(count) * 4 > end)
            return false;
        if (i == list) {
            if (count == 0)
                return false;
            speeds.clear();
            for (uint32_t k = 0; k < count; ++k)
                speeds.push_back(Be16At(&answer[at + 4 * k + 2]));
            return true;
        }
        at += count * 4;
    }
}

// Leaves limit unchanged when the drive lacks the vendor command or the command fails. LoadSpeeds
// starts it at 0, which means no limit.
void Optical::QueryVendorSpeedLimit(uint32_t& limit)
{
    if (opticalDevice == nullptr || (opticalDevice->vendorFeatures & 1) == 0)
        return;
    uint16_t value = 0;
    if (IsSuccess(Cmd::VendorReadED(device, &value, 1)))
        limit = value;
}

// Builds the table in a local list, so a failure halfway leaves speeds untouched for the next
// source.
bool Optical::LoadCdSpeedsFromCapabilities(uint32_t limit)
{
    uint8_t page[kCapabilitiesBytes] = {};
    if (!IsSuccess(Cmd::ReadCapabilitiesPage(device, page, 1)))
        return false;
    UpdateCurrentSpeeds(false, kNoLimit, page);
    uint32_t m = Be16At(page + 18);
    if (limit != 0)
        m = std::min(m, limit);
    std::vector<uint32_t> list;
    // A page this short has no write speed list, so the speeds are found by stepping the drive
    // down.
    if (page[1] < 31) {
        list.push_back(m);
        for (uint32_t i = 0; i < 19; ++i) {
            uint32_t last = list.back();
            if (last <= 3)
                break;
            // Asks for slightly less than the last speed so that the drive drops to its next lower
            // one: after 7056 it is asked for 7053. The check for 3 or less above keeps the
            // subtraction from reaching zero or wrapping.
            if (!IsSuccess(Cmd::SetCdSpeed(device, mediaValueA, last - 3, 1)))
                return false;
            std::memset(page, 0, sizeof page);
            if (!IsSuccess(Cmd::ReadCapabilitiesPage(device, page, 1)))
                return false;
            uint32_t w = Cmd::CurrentWriteSpeed(page);
            // A speed that no longer falls means the slowest one has been reached.
            if (w >= last)
                break;
            list.push_back(w);
        }
        // Ends the probing by asking for the write speed read before it began, plus one so that
        // rounding down does not lose a step.
        Cmd::SetCdSpeed(device, mediaValueA, writeSpeed + 1, 1);
    } else {
        uint32_t n = std::min<uint32_t>(Be16At(page + 30), 20);
        n = std::min<uint32_t>(n, (kCapabilitiesBytes - 32) / 4);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t s = Be16At(page + 32 + 4 * i + 2);
            if (s == 0)
                break;
            // Allows one above the maximum for rounding: with m = 7056, a listed 7057 is kept.
            if (s <= m + 1)
                list.push_back(s);
        }
    }
    if (list.empty())
        return false;
    speeds = std::move(list);
    return true;
}

// Searches from the last track back for a place where writing can go on: a valid next writable
// address, or a packet track. If there is none, the range runs from 0 to the end of the last
// layer, or of the last track when no layers are known. The end is inclusive.
void Optical::GetStreamingRange(uint32_t& start, uint32_t& end) const
{
    start = 0;
    end = 0;
    if (tracks.empty())
        return;
    // The test decrements after comparing, so the unsigned index stops after track 0 without
    // wrapping.
    for (size_t i = tracks.size(); i-- > 0;) {
        const TrackEntry& t = tracks[i];
        uint32_t firstEnd = uint32_t(uint64_t(t.Start()) + t.extentLength[0] - 1);
        if ((t.flags & TrackFlag::NextWritableValid) != 0) {
            for (uint32_t e = 0; e < t.Extents(); ++e) {
                uint64_t from = t.extentStart[e];
                // The next writable address counts only if it lies inside one of the track's
                // extents.
                if (t.nextWritable >= from && t.nextWritable < from + t.extentLength[e]) {
                    start = t.nextWritable;
                    end = firstEnd;
                    return;
                }
            }
        }
        if ((t.flags & TrackFlag::Packet) != 0) {
            start = t.Start();
            end = firstEnd;
            return;
        }
    }
    if (!layers.empty())
        end = uint32_t(uint64_t(layers.back().start) + layers.back().size - 1);
    else
        end = uint32_t(uint64_t(tracks.back().Start()) + tracks.back().extentLength[0] - 1);
}

// Finds the 1x unit, in tenths of a kB/s, that makes the known speeds come out as whole multiples.
// An exact fit returns at once; otherwise the closest speed is used to work out a unit of its own.
uint32_t Optical::ChooseBaseSpeed(uint32_t count, const uint32_t* candidates) const
{
    if (count == 0)
        return 10;
    if (count == 1)
        return candidates[0];
    uint32_t bestUnit = candidates[0];
    uint64_t bestSpeed = 0;
    bool haveBest = false;
    uint64_t bestDistance = UINT64_MAX;
    bool stop = false;
    for (uint32_t s : speeds) {
        for (uint32_t k = 0; k < count && !stop; ++k) {
            uint32_t c = candidates[k];
            // The factor in hundredths. Speed 2816 gives 1596 with unit 1764 and exactly 1600 with
            // 1760, so 1760 is returned. 240 is accepted as well, because 2.4x is a real DVD speed
            // that is not whole.
            uint64_t f = uint64_t(s) * 1000 / c;
            if (f % 100 == 0 || f == 240)
                return c;
            uint64_t d = std::min<uint64_t>(f % 100, 100 - f % 100);
            // Once a unit fits within one hundredth and a later speed fits it equally well, the
            // search ends.
            if (bestDistance < 2 && d <= bestDistance && c == bestUnit) {
                stop = true;
                break;
            }
            if (d < bestDistance) {
                bestSpeed = s;
                haveBest = true;
                bestUnit = c;
                bestDistance = d;
            }
        }
        if (stop)
            break;
    }
    // The current read speed is weighed as one more sample, and it is the only one when the table
    // is empty.
    if (readSpeed != 0) {
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t c = candidates[k];
            uint64_t f = uint64_t(readSpeed) * 1000 / c;
            if (f % 100 == 0 || f == 240)
                return c;
            uint64_t d = std::min<uint64_t>(f % 100, 100 - f % 100);
            if (d < bestDistance || (d == bestDistance && c == bestUnit && readSpeed > bestSpeed)) {
                bestSpeed = readSpeed;
                haveBest = true;
                bestUnit = c;
                bestDistance = d;
            }
        }
    }
    if (!haveBest)
        return bestUnit;
    // Example with the three DVD units: speed 11000 fits 13850 best, with F = 794 and distance 6.
    // The nearest factor is 800, so the unit becomes 11000000 / 800 = 13750.
    uint64_t F = bestSpeed * 1000 / bestUnit;
    uint64_t away = F > 240 ? F - 240 : 240 - F;
    if (away <= bestDistance)
        return uint32_t(bestSpeed * 1000 / 240);
    if (F % 100 >= 50)
        return uint32_t(bestSpeed * 1000 / (F + bestDistance));
    // Here the nearest whole factor is 0, and the division below would be by zero.
    if (F == bestDistance)
        return bestUnit;
    return uint32_t(bestSpeed * 1000 / (F - bestDistance));
}

// Tries the sources in turn and then derives the 1x unit, which for CD and DVD depends on the
// speeds found. The loaded flag is set first and stays set whatever the commands return.
void Optical::LoadSpeeds()
{
    touched = 1;
    speedsLoaded = 1;
    uint32_t limit = 0;
    OpticalDevice* od = opticalDevice;
    auto bothFlags = [&] { return od != nullptr && od->performanceUnreliable != 0 && od->pageSpeedUnreliable != 0; };
    bool cd = IsCdOrDdcd();
    speeds.clear();
    // The work sits in a lambda so that each early return still reaches the choice of speedUnit
    // below.
    [&] {
        if ((mediaFlags & kFlagWritable) == 0) {
            UpdateCurrentSpeeds(false, kNoLimit, nullptr);
            return;
        }
        if (LoadVendorSpeedList())
            return;
        QueryVendorSpeedLimit(limit);
        if (cd && LoadCdSpeedsFromCapabilities(limit))
            return;
        UpdateCurrentSpeeds(true, kNoLimit, nullptr);
        // Kept so that the drive can be put back to this speed after the probing has changed it.
        uint32_t initial = writeSpeed;
        uint32_t start = 0;
        uint32_t end = 0;
        GetStreamingRange(start, end);
        std::vector<uint32_t> list;
        std::vector<uint8_t> answer(kWriteSpeedBytes, 0);
        if (IsSuccess(Cmd::GetWriteSpeeds(device, kWriteSpeedBytes, answer.data(), 1))) {
            uint32_t length = Be32At(answer.data());
            bool probing = length == 0;
            // A length of zero means no descriptors, so up to 64 rounds of pure probing follow. A
            // length of 1 to 3 is malformed and gives no rounds.
            uint32_t rounds = probing ? 64 : length < 4 ? 0 : std::min<uint32_t>(64, (length - 4) / 16);
            // Descriptors are read only inside the answer buffer, whatever length the drive claims.
            rounds = probing ? rounds : std::min<uint32_t>(rounds, (kWriteSpeedBytes - 8) / 16);
            uint32_t probe = kNoLimit;
            uint32_t previous = 0;
            bool restarted = false;
            for (uint32_t i = 0; i < rounds; ++i) {
                uint32_t s = 0;
                if (!probing) {
                    s = Be32At(&answer[8 + 16 * i + 12]);
                    // A value this large is not taken as a speed, and the rest of the table is
                    // probed instead.
                    if (s >= 0x1000000) {
                        probing = true;
                        rounds = 64;
                        s = 0;
                    }
                }
                if (!bothFlags()) {
                    Cmd::SetStreaming(device, start, end, mediaValueA, probe, 1);
                    // The probe is also the ceiling, so a drive that still reports more than it
                    // was asked for yields 0 and counts as not following.
                    UpdateCurrentSpeeds(true, probe, nullptr);
                    uint32_t w = writeSpeed;
                    if (w == 0 || w == previous) {
                        if (od != nullptr) {
                            od->performanceUnreliable = 1;
                            od->pageSpeedUnreliable = 1;
                        }
                        writeSpeed = 0;
                        Cmd::SetStreaming(device, start, end, mediaValueA, mediaValueB, 1);
                        list.clear();
                        // The rounds start over once, now without SET STREAMING.
                        if (!restarted) {
                            restarted = true;
                            // The increment of the loop wraps this to 0, so the rounds begin again
                            // at the first descriptor.
                            i = uint32_t(-1);
                            probe = kNoLimit;
                            previous = 0;
                            continue;
                        }
                    } else {
                        s = std::max(s, w);
                    }
                    previous = w;
                }
                // The same speed twice in a row means there is nothing slower left to find.
                if (!list.empty() && list.back() == s)
                    break;
                if (limit == 0 || s <= limit)
                    list.push_back(s);
                uint64_t next = uint64_t(writeSpeed) * 97 / 100;
                // Aims just below the current speed: 22160 gives 21495, less one is 21494. A
                // result of zero would wrap on the subtraction, so the probe becomes 0.
                probe = next == 0 || next - 1 > kNoLimit ? 0 : uint32_t(next - 1);
            }
        }
        if (list.empty()) {
            // With no source left, a single speed just above the 1x unit of the medium stands in,
            // such as 4497 for a BD unit of 4496.0.
            uint32_t single = cd ? 177 : IsBd() ? 4497 : (mediaType & MediaKind::HdDvd) != 0 ? 4569
                                                 : IsDvdClass()                               ? 1386
                                                                                              : 0;
            if (single != 0)
                list.push_back(single);
        }
        uint32_t restored = initial;
        if (!list.empty()) {
            // When the earlier write speed is unknown, the highest possible value is requested
            // instead of 0.
            restored = initial == 0 ? 0xFFFFFFFF : initial;
            if (!bothFlags())
                Cmd::SetStreaming(device, start, end, mediaValueA, restored, 1);
            speeds = list;
        }
        // Must follow the restoring SET STREAMING, so that the members describe the drive as it is
        // left and not the last probe.
        UpdateCurrentSpeeds(false, kNoLimit, nullptr);
        if (writeSpeed == 0)
            writeSpeed = restored == 0xFFFFFFFF && !speeds.empty() ? *std::max_element(speeds.begin(), speeds.end())
                                                                   : initial;
    }();
    if (cd) {
        const uint32_t units[] = {1764, 1760};
        speedUnit = ChooseBaseSpeed(2, units);
    } else if (IsBd()) {
        speedUnit = 44960;
    } else if ((mediaType & MediaKind::HdDvd) != 0) {
        speedUnit = 45680;
    } else if (IsDvdClass()) {
        const uint32_t units[] = {13850, 13525, 14182};
        speedUnit = ChooseBaseSpeed(3, units);
    } else {
        speedUnit = 10;
    }
}

// Takes a speed either directly or, for ids 0x10000 and 0x10001, as a factor in hundredths of 1x.
// Read and write speeds are sent together, so changing one repeats the stored value of the other.
EngineStatus Optical::SetSpeed(uint32_t id, uint32_t length, const void* data)
{
    if (length < 4 || data == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOpSet, 1);
    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    bool factor = id == 0x10000 || id == 0x10001;
    if (factor) {
        if (speedUnit == 0)
            return SetLastEngineStatus(QorStatus::InvalidProperty, kOpSet, 2);
        // Factor 800 with unit 13850 gives 11080. Zero and the two highest values pass through
        // unscaled as special requests, and the cap at 0xFFFFFFFD keeps a scaled result from
        // turning into one of them.
        if (value != 0 && value < 0xFFFFFFFE)
            value = uint32_t(std::min<uint64_t>(uint64_t(speedUnit) * value / 1000, 0xFFFFFFFDu));
    }
    bool write = id == 24 || id == 0x10001;
    uint32_t oldRead = mediaValueA;
    uint32_t oldWrite = mediaValueB;
    (write ? mediaValueB : mediaValueA) = value;
    EngineStatus status = QorStatus::Success;
    if (IsCdOrDdcd()) {
        status = Cmd::SetCdSpeed(device, mediaValueA, mediaValueB, 1);
    } else {
        uint32_t start = 0;
        uint32_t end = 0;
        GetStreamingRange(start, end);
        status = Cmd::SetStreaming(device, start, end, mediaValueA, mediaValueB, 1);
    }
    if (!IsSuccess(status)) {
        // A refused request restores both stored values, so later calls do not resend a speed the
        // drive rejected.
        mediaValueA = oldRead;
        mediaValueB = oldWrite;
        return status;
    }
    if (write && device->spareValue == 2) {
        uint8_t mode[1000] = {};
        if (IsSuccess(Cmd::ModeSense10(device, 0x30, mode, sizeof mode, 1))) {
            uint32_t descriptors = Be16At(mode + 6);
            // The page follows the 8-byte header and the block descriptors, whose length comes
            // from the drive, so the offset is checked before use.
            uint32_t at = 8 + descriptors;
            if (at + 4 <= sizeof mode) {
                if (value == 0xFFFFFFFE)
                    mode[at + 3] &= uint8_t(~0x20);
                else
                    mode[at + 3] |= 0x20;
                // Sends back the header, the descriptors and the page with its own 2-byte start,
                // but no more than the buffer holds. The result of this command does not change
                // the returned status.
                uint32_t total = std::min<uint32_t>(at + 2 + mode[at + 1], sizeof mode);
                mode[0] = 0;
                mode[1] = 0;
                Cmd::ModeSelect10(device, total, mode, 1);
            }
        }
    }
    // Zero and the special values name no real speed, so they set no ceiling for the speed read
    // back.
    uint32_t r = mediaValueB;
    if (r == 0 || r >= 0xFFFFFFFE)
        r = kNoLimit;
    UpdateCurrentSpeeds(false, r, nullptr);
    // If the drive reports no usable write speed, one is taken from the table instead.
    if (writeSpeed == 0 && !speeds.empty()) {
        uint32_t current = speeds.front();
        for (size_t i = 1; i < speeds.size(); ++i) {
            uint32_t t = speeds[i];
            if ((t <= r && t > current) || (t > r && current > value && t < current))
                current = t;
        }
        writeSpeed = current;
    }
    if (EngineLog::CallTraceOn())
        EngineLog::Line("// Set Data Rate %d : Current data rate = %d kbps", int(value), int(writeSpeed));
    return status;
}
