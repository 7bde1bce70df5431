/*
 * Answers SCSI and MMC commands for a simulated optical drive out of a configuration and a model
 * of the medium. Execute is the entry: it records the command, tries a direct copy from the image,
 * then an injected fault, then a handler set for the opcode, and otherwise calls Dispatch, which
 * asks Record and Speeds before its own switch. The command methods return a Reply holding data or
 * a sense, and Execute turns that into buffer contents, residual and sense bytes. Dispatch runs
 * under the drive's lock, which is released while a custom handler runs. The last sense, audio
 * state, block length and mode pages carry over from one command to the next.
 */
#include "support/SimulatedDrive.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

using platform::ScsiDirection;
using platform::ScsiResult;

// These hold sense key, ASC and ASCQ in that order; key 2 means not ready, 3 medium error and 5
// illegal request.
constexpr Sense kInvalidOpcode{5, 0x20, 0x00};
constexpr Sense kInvalidField{5, 0x24, 0x00};
constexpr Sense kNoMedium{2, 0x3A, 0x00};
constexpr Sense kBecomingReady{2, 0x04, 0x01};
constexpr Sense kLbaOutOfRange{5, 0x21, 0x00};
constexpr Sense kIllegalModeForTrack{5, 0x64, 0x00};
constexpr Sense kRemovalPrevented{5, 0x53, 0x02};
constexpr Sense kMediumError{3, 0x11, 0x00};
// A full CD sector: 12 sync bytes, a 4-byte header and 2336 bytes after it.
constexpr uint32_t kRawSector = 2352;

// Two decimal digits in one byte, so 59 becomes 0x59. Values above 99 do not fit.
uint8_t ToBcd(uint32_t v)
{
    return uint8_t(((v / 10) << 4) | (v % 10));
}

// Binary minute, second and frame at 75 frames a second. The address is taken as it is: a caller
// wanting absolute time adds the 150 blocks itself, which then gives 0, 2, 0 for block 0.
void PutMsf(uint8_t* at, uint32_t address)
{
    at[0] = uint8_t(address / (60 * 75));
    at[1] = uint8_t(address / 75 % 60);
    at[2] = uint8_t(address % 75);
}

// The index is not checked: b must hold at least at + 2 bytes.
uint32_t Be16(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 8) | b[at + 1];
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return (Be16(b, at) << 16) | Be16(b, at + 2);
}

void PutBe16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    PutBe16(b, at, v >> 16);
    // PutBe16 keeps the low 16 bits only, so the value needs no mask here.
    PutBe16(b, at + 2, v);
}

// Fills a fixed-width text field: short text is padded with spaces, longer text is cut, and no
// terminator is written.
void PutPadded(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text)
{
    for (size_t i = 0; i < width; ++i) {
        b[at + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
    }
}

// Builds fixed-format sense data (0x70) of 18 bytes; the 10 in byte 7 counts those after it. SCSI
// status 2 is CHECK CONDITION, which tells the caller to look at the sense although the transport
// result is Ok.
void FillSense(platform::ScsiRequest& request, const Sense& sense)
{
    std::memset(request.sense, 0, sizeof request.sense);
    request.sense[0] = 0x70;
    request.sense[2] = sense.key & 0x0F;
    request.sense[7] = 10;
    request.sense[12] = sense.asc;
    request.sense[13] = sense.ascq;
    // Bit 7 of byte 15 declares the two progress bytes valid. Progress is a fraction of 65536, so
    // 0x8000 means half done.
    if (sense.specificValid) {
        request.sense[15] = 0x80;
        request.sense[16] = uint8_t(sense.progress >> 8);
        request.sense[17] = uint8_t(sense.progress);
    }
    request.senseLength = 18;
    request.scsiStatus = 2;
}

// Adds one feature descriptor: code, flags, length, data. Version 1 that is both persistent and
// current gives 4 + 2 + 1 = 7 in the flags byte. The length has a single byte, so the data must
// stay within 255 bytes.
void AppendFeature(std::vector<uint8_t>& out, uint16_t code, const Feature& f)
{
    size_t at = out.size();
    out.resize(at + 4 + f.data.size());
    PutBe16(out, at, code);
    out[at + 2] = uint8_t((f.version & 0x0F) << 2 | (f.persistent ? 2 : 0) | (f.current ? 1 : 0));
    out[at + 3] = uint8_t(f.data.size());
    std::copy(f.data.begin(), f.data.end(), out.begin() + long(at + 4));
}

} // namespace

// Maps a profile number to the feature codes GetConfiguration lists for it. The two number ranges
// overlap: 0x2B, 0x41 and 0x51 occur here both as profile and as feature. A profile not named here
// adds no features.
std::vector<uint16_t> RecorderFeatures(uint16_t profile)
{
    switch (profile) {
    case 0x12: return {0x20, 0x24};
    case 0x13: return {0x2C};
    case 0x1A: return {0x20, 0x23, 0x2A};
    case 0x1B: return {0x2B};
    case 0x2B: return {0x2B, 0x3B};
    case 0x41: return {0x41};
    case 0x43: return {0x20, 0x23, 0x24, 0x41};
    case 0x51: case 0x58: return {0x51};
    default: return {};
    }
}

DriveConfig RecorderConfig(std::vector<uint16_t> profiles, uint16_t current)
{
    DriveConfig config;
    config.product = "RECORDER";
    config.profiles = std::move(profiles);
    config.currentProfile = current;
    config.modePages[0x2A] = CapabilitiesPage(7056, 7056, 2048);
    // Write parameters (MMC-6 7.5.4): track at once, Mode 1, multi-session allowed.
    std::vector<uint8_t> page(52, 0);
    page[0] = 0x05;
    // Page length without the two leading bytes: 52 - 2 = 50.
    page[1] = 0x32;
    page[2] = 0x01;
    page[3] = 0xC4;
    page[4] = 0x08;
    page[15] = 150;
    config.modePages[5] = page;
    return config;
}

// The block count is set to the full capacity although nothing is written yet. Where a CD layout
// exists, ReadableEnd narrows what can be read.
Medium BlankDisc(uint16_t profile, uint32_t capacity, uint32_t layer0)
{
    Medium medium;
    medium.present = true;
    medium.blockCount = capacity;
    medium.recordable.profile = profile;
    medium.recordable.capacity = capacity;
    medium.recordable.layer0 = layer0;
    // This profile starts out formatted over its whole capacity; the others keep the default.
    if (profile == 0x12)
        medium.recordable.formatted = capacity;
    return medium;
}

std::vector<uint8_t> CapabilitiesPage(uint16_t maxReadKBps, uint16_t writeKBps, uint16_t bufferKiB)
{
    std::vector<uint8_t> page(30, 0);
    page[0] = 0x2A;
    // Counts the bytes after the first two: 30 - 2.
    page[1] = 28;
    page[2] = 0x03; // reads CD-R and CD-RW
    page[3] = 0x03; // writes CD-R and CD-RW
    page[6] = 0x20; // tray loading mechanism
    PutBe16(page, 8, maxReadKBps);
    PutBe16(page, 12, bufferKiB);
    // The write speed goes in as the maximum (byte 18) and twice as the current one (bytes 20 and
    // 28). ModeSense10Answer replaces the current ones in its reply when the drive has a list of
    // write speeds.
    PutBe16(page, 18, writeKBps);
    PutBe16(page, 20, writeKBps);
    PutBe16(page, 28, writeKBps);
    return page;
}

SimulatedDrive::SimulatedDrive(DriveConfig c, Medium m) : config(std::move(c)), medium(std::move(m)) {}

