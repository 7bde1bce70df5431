/*
 * Emulates a SCSI tape drive in memory and puts it on a bus where code can find and open it by
 * node name. A command enters through a port, is recorded, is routed by its opcode to a handler,
 * and the handler's Answer is turned into residual, status and sense bytes. Handlers share one
 * model: a list of objects, either data blocks or filemarks, and a position that indexes the next
 * one. Reading and spacing move the position, while writing cuts the list there before appending.
 * Mode settings live in the config, so a block size set by one command governs later transfers.
 */
#include "support/SimulatedTape.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

using platform::ScsiDirection;
using platform::ScsiResult;

constexpr uint8_t kNotReady = 2;
constexpr uint8_t kBlankCheck = 8;
constexpr uint8_t kIllegalRequest = 5;
constexpr uint8_t kMediumError = 3;
constexpr uint8_t kVolumeOverflow = 0x0D;

uint32_t Be24(const uint8_t* at)
{
    return (uint32_t(at[0]) << 16) | (uint32_t(at[1]) << 8) | at[2];
}

uint32_t Be32(const uint8_t* at)
{
    return (uint32_t(at[0]) << 24) | Be24(at + 1);
}

void PutBe24(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 16);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value);
}

void PutBe32(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    PutBe24(at + 1, value);
}

// Sign-extends a 24-bit two's complement number: 0xFFFFFF is 16777215, less 0x1000000 gives -1.
int32_t Signed24(const uint8_t* at)
{
    uint32_t raw = Be24(at);
    return (raw & 0x800000) != 0 ? int32_t(raw) - 0x1000000 : int32_t(raw);
}

// Fills a fixed-width field: longer text is cut, shorter text is padded with spaces, and no
// terminator is written.
void PutText(uint8_t* at, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        at[i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
}

// Shares ownership of the tape, so a port keeps working on the same tape after the bus drops or
// replaces its entry.
class TapePort : public platform::ScsiPort
{
public:
    explicit TapePort(std::shared_ptr<SimulatedTape> tape) : tape_(std::move(tape)) {}
    ScsiResult Execute(platform::ScsiRequest& request) override { return tape_->Execute(request); }
    uint32_t MaxTransferLength() const override { return 65536; }

private:
    std::shared_ptr<SimulatedTape> tape_;
};

} // namespace

SimulatedTape::SimulatedTape(TapeConfig c) : config(std::move(c)) {}

// The key is optional, and a key of 0 still counts as set. That lets a filemark or
// beginning-of-tape stop produce sense data, while a default Answer means plain success.
SimulatedTape::Answer SimulatedTape::Fail(uint8_t key, uint8_t asc, uint8_t ascq)
{
    Answer answer;
    answer.key = key;
    answer.asc = asc;
    answer.ascq = ascq;
    return answer;
}

ScsiResult SimulatedTape::Execute(platform::ScsiRequest& request)
{
    // Held for the whole command. The handlers touch the tape state without locking, so they
    // depend on being reached through here.
    std::lock_guard lock(mutex_);
    CommandRecord command;
    // Recording happens before dispatch, so commands that are then refused also appear in the
    // history. At most 16 CDB bytes are kept.
    command.cdb.assign(request.cdb, request.cdb + std::min<uint8_t>(request.cdbLength, 16));
    command.direction = request.direction;
    command.dataLength = request.dataLength;
    command.timeoutMs = request.timeoutMs;
    if (request.direction == ScsiDirection::Out && request.data != nullptr)
        command.dataOut.assign(request.data, request.data + request.dataLength);
    history_.push_back(command);

    request.scsiStatus = 0;
    request.senseLength = 0;
    std::memset(request.sense, 0, sizeof(request.sense));
    Answer answer = Dispatch(request);
    // An INQUIRY into a 255-byte buffer transfers 36 bytes and leaves a residual of 219. Writes
    // report 0 here; one cut short by capacity gives its shortfall in the information field.
    request.residual = request.direction == ScsiDirection::In ? request.dataLength - answer.transferred : 0;
    if (!answer.key)
        return ScsiResult::Ok;
    // Fixed-format sense data (SPC-4 4.5.3) with the stream bits of byte 2 (SSC-3 4.2.21).
    request.sense[0] = answer.information ? 0xF0 : 0x70;
    // The low four bits carry the sense key and the top bits the stream flags, so a filemark met
    // with key 0 gives 0x80.
    request.sense[2] =
        uint8_t((*answer.key & 0x0F) | (answer.filemark ? 0x80 : 0) | (answer.endOfMedium ? 0x40 : 0));
    if (answer.information)
        PutBe32(&request.sense[3], *answer.information);
    // Additional length counts the bytes after byte 7: 8 + 10 matches the sense length of 18.
    request.sense[7] = 10;
    request.sense[12] = answer.asc;
    request.sense[13] = answer.ascq;
    request.senseLength = 18;
    // Status 2 is CHECK CONDITION. The call still returns Ok, since the command was delivered;
    // callers must look at the status to see the failure.
    request.scsiStatus = 2;
    return ScsiResult::Ok;
}

