// A simulated MMC drive behind platform::ScsiPort, for testing the engine without hardware.
//
// The drive is a model (identity, profiles, features, mode pages, vendor replies) plus a medium
// (present or not, tray, capacity, sparse block contents). Faults can be queued: a check condition
// with a chosen sense key/ASC/ASCQ, a timeout, a transport error, or the drive vanishing. Commands
// the model does not know get ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE; later users add
// commands with SetHandler.
#pragma once

#include "platform/ScsiPort.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Sense
{
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    // Sense-key specific bytes 15-17 with their valid bit (progress of a long operation).
    bool specificValid = false;
    uint16_t progress = 0;
};

// One GET CONFIGURATION feature descriptor beyond the profile list (feature 0), which is built
// from DriveConfig::profiles.
struct Feature
{
    uint8_t version = 0;
    bool persistent = false;
    bool current = true;
    std::vector<uint8_t> data; // the feature dependent bytes after the 4-byte header
};

struct DriveConfig
{
    uint8_t peripheralType = 5;
    std::string vendor = "SIMUL";
    std::string product = "MMC DRIVE";
    std::string revision = "1.00";
    std::vector<uint16_t> profiles; // in the order the profile list names them
    uint16_t currentProfile = 0;
    std::map<uint16_t, Feature> features; // by feature code
    // Mode pages by page code, each starting with its page code byte and page length byte.
    std::map<uint8_t, std::vector<uint8_t>> modePages;
    // Answer MODE SENSE (10) with the 4-byte header of MODE SENSE (6), as some ATAPI bridges do.
    bool shortModeSenseHeader = false;
    // Mode sense answers carry an 8-byte block descriptor whose block length READ (10) uses; mode
    // select changes it.
    bool blockDescriptor = false;
    // Opcodes the drive refuses with ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
    std::vector<uint8_t> refused;
    uint32_t maxTransferLength = 65536;
    // Write speeds in kilobytes per second, fastest first. When not empty the drive answers GET
    // PERFORMANCE (write speed descriptors and current performance), SET STREAMING and SET CD
    // SPEED choose the fastest listed speed not above the one asked for, and the capabilities
    // page (0x2A) reports the current speeds.
    std::vector<uint32_t> writeSpeeds;
    uint32_t maxReadSpeed = 7056;
    // SET STREAMING is accepted but changes nothing, as some drives do.
    bool ignoresStreaming = false;
};

// One track of a CD layout; READ CD, raw READ (10) and the audio reads build their sectors from it.
struct CdTrack
{
    uint32_t start = 0;  // first block of the track proper
    uint32_t length = 0; // blocks
    uint8_t mode = 1;    // 0 audio, 1 Mode 1, 2 Mode 2
    uint32_t pregap = 0; // blocks before `start` that belong to the track (index 0)
    // Mode 2 sectors carry Form 2 subheaders (bit 5 of byte 2) when set.
    bool form2 = false;
    uint8_t session = 1;
    // Control nibble bits 0 and 1 of the track's Q channel: pre-emphasis and digital copy permitted.
    uint8_t control = 0x2;
    // Twelve characters carried in mode-3 Q frames; empty for none.
    std::string isrc{};
    // Packet writing: 0x90 variable or 0x91 fixed packets, announced by a track descriptor block
    // 8 blocks before `start` (unless `descriptorBlock` is off). Raw headers inside a fixed-packet
    // track name the physical address of each logical block L, packets of `packetSize` blocks
    // followed by 7 link blocks: (L / P) * (P + 7) + L % P.
    uint8_t packetType = 0;
    uint32_t packetSize = 0;
    bool descriptorBlock = true;
};