// Order of injection matters: TakeFault lets the first fault that matches the opcode decide.
void SimulatedDrive::InjectFault(const Fault& fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void SimulatedDrive::ClearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// Replaces an earlier handler for the opcode. An empty handler sends the command on to Dispatch,
// but its entry still keeps FastRead from being used for that opcode.
void SimulatedDrive::SetHandler(uint8_t opcode, Handler handler)
{
    std::lock_guard lock(mutex_);
    handlers_[opcode] = std::move(handler);
}

void SimulatedDrive::SetFixedReply(uint8_t opcode, std::vector<uint8_t> data)
{
    // The bytes are captured by value, so the same reply is given each time, whatever the command
    // asks.
    SetHandler(opcode, [data](SimulatedDrive&, const CommandRecord&) { return Reply{data, {}}; });
}

// Events are handed out in order, one for each GetEventStatus that asks for the media class.
void SimulatedDrive::QueueMediaEvent(uint8_t eventCode)
{
    std::lock_guard lock(mutex_);
    mediaEvents_.push_back(eventCode);
}

bool SimulatedDrive::Vanished() const
{
    std::lock_guard lock(mutex_);
    return vanished_;
}

std::vector<CommandRecord> SimulatedDrive::History() const
{
    std::lock_guard lock(mutex_);
    return history_;
}

// Picks the recorded commands with this opcode, in the order they arrived. Commands that a fault
// then failed are included, since recording comes first.
std::vector<CommandRecord> SimulatedDrive::Commands(uint8_t opcode) const
{
    std::lock_guard lock(mutex_);
    std::vector<CommandRecord> out;
    for (const auto& c : history_) {
        if (!c.cdb.empty() && c.cdb[0] == opcode) {
            out.push_back(c);
        }
    }
    return out;
}

void SimulatedDrive::ClearHistory()
{
    std::lock_guard lock(mutex_);
    history_.clear();
}

// Finds the fault due for this command; the caller holds the lock. The first fault with a matching
// opcode, or with none set, decides alone. With skip 2 and count 1, two matching commands pass,
// the third fails and the fault is then gone.
std::optional<Fault> SimulatedDrive::TakeFault(uint8_t opcode)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->opcode && *it->opcode != opcode) {
            continue;
        }
        // A skipped command ends the search, so faults queued behind this one are not looked at
        // for it.
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        // Copied first because the erase below would invalidate the iterator. A fault that lasts
        // forever is never counted down.
        Fault hit = *it;
        if (it->count != Fault::kForever && --it->count == 0) {
            faults_.erase(it);
        }
        return hit;
    }
    return std::nullopt;
}

// Ok only means that the command reached the drive: a refused command also returns Ok, with status
// 2 and sense data in the request.
ScsiResult SimulatedDrive::Execute(platform::ScsiRequest& request)
{
    Handler custom;
    CommandRecord command;
    {
        std::lock_guard lock(mutex_);
        if (vanished_) {
            return ScsiResult::DeviceGone;
        }
        uint8_t length = std::min<uint8_t>(request.cdbLength, 16);
        command.cdb.assign(request.cdb, request.cdb + length);
        command.direction = request.direction;
        command.dataLength = request.dataLength;
        command.timeoutMs = request.timeoutMs;
        if (request.direction == ScsiDirection::Out && request.data != nullptr) {
            command.dataOut.assign(request.data, request.data + request.dataLength);
        }
        if (recordHistory) {
            // Recorded before faults and handlers are considered, so the history shows what was
            // sent, not what succeeded. Commands to a vanished drive have already returned.
            history_.push_back(command);
        }
        // Clears what an earlier use of the same request left behind. The residual starts at the
        // full length, so a fault reports that nothing was transferred.
        request.scsiStatus = 0;
        request.senseLength = 0;
        request.residual = request.dataLength;

        // An empty CDB has no opcode; 0xFF stands in for the lookups, and Dispatch later refuses
        // the command.
        uint8_t opcode = length > 0 ? request.cdb[0] : 0xFF;
        // The shortcut goes past TakeFault and the handlers, so it is open only with no fault
        // queued for any opcode; otherwise skip counts would miss commands.
        if (faults_.empty() && handlers_.find(opcode) == handlers_.end() && FastRead(request)) {
            return ScsiResult::Ok;
        }
        if (auto fault = TakeFault(opcode)) {
            switch (fault->kind) {
            case FaultKind::Timeout:
                return ScsiResult::Timeout;
            case FaultKind::TransportError:
                return ScsiResult::TransportError;
            case FaultKind::Vanish:
                // From now on commands return at the top of this method, and the bus stops listing
                // and opening the drive.
                vanished_ = true;
                return ScsiResult::DeviceGone;
            case FaultKind::CheckCondition:
                lastSense_ = fault->sense;
                FillSense(request, fault->sense);
                return ScsiResult::Ok;
            }
        }
        auto it = handlers_.find(opcode);
        if (it != handlers_.end()) {
            // Copied under the lock, so replacing the handler while it runs does not disturb the
            // running one.
            custom = it->second;
        }
    }
    // Handlers run without the lock so that they may use the drive's public members.
    Reply reply;
    if (custom) {
        reply = custom(*this, command);
    } else {
        // This guard ends with the block, before the lock is taken again below.
        std::lock_guard lock(mutex_);
        reply = Dispatch(command);
    }
    std::lock_guard lock(mutex_);
    if (reply.sense) {
        // Kept so that a later REQUEST SENSE can report it.
        lastSense_ = *reply.sense;
        FillSense(request, *reply.sense);
        return ScsiResult::Ok;
    }
    if (request.direction == ScsiDirection::In && request.data != nullptr) {
        // The smaller of buffer and reply is copied. A 36-byte reply into a 4096-byte buffer
        // leaves a residual of 4060, and a longer reply is cut. Other directions count as fully
        // transferred.
        uint32_t n = std::min<uint32_t>(request.dataLength, uint32_t(reply.data.size()));
        std::copy_n(reply.data.begin(), n, request.data);
        request.residual = request.dataLength - n;
    } else {
        request.residual = 0;
    }
    return ScsiResult::Ok;
}

// Runs with the lock held. The refused list is checked first, so a configuration can switch off a
// command that Record or Speeds would otherwise answer. An empty optional from either of these
// passes the command on.
Reply SimulatedDrive::Dispatch(const CommandRecord& c)
{
    if (c.cdb.empty()) {
        return Reply{{}, kInvalidOpcode};
    }
    if (std::find(config.refused.begin(), config.refused.end(), c.cdb[0]) != config.refused.end()) {
        return Reply{{}, kInvalidOpcode};
    }
    if (auto recorded = Record(c)) {
        return *recorded;
    }
    if (auto speed = Speeds(c)) {
        return *speed;
    }
    switch (c.cdb[0]) {
    case 0x00:
        // Each entry makes one TEST UNIT READY fail with "operation in progress" and that
        // progress, then is dropped. With {0x4000, 0x8000} two polls report a quarter and a half,
        // and the third succeeds. An absent or loading disc is reported first and uses up no
        // entry.
        if (!medium.notReadyProgress.empty() && !MediumNotReady()) {
            Sense progress{2, 0x04, 0x07, true, medium.notReadyProgress.front()};
            medium.notReadyProgress.erase(medium.notReadyProgress.begin());
            return Reply{{}, progress};
        }
        return TestUnitReady();
    case 0x03:
        return RequestSense();
    case 0x12:
        return Inquiry();
    case 0x15:
    case 0x55:
        return ModeSelect(c);
    case 0x1A:
    case 0x5A:
        return ModeSense(c);
    case 0x1B:
        return StartStop(c);
    case 0x1E:
        // StartStop checks this before opening the tray.
        preventRemoval = (c.cdb.size() > 4 && (c.cdb[4] & 1) != 0);
        return {};
    case 0x25:
        return ReadCapacity();
    case 0x28:
        return Read(c);
    case 0x46:
        return GetConfiguration(c);
    case 0x4A:
        return GetEventStatus(c);
    case 0x51:
        return DiscInformation();
    case 0x43:
        return ReadToc(c);
    case 0x23:
        return ReadFormatCapacities();
    case 0xAD:
        return ReadDiscStructure(c);
    case 0xA8:
        return Read(c);
    case 0xBE:
        return ReadCd(c);
    case 0xB9:
        return ReadCdMsf(c);
    case 0xD8:
        return ReadCdda(c);
    case 0x42:
        return ReadSubchannel(c);
    case 0x45:
    case 0xA5:
    case 0x4B:
    case 0x4E:
        return Play(c);
    default:
        return Reply{{}, kInvalidOpcode};
    }
}