SimulatedTape::Answer SimulatedTape::Dispatch(platform::ScsiRequest& request)
{
    if (request.cdbLength == 0)
        return Fail(kIllegalRequest, 0x20, 0);
    uint8_t opcode = request.cdb[0];
    // Answered ahead of the loaded check, so an empty drive can still be identified.
    if (opcode == 0x12) {
        return Reply(request, InquiryData());
    }
    // Load/unload must get past the check as well, or an unloaded tape could never be loaded
    // again.
    bool access = opcode != 0x1B;
    if (access && !loaded)
        return Fail(kNotReady, 0x3A, 0);
    switch (opcode) {
    case 0x00:
        return {};
    case 0x01:
        position = 0;
        return {};
    case 0x08:
        return Read(request);
    case 0x0A:
        return Write(request);
    case 0x10:
        return WriteFilemarks(request);
    case 0x11:
        return Space(request);
    case 0x15:
        return ModeSelect(request);
    case 0x1A:
        return ModeSense(request);
    case 0x1B:
        // Bit 0 selects load or unload. Both rewind, and neither touches the recorded objects, so
        // reloading finds the same data.
        loaded = (request.cdb[4] & 1) != 0;
        position = 0;
        return {};
    case 0x2B:
        return Locate(request);
    case 0x34:
        return ReadPosition(request);
    default:
        return Fail(kIllegalRequest, 0x20, 0);
    }
}

SimulatedTape::Answer SimulatedTape::Reply(platform::ScsiRequest& request, const std::vector<uint8_t>& data)
{
    Answer answer;
    if (request.direction == ScsiDirection::In && request.data != nullptr) {
        // Cuts the reply to the caller's buffer; the count set here is what Execute uses for the
        // residual.
        answer.transferred = std::min<uint32_t>(request.dataLength, uint32_t(data.size()));
        std::copy_n(data.begin(), answer.transferred, request.data);
    }
    return answer;
}

std::vector<uint8_t> SimulatedTape::InquiryData() const
{
    std::vector<uint8_t> data(36, 0);
    data[0] = 0x01; // sequential-access device
    data[1] = 0x80; // removable medium
    data[2] = 0x05;
    data[3] = 0x02;
    // Additional length: the 36 bytes less the 5 up to and including this one.
    data[4] = 31;
    PutText(&data[8], config.vendor, 8);
    PutText(&data[16], config.product, 16);
    PutText(&data[32], config.revision, 4);
    return data;
}

SimulatedTape::Answer SimulatedTape::Read(platform::ScsiRequest& request)
{
    uint32_t count = Be24(&request.cdb[2]);
    uint32_t size = config.blockSize;
    // Only fixed-block transfers are accepted. The product is taken in 64 bits because a 24-bit
    // count times the block size can exceed 32 bits. The buffer may be larger than needed, whereas
    // Write wants an exact match.
    if ((request.cdb[1] & 1) == 0 || size == 0 || uint64_t(count) * size > request.dataLength)
        return Fail(kIllegalRequest, 0x24, 0);
    Answer answer;
    for (uint32_t i = 0; i < count; ++i) {
        if (position >= objects.size()) {
            answer = Fail(kBlankCheck, 0x00, 0x05); // END-OF-DATA DETECTED
            // Blocks not delivered: asking for 5 and running out after 2 gives i = 2 and reports
            // 3.
            answer.information = count - i;
            break;
        }
        // The position advances before the type is checked, so a read stopped by a filemark leaves
        // the next read starting after it.
        const TapeObject& object = objects[position++];
        if (object.filemark) {
            // The tape stays behind the filemark (SSC-3 4.2.21).
            answer = Fail(0, 0x00, 0x01);
            answer.filemark = true;
            answer.information = count - i;
            break;
        }
        uint8_t* to = request.data + size_t(i) * size;
        // A stored block shorter than the current block size is padded with zeros; a longer one is
        // cut to it.
        std::memset(to, 0, size);
        std::memcpy(to, object.data.data(), std::min<size_t>(size, object.data.size()));
    }
    // The information field doubles as the shortfall and is unset after a full read, so 0 is
    // assumed then.
    uint32_t done = count - answer.information.value_or(0);
    answer.transferred = done * size;
    return answer;
}