struct Medium
{
    bool present = false;
    bool trayOpen = false;
    // While set, TEST UNIT READY and media access report 2/04/01 (becoming ready).
    bool becomingReady = false;
    uint32_t blockCount = 0;
    uint32_t blockSize = 2048;
    // The user bytes of each block: sparse contents (zeros elsewhere), or one contiguous image of
    // Stride() bytes a block when `image` is not empty.
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    std::vector<uint8_t> image;
    // Blocks a DVD or BD recording wrote as zeros are not kept, so that a large disc padded with
    // zeros takes no room: the end of the last of them, for a dump that ends where the recording did.
    uint32_t zeroWrittenEnd = 0;
    // A CD: blocks are 2352-byte slots holding each sector's user part (2048 bytes of a Mode 1
    // sector, 2336 of a Mode 2 sector, 2352 of audio).
    std::vector<CdTrack> cdTracks;
    // Blocks between a session's last track and its lead-out (2 run-out blocks after a track
    // written at once).
    uint32_t runOut = 0;
    // The `runOut` blocks after each track are the run-out blocks of track-at-once recording
    // (header mode byte with its top three bits set); off, they read as plain data blocks.
    bool runOutBlocks = false;
    // While audio plays, each READ SUB-CHANNEL position answer moves the play position on by this
    // many blocks (0: the position stands still); reaching the end completes the play.
    uint32_t playBlocksPerPoll = 0;
    // READ TOC format 2 gives POINT and MSF bytes in BCD instead of binary, and lists each
    // session's lead-out point (A2) before A0 and A1.
    bool tocBcd = false;
    // The drive has no full TOC (format 2 is refused as an invalid field).
    bool noFullToc = false;
    // A further session is still open (it holds no track yet): the full TOC ends with a B0
    // point naming its program area.
    bool lastSessionOpen = false;
    uint32_t nextArea = 0;
    // Formattable descriptors READ FORMAT CAPACITIES lists after the current capacity: block
    // count and byte 4 (format type in bits 7-2).
    struct FormatCapacity
    {
        uint32_t blocks = 0;
        uint8_t type = 0;
    };
    std::vector<FormatCapacity> formatCapacities;
    // READ DISC STRUCTURE answers by (media type field, format): the bytes after the 4-byte
    // header. A structure not listed is refused as an invalid field, and every one on a CD with
    // "cannot read medium, incompatible format".
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> structures;
    // BD defect list (READ DISC STRUCTURE format 0x12, BD): the whole answer of each list block,
    // header included, by the block number the command's address names.
    std::vector<std::vector<uint8_t>> defectListBlocks;
    // READ DISC INFORMATION's answer when not empty, else a complete disc of one session.
    std::vector<uint8_t> discInformation;
    // Thirteen digits carried in mode-2 Q frames; empty for none.
    std::string mcn;
    // CD-TEXT of the lead-in, 18-byte packs (CRC included) in the order READ TOC format 5 lists
    // them; empty: the disc has none and format 5 is refused. A recorded disc takes the packs its
    // lead-in was written with.
    std::vector<std::vector<uint8_t>> cdTextPacks;
    // READ SUB-CHANNEL answers the catalogue number and ISRCs (else only raw Q frames carry them);
    // a non-zero value answers every ISRC request with that track number.
    bool subchannelCodes = true;
    uint8_t isrcTrackOverride = 0;
    // Sessions of CD-ROM XA discs carry disc type 0x20 in their A0 point.
    bool xa = false;
    // Audio reads start this many bytes late, as drives with a read offset do (4 = one sample).
    uint32_t audioOffsetBytes = 0;
    // Scripted TEST UNIT READY answers: each value is one poll reporting "not ready, operation in
    // progress" (2/04/07) with that progress in the sense-key specific bytes; then ready.
    std::vector<uint16_t> notReadyProgress;
    // Blocks whose reads fail with a medium error (3/11/00).
    std::vector<uint32_t> unreadable;