// Zero in currentWriteSpeed means that none was chosen yet; the first listed speed then counts as
// current.
uint32_t SimulatedDrive::CurrentWriteSpeed() const
{
    if (config.writeSpeeds.empty()) {
        return 0;
    }
    return currentWriteSpeed != 0 ? currentWriteSpeed : config.writeSpeeds.front();
}

// Handles GET PERFORMANCE (0xAC), SET STREAMING (0xB6) and SET CD SPEED (0xBB). Without a list of
// write speeds it declines, and the switch in Dispatch refuses these opcodes.
std::optional<Reply> SimulatedDrive::Speeds(const CommandRecord& c)
{
    uint8_t op = c.cdb[0];
    if (config.writeSpeeds.empty() || (op != 0xAC && op != 0xB6 && op != 0xBB) || c.cdb.size() < 12) {
        return std::nullopt;
    }
    // Takes the fastest listed speed not above the one asked, or the last entry if all are faster.
    // With {7056, 4234, 1411}, asking for 5000 gives 4234 and asking for 100 gives 1411, so the
    // slowest speed belongs at the end.
    auto choose = [this](uint32_t asked) {
        uint32_t chosen = config.writeSpeeds.back();
        for (uint32_t speed : config.writeSpeeds) {
            if (speed <= asked) {
                chosen = std::max(chosen, speed);
            }
        }
        return chosen;
    };
    auto setSpeeds = [&](uint32_t read, uint32_t write) {
        // The command still succeeds; a caller notices only by reading the speed back.
        if (config.ignoresStreaming) {
            return;
        }
        currentReadSpeed = std::min(read, config.maxReadSpeed);
        currentWriteSpeed = choose(write);
    };
    if (op == 0xB6) {
        const auto& d = c.dataOut;
        if (d.size() < 28) {
            return Reply{{}, kInvalidField};
        }
        // Read size is at bytes 12 to 15 and write size at 20 to 23. The sizes are taken as the
        // speeds, without a look at the time fields beside them.
        setSpeeds(uint32_t(Be16(d, 12)) << 16 | Be16(d, 14), uint32_t(Be16(d, 20)) << 16 | Be16(d, 22));
        return Reply{};
    }
    if (op == 0xBB) {
        uint32_t read = Be16(c.cdb, 2);
        uint32_t write = Be16(c.cdb, 4);
        // 0xFFFF asks for the maximum. For writing it is widened to 32 bits so that no listed
        // speed is too high for choose.
        setSpeeds(read == 0xFFFF ? config.maxReadSpeed : read, write == 0xFFFF ? 0xFFFFFFFF : write);
        return Reply{};
    }
    // The last block address; an empty medium gives 0 instead of wrapping.
    uint32_t end = medium.blockCount == 0 ? 0 : medium.blockCount - 1;
    std::vector<uint8_t> out(8, 0);
    auto put32 = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(uint8_t(v >> shift));
        }
    };
    // One 16-byte descriptor for each write speed, behind the 8-byte header.
    if (c.cdb[10] == 3) {
        for (uint32_t speed : config.writeSpeeds) {
            put32(0);
            put32(end);
            put32(config.maxReadSpeed);
            put32(speed);
        }
    } else if (c.cdb[10] == 0) {
        bool write = (c.cdb[1] & 0x04) != 0;
        uint32_t current = write ? CurrentWriteSpeed() : (currentReadSpeed != 0 ? currentReadSpeed : config.maxReadSpeed);
        put32(0);
        put32(current);
        put32(end);
        put32(current);
    } else {
        return Reply{{}, kInvalidField};
    }
    // The length leaves out its own four bytes and fits the lower half of the field: three write
    // speeds give 8 + 48 = 56 bytes and a length of 52.
    PutBe16(out, 2, uint32_t(out.size() - 4));
    return Reply{out, {}};
}

// The common gate of the commands that need a disc; an empty result means ready. Becoming ready is
// tested first, so it is reported even while no disc is marked present.
std::optional<Sense> SimulatedDrive::MediumNotReady() const
{
    if (medium.becomingReady) {
        return kBecomingReady;
    }
    if (!medium.present || medium.trayOpen) {
        return kNoMedium;
    }
    return std::nullopt;
}

Reply SimulatedDrive::TestUnitReady() const
{
    return Reply{{}, MediumNotReady()};
}

// Reports the last sense once and clears it, so a second call finds no sense. Execute leaves the
// stored sense alone when a command succeeds.
Reply SimulatedDrive::RequestSense()
{
    std::vector<uint8_t> data(18, 0);
    data[0] = 0x70;
    data[2] = lastSense_.key & 0x0F;
    data[7] = 10;
    data[12] = lastSense_.asc;
    data[13] = lastSense_.ascq;
    lastSense_ = {};
    return Reply{data, {}};
}

// Built afresh from the configuration on each call; the bus uses it in Scan as well as the INQUIRY
// command.
std::vector<uint8_t> SimulatedDrive::InquiryData() const
{
    std::vector<uint8_t> data(36, 0);
    data[0] = config.peripheralType & 0x1F;
    data[1] = 0x80; // removable medium
    data[2] = 0x05;
    data[3] = 0x32;
    // Additional length: 36 bytes less the first five.
    data[4] = 31;
    PutPadded(data, 8, 8, config.vendor);
    PutPadded(data, 16, 16, config.product);
    PutPadded(data, 32, 4, config.revision);
    return data;
}

Reply SimulatedDrive::Inquiry() const
{
    return Reply{InquiryData(), {}};
}

Reply SimulatedDrive::GetConfiguration(const CommandRecord& c) const
{
    if (c.cdb.size() < 10) {
        return Reply{{}, kInvalidField};
    }
    // 0 lists all features from the start code on, 1 only the current ones, and 2 just the one
    // with that code.
    uint8_t rt = c.cdb[1] & 3;
    uint16_t start = uint16_t(Be16(c.cdb, 2));
    std::vector<uint8_t> out(8, 0);
    PutBe16(out, 6, config.currentProfile);

    // A copy, since the features derived below belong to this reply only. The map also keeps the
    // codes in the ascending order of the list.
    std::map<uint16_t, Feature> all = config.features;
    // The features of the disc's profile are current; those of the drive's other profiles are
    // listed as not current.
    std::vector<uint16_t> kinds{medium.recordable.profile};
    if (medium.recordable.profile != 0) {
        kinds.insert(kinds.end(), config.profiles.begin(), config.profiles.end());
    }
    for (uint16_t kind : kinds) {
        for (uint16_t code : RecorderFeatures(kind)) {
            // Byte 0 bit 0 of the DVD+RW, DVD+R and DVD+R DL features: the drive writes the kind.
            bool writes = code == 0x2A || code == 0x2B || code == 0x3B;
            // Inserting does not replace, so a feature set in the configuration wins, and so does
            // the disc's own profile, which comes first. For a 0x1A disc in a drive that also
            // lists 0x43, the shared features 0x20 and 0x23 stay current.
            all.emplace(code, Feature{0, false, kind == medium.recordable.profile,
                                      std::vector<uint8_t>{uint8_t(writes ? 1 : 0), 0, 0, 0}});
        }
    }
    if (!config.profiles.empty()) {
        Feature profileList;
        profileList.persistent = true;
        for (uint16_t p : config.profiles) {
            profileList.data.push_back(uint8_t(p >> 8));
            profileList.data.push_back(uint8_t(p));
            profileList.data.push_back(p == config.currentProfile ? 1 : 0);
            profileList.data.push_back(0);
        }
        // Assigned, not inserted: the profile list replaces any feature 0 from the configuration.
        all[0] = profileList;
    }
    for (const auto& [code, feature] : all) {
        bool wanted = rt == 2 ? code == start : code >= start && (rt == 0 || feature.current);
        if (wanted) {
            AppendFeature(out, code, feature);
        }
    }
    // Counts what follows the length field, so a reply without features still says 4.
    PutBe32(out, 0, uint32_t(out.size() - 4));
    return Reply{out, {}};
}