SimulatedTape::Answer SimulatedTape::Write(const platform::ScsiRequest& request)
{
    // The countdown comes before the parameter checks and any change to the tape, so a repeated
    // write can succeed once it reaches 0.
    if (becomingReadyWrites > 0) {
        --becomingReadyWrites;
        return Fail(kNotReady, 0x04, 0x01);
    }
    uint32_t count = Be24(&request.cdb[2]);
    uint32_t size = config.blockSize;
    if ((request.cdb[1] & 1) == 0 || size == 0 || uint64_t(count) * size != request.dataLength ||
        (count != 0 && request.data == nullptr))
        return Fail(kIllegalRequest, 0x24, 0);
    // With a value of 2, two writes get through and the third and later ones fail, because the
    // counter stays at 0. Not-ready and malformed writes do not use it up.
    if (writesBeforeFailure) {
        if (*writesBeforeFailure == 0)
            return Fail(kMediumError, 0x0C, 0);
        --*writesBeforeFailure;
    }
    // Writing ends the recorded data where the write ends.
    objects.resize(position);
    uint32_t fits = count;
    if (capacityBlocks) {
        // Counted after the cut, so overwritten blocks free their space. Filemarks take no
        // capacity.
        const uint32_t used = DataBlocks();
        // The comparison keeps the unsigned subtraction from wrapping when the tape already holds
        // more than its capacity. With capacity 10, 8 used and 4 requested, 2 fit and 2 are
        // reported as unwritten.
        fits = used >= *capacityBlocks ? 0 : std::min(count, *capacityBlocks - used);
    }
    for (uint32_t i = 0; i < fits; ++i) {
        const uint8_t* from = request.data + size_t(i) * size;
        objects.push_back(TapeObject{false, std::vector<uint8_t>(from, from + size)});
    }
    position = uint32_t(objects.size());
    if (fits < count) {
        Answer answer = Fail(kVolumeOverflow, 0x00, 0x02);
        answer.endOfMedium = true;
        answer.information = count - fits;
        return answer;
    }
    return {};
}

uint32_t SimulatedTape::DataBlocks() const
{
    return uint32_t(std::count_if(objects.begin(), objects.end(), [](const TapeObject& o) { return !o.filemark; }));
}

SimulatedTape::Answer SimulatedTape::WriteFilemarks(const platform::ScsiRequest& request)
{
    uint32_t count = Be24(&request.cdb[2]);
    // Has its own counter, so filemark failures can be set up independently of data write
    // failures.
    if (filemarkWritesBeforeFailure) {
        if (*filemarkWritesBeforeFailure == 0)
            return Fail(kMediumError, 0x0C, 0);
        --*filemarkWritesBeforeFailure;
    }
    // Marks, like blocks, replace whatever was recorded from the position onward.
    objects.resize(position);
    objects.insert(objects.end(), count, TapeObject{true, {}});
    position = uint32_t(objects.size());
    return {};
}