    // A recordable disc: when its profile is set the drive writes, reserves, closes, blanks and
    // formats it (SimulatedDriveRecorder.cpp), and disc and track information, capacities and the
    // table of contents follow from what was recorded.
    struct Recordable
    {
        uint16_t profile = 0; // 0: the fixed answers of a pressed disc
        uint32_t capacity = 0; // user blocks (on overwrite media: what a full format gives)
        uint32_t layer0 = 0;   // two-layer discs: blocks of layer 0 (0: one layer)
        // Overwrite media: formatted blocks (0: not formatted); BD-R: blocks after the spare format.
        uint32_t formatted = 0;
        bool layerBoundaryFixed = false; // DVD+R DL: the boundary can no longer be changed
        // One recorded, open or reserved track; the invisible track after the last is implicit.
        struct Track
        {
            uint32_t start = 0;
            uint32_t size = 0; // reserved or closed length; 0 while open to the end
            uint32_t nwa = 0;  // next writable address
            uint16_t session = 1;
            uint8_t mode = 1;  // 0 audio, 1 Mode 1, 2 Mode 2
            uint8_t control = 0;
            bool reserved = false;
            bool closed = false;
            uint32_t pregap = 0;
            std::vector<uint32_t> indexes; // absolute blocks of index 2, 3, ...
            std::string isrc;
            // DVD-R DL recorded by layer jump (write type 4 when the track began): once the
            // recording passes the jump address J (the manual one, else the last block of layer
            // 0) it goes on from J's mirror on layer 1 (2 x layer0 - J - 1); `lastJump` is J then.
            bool layerJump = false;
            uint32_t lastJump = 0;
            // DVD-R recorded incrementally (write type 0 when the track began): its track
            // information says so (Packet/Inc), as against a track written at once.
            bool incremental = false;
        };
        std::vector<Track> tracks;
        uint8_t discStatus = 0;     // 0 empty, 1 incomplete, 2 complete
        uint16_t openSession = 1;   // the session being recorded
        bool sessionOpen = false;   // blocks were written in it
        uint32_t nextSessionStart = 0;
        // Session at once: the accepted cue sheet (8-byte entries) and what was written of it.
        std::vector<uint8_t> cueSheet;
        int64_t saoNext = 0;
        std::vector<std::vector<uint8_t>> leadInPacks; // 18-byte packs, as the lead-in carried them
        bool lastSessionAtOnce = false; // the last closed session was written at once (no run-out)
        std::string mcn;
        uint32_t layerJumpAddress = 0;     // SEND DISC STRUCTURE 0x23
        uint32_t remap[4] = {};            // SEND DISC STRUCTURE 0x24 anchors
        std::vector<uint8_t> timeStamp;    // SEND DISC STRUCTURE 0x0F
        uint32_t opcCount = 0;
        // Writes from the n-th on (counting from 1) are refused with a write error (3/0C/00).
        uint32_t writeErrorFrom = 0;
        uint32_t writes = 0;
    } recordable;

    uint32_t Stride() const { return cdTracks.empty() ? blockSize : 2352; }
    const CdTrack* TrackAt(uint32_t lba) const;
};

// What the drive is playing.
struct AudioState
{
    bool playing = false;
    bool paused = false;
    bool completed = false;
    uint32_t position = 0;
    uint32_t end = 0;
};

enum class FaultKind : uint8_t { CheckCondition, Timeout, TransportError, Vanish };

struct Fault
{
    FaultKind kind = FaultKind::CheckCondition;
    std::optional<uint8_t> opcode; // only commands with this operation code; any when empty
    uint32_t count = 1;            // how many matching commands it hits; kForever never runs out
    Sense sense;
    // Matching commands that pass before the fault hits (a write error midway).
    uint32_t skip = 0;
    static constexpr uint32_t kForever = 0xFFFFFFFF;
};

// One command as the drive saw it.
struct CommandRecord
{
    std::vector<uint8_t> cdb;
    platform::ScsiDirection direction = platform::ScsiDirection::None;
    uint32_t dataLength = 0;
    uint32_t timeoutMs = 0;
    std::vector<uint8_t> dataOut; // bytes the host sent
};

// What a command handler answers: data for a data-in command (cut to the allocation), or a sense.
struct Reply
{
    std::vector<uint8_t> data;
    std::optional<Sense> sense;
    static Reply Fail(uint8_t key, uint8_t asc, uint8_t ascq) { return Reply{{}, Sense{key, asc, ascq}}; }
};

class SimulatedDrive
{
public:
    using Handler = std::function<Reply(SimulatedDrive&, const CommandRecord&)>;

    explicit SimulatedDrive(DriveConfig config = {}, Medium medium = {});

    platform::ScsiResult Execute(platform::ScsiRequest& request);

    void InjectFault(const Fault& fault);
    void ClearFaults();
    // Replaces (or adds) the answer to one operation code.
    void SetHandler(uint8_t opcode, Handler handler);
    // A data-in reply for a vendor-unique operation code, the same on every call.
    void SetFixedReply(uint8_t opcode, std::vector<uint8_t> data);
    // Media events reported one by one by GET EVENT STATUS NOTIFICATION (event codes, e.g. 1
    // for an eject request).
    void QueueMediaEvent(uint8_t eventCode);

    bool Vanished() const;
    std::vector<CommandRecord> History() const;
    // The commands with one operation code, in the order they came.
    std::vector<CommandRecord> Commands(uint8_t opcode) const;
    void ClearHistory();