Reply SimulatedDrive::GetEventStatus(const CommandRecord& c)
{
    if (c.cdb.size() < 10 || (c.cdb[1] & 1) == 0) {
        return Reply{{}, kInvalidField}; // only polled operation is modelled
    }
    std::vector<uint8_t> out(8, 0);
    out[3] = 0x10; // supports the media class
    // Byte 4 is a bit mask of the classes asked for; without the media class the reply is the
    // 4-byte header alone.
    if ((c.cdb[4] & 0x10) == 0) {
        PutBe16(out, 0, 2);
        out[2] = 0x80; // no event available
        out.resize(4);
        return Reply{out, {}};
    }
    PutBe16(out, 0, 6);
    out[2] = 4;
    // One event is used up per poll. With none waiting, the event code stays 0 while the tray and
    // disc state is still reported.
    if (!mediaEvents_.empty()) {
        out[4] = mediaEvents_.front() & 0x0F;
        mediaEvents_.erase(mediaEvents_.begin());
    }
    out[5] = uint8_t(medium.trayOpen ? 1 : medium.present ? 2 : 0); // door open, media present
    return Reply{out, {}};
}

// Builds the whole reply of the 10-byte command: header, optional block descriptor, page. A page
// the drive lacks gives an empty vector.
std::vector<uint8_t> SimulatedDrive::ModeSense10Answer(uint8_t page) const
{
    auto it = config.modePages.find(page);
    if (it == config.modePages.end()) {
        return {};
    }
    // The short form puts the 4-byte header of the 6-byte command in front, and then no block
    // descriptor is added.
    size_t header = config.shortModeSenseHeader ? 4 : 8;
    std::vector<uint8_t> out(header, 0);
    if (config.blockDescriptor && !config.shortModeSenseHeader) {
        out[7] = 8;
        std::vector<uint8_t> descriptor(8, 0);
        // The block length has 24 bits: 2352 is sent as 00 09 30.
        descriptor[5] = uint8_t(blockLength >> 16);
        descriptor[6] = uint8_t(blockLength >> 8);
        descriptor[7] = uint8_t(blockLength);
        out.insert(out.end(), descriptor.begin(), descriptor.end());
    }
    size_t pageAt = out.size();
    out.insert(out.end(), it->second.begin(), it->second.end());
    // The live speeds go into the reply, not the stored page. The page starts after the header and
    // any descriptor, hence pageAt, and needs 30 bytes for the last field to fit.
    if (page == 0x2A && !config.writeSpeeds.empty() && out.size() >= pageAt + 30) {
        uint32_t read = currentReadSpeed != 0 ? currentReadSpeed : config.maxReadSpeed;
        PutBe16(out, pageAt + 14, read);
        PutBe16(out, pageAt + 20, CurrentWriteSpeed());
        PutBe16(out, pageAt + 28, CurrentWriteSpeed());
    }
    // The length leaves out its own field, one byte wide in the short header and two in the long:
    // 8 + 8 + 30 = 46 bytes give 44.
    if (config.shortModeSenseHeader) {
        out[0] = uint8_t(out.size() - 1);
    } else {
        PutBe16(out, 0, uint32_t(out.size() - 2));
    }
    return out;
}

Reply SimulatedDrive::ModeSense(const CommandRecord& c) const
{
    if (c.cdb.size() < 6) {
        return Reply{{}, kInvalidField};
    }
    // Drops the page control bits, so current, default and changeable values are answered alike.
    uint8_t page = c.cdb[2] & 0x3F;
    if (config.modePages.find(page) == config.modePages.end()) {
        return Reply{{}, kInvalidField};
    }
    if (c.cdb[0] == 0x5A) {
        return Reply{ModeSense10Answer(page), {}};
    }
    // The 6-byte form sends the page as stored, with neither block descriptor nor live speeds.
    const auto& body = config.modePages.at(page);
    std::vector<uint8_t> out(4, 0);
    out.insert(out.end(), body.begin(), body.end());
    out[0] = uint8_t(out.size() - 1);
    return Reply{out, {}};
}

// Takes the block length from the descriptor and stores each page sent, so that a later ModeSense
// returns it.
Reply SimulatedDrive::ModeSelect(const CommandRecord& c)
{
    size_t header = c.cdb[0] == 0x55 ? 8 : 4;
    const auto& d = c.dataOut;
    if (d.size() < header) {
        return Reply{{}, kInvalidField};
    }
    size_t descriptors = header == 8 ? Be16(d, 6) : d[3];
    if (descriptors == 8 && d.size() >= header + 8) {
        // Read uses this as its sector size from now on, and FastRead steps aside while it differs
        // from the medium's block size.
        blockLength = (uint32_t(d[header + 5]) << 16) | (uint32_t(d[header + 6]) << 8) | d[header + 7];
    }
    size_t at = header + descriptors;
    while (at + 2 <= d.size()) {
        // The page's length byte leaves out the two bytes before the data: 0x32 means 52 bytes in
        // all. A page running past the data ends the command, with the pages before it already
        // stored.
        size_t len = size_t(d[at + 1]) + 2;
        if (at + len > d.size()) {
            return Reply{{}, Sense{5, 0x1A, 0x00}}; // parameter list length error
        }
        std::vector<uint8_t> page(d.begin() + long(at), d.begin() + long(at + len));
        // Leaves the bare page code, which is the key ModeSense looks up.
        page[0] &= 0x3F;
        config.modePages[page[0]] = page;
        at += len;
    }
    return {};
}

Reply SimulatedDrive::StartStop(const CommandRecord& c)
{
    if (c.cdb.size() < 6) {
        return Reply{{}, kInvalidField};
    }
    bool loej = (c.cdb[4] & 2) != 0;
    bool start = (c.cdb[4] & 1) != 0;
    // Eject is load/eject set with start clear. The removal lock stops only this; closing the tray
    // works regardless, and start or stop without load/eject changes nothing.
    if (loej && !start) {
        if (preventRemoval) {
            return Reply{{}, kRemovalPrevented};
        }
        medium.trayOpen = true;
    } else if (loej && start) {
        medium.trayOpen = false;
    }
    return {};
}

Reply SimulatedDrive::DiscInformation() const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    // A reply supplied with the medium is returned as it is, header included.
    if (!medium.discInformation.empty()) {
        return Reply{medium.discInformation, {}};
    }
    // MMC-6 6.22.3: a complete disc of one session holding track 1.
    std::vector<uint8_t> out(34, 0);
    PutBe16(out, 0, 32);
    // Status 2 (complete) in the lowest two bits and last session state 3 (complete) in the next
    // two: 2 + 12 = 0x0E.
    out[2] = 0x0E;
    out[3] = 1;
    out[4] = 1;
    out[5] = 1;
    out[6] = 1;
    return Reply{out, {}};
}