// Moves without transferring data: code 0 counts blocks, code 1 counts filemarks and code 3 goes
// to the end of data, ignoring the count. A negative count moves towards the beginning, and an
// early stop reports the steps left over.
SimulatedTape::Answer SimulatedTape::Space(const platform::ScsiRequest& request)
{
    uint8_t code = request.cdb[1] & 0x07;
    int32_t count = Signed24(&request.cdb[2]);
    auto stop = [](uint8_t key, uint8_t ascq, uint32_t residue, bool filemark, bool eom) {
        Answer answer = Fail(key, 0x00, ascq);
        answer.information = residue;
        answer.filemark = filemark;
        answer.endOfMedium = eom;
        return answer;
    };
    uint32_t steps = uint32_t(count < 0 ? -int64_t(count) : count);
    if (code == 3) {
        position = uint32_t(objects.size());
        return {};
    }
    if (code == 0) {
        for (uint32_t i = 0; i < steps; ++i) {
            if (count > 0) {
                if (position >= objects.size())
                    return stop(kBlankCheck, 0x05, steps - i, false, false);
                // The mark is crossed but not counted as a block: spacing 5 with a mark after 2
                // blocks stops beyond the mark with 3 left.
                if (objects[position++].filemark)
                    return stop(0, 0x01, steps - i, true, false);
            } else {
                if (position == 0)
                    return stop(0, 0x04, steps - i, false, true); // BEGINNING-OF-PARTITION
                if (objects[--position].filemark)
                    return stop(0, 0x01, steps - i, true, false); // on the near side of the mark
            }
        }
        return {};
    }
    if (code == 1) {
        for (uint32_t i = 0; i < steps; ++i) {
            if (count > 0) {
                // Going forward ends just after the mark. For block, mark, block, spacing 1 from
                // position 0 ends at 2.
                while (position < objects.size() && !objects[position].filemark)
                    ++position;
                if (position >= objects.size())
                    return stop(kBlankCheck, 0x05, steps - i, false, false);
                ++position;
            } else {
                // Going backward ends just before the mark. In the same layout, spacing -1 from
                // position 3 passes the last block to 2, then steps over the mark to 1.
                while (position > 0 && !objects[position - 1].filemark)
                    --position;
                if (position == 0)
                    return stop(0, 0x04, steps - i, false, true);
                --position;
            }
        }
        return {};
    }
    return Fail(kIllegalRequest, 0x24, 0);
}

SimulatedTape::Answer SimulatedTape::Locate(const platform::ScsiRequest& request)
{
    uint32_t address = Be32(&request.cdb[3]);
    // An address equal to the object count is valid: it is the end of data, where appending
    // starts. Beyond that the tape is left at the end and the command fails.
    if (address > objects.size()) {
        position = uint32_t(objects.size());
        return Fail(kBlankCheck, 0x00, 0x05);
    }
    position = address;
    return {};
}

SimulatedTape::Answer SimulatedTape::ReadPosition(platform::ScsiRequest& request) const
{
    std::vector<uint8_t> data(20, 0);
    if (position == 0)
        data[0] |= 0x80; // BOP
    if (config.positionUnknown)
        data[0] |= 0x04; // BPU
    // First and last block location are equal, since writes go straight into the object list. The
    // value counts filemarks as well as blocks, so it can be passed back to Locate.
    PutBe32(&data[4], position);
    PutBe32(&data[8], position);
    return Reply(request, data);
}

std::vector<uint8_t> SimulatedTape::ModeData(uint8_t page) const
{
    // A 4-byte header and an 8-byte block descriptor make 12 bytes; the 16-byte compression page
    // brings it to 28.
    std::vector<uint8_t> data(page == 0x0F ? 28 : 12, 0);
    // The length byte does not count itself, giving 11 or 27.
    data[0] = uint8_t(data.size() - 1);
    data[2] = uint8_t((config.bufferedMode & 7) << 4);
    data[3] = 8;
    data[4] = config.density;
    PutBe24(&data[9], config.blockSize);
    if (page == 0x0F) {
        data[12] = 0x80 | 0x0F; // parameters savable
        data[13] = 14;
        data[14] = uint8_t((config.compressionEnabled ? 0x80 : 0) | (config.compressionCapable ? 0x40 : 0));
        data[15] = config.decompressionEnabled ? 0x80 : 0;
        PutBe32(&data[16], config.compressionAlgorithm);
        PutBe32(&data[20], config.decompressionAlgorithm);
    }
    return data;
}

SimulatedTape::Answer SimulatedTape::ModeSense(platform::ScsiRequest& request) const
{
    // Drops the page control bits, so requests for changeable, default or saved values also get
    // the current ones.
    uint8_t page = request.cdb[2] & 0x3F;
    if (page != 0 && !(page == 0x0F && config.compressionPage))
        return Fail(kIllegalRequest, 0x24, 0);
    std::vector<uint8_t> data = ModeData(page);
    // Cut to the allocation length after the header is built, so the length byte still tells the
    // full size.
    data.resize(std::min<size_t>(data.size(), request.cdb[4]));
    return Reply(request, data);
}