    // The model; change it only while no command runs.
    DriveConfig config;
    Medium medium;
    bool preventRemoval = false;
    uint32_t blockLength = 2048; // READ (10) block length set through the block descriptor
    // The speeds the last SET STREAMING or SET CD SPEED chose (0: the fastest).
    uint32_t currentReadSpeed = 0;
    uint32_t currentWriteSpeed = 0;
    uint32_t CurrentWriteSpeed() const;
    AudioState audio;
    // Off, commands are not kept (long runs, benchmarks).
    bool recordHistory = true;

    // The 2352-byte raw sector of a CD block (sync, header, user data; EDC and ECC left zero).
    std::vector<uint8_t> RawSector(uint32_t lba) const;
    // One past the last block a read reaches: the block count, or on a recorded CD the end of
    // what was written.
    uint32_t ReadableEnd() const;
    // The 16-byte formatted Q of a CD block: position frames, and in each track every 25th block
    // from the 5th a catalogue frame (ADR 2) and from the 15th an ISRC frame (ADR 3) where the
    // disc carries them.
    std::vector<uint8_t> QFrame(uint32_t lba) const;

    std::vector<uint8_t> InquiryData() const;

    // The write path's commands as short lines ("WRITE10 0 16", "CLOSE 1 1", "MODESELECT 5 wt=1
    // ..."), reads and polls left out: the sequence a write sent, for tables of expectations.
    std::vector<std::string> WriteLog() const;
    static std::string Describe(const CommandRecord& command);
    // Writes the recorded session as a cue sheet, a bin of 2352-byte sectors from block 0 and,
    // when the lead-in carried CD-TEXT, a file of its 18-byte packs (base + ".cue", ".bin",
    // ".cdt"). False when nothing was recorded or a file cannot be written.
    bool DumpCdSession(const std::string& base, uint16_t session = 1) const;
    // Blocks 0 to `blocks` - 1 (0: up to the last recorded block) as a plain image.
    bool DumpImage(const std::string& path, uint32_t blocks = 0) const;
    // The highest block written plus one.
    uint32_t RecordedEnd() const;
    // The mode page with its header as MODE SENSE (10) returns it.
    std::vector<uint8_t> ModeSense10Answer(uint8_t page) const;

private:
    std::optional<Fault> TakeFault(uint8_t opcode);
    Reply Dispatch(const CommandRecord& command);
    Reply TestUnitReady() const;
    Reply Inquiry() const;
    Reply GetConfiguration(const CommandRecord& command) const;
    Reply GetEventStatus(const CommandRecord& command);
    Reply ModeSense(const CommandRecord& command) const;
    Reply ModeSelect(const CommandRecord& command);
    Reply StartStop(const CommandRecord& command);
    Reply ReadCapacity() const;
    Reply ReadToc(const CommandRecord& command) const;
    Reply ReadFormatCapacities() const;
    Reply ReadDiscStructure(const CommandRecord& command) const;
    Reply DiscInformation() const;
    Reply Read(const CommandRecord& command) const;
    Reply ReadCd(const CommandRecord& command) const;
    Reply ReadCdda(const CommandRecord& command) const;
    Reply ReadCdMsf(const CommandRecord& command) const;
    Reply ReadSubchannel(const CommandRecord& command);
    Reply Play(const CommandRecord& command);
    std::optional<Reply> Speeds(const CommandRecord& command);
    // The recorder (SimulatedDriveRecorder.cpp); each answers only for a recordable disc.
    std::optional<Reply> Record(const CommandRecord& command);
    Reply RecDiscInformation() const;
    Reply RecTrackInformation(const CommandRecord& command) const;
    Reply RecWrite(const CommandRecord& command);
    Reply RecCueSheet(const CommandRecord& command);
    Reply RecReserve(const CommandRecord& command);
    Reply RecClose(const CommandRecord& command);
    Reply RecBlank(const CommandRecord& command);
    Reply RecFormat(const CommandRecord& command);
    Reply RecSendStructure(const CommandRecord& command);
    Reply RecSync();
    Reply RecFormatCapacities() const;
    Reply RecCapacity() const;
    std::optional<Reply> RecDiscStructure(const CommandRecord& command) const;
    void CloseRecordedSession(bool finalize);
    void CloseRecordedTrack(Medium::Recordable::Track& track);
    void PublishCdLayout();
    uint32_t InvisibleStart() const;
    bool Sequential() const;
    bool Overwrite() const;
    bool IsCd() const;
    // Blocks per ECC block a track information answer names: none on CD, 32 on HD DVD, else 16.
    uint32_t BlockingFactor() const;
    uint32_t UserCapacity() const;
    uint8_t PageByte(uint32_t offset) const;
    // Copies the user bytes of a block (up to the stride) into `out`.
    void UserBytes(uint32_t lba, uint8_t* out, size_t n) const;
    void AudioSector(uint32_t lba, uint8_t* out) const;
    std::optional<Sense> Unreadable(uint32_t lba, uint32_t count) const;
    // READ (10) and (12) of a contiguous image straight into the host's buffer.
    bool FastRead(platform::ScsiRequest& request);
    Reply RequestSense();
    std::optional<Sense> MediumNotReady() const;

    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::map<uint8_t, Handler> handlers_;
    std::vector<uint8_t> mediaEvents_;
    std::vector<CommandRecord> history_;
    Sense lastSense_;
    bool vanished_ = false;
};