Reply SimulatedDrive::ReadCapacity() const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    std::vector<uint8_t> out(8, 0);
    // The command reports the last address, not the count: 1000 blocks give 999. An empty medium
    // gives 0 instead of wrapping.
    PutBe32(out, 0, medium.blockCount == 0 ? 0 : medium.blockCount - 1);
    PutBe32(out, 4, medium.blockSize);
    return Reply{out, {}};
}

namespace {

uint8_t TocByte(uint32_t value, bool binary)
{
    return binary ? uint8_t(value) : uint8_t((value / 10) << 4 | (value % 10));
}

// Minute, second and frame of an absolute CD address (the 150-block offset added).
void PutMsf(std::vector<uint8_t>& out, size_t at, uint32_t lba, bool binary)
{
    // Adds the offset itself, unlike the pointer overload above, so callers pass plain block
    // addresses: 0 becomes 00:02:00.
    uint32_t a = lba + 150;
    out[at] = TocByte(a / 4500, binary);
    out[at + 1] = TocByte(a / 75 % 60, binary);
    out[at + 2] = TocByte(a % 75, binary);
}

} // namespace

// MMC-6 6.22: structures of the model by media type and format, behind a 4-byte header.
Reply SimulatedDrive::ReadDiscStructure(const CommandRecord& c) const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    if (c.cdb.size() < 12) {
        return Reply{{}, kInvalidField};
    }
    // Here the address field is an index into the stored defect list blocks, each returned whole
    // without an added header.
    if ((c.cdb[1] & 0x0F) == 1 && c.cdb[7] == 0x12 && !medium.defectListBlocks.empty()) {
        uint32_t block = uint32_t(Be16(c.cdb, 2)) << 16 | Be16(c.cdb, 4);
        if (block >= medium.defectListBlocks.size()) {
            return Reply{{}, kInvalidField};
        }
        return Reply{medium.defectListBlocks[block], {}};
    }
    auto it = medium.structures.find({uint8_t(c.cdb[1] & 0x0F), c.cdb[7]});
    if (it == medium.structures.end()) {
        // With a CD layout the refusal is 30/02, incompatible medium, instead of an invalid field.
        return medium.cdTracks.empty() ? Reply{{}, kInvalidField} : Reply::Fail(5, 0x30, 0x02);
    }
    std::vector<uint8_t> out(4, 0);
    out.insert(out.end(), it->second.begin(), it->second.end());
    // Leaves out the two length bytes and is held at 0xFFFF, the most the field can carry.
    PutBe16(out, 0, uint32_t(std::min<size_t>(out.size() - 2, 0xFFFF)));
    return Reply{out, {}};
}

// MMC-6 6.24: the current capacity (formatted, of the medium's blocks), then the formattable ones.
Reply SimulatedDrive::ReadFormatCapacities() const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    // A 4-byte header and the 8-byte descriptor of the current capacity; 2 in byte 8 marks
    // formatted media.
    std::vector<uint8_t> out(12, 0);
    PutBe32(out, 4, medium.blockCount);
    out[8] = 2;
    out[10] = uint8_t(medium.blockSize >> 8);
    out[11] = uint8_t(medium.blockSize);
    for (const Medium::FormatCapacity& f : medium.formatCapacities) {
        size_t at = out.size();
        out.resize(at + 8, 0);
        PutBe32(out, at, f.blocks);
        out[at + 4] = f.type;
    }
    // A one-byte length at 8 bytes a descriptor: two formattable capacities give 28 - 4 = 24.
    out[3] = uint8_t(out.size() - 4);
    return Reply{out, {}};
}

// MMC-6 6.39: formats 0 (tracks), 1 (sessions) and 2 (full TOC) of the CD layout.
Reply SimulatedDrive::ReadToc(const CommandRecord& c) const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    if (c.cdb.size() < 10 || medium.cdTracks.empty()) {
        return Reply{{}, kInvalidField};
    }
    uint8_t format = c.cdb[2] & 0x0F;
    // Older callers put the format in the top two bits of the last CDB byte; that is used only if
    // the usual field is 0.
    if (format == 0) {
        format = c.cdb[9] >> 6;
    }
    bool msf = (c.cdb[1] & 2) != 0;
    uint8_t number = c.cdb[6];
    const std::vector<CdTrack>& t = medium.cdTracks;
    uint8_t lastSession = t.back().session;
    // The end of the session's last track in list order plus the run-out, or 0 for a session
    // without tracks.
    auto leadOut = [&](uint8_t session) {
        uint32_t end = 0;
        for (const CdTrack& track : t) {
            if (track.session == session) {
                end = track.start + track.length + medium.runOut;
            }
        }
        return end;
    };
    auto control = [&](const CdTrack& track) {
        // ADR 1 in the high nibble and control bits in the low one; a track of mode 0 is audio, so
        // a plain data track gives 0x14.
        return uint8_t((track.mode != 0 ? 0x4 : 0) | (track.control & 0x3) | 0x10);
    };
    auto address = [&](std::vector<uint8_t>& out, size_t at, uint32_t lba) {
        if (msf) {
            out[at] = 0;
            PutMsf(out, at + 1, lba, true);
        } else {
            PutBe32(out, at, lba);
        }
    };
    std::vector<uint8_t> out(4, 0);
    if (format == 0) {
        // The list starts at this track, and 0 and 1 both give all of them. 0xAA lies above the
        // track numbers, so it leaves just the lead-out entry.
        if (number > t.size() && number != 0xAA) {
            return Reply{{}, kInvalidField};
        }
        out[2] = 1;
        out[3] = uint8_t(t.size());
        for (size_t i = 0; i < t.size(); ++i) {
            if (i + 1 >= number) {
                size_t at = out.size();
                out.resize(at + 8, 0);
                out[at + 1] = control(t[i]);
                out[at + 2] = uint8_t(i + 1);
                address(out, at + 4, t[i].start);
            }
        }
        size_t at = out.size();
        out.resize(at + 8, 0);
        out[at + 1] = 0x14;
        out[at + 2] = 0xAA;
        address(out, at + 4, leadOut(lastSession));
    } else if (format == 1) {
        uint8_t complete = lastSession;
        out[2] = 1;
        out[3] = complete;
        size_t first = 0;
        // Walks to the first track of the last session, which is the one this format reports.
        while (first + 1 < t.size() && t[first].session != complete) {
            ++first;
        }
        out.resize(12, 0);
        out[5] = control(t[first]);
        out[6] = uint8_t(first + 1);
        address(out, 8, t[first].start);
    } else if (format == 2 && !medium.noFullToc) {
        bool bin = !medium.tocBcd;
        out[2] = 1;
        out[3] = lastSession;
        // Appends an 11-byte entry and returns its offset, since a pointer would not survive the
        // next resize. Bytes 4 to 6 hold a running time and 8 to 10 the time of the point itself.
        auto point = [&](uint8_t session, uint8_t ctl, uint8_t pt) {
            size_t at = out.size();
            out.resize(at + 11, 0);
            out[at] = session;
            out[at + 1] = ctl;
            out[at + 3] = pt;
            return at;
        };
        for (uint8_t s = 1; s <= lastSession; ++s) {
            // Starting at the list size marks a session without tracks, which is then skipped.
            size_t first = t.size();
            size_t last = 0;
            for (size_t i = 0; i < t.size(); ++i) {
                if (t[i].session == s) {
                    first = std::min(first, i);
                    last = i;
                }
            }
            if (first == t.size()) {
                continue;
            }
            // The place of the lead-out entry depends on the coding: before A0 in a BCD table,
            // after A1 in a binary one.
            if (!bin) {
                size_t a2 = point(s, control(t[last]), 0xA2);
                PutMsf(out, a2 + 8, leadOut(s), bin);
            }
            size_t a0 = point(s, control(t[first]), 0xA0);
            out[a0 + 8] = TocByte(uint32_t(first + 1), bin);
            out[a0 + 9] = medium.xa ? 0x20 : 0x00;
            size_t a1 = point(s, control(t[last]), 0xA1);
            out[a1 + 8] = TocByte(uint32_t(last + 1), bin);
            if (bin) {
                size_t a2 = point(s, control(t[last]), 0xA2);
                PutMsf(out, a2 + 8, leadOut(s), bin);
            }
            for (size_t i = first; i <= last; ++i) {
                size_t at = point(s, control(t[i]), TocByte(uint32_t(i + 1), bin));
                PutMsf(out, at + 8, t[i].start, bin);
            }
            bool more = s < lastSession;
            if (more || medium.lastSessionOpen) {
                // The next session's entry lies 150 blocks before its first track: a start of
                // 20000 is passed as 19850, which PutMsf writes as 04:26:50. This needs the tracks
                // listed in session order.
                uint32_t next = more ? t[last + 1].start - 150 : medium.nextArea;
                size_t b0 = point(s, 0x50, 0xB0);
                PutMsf(out, b0 + 4, next, bin);
                PutMsf(out, b0 + 8, 449849, bin); // 99:59:74, the latest lead-out start
            }
        }
    } else if (format == 5 && !medium.cdTextPacks.empty()) {
        for (const std::vector<uint8_t>& pack : medium.cdTextPacks)
            out.insert(out.end(), pack.begin(), pack.end());
    } else {
        return Reply{{}, kInvalidField};
    }
    PutBe16(out, 0, uint16_t(out.size() - 2));
    return Reply{out, {}};
}