// Validation is finished before the first assignment to the config, so a refused command leaves
// the settings as they were.
SimulatedTape::Answer SimulatedTape::ModeSelect(const platform::ScsiRequest& request)
{
    const uint8_t* d = request.data;
    uint32_t length = std::min<uint32_t>(request.dataLength, request.cdb[4]);
    if (config.refuseModeSelect || d == nullptr || length < 4)
        return Fail(kIllegalRequest, 0x26, 0);
    uint32_t descriptor = d[3];
    if (descriptor != 0 && descriptor != 8)
        return Fail(kIllegalRequest, 0x26, 0);
    if (descriptor == 8) {
        if (length < 12 || d[8] != 0) // byte 8 is reserved: block lengths are 24 bits
            return Fail(kIllegalRequest, 0x26, 0);
    }
    // The page starts at 12 after a descriptor or at 4 without one, so a complete page needs 28 or
    // 20 bytes.
    uint32_t at = 4 + descriptor;
    bool page = length >= at + 16;
    if (page) {
        if ((d[at] & 0x3F) != 0x0F || d[at + 1] != 14 || !config.compressionPage)
            return Fail(kIllegalRequest, 0x26, 0);
        // ModeData sets this bit, so a page read from the drive must have its first byte changed
        // from 0x8F to 0x0F before being sent back.
        if ((d[at] & 0x80) != 0) // PS is reserved in MODE SELECT (SPC-4 7.5.7)
            return Fail(kIllegalRequest, 0x26, 0);
    }
    config.bufferedMode = (d[2] >> 4) & 7;
    if (descriptor == 8) {
        // Density 0 keeps the current density. A block length of 0, by contrast, is stored, and
        // Read and Write then refuse transfers until it is changed.
        if (d[4] != 0)
            config.density = d[4];
        config.blockSize = Be24(&d[9]);
    }
    // Without compression support a well-formed page is accepted but has no effect.
    if (page && config.compressionCapable) {
        config.compressionEnabled = (d[at + 2] & 0x80) != 0;
        config.decompressionEnabled = (d[at + 3] & 0x80) != 0;
        config.compressionAlgorithm = Be32(&d[at + 4]);
        config.decompressionAlgorithm = Be32(&d[at + 8]);
    }
    return {};
}

std::vector<CommandRecord> SimulatedTape::History() const
{
    std::lock_guard lock(mutex_);
    return history_;
}

// Returns copies in arrival order, refused commands included. The empty check guards commands
// recorded with no CDB bytes.
std::vector<CommandRecord> SimulatedTape::Commands(uint8_t opcode) const
{
    std::lock_guard lock(mutex_);
    std::vector<CommandRecord> found;
    for (const CommandRecord& c : history_) {
        if (!c.cdb.empty() && c.cdb[0] == opcode)
            found.push_back(c);
    }
    return found;
}

void SimulatedTape::ClearHistory()
{
    std::lock_guard lock(mutex_);
    history_.clear();
}

std::shared_ptr<SimulatedTape> TapeBus::AddTape(const std::string& node, std::shared_ptr<SimulatedTape> tape,
                                                uint8_t host, uint8_t target, uint8_t lun)
{
    std::lock_guard lock(mutex_);
    // A node names at most one simulated tape: adding it again replaces the entry, while ports
    // already open keep the earlier tape.
    std::erase_if(entries_, [&](const Entry& e) { return e.info.node == node; });
    Entry entry;
    entry.info.node = node;
    entry.info.kind = platform::ScsiDeviceKind::Tape;
    entry.info.host = host;
    entry.info.target = target;
    entry.info.lun = lun;
    entry.tape = std::move(tape);
    entries_.push_back(std::move(entry));
    // Returned from the stored entry because the parameter has been moved from.
    return entries_.back().tape;
}

std::vector<platform::ScsiDeviceInfo> TapeBus::Scan()
{
    std::vector<platform::ScsiDeviceInfo> found;
    // The inner bus is scanned before the lock is taken, and its devices come first in the result.
    if (inner_)
        found = inner_->Scan();
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
        platform::ScsiDeviceInfo info = e.info;
        info.inquiry = e.tape->InquiryData();
        found.push_back(std::move(info));
    }
    return found;
}

std::unique_ptr<platform::ScsiPort> TapeBus::Open(const std::string& node, bool exclusive)
{
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_) {
            // Simulated tapes take precedence over inner devices with the same node, and the
            // exclusive flag has no effect on them. The inner bus is asked after the lock is
            // released.
            if (e.info.node == node)
                return std::make_unique<TapePort>(e.tape);
        }
    }
    return inner_ ? inner_->Open(node, exclusive) : nullptr;
}

ScopedTapeBus::ScopedTapeBus() : bus_(std::make_shared<TapeBus>())
{
    platform::InstallScsiBus(bus_);
}

// Passes null without having remembered any bus installed earlier.
ScopedTapeBus::~ScopedTapeBus()
{
    platform::InstallScsiBus(nullptr);
}

} // namespace sim