// A bus of simulated drives that replaces the host's while installed. An exclusive open is refused
// while another exclusive open holds the drive; plain opens are always taken.
class SimulatedBus : public platform::ScsiBus
{
public:
    // Adds a drive under a device node name and SCSI address; returns the drive.
    std::shared_ptr<SimulatedDrive>
    AddDrive(const std::string& node, std::shared_ptr<SimulatedDrive> drive, uint8_t host = 0,
             uint8_t target = 0, uint8_t lun = 0,
             platform::ScsiDeviceKind kind = platform::ScsiDeviceKind::Optical);
    void RemoveDrive(const std::string& node);
    // The bus's description of a drive (address, adapter values), to change before a scan.
    platform::ScsiDeviceInfo& Info(const std::string& node);

    std::vector<platform::ScsiDeviceInfo> Scan() override;
    std::unique_ptr<platform::ScsiPort> Open(const std::string& node, bool exclusive) override;

    uint32_t OpenCount(const std::string& node) const;
    bool HeldExclusively(const std::string& node) const;

private:
    struct Entry
    {
        platform::ScsiDeviceInfo info;
        std::shared_ptr<SimulatedDrive> drive;
        uint32_t opens = 0;
        bool exclusive = false;
    };
    friend class SimulatedPort;
    void Release(const std::string& node, bool exclusive);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a simulated bus for the lifetime of the guard and restores the host's afterwards.
class ScopedSimulatedBus
{
public:
    ScopedSimulatedBus();
    ~ScopedSimulatedBus();
    ScopedSimulatedBus(const ScopedSimulatedBus&) = delete;
    ScopedSimulatedBus& operator=(const ScopedSimulatedBus&) = delete;
    SimulatedBus& bus() { return *bus_; }

private:
    std::shared_ptr<SimulatedBus> bus_;
};

// A capabilities page (2Ah) of 30 bytes: page length 28, CD-R/RW read and write, the given speeds
// in kB/s (maximum read at bytes 8-9, write at 20-21 and 28-29) and buffer size in KiB.
std::vector<uint8_t> CapabilitiesPage(uint16_t maxReadKBps, uint16_t writeKBps, uint16_t bufferKiB);

// A writer of the media of `profiles` (current: `current`) with a capabilities page and a write
// parameters page (track at once, Mode 1); the features a disc of the current profile makes
// current come from RecorderFeatures.
DriveConfig RecorderConfig(std::vector<uint16_t> profiles, uint16_t current);
// A blank recordable disc of a profile (0x09 CD-R, 0x0A CD-RW, 0x11 DVD-R, 0x12 DVD-RAM, 0x13 and
// 0x14 DVD-RW, 0x15 DVD-R DL, 0x1A DVD+RW, 0x1B DVD+R, 0x2B DVD+R DL, 0x41 BD-R, 0x43 BD-RE, 0x51
// HD DVD-R, 0x58 HD DVD-R DL);
// `layer0` gives two-layer discs their layer-0 size. Overwrite media start unformatted except
// DVD-RAM; set recordable.formatted for a formatted one.
Medium BlankDisc(uint16_t profile, uint32_t capacity, uint32_t layer0 = 0);
// The features (codes) a recordable disc of the profile makes current.
std::vector<uint16_t> RecorderFeatures(uint16_t profile);

} // namespace sim