// A pregap belongs to the track after it: start 1000, pregap 150 and length 500 cover 850 to 1499.
// Where ranges overlap, the earlier track in the list wins. Callers find the track number by
// comparing the returned address, so it must point into cdTracks itself.
const CdTrack* Medium::TrackAt(uint32_t lba) const
{
    for (const CdTrack& t : cdTracks) {
        if (lba + t.pregap >= t.start && lba < t.start + t.length) {
            return &t;
        }
    }
    return nullptr;
}

// Copies a block's stored bytes, from the image if there is one and otherwise from the sparse
// blocks. Clearing first makes blocks that are absent or short read as zeros. No more than one
// stride is taken, so a large n cannot run into the next block.
void SimulatedDrive::UserBytes(uint32_t lba, uint8_t* out, size_t n) const
{
    std::memset(out, 0, n);
    size_t stride = medium.Stride();
    n = std::min(n, stride);
    if (!medium.image.empty()) {
        size_t at = size_t(lba) * stride;
        if (at < medium.image.size()) {
            std::memcpy(out, medium.image.data() + at, std::min(n, medium.image.size() - at));
        }
        return;
    }
    auto it = medium.blocks.find(lba);
    if (it != medium.blocks.end()) {
        std::memcpy(out, it->second.data(), std::min(n, it->second.size()));
    }
}

void SimulatedDrive::AudioSector(uint32_t lba, uint8_t* out) const
{
    // The audio stream is the concatenation of the blocks; a read offset shifts where a block's
    // 2352 bytes start in it.
    uint8_t two[2 * kRawSector];
    UserBytes(lba, two, kRawSector);
    UserBytes(lba + 1, two + kRawSector, kRawSector);
    // Held at one sector so that the copy stays inside the two blocks. An offset of 100 gives 2252
    // bytes of this block and the first 100 of the next.
    uint32_t offset = std::min<uint32_t>(medium.audioOffsetBytes, kRawSector);
    std::memcpy(out, two + offset, kRawSector);
}

// Builds the 2352 bytes as they lie on the disc. Audio has no sync or header and returns early.
// For data the mode decides how much follows the 16 header bytes; in mode 1 the bytes from 2064 on
// stay zero.
std::vector<uint8_t> SimulatedDrive::RawSector(uint32_t lba) const
{
    std::vector<uint8_t> sector(kRawSector, 0);
    const CdTrack* track = medium.TrackAt(lba);
    if (track != nullptr && track->mode == 0) {
        AudioSector(lba, sector.data());
        return sector;
    }
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(sector.data(), sync, 12);
    uint32_t address = lba + 150;
    if (track != nullptr && track->packetType == 0x91 && track->packetSize != 0 && lba >= track->start) {
        uint32_t p = track->packetSize;
        // In such a track the header address also counts 7 blocks per packet that the block
        // address leaves out. With packets of 32, block 70 is 6 into the third packet: 2 * 39 + 6
        // + 150 = 234.
        address = lba / p * (p + 7) + lba % p + 150;
    }
    sector[12] = ToBcd(address / (60 * 75));
    sector[13] = ToBcd(address / 75 % 60);
    sector[14] = ToBcd(address % 75);
    uint8_t mode = track != nullptr ? track->mode : 1;
    if (track == nullptr) {
        // A track being recorded is in the layout only once closed; its blocks carry its mode.
        for (const auto& t : medium.recordable.tracks) {
            // Covers the recorded blocks as well as the reserved size, whichever reaches further.
            if (lba >= t.start && lba < std::max(t.nwa, t.start + t.size)) {
                mode = t.mode == 0 ? 1 : t.mode;
            }
        }
    }
    sector[15] = mode;
    UserBytes(lba, sector.data() + 16, mode == 2 ? 2336 : 2048);
    if (track == nullptr && medium.runOutBlocks) {
        for (const CdTrack& t : medium.cdTracks) {
            // The distance is compared, not a sum, so a large run-out cannot overflow. Run-out
            // blocks have the top three bits of the mode byte set: 0xE1 for mode 1.
            if (lba >= t.start + t.length && lba - (t.start + t.length) < medium.runOut) {
                sector[15] = uint8_t(0xE0 | mode);
            }
        }
    }
    for (size_t i = 0; i < medium.cdTracks.size(); ++i) {
        const CdTrack& t = medium.cdTracks[i];
        // The descriptor lies 8 blocks before the track; the check on the start keeps the
        // subtraction from wrapping. In mode 2 the user data begins after 8 subheader bytes.
        if (t.packetType != 0 && t.descriptorBlock && t.start >= 8 && lba == t.start - 8) {
            uint8_t* user = sector.data() + 16 + (mode == 2 ? 8 : 0);
            std::memset(user, 0, 2048);
            std::memcpy(user, "TDI", 3);
            user[8] = ToBcd(uint32_t(i + 1));
            user[9] = t.packetType;
            uint32_t size = t.packetSize;
            // The packet size takes six BCD digits in three bytes, so 32 is stored as 00 00 32.
            user[10] = ToBcd(size / 10000 % 100);
            user[11] = ToBcd(size / 100 % 100);
            user[12] = ToBcd(size % 100);
        }
    }
    if (mode == 2 && track != nullptr && track->form2) {
        // The form 2 bit of the submode byte, set in both copies of the subheader.
        sector[16 + 2] |= 0x20;
        sector[16 + 6] |= 0x20;
    }
    return sector;
}

std::optional<Sense> SimulatedDrive::Unreadable(uint32_t lba, uint32_t count) const
{
    for (uint32_t bad : medium.unreadable) {
        // Subtracting after the first test avoids the overflow that lba + count could have. One
        // bad block fails the whole read.
        if (bad >= lba && bad - lba < count) {
            return kMediumError;
        }
    }
    return std::nullopt;
}

