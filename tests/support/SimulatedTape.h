// A simulated sequential-access (tape) drive behind platform::ScsiPort, and a bus that hosts tape
// drives next to the drives of another bus.
//
// The tape is a list of objects (data blocks and filemarks) with a position before one of them;
// the end of the list is the end of the recorded data. The drive answers fixed-block READ (6) and
// WRITE (6), WRITE FILEMARKS, REWIND, SPACE, LOCATE (10), READ POSITION, MODE SENSE and MODE
// SELECT (6) with the block descriptor and the data compression page 0Fh, LOAD, TEST UNIT READY
// and INQUIRY, with the sense data of SSC-3: FILEMARK and end-of-data with the residue in the
// INFORMATION field, 2/04/01 while the tape is becoming ready.
#pragma once

#include "platform/ScsiPort.h"
#include "support/SimulatedDrive.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct TapeObject
{
    bool filemark = false;
    std::vector<uint8_t> data;
};

struct TapeConfig
{
    std::string vendor = "SIMUL";
    std::string product = "TAPE DRIVE";
    std::string revision = "1.00";
    uint8_t density = 0x24;
    uint32_t blockSize = 512; // 0: variable-block mode
    uint8_t bufferedMode = 0; // bits 4-6 of the device-specific byte, as a number 0-7
    bool compressionPage = true;
    bool compressionCapable = true;
    bool compressionEnabled = false;
    bool decompressionEnabled = false;
    uint32_t compressionAlgorithm = 0;
    uint32_t decompressionAlgorithm = 0;
    bool refuseModeSelect = false; // MODE SELECT gets ILLEGAL REQUEST, INVALID FIELD IN PARAMETER LIST
    bool positionUnknown = false;  // READ POSITION sets BPU
};

class SimulatedTape
{
public:
    explicit SimulatedTape(TapeConfig config = {});

    platform::ScsiResult Execute(platform::ScsiRequest& request);
    std::vector<uint8_t> InquiryData() const;

    std::vector<CommandRecord> History() const;
    std::vector<CommandRecord> Commands(uint8_t opcode) const;
    void ClearHistory();

    // The model; change it only while no command runs.
    TapeConfig config;
    std::vector<TapeObject> objects;
    uint32_t position = 0; // index of the object in front of the head
    bool loaded = true;    // false until LOAD: media access reports 2/3A/00
    // The next this many WRITE (6) commands report 2/04/01 (becoming ready).
    uint32_t becomingReadyWrites = 0;
    // The data blocks the tape holds; a WRITE (6) that would pass them writes the blocks that fit
    // and reports VOLUME OVERFLOW (0D/00/02, EOM, the residue in INFORMATION). None: no end.
    std::optional<uint32_t> capacityBlocks;
    // How many more WRITE (6) (resp. WRITE FILEMARKS) commands succeed; every one after them
    // reports 3/0C/00 (write error) and changes nothing. None: all succeed.
    std::optional<uint32_t> writesBeforeFailure;
    std::optional<uint32_t> filemarkWritesBeforeFailure;

private:
    struct Answer
    {
        std::optional<uint8_t> key;
        uint8_t asc = 0;
        uint8_t ascq = 0;
        bool filemark = false;
        bool endOfMedium = false;
        std::optional<uint32_t> information;
        uint32_t transferred = 0; // data-in bytes placed in the host's buffer
    };
    static Answer Fail(uint8_t key, uint8_t asc, uint8_t ascq);
    Answer Dispatch(platform::ScsiRequest& request);
    Answer Read(platform::ScsiRequest& request);
    Answer Write(const platform::ScsiRequest& request);
    Answer WriteFilemarks(const platform::ScsiRequest& request);
    uint32_t DataBlocks() const;
    Answer Space(const platform::ScsiRequest& request);
    Answer Locate(const platform::ScsiRequest& request);
    Answer ReadPosition(platform::ScsiRequest& request) const;
    Answer ModeSense(platform::ScsiRequest& request) const;
    Answer ModeSelect(const platform::ScsiRequest& request);
    std::vector<uint8_t> ModeData(uint8_t page) const;
    static Answer Reply(platform::ScsiRequest& request, const std::vector<uint8_t>& data);

    mutable std::mutex mutex_;
    std::vector<CommandRecord> history_;
};

// A bus of tape drives in front of another bus (or of none): scans list the other bus's drives and
// then the tapes; opens of a tape's node reach the tape, all others the other bus.
class TapeBus : public platform::ScsiBus
{
public:
    explicit TapeBus(std::shared_ptr<platform::ScsiBus> inner = nullptr) : inner_(std::move(inner)) {}

    // Adds a tape under a device node name and SCSI address, in place of one the node had.
    std::shared_ptr<SimulatedTape> AddTape(const std::string& node, std::shared_ptr<SimulatedTape> tape,
                                           uint8_t host = 0, uint8_t target = 0, uint8_t lun = 0);

    std::vector<platform::ScsiDeviceInfo> Scan() override;
    std::unique_ptr<platform::ScsiPort> Open(const std::string& node, bool exclusive) override;

private:
    struct Entry
    {
        platform::ScsiDeviceInfo info;
        std::shared_ptr<SimulatedTape> tape;
    };
    std::shared_ptr<platform::ScsiBus> inner_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a tape bus for the lifetime of the guard and restores the host's afterwards.
class ScopedTapeBus
{
public:
    ScopedTapeBus();
    ~ScopedTapeBus();
    ScopedTapeBus(const ScopedTapeBus&) = delete;
    ScopedTapeBus& operator=(const ScopedTapeBus&) = delete;
    TapeBus& bus() { return *bus_; }

private:
    std::shared_ptr<TapeBus> bus_;
};

} // namespace sim