// Copies straight out of the image for the plain case: a ready disc without CD layout or bad
// blocks, read at its own block size. It returns false before touching the request, so the normal
// path then produces the proper error. Runs under the lock taken by Execute.
bool SimulatedDrive::FastRead(platform::ScsiRequest& request)
{
    uint8_t opcode = request.cdb[0];
    if ((opcode != 0x28 && opcode != 0xA8) || medium.image.empty() || !medium.cdTracks.empty() ||
        !medium.unreadable.empty() || MediumNotReady() || blockLength != medium.blockSize ||
        request.data == nullptr || request.direction != ScsiDirection::In) {
        return false;
    }
    uint32_t lba = (uint32_t(request.cdb[2]) << 24) | (uint32_t(request.cdb[3]) << 16) |
                   (uint32_t(request.cdb[4]) << 8) | request.cdb[5];
    uint32_t count = opcode == 0x28 ? (uint32_t(request.cdb[7]) << 8) | request.cdb[8]
                                    : (uint32_t(request.cdb[6]) << 24) | (uint32_t(request.cdb[7]) << 16) |
                                          (uint32_t(request.cdb[8]) << 8) | request.cdb[9];
    uint64_t bytes = uint64_t(count) * medium.blockSize;
    // The sums are done in 64 bits, so an address near the 32-bit limit is turned away instead of
    // wrapping to a low one.
    if (uint64_t(lba) + count > medium.blockCount || bytes > request.dataLength ||
        (uint64_t(lba) * medium.blockSize) + bytes > medium.image.size()) {
        return false;
    }
    std::memcpy(request.data, medium.image.data() + size_t(lba) * medium.blockSize, size_t(bytes));
    request.residual = request.dataLength - uint32_t(bytes);
    return true;
}

uint32_t SimulatedDrive::ReadableEnd() const
{
    const Medium::Recordable& r = medium.recordable;
    // Without a recordable profile or a CD layout, the whole block count is readable.
    if (r.profile == 0 || medium.cdTracks.empty())
        return medium.blockCount;
    // A recorded CD reads up to its last lead-out (and any track written since); the lead-out and
    // the blank area beyond it hold no readable blocks.
    uint32_t end = 0;
    for (const CdTrack& t : medium.cdTracks)
        end = std::max(end, t.start + t.length + medium.runOut);
    for (const auto& t : r.tracks)
        end = std::max(end, std::max(t.nwa, t.start + t.size));
    return std::min(end, medium.blockCount);
}

Reply SimulatedDrive::Read(const CommandRecord& c) const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    bool twelve = c.cdb[0] == 0xA8;
    if (c.cdb.size() < (twelve ? 12u : 10u)) {
        return Reply{{}, kInvalidField};
    }
    uint32_t lba = Be32(c.cdb, 2);
    uint32_t count = twelve ? Be32(c.cdb, 6) : Be16(c.cdb, 7);
    // Range comes before bad blocks and buffer size, which settles the sense given when several
    // apply.
    if (uint64_t(lba) + count > ReadableEnd()) {
        return Reply{{}, kLbaOutOfRange};
    }
    if (auto bad = Unreadable(lba, count)) {
        return Reply{{}, bad};
    }
    uint32_t size = blockLength;
    // The buffer must hold the whole answer: 16 blocks of 2048 need 32768 bytes. A smaller one is
    // refused, not filled in part.
    if (uint64_t(count) * size > c.dataLength) {
        return Reply{{}, kInvalidField};
    }
    std::vector<uint8_t> out(size_t(count) * size, 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = out.data() + size_t(i) * size;
        // With the block length set to 2352 on a CD layout, the sectors include sync and header;
        // otherwise only the stored bytes are sent.
        if (size == kRawSector && !medium.cdTracks.empty()) {
            std::vector<uint8_t> raw = RawSector(lba + i);
            std::memcpy(at, raw.data(), kRawSector);
        } else {
            UserBytes(lba + i, at, size);
        }
    }
    return Reply{out, {}};
}

Reply SimulatedDrive::ReadCd(const CommandRecord& c) const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    uint32_t lba = Be32(c.cdb, 2);
    // The transfer length has 24 bits, in bytes 6 to 8.
    uint32_t count = (uint32_t(c.cdb[6]) << 16) | Be16(c.cdb, 7);
    uint8_t fields = c.cdb[9];
    if (uint64_t(lba) + count > ReadableEnd()) {
        return Reply{{}, kLbaOutOfRange};
    }
    if (auto bad = Unreadable(lba, count)) {
        return Reply{{}, bad};
    }
    // MMC: a block of another kind than the expected sector type ends the read (CD-DA asked, a
    // data block found), as a real drive refuses it.
    const bool audioOnly = (c.cdb[1] & 0x1C) == 0x04;
    for (uint32_t i = 0; i < count && audioOnly; ++i) {
        const CdTrack* track = medium.TrackAt(lba + i);
        if (track == nullptr || track->mode != 0) {
            return Reply{{}, kIllegalModeForTrack};
        }
    }
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> raw = RawSector(lba + i);
        const CdTrack* track = medium.TrackAt(lba + i);
        uint8_t mode = track != nullptr ? track->mode : 1;
        // Audio blocks are sent whole whatever fields were asked; 0xF8 asks the same for data
        // blocks. With subchannel selection 2, 16 bytes of Q follow each block, making 2368.
        if (mode == 0 || fields == 0xF8) {
            out.insert(out.end(), raw.begin(), raw.end());
            if (c.cdb.size() > 10 && c.cdb[10] == 2) {
                std::vector<uint8_t> q = QFrame(lba + i);
                out.insert(out.end(), q.begin(), q.end());
            }
        } else if (fields == 0x10) {
            // User data starts at byte 16; for mode 2 the 2336 bytes include the subheader.
            size_t user = mode == 2 ? 2336 : 2048;
            out.insert(out.end(), raw.begin() + 16, raw.begin() + 16 + long(user));
        } else {
            return Reply{{}, kInvalidField};
        }
    }
    return Reply{out, {}};
}

// READ CD MSF of user data (byte 9 0x10): the blocks from the start time up to the end time, at
// absolute time less the 150 lead-in blocks; blocks beyond the disc's end (where Mount Rainier
// keeps its information block) read from the sparse contents too.
Reply SimulatedDrive::ReadCdMsf(const CommandRecord& c) const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    if (c.cdb.size() < 12 || c.cdb[9] != 0x10) {
        return Reply{{}, kInvalidField};
    }
    uint32_t from = (uint32_t(c.cdb[3]) * 60 + c.cdb[4]) * 75 + c.cdb[5];
    uint32_t to = (uint32_t(c.cdb[6]) * 60 + c.cdb[7]) * 75 + c.cdb[8];
    // Times below 00:02:00 lie before block 0. The end time is exclusive, so equal times read
    // nothing and succeed.
    if (from < 150 || to < from) {
        return Reply{{}, kInvalidField};
    }
    uint32_t lba = from - 150;
    uint32_t count = to - from;
    if (auto bad = Unreadable(lba, count)) {
        return Reply{{}, bad};
    }
    std::vector<uint8_t> out(size_t(count) * 2048, 0);
    for (uint32_t i = 0; i < count; ++i) {
        auto it = medium.blocks.find(lba + i);
        // Past the block count, only blocks present in the sparse contents can be read.
        if (it == medium.blocks.end() && lba + i >= medium.blockCount) {
            return Reply{{}, kLbaOutOfRange};
        }
        UserBytes(lba + i, out.data() + size_t(i) * 2048, 2048);
    }
    return Reply{out, {}};
}

Reply SimulatedDrive::ReadCdda(const CommandRecord& c) const
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    uint32_t lba = Be32(c.cdb, 2);
    uint32_t count = Be32(c.cdb, 6);
    if (uint64_t(lba) + count > medium.blockCount) {
        return Reply{{}, kLbaOutOfRange};
    }
    std::vector<uint8_t> out(size_t(count) * kRawSector, 0);
    for (uint32_t i = 0; i < count; ++i) {
        AudioSector(lba + i, out.data() + size_t(i) * kRawSector);
    }
    return Reply{out, {}};
}

// Covers play (0x45 and 0xA5), pause and resume (0x4B), and stop. It only sets the audio state;
// the position moves on in ReadSubchannel.
Reply SimulatedDrive::Play(const CommandRecord& c)
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    switch (c.cdb[0]) {
    case 0x45:
    case 0xA5: {
        uint32_t start = Be32(c.cdb, 2);
        uint32_t length = c.cdb[0] == 0x45 ? Be16(c.cdb, 7) : Be32(c.cdb, 6);
        const CdTrack* track = medium.TrackAt(start);
        // Only the first block's track must be audio; the end is checked against the block count.
        if (track == nullptr || track->mode != 0 || uint64_t(start) + length > medium.blockCount) {
            return Reply{{}, Sense{5, 0x64, 0x00}}; // illegal mode for this track
        }
        audio = AudioState{true, false, false, start, start + length};
        return {};
    }
    case 0x4B:
        if (!audio.playing) {
            return Reply{{}, Sense{5, 0x2C, 0x00}}; // command sequence error
        }
        // Bit 0 set means resume, clear means pause.
        audio.paused = (c.cdb[8] & 1) == 0;
        return {};
    default:
        // The position is kept, so the subchannel still reports where play stopped.
        audio.playing = false;
        audio.paused = false;
        return {};
    }
}

// Builds the 16 bytes of Q for one block. Most blocks carry the position; in each run of 25 blocks
// of a track, the one at offset 5 carries the catalogue number and the one at 15 the ISRC,
// provided the medium has them at full length.
std::vector<uint8_t> SimulatedDrive::QFrame(uint32_t lba) const
{
    std::vector<uint8_t> q(16, 0);
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    const CdTrack* track = medium.TrackAt(lba);
    size_t number = 0;
    for (size_t i = 0; i < medium.cdTracks.size(); ++i)
        if (&medium.cdTracks[i] == track)
            number = i + 1;
    uint8_t control = track == nullptr ? 0 : uint8_t((track->mode != 0 ? 0x4 : 0) | (track->control & 0x3));
    bool pregap = track != nullptr && lba < track->start;
    uint32_t offset = track == nullptr || pregap ? 0 : lba - track->start;
    if (track != nullptr && !pregap && offset % 25 == 5 && medium.mcn.size() == 13) {
        q[0] = uint8_t(control << 4 | 2);
        for (int i = 0; i < 13; ++i) {
            uint8_t digit = uint8_t(medium.mcn[size_t(i)] - '0');
            // Two digits a byte from byte 1 on, the first in the high nibble; 13 digits leave the
            // low nibble of byte 7 zero.
            q[size_t(1 + i / 2)] |= uint8_t(i % 2 == 0 ? digit << 4 : digit);
        }
        return q;
    }
    if (track != nullptr && !pregap && offset % 25 == 15 && track->isrc.size() == 12) {
        q[0] = uint8_t(control << 4 | 3);
        uint8_t c[5];
        for (int i = 0; i < 5; ++i)
            c[i] = uint8_t(track->isrc[size_t(i)] - '0');
        // The first five ISRC characters take 6 bits each, as their distance from '0' ('A' is 17),
        // packed from the top of byte 1; the last two bits of byte 4 stay zero. The seven digits
        // follow from byte 5, two a byte.
        q[1] = uint8_t(c[0] << 2 | c[1] >> 4);
        q[2] = uint8_t((c[1] & 0x0F) << 4 | c[2] >> 2);
        q[3] = uint8_t((c[2] & 0x03) << 6 | c[3]);
        q[4] = uint8_t(c[4] << 2);
        for (int i = 0; i < 7; ++i) {
            uint8_t digit = uint8_t(track->isrc[size_t(5 + i)] - '0');
            q[size_t(5 + i / 2)] |= uint8_t(i % 2 == 0 ? digit << 4 : digit);
        }
        return q;
    }
    q[0] = uint8_t(control << 4 | 1);
    q[1] = bcd(uint32_t(number));
    q[2] = pregap ? 0 : 1;
    // In a pregap the relative time counts down to the track: 75 blocks before the start it is
    // 00:01:00.
    uint32_t relative = track == nullptr ? 0 : pregap ? track->start - lba : offset;
    q[3] = bcd(relative / 4500);
    q[4] = bcd(relative / 75 % 60);
    q[5] = bcd(relative % 75);
    q[7] = bcd((lba + 150) / 4500);
    q[8] = bcd((lba + 150) / 75 % 60);
    q[9] = bcd((lba + 150) % 75);
    return q;
}

Reply SimulatedDrive::ReadSubchannel(const CommandRecord& c)
{
    if (auto notReady = MediumNotReady()) {
        return Reply{{}, notReady};
    }
    uint8_t format = c.cdb.size() > 3 ? c.cdb[3] : 1;
    if (format == 2 || format == 3) {
        // Formats 2 and 3 give the catalogue number and the ISRC; a medium can be set to refuse
        // both.
        if (!medium.subchannelCodes) {
            return Reply{{}, kInvalidField};
        }
        std::vector<uint8_t> out(24, 0);
        PutBe16(out, 2, 20);
        out[4] = format;
        if (format == 2 && medium.mcn.size() == 13) {
            // Marks the code as valid. Without a code of full length the command still succeeds,
            // with this bit clear and zeros behind it.
            out[8] = 0x80;
            std::memcpy(&out[9], medium.mcn.data(), 13);
        }
        if (format == 3) {
            uint8_t number = c.cdb[6];
            if (number == 0 || number > medium.cdTracks.size()) {
                return Reply{{}, kInvalidField};
            }
            // The override changes only the track number reported; the code is still that of the
            // track asked for.
            out[6] = medium.isrcTrackOverride != 0 ? medium.isrcTrackOverride : number;
            const CdTrack& track = medium.cdTracks[number - 1];
            if (track.isrc.size() == 12) {
                out[8] = 0x80;
                std::memcpy(&out[9], track.isrc.data(), 12);
            }
        }
        return Reply{out, {}};
    }
    std::vector<uint8_t> out(16, 0);
    // Audio status: 0x11 playing, 0x12 paused, 0x13 completed, 0x15 nothing to report.
    out[1] = uint8_t(audio.playing ? (audio.paused ? 0x12 : 0x11) : audio.completed ? 0x13 : 0x15);
    PutBe16(out, 2, 12);
    out[4] = 1;
    const CdTrack* track = medium.TrackAt(audio.position);
    uint32_t number = 0;
    for (size_t i = 0; i < medium.cdTracks.size(); ++i) {
        if (&medium.cdTracks[i] == track) {
            number = uint32_t(i + 1);
        }
    }
    out[5] = 0x10; // ADR 1, audio
    out[6] = uint8_t(number);
    bool pregap = track != nullptr && audio.position < track->start;
    out[7] = pregap ? 0 : 1;
    bool msf = (c.cdb[1] & 2) != 0;
    uint32_t relative = track == nullptr ? 0
                        : pregap         ? track->start - audio.position
                                         : audio.position - track->start;
    if (msf) {
        // This overload adds no offset, so the absolute time gets its 150 here and the relative
        // time goes in plain.
        PutMsf(&out[9], audio.position + 150);
        PutMsf(&out[13], relative);
    } else {
        PutBe32(out, 8, audio.position);
        PutBe32(out, 12, relative);
    }
    // Play advances by polling, not by the clock, and after the reply was built. Playing 300
    // blocks from 1000 at 100 a poll reports 1000, 1100 and 1200, and the fourth poll reports
    // completion at 1300.
    if (audio.playing && !audio.paused && medium.playBlocksPerPoll != 0) {
        audio.position += medium.playBlocksPerPoll;
        if (audio.position >= audio.end) {
            audio.playing = false;
            audio.completed = true;
        }
    }
    return Reply{out, {}};
}

} // namespace sim
