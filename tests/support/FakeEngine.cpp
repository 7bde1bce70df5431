/*
 * Stands in for the disc engine in tests: it installs itself as the DeviceManager's engine calls
 * and answers them from devices, media and jobs held in memory. Tests prepare state through the
 * setters, run code against the engine, then inspect the call log, the counters or the medium's
 * bytes. A call finds its medium through a media handle, or through a job handle that fans the
 * work out to several media. Zero means success, 1 means a job has taken the work, and values from
 * 0x10000 up are errors. A single mutex guards the engine's state, so the private helpers expect
 * it to be held already.
 */
#include "support/FakeEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Testing {

namespace {

// Formats handles and opcodes for the call log, so 256 reads as 0x100. The longest result, 0x and
// eight digits with its terminator, takes 11 of the 16 characters.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Sectors are stored in chunks of this many, created on first write, so a medium of several
// hundred thousand sectors costs memory just for the regions a test touches.
constexpr uint32_t kChunkSectors = 256;

// Copies the object's raw bytes in the machine's own byte order, which suits a caller in the same
// process that copies them back into an integer.
std::vector<uint8_t> Bytes(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// Reports the full size of the value even when the buffer is smaller, and still returns 0. A
// two-word list read with size 4 gives length 8 and the first word. With a null buffer a caller
// learns just the length.
uint32_t CopyOut(const std::vector<uint8_t>& value, uint32_t size, void* buffer, uint32_t* length)
{
    if (length != nullptr)
        *length = uint32_t(value.size());
    if (buffer != nullptr && !value.empty())
        std::memcpy(buffer, value.data(), std::min<size_t>(size, value.size()));
    return 0;
}

} // namespace

// The defaults describe an empty write-once disc of 359849 sectors, 736970752 bytes at 2048 each.
// Type 0x2 and track flags without 0x20 together let AdvanceNextWritable move the write position,
// so a test that changes either one also changes what writes do to the track.
FakeMedium::FakeMedium()
{
    SetType(0x2);
    SetU32(12, 0x2);
    SetU64(18, 0);
    SetU64(19, 359849ull * 2048);
    SetU32(3, 1);
    SetU32(4, 1);
    SetU32(33, 2);
    SetList(34, {1, 8});
    SetU32(35, 2);
    SetList(36, {1, 2});
    SetList(26, {4, 8, 16});
    SetSingleTrack(0, 359849, 0, 0x18);
}

void FakeMedium::SetU32(uint32_t id, uint32_t value)
{
    properties[id] = Bytes(&value, 4);
}

void FakeMedium::SetU64(uint32_t id, uint64_t value)
{
    properties[id] = Bytes(&value, 8);
}

// The list is stored as packed 32-bit words, so {4, 8, 16} becomes 12 bytes and the reader derives
// the count from the length.
void FakeMedium::SetList(uint32_t id, const std::vector<uint32_t>& values)
{
    properties[id] = Bytes(values.data(), values.size() * 4);
}

// Track values stay as words, unlike medium properties, and GetTrackProperty turns them into bytes
// when asked. The key pairs track and id, and a second call for the same pair replaces the list.
void FakeMedium::SetTrack(uint32_t track, uint32_t id, std::vector<uint32_t> values)
{
    trackProperties[{track, id}] = std::move(values);
}

// A missing property and an empty list both read as 0, so callers can't tell them from a stored
// zero.
uint32_t FakeMedium::TrackU32(uint32_t track, uint32_t id) const
{
    auto it = trackProperties.find({track, id});
    return it != trackProperties.end() && !it->second.empty() ? it->second.front() : 0;
}

// The type takes eight bytes under property 30, where AdvanceNextWritable looks for it.
void FakeMedium::SetType(uint64_t type)
{
    SetU64(30, type);
}

// Describes track 1 and sets the sector size that turns block numbers into byte offsets. Stored
// chunks are not resized, so the block size has to be settled before anything is written.
void FakeMedium::SetSingleTrack(uint32_t first, uint32_t length, uint32_t nextWritable, uint32_t flags,
                                uint32_t blockSize)
{
    sectorSize = blockSize;
    SetTrack(1, 1, {blockSize});
    SetTrack(1, 2, {1});
    SetTrack(1, 4, {1});
    SetTrack(1, 5, {0});
    SetTrack(1, 6, {1});
    SetTrack(1, 7, {first});
    SetTrack(1, 8, {length});
    // Property 9 is the distance from the track's start to the next writable block: first 100 and
    // next 150 give 50. The comparison keeps a next block below the start from wrapping to a huge
    // unsigned number.
    SetTrack(1, 9, {nextWritable > first ? nextWritable - first : 0});
    SetTrack(1, 10, {nextWritable});
    SetTrack(1, 11, {flags});
}

// Moves a track's write position after a successful write and updates the figures derived from it.
// On the default disc, writing 32 blocks at block 0 sets property 10 to 32, property 9 to 32 and,
// with 2048-byte sectors, property 18 to 65536.
void FakeMedium::AdvanceNextWritable(uint32_t block, uint32_t count)
{
    // The type starts at zero and at most eight bytes are copied, because SetMediaProperty can
    // replace the stored value with a shorter or empty one.
    uint64_t type = 0;
    auto found = properties.find(30);
    if (found != properties.end())
        std::memcpy(&type, found->second.data(), std::min<size_t>(8, found->second.size()));
    // CD-R, DVD-R, DVD+R, DVD+R DL, DVD-R DL, BD-R: a write at or past the next writable block
    // moves it on, as a recorder does; overwritable media keep theirs.
    constexpr uint64_t kWriteOnce = 0x2 | 0x80 | 0x200 | 0x1000 | 0x2000 | 0x4000;
    // Bit 0x20 in track 1's flags turns the movement off for the whole medium, whatever the type;
    // the flags of other tracks are not consulted.
    if ((type & kWriteOnce) == 0 || (TrackU32(1, 11) & 0x20) != 0)
        return;
    // Tracks are numbered from 1 without gaps: the walk ends at the first number that has no
    // property 10.
    for (uint32_t track = 1; trackProperties.count({track, 10}) != 0; ++track) {
        const uint32_t first = TrackU32(track, 7);
        const uint32_t length = TrackU32(track, 8);
        const uint32_t next = TrackU32(track, 10);
        // The track is chosen by where the write starts. A write that begins before the next
        // writable block leaves the position alone, so rewriting block 5 when the next is 32
        // changes no property.
        if (block < first || block >= first + length || block < next)
            continue;
        // A write that runs past the track's end stops the position at that end, and the following
        // track is not advanced.
        const uint32_t end = std::min(block + count, first + length);
        SetTrack(track, 10, {end});
        SetTrack(track, 9, {end - first});
        SetU64(18, std::max<uint64_t>(uint64_t(end) * sectorSize, 0));
        return;
    }
}

// Splits the data at chunk boundaries. With 2048-byte sectors, ten blocks at block 250 put six in
// chunk 0 and four in chunk 1. The source must hold count times sectorSize bytes; neither the
// medium's capacity nor its tracks are checked here.
void FakeMedium::WriteBlocks(uint32_t block, uint32_t count, const uint8_t* data)
{
    const uint64_t chunkBytes = uint64_t(kChunkSectors) * sectorSize;
    uint64_t offset = uint64_t(block) * sectorSize;
    uint64_t left = uint64_t(count) * sectorSize;
    while (left > 0) {
        // Indexing the map creates an empty entry on first use, and the zero fill below then gives
        // the sectors around the written ones a defined content.
        std::vector<uint8_t>& chunk = chunks[offset / chunkBytes];
        if (chunk.empty())
            chunk.assign(size_t(chunkBytes), 0);
        const uint64_t within = offset % chunkBytes;
        const uint64_t n = std::min(left, chunkBytes - within);
        std::memcpy(chunk.data() + within, data, size_t(n));
        data += n;
        offset += n;
        left -= n;
    }
    // This total belongs to the medium and keeps growing across jobs; job property 9 reports it.
    blocksWritten += count;
}

// Walks the same chunk layout as WriteBlocks. It looks chunks up with find, so reading never
// allocates one, and sectors in a chunk that was never written come back as zeros.
void FakeMedium::ReadBlocks(uint32_t block, uint32_t count, uint8_t* data) const
{
    const uint64_t chunkBytes = uint64_t(kChunkSectors) * sectorSize;
    uint64_t offset = uint64_t(block) * sectorSize;
    uint64_t left = uint64_t(count) * sectorSize;
    while (left > 0) {
        const uint64_t within = offset % chunkBytes;
        const uint64_t n = std::min(left, chunkBytes - within);
        auto it = chunks.find(offset / chunkBytes);
        if (it == chunks.end())
            std::memset(data, 0, size_t(n));
        else
            std::memcpy(data, it->second.data() + within, size_t(n));
        data += n;
        offset += n;
        left -= n;
    }
}

// Returns the stored bytes directly, bypassing bad blocks, armed failures and the call log.
// Compare relies on it as well.
std::vector<uint8_t> FakeMedium::Dump(uint32_t first, uint32_t count) const
{
    std::vector<uint8_t> bytes(size_t(count) * sectorSize);
    ReadBlocks(first, count, bytes.data());
    return bytes;
}

// Remembers the engine calls that were installed before, so the destructor can put them back.
// Nested fakes therefore have to be destroyed in reverse order of creation.
FakeEngine::FakeEngine()
{
    previous = DeviceManager::SetEngineCalls(this);
}

FakeEngine::~FakeEngine()
{
    DeviceManager::SetEngineCalls(previous);
}

// Needs the mutex held by the caller. While logging is off, lines are dropped and not kept for
// later.
void FakeEngine::Log(std::string line)
{
    if (logging)
        calls.push_back(std::move(line));
}

// Tells whether an armed failure applies to this name, and uses up one of its times. A count of 2
// fails two calls and lets the third through, a negative count fails without end, and 0 is spent.
// The status is written just when the answer is true. The caller holds the mutex.
bool FakeEngine::Failing(const std::string& name, uint32_t& status)
{
    auto it = failures.find(name);
    if (it == failures.end() || it->second.second == 0)
        return false;
    status = it->second.first;
    if (it->second.second > 0)
        --it->second.second;
    return true;
}

// Resolves a media handle through the device index kept at open time. The handle stays open when
// the device or medium goes away, but the result is then null until it comes back, which lets a
// test pull a disc in the middle of a job.
FakeMedium* FakeEngine::MediumOf(uint32_t mediaHandle)
{
    auto it = openMedia.find(mediaHandle);
    if (it == openMedia.end())
        return nullptr;
    FakeDevice& device = devices.at(it->second.device);
    return device.present && device.hasMedium ? &device.medium : nullptr;
}

// The lock covers the lookup and is released on return, so a test should use the reference while
// no other thread is calling the engine.
FakeMedium& FakeEngine::Medium(size_t index)
{
    std::lock_guard<std::mutex> lock(mutex);
    return devices.at(index).medium;
}

// The limit is what GetDeviceProperty reports as property 18; Read and Write do not enforce it.
void FakeEngine::SetTransferLimit(size_t index, uint32_t limit)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).transferLimit = limit;
}

// Media handles already open are kept, and calls on them answer 0x20009 while the medium is out.
void FakeEngine::SetHasMedium(size_t index, bool present)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).hasMedium = present;
}

// The name is a call's name, or for some calls the name with a suffix such as GetMediaProperty:18
// or OpenWrite:3 to hit one id or mode. Arming the same name again replaces both status and count.
void FakeEngine::FailCall(const std::string& name, uint32_t status, int times)
{
    std::lock_guard<std::mutex> lock(mutex);
    failures[name] = {status, times};
}

void FakeEngine::ClearFailures()
{
    std::lock_guard<std::mutex> lock(mutex);
    failures.clear();
}

void FakeEngine::SetLogging(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    logging = on;
}

size_t FakeEngine::OpenMediaCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return openMedia.size();
}

size_t FakeEngine::OpenJobCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return jobs.size();
}

// An unknown job gives 0, just like a job whose buffers are all handed out or one without a pool.
size_t FakeEngine::FreeJobBuffers(uint32_t job) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = jobs.find(job);
    return it != jobs.end() ? it->second.free.size() : 0;
}

// Absent devices are skipped, so a handle opened before SetPresent(false) stops resolving. The
// mutex must be held by the caller.
FakeDevice* FakeEngine::FindByHandle(uint32_t handle)
{
    for (FakeDevice& device : devices)
        if (device.handle == handle && device.present)
            return &device;
    return nullptr;
}

// A handle of 0 asks for a generated one: the first device gets 0x100, the second 0x101. The
// return value is the index the per-device setters take, and it counts absent devices too, unlike
// the index passed to OpenDevice.
size_t FakeEngine::AddDevice(const std::u16string& path, uint32_t deviceClass, uint32_t handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    FakeDevice device;
    device.handle = handle != 0 ? handle : uint32_t(0x100 + devices.size());
    device.deviceClass = deviceClass;
    // Texts are keyed by the property id under which GetDeviceProperty returns them, so the path
    // given here is read back as property 6.
    device.texts[0] = u"VENDOR  PRODUCT 1.00";
    device.texts[1] = u"VENDOR";
    device.texts[2] = u"PRODUCT";
    device.texts[3] = u"1.00";
    device.texts[6] = path;
    devices.push_back(device);
    return devices.size() - 1;
}

void FakeEngine::SetDeviceText(size_t index, uint32_t id, const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).texts[id] = text;
}

void FakeEngine::SetPresent(size_t index, bool present)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).present = present;
}

void FakeEngine::SetUnit(size_t index, FakeUnitAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).unit = answer;
}

// Replaces any script still running. GetUnitState takes one answer per call from the front and
// falls back to the SetUnit answer once the script is used up.
void FakeEngine::ScriptUnit(size_t index, std::vector<FakeUnitAnswer> answers)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).unitScript.assign(answers.begin(), answers.end());
}

void FakeEngine::BumpChangeCounter()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++changeCounter;
}

void FakeEngine::SetChangeCounterStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex);
    changeCounterStatus = status;
}

void FakeEngine::SetStartStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex);
    startStatus = status;
}

void FakeEngine::SetCdbAnswer(FakeCdbAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    cdbAnswer = std::move(answer);
}

// Queued answers go first, one per command, and the SetCdbAnswer answer serves whatever follows. A
// new queue replaces what was left of the old one.
void FakeEngine::QueueCdbAnswers(std::vector<FakeCdbAnswer> answers)
{
    std::lock_guard<std::mutex> lock(mutex);
    cdbQueue.assign(answers.begin(), answers.end());
}

void FakeEngine::SetTrayStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex);
    trayStatus = status;
}

std::vector<std::string> FakeEngine::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

// Matches at the start of a line. The prefix GetMediaProperty(3 also counts ids such as 33 and 34,
// so include the closing bracket to count a single id.
size_t FakeEngine::CountCalls(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return size_t(std::count_if(calls.begin(), calls.end(),
                                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

std::vector<std::vector<uint8_t>> FakeEngine::Cdbs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cdbs;
}

std::vector<std::vector<uint8_t>> FakeEngine::DataOut() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return dataOut;
}

uint32_t FakeEngine::ChangeCounterReads() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return changeCounterReads;
}

int FakeEngine::StartCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return starts;
}

int FakeEngine::StopCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stops;
}

uint32_t FakeEngine::OpenReferences(size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return devices.at(index).openReferences;
}

uint32_t FakeEngine::EngineSettings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
}

// A start status below 0x10000 counts as success and is returned as 0. A failed start is logged
// but leaves the start count and the mode untouched, so StartCount tells successful starts alone.
uint32_t FakeEngine::Start(uint32_t mode)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Start(" + std::to_string(mode) + ")");
    if (startStatus >= 0x10000)
        return startStatus;
    ++starts;
    startedMode = mode;
    return 0;
}

uint32_t FakeEngine::Stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Stop()");
    ++stops;
    return 0;
}

// Counts the present devices, which is the range of indexes OpenDevice accepts.
uint32_t FakeEngine::RefreshDevices(uint32_t* count)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("RefreshDevices()");
    *count = uint32_t(std::count_if(devices.begin(), devices.end(), [](const FakeDevice& d) { return d.present; }));
    return 0;
}

// Property 4 returns the settings word and property 6 the mode of the last successful start. For
// these two a buffer under four bytes gets the same answer as an unknown id, 0x20000.
uint32_t FakeEngine::GetEngineProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("GetEngineProperty(" + std::to_string(id) + ")");
    if ((id == 4 || id == 6) && size >= 4) {
        const uint32_t value = id == 4 ? settings : startedMode;
        std::memcpy(buffer, &value, 4);
        *length = 4;
        return 0;
    }
    if (id == 8) {
        const std::u16string folder = u"/tmp/engine-logs";
        // The length is in bytes and includes the terminator: 16 characters need 34 bytes.
        const uint32_t bytes = uint32_t((folder.size() + 1) * 2);
        if (size < bytes)
            return 0x20003;
        std::memcpy(buffer, folder.c_str(), bytes);
        *length = bytes;
        return 0;
    }
    return 0x20000;
}

// Just property 4 is kept, for EngineSettings to read back; other ids are logged and accepted
// without effect.
uint32_t FakeEngine::SetEngineProperty(uint32_t id, uint32_t size, const void* data)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("SetEngineProperty(" + std::to_string(id) + ")");
    if (id == 4 && size >= 4)
        std::memcpy(&settings, data, 4);
    return 0;
}

// Reads are counted even when the call is set to fail, so a test can see polling go on through
// errors. The call stays out of the log and shows up in ChangeCounterReads.
uint32_t FakeEngine::GetDeviceChangeCounter(uint32_t* counter)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++changeCounterReads;
    if (changeCounterStatus >= 0x10000)
        return changeCounterStatus;
    *counter = changeCounter;
    return 0;
}

uint32_t FakeEngine::OpenDevice(uint32_t index, uint32_t* handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("OpenDevice(" + std::to_string(index) + ")");
    // Indexes count the present devices only, as the engine's do after a rescan.
    uint32_t position = 0;
    // With the first of two devices absent, index 0 opens the second. Opening a device again
    // returns the same handle and adds a reference.
    for (FakeDevice& device : devices) {
        if (!device.present)
            continue;
        if (position++ == index) {
            ++device.openReferences;
            *handle = device.handle;
            return 0;
        }
    }
    return 0x30001;
}

uint32_t FakeEngine::CloseDevice(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CloseDevice(" + Hex(handle) + ")");
    // Presence is not required here, so a handle can still be closed after its device was removed.
    // Once the references are used up, a further close answers 0x20009.
    for (FakeDevice& device : devices)
        if (device.handle == handle && device.openReferences > 0) {
            --device.openReferences;
            return 0;
        }
    return 0x20009;
}

uint32_t FakeEngine::GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                                       uint32_t, const void*)
{
    std::lock_guard<std::mutex> lock(mutex);
    FakeDevice* device = FindByHandle(handle);
    if (device == nullptr)
        return 0x20009;
    // Texts are looked up before the numeric ids, so a text set under 7, 11 or 18 takes the place
    // of the number. Too small a buffer gets 0x20003 and no partial text.
    auto text = device->texts.find(id);
    if (text != device->texts.end()) {
        const uint32_t bytes = uint32_t((text->second.size() + 1) * 2);
        if (size < bytes)
            return 0x20003;
        std::memcpy(buffer, text->second.c_str(), bytes);
        *length = bytes;
        return 0;
    }
    if (id == 7 && size >= 4) {
        std::memcpy(buffer, &device->deviceClass, 4);
        *length = 4;
        return 0;
    }
    if (id == 18 && size >= 4) {
        const uint32_t limit = device->transferLimit;
        std::memcpy(buffer, &limit, 4);
        *length = 4;
        return 0;
    }
    if (id == 11 && size >= 8) {
        std::memset(buffer, 0, 8);
        *length = 8;
        return 0;
    }
    return 0x20000;
}

// Takes the next scripted answer, or the standing one when the script is empty. State and sense
// are filled in even if the answer's status is an error, so a test can combine them freely.
uint32_t FakeEngine::GetUnitState(uint32_t handle, uint32_t* state, DeviceManager::UnitSense* sense)
{
    std::lock_guard<std::mutex> lock(mutex);
    FakeDevice* device = FindByHandle(handle);
    if (device == nullptr)
        return 0x30001;
    FakeUnitAnswer answer = device->unit;
    if (!device->unitScript.empty()) {
        answer = device->unitScript.front();
        device->unitScript.pop_front();
    }
    *state = answer.state;
    // The caller sets the size field beforehand; below 8 the sense fields are left untouched.
    if (sense != nullptr && sense->size >= 8) {
        sense->senseKey = answer.key;
        sense->asc = answer.asc;
        sense->ascq = answer.ascq;
    }
    return answer.status;
}

uint32_t FakeEngine::TrayControl(uint32_t handle, uint32_t action)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("TrayControl(" + Hex(handle) + ", " + std::to_string(action) + ")");
    return trayStatus;
}

// Records the command and replies with a prepared answer without interpreting it. The handle is
// logged but not looked up, so a removed device still answers.
uint32_t FakeEngine::CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t transferLength,
                                    void* buffer, bool dataOut, uint32_t senseLength, uint8_t* sense, uint32_t)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CdbPassthrough(" + Hex(handle) + ", " + Hex(cdb[0]) + ", " + std::to_string(transferLength) +
        (dataOut ? ", out)" : ", in)"));
    cdbs.emplace_back(cdb, cdb + cdbLength);
    // Only parameter pages are kept: their length is the command's own; a write's buffer may be
    // shorter than the transfer a test asks for.
    if (dataOut && buffer != nullptr && cdb[0] == 0x55)
        this->dataOut.emplace_back(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + transferLength);
    // The standing answer is copied and stays in place, whereas a queued one is used once.
    FakeCdbAnswer answer = cdbAnswer;
    if (!cdbQueue.empty()) {
        answer = cdbQueue.front();
        cdbQueue.pop_front();
    }
    // At most transferLength bytes are copied, and a shorter answer leaves the rest of the
    // caller's buffer as it was.
    if (!dataOut && buffer != nullptr && !answer.data.empty() && transferLength != 0)
        std::memcpy(buffer, answer.data.data(), std::min<size_t>(answer.data.size(), transferLength));
    // Builds fixed-format SCSI sense: response code 0x70, the key in byte 2, ASC and ASCQ in bytes
    // 12 and 13. Byte 13 is the last one written, hence the minimum of 14.
    if ((answer.status == 0x60001 || answer.status == 0x60002) && senseLength >= 14) {
        sense[0] = 0x70;
        sense[2] = answer.key;
        sense[12] = answer.asc;
        sense[13] = answer.ascq;
    }
    return answer.status;
}

uint32_t FakeEngine::OpenFileDevice(uint32_t* handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("OpenFileDevice()");
    uint32_t failure = 0;
    if (Failing("OpenFileDevice", failure))
        return failure;
    // A handle of zero means that no file device exists.
    if (fileDeviceHandle == 0 || handle == nullptr)
        return 0x20002;
    *handle = fileDeviceHandle;
    return 0;
}

// Each successful open gets a new handle, so two opens of one device need two closes and count
// twice in OpenMediaCount. A present device without a medium answers 0x30000, an unknown or absent
// one 0x20009.
uint32_t FakeEngine::OpenMedia(uint32_t deviceHandle, uint32_t mode, const char16_t*, uint32_t* mediaHandle)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("OpenMedia(" + Hex(deviceHandle) + ", " + std::to_string(mode & 0x7FFFFFFF) + ")");
    uint32_t failure = 0;
    if (Failing("OpenMedia", failure))
        return failure;
    for (size_t i = 0; i < devices.size(); ++i) {
        FakeDevice& device = devices[i];
        if (device.handle != deviceHandle || !device.present)
            continue;
        if (!device.hasMedium)
            return 0x30000;
        const uint32_t handle = nextMediaHandle++;
        // The top bit of the mode is masked off, both here and in the log line.
        openMedia[handle] = {i, mode & 0x7FFFFFFF};
        *mediaHandle = handle;
        return 0;
    }
    return 0x20009;
}

// Jobs that list the handle are not changed; their later operations record 0x20009 for that
// target.
uint32_t FakeEngine::CloseMedia(uint32_t mediaHandle)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CloseMedia(" + Hex(mediaHandle) + ")");
    return openMedia.erase(mediaHandle) != 0 ? 0 : 0x20009;
}

uint32_t FakeEngine::GetMediaProperty(uint32_t media, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                                      uint32_t, uint64_t)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("GetMediaProperty(" + std::to_string(id) + ")");
    uint32_t failure = 0;
    // The failure for this id is tried first, and when it applies the general one is not consulted
    // and keeps its count.
    if (Failing("GetMediaProperty:" + std::to_string(id), failure) || Failing("GetMediaProperty", failure))
        return failure;
    FakeMedium* medium = MediumOf(media);
    if (medium == nullptr)
        return 0x20009;
    auto it = medium->properties.find(id);
    if (it == medium->properties.end())
        return 0x20008;
    return CopyOut(it->second, size, buffer, length);
}

// Accepts a media handle or a job handle, and for a job stores the value on each target that has a
// medium. The log shows the first word of the data, or 0x0 if there are fewer than four bytes.
uint32_t FakeEngine::SetMediaProperty(uint32_t media, uint32_t id, uint32_t size, const void* data, uint32_t,
                                      uint64_t)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t value = 0;
    if (data != nullptr && size >= 4)
        std::memcpy(&value, data, 4);
    Log("SetMediaProperty(" + Hex(media) + ", " + std::to_string(id) + ", " + Hex(value) + ")");
    uint32_t failure = 0;
    if (Failing("SetMediaProperty:" + std::to_string(id), failure) || Failing("SetMediaProperty", failure))
        return failure;
    std::vector<FakeMedium*> targets;
    // Jobs are looked up first, so job and media handles must come from separate ranges. Targets
    // whose medium is gone are skipped, and 0x20009 comes back just when none is left.
    if (auto job = jobs.find(media); job != jobs.end()) {
        for (uint32_t target : job->second.targets)
            if (FakeMedium* medium = MediumOf(target))
                targets.push_back(medium);
    } else if (FakeMedium* medium = MediumOf(media)) {
        targets.push_back(medium);
    }
    if (targets.empty())
        return 0x20009;
    // Null data stores an empty value: the property then exists with length 0, where one never set
    // answers 0x20008.
    for (FakeMedium* medium : targets)
        medium->properties[id] = data != nullptr ? Bytes(data, size) : std::vector<uint8_t>{};
    return 0;
}

uint32_t FakeEngine::GetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                                      uint32_t* length, uint32_t, uint64_t)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t failure = 0;
    if (Failing("GetTrackProperty:" + std::to_string(id), failure) || Failing("GetTrackProperty", failure))
        return failure;
    FakeMedium* medium = MediumOf(media);
    if (medium == nullptr)
        return 0x20009;
    auto it = medium->trackProperties.find({track, id});
    if (it == medium->trackProperties.end())
        return 0x20008;
    return CopyOut(Bytes(it->second.data(), it->second.size() * 4), size, buffer, length);
}

// Stores a single word whatever the size, so lists have to be set through FakeMedium::SetTrack.
// Less than four bytes of data stores 0. Job handles fan out as in SetMediaProperty.
uint32_t FakeEngine::SetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, const void* data,
                                      uint32_t, uint64_t)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t value = 0;
    if (data != nullptr && size >= 4)
        std::memcpy(&value, data, 4);
    Log("SetTrackProperty(" + std::to_string(track) + ", " + std::to_string(id) + ", " + std::to_string(value) + ")");
    uint32_t failure = 0;
    if (Failing("SetTrackProperty:" + std::to_string(id), failure) || Failing("SetTrackProperty", failure))
        return failure;
    std::vector<FakeMedium*> targets;
    if (auto job = jobs.find(media); job != jobs.end()) {
        for (uint32_t target : job->second.targets)
            if (FakeMedium* medium = MediumOf(target))
                targets.push_back(medium);
    } else if (FakeMedium* medium = MediumOf(media)) {
        targets.push_back(medium);
    }
    if (targets.empty())
        return 0x20009;
    for (FakeMedium* medium : targets)
        medium->trackProperties[{track, id}] = {value};
    return 0;
}

uint32_t FakeEngine::GetMediaError(uint32_t media, uint32_t* word)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t failure = 0;
    if (Failing("GetMediaError", failure))
        return failure;
    FakeMedium* medium = MediumOf(media);
    if (medium == nullptr)
        return 0x20009;
    *word = medium->errorWord;
    return 0;
}

uint32_t FakeEngine::Read(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, void* buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Read(" + std::to_string(flags) + ", " + std::to_string(block) + ", " + std::to_string(count) + ")");
    uint32_t failure = 0;
    if (Failing("Read", failure))
        return failure;
    FakeMedium* medium = MediumOf(handle);
    if (medium == nullptr)
        return 0x20009;
    // One bad block fails the whole read and leaves the buffer untouched. The subtraction avoids
    // overflow in block + count: reading 16 blocks at 100 hits bad block 115, as 15 is below 16,
    // and misses 116.
    for (uint32_t bad : medium->badBlocks)
        if (bad >= block && bad - block < count)
            return 0x60003;
    medium->ReadBlocks(block, count, static_cast<uint8_t*>(buffer));
    return 0;
}

// Runs an operation on one medium, or on each target of a job. A media handle gets the operation's
// own result. A job gets 1, and errors show up later through job properties 1 and 2, as with work
// that is queued. The mutex must be held.
template <class Op> uint32_t FakeEngine::OnTargets(uint32_t handle, const std::string& name, Op op)
{
    uint32_t failure = 0;
    // Asked once per call and before the loop, so a failure armed for one time hits all targets of
    // a job and is not spent on the first alone.
    const bool failing = Failing(name, failure);
    auto job = jobs.find(handle);
    if (job == jobs.end()) {
        if (failing)
            return failure;
        FakeMedium* medium = MediumOf(handle);
        return medium != nullptr ? op(*medium) : 0x20009;
    }
    FakeJob& j = job->second;
    j.targetResults.resize(j.targets.size(), 0);
    for (size_t i = 0; i < j.targets.size(); ++i) {
        FakeMedium* medium = MediumOf(j.targets[i]);
        uint32_t result = failing ? failure : medium != nullptr ? op(*medium) : 0x20009;
        // The first error is kept, for the target and for the job, until job property 7 clears
        // them. If the second of three targets fails, the results are 0, the error, 0, and the
        // job's state is the error. An earlier error does not stop later operations from running.
        if (result >= 0x10000) {
            if (j.targetResults[i] == 0)
                j.targetResults[i] = result;
            if (j.state == 0)
                j.state = result;
        }
    }
    return 1;
}

// Checks the medium's content against the caller's data, which must hold count times sectorSize
// bytes. A difference gives 0x2000A, returned directly for a medium and recorded per target for a
// job.
uint32_t FakeEngine::Compare(uint32_t handle, uint32_t, uint32_t block, uint32_t count, const void* data)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Compare(" + std::to_string(block) + ", " + std::to_string(count) + ")");
    auto job = jobs.find(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (job != jobs.end()) {
        FakeJob& j = job->second;
        // A job compares from its own pool, and the pointer must be the start of a pool buffer.
        // The buffer goes back to the free list before the data is compared; the mutex keeps
        // anyone from taking it in between.
        auto owned = std::find_if(j.pool.begin(), j.pool.end(), [&](auto& b) { return b.get() == bytes; });
        if (owned == j.pool.end())
            return 0x20003;
        if (std::find(j.pinned.begin(), j.pinned.end(), bytes) == j.pinned.end())
            j.free.push_back(const_cast<uint8_t*>(bytes));
    }
    return OnTargets(handle, "Compare", [&](FakeMedium& medium) -> uint32_t {
        const std::vector<uint8_t> held = medium.Dump(block, count);
        return std::memcmp(held.data(), bytes, held.size()) == 0 ? 0 : 0x2000A;
    });
}

// No position is kept: the call is logged, can be made to fail, and otherwise just checks that the
// handle leads to a medium.
uint32_t FakeEngine::Seek(uint32_t media, uint32_t kind, int64_t count, uint64_t position)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Seek(" + std::to_string(kind) + ", " + std::to_string(count) + ", " + std::to_string(position) + ")");
    uint32_t failure = 0;
    if (Failing("Seek", failure))
        return failure;
    return MediumOf(media) != nullptr ? 0 : 0x20009;
}

uint32_t FakeEngine::WriteFilemark(uint32_t media, uint32_t count, uint64_t)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("WriteFilemark(" + std::to_string(count) + ")");
    uint32_t failure = 0;
    if (Failing("WriteFilemark", failure))
        return failure;
    return MediumOf(media) != nullptr ? 0 : 0x20009;
}

uint32_t FakeEngine::PlayAudio(uint32_t media, uint32_t a, uint32_t b, uint32_t c)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("PlayAudio(" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ")");
    uint32_t failure = 0;
    if (Failing("PlayAudio", failure))
        return failure;
    return MediumOf(media) != nullptr ? 0 : 0x20009;
}

uint32_t FakeEngine::ControlAudio(uint32_t media, uint32_t code)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("ControlAudio(" + std::to_string(code) + ")");
    return MediumOf(media) != nullptr ? 0 : 0x20009;
}

// The positions are fixed values for tests to recognise, and are written even when the handle
// turns out to lead to no medium.
uint32_t FakeEngine::GetAudioPosition(uint32_t media, int32_t* relative, int32_t* absolute)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("GetAudioPosition()");
    *relative = 7;
    *absolute = 157;
    return MediumOf(media) != nullptr ? 0 : 0x20009;
}

uint32_t FakeEngine::OpenWrite(uint32_t handle, uint32_t writeMode, uint32_t dataType, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("OpenWrite(" + std::to_string(writeMode) + ", " + std::to_string(dataType) + ", " + std::to_string(flags) +
        ")");
    const std::string name = "OpenWrite:" + std::to_string(writeMode);
    uint32_t failure = 0;
    // A failure armed for this write mode, such as OpenWrite:2, is handled apart from the general
    // OpenWrite one. For a job it sets the state directly, replacing an earlier error, and leaves
    // the target results alone.
    if (failures.count(name) != 0 && Failing(name, failure)) {
        auto job = jobs.find(handle);
        if (job == jobs.end())
            return failure;
        job->second.state = failure;
        return 1;
    }
    return OnTargets(handle, "OpenWrite", [](FakeMedium&) -> uint32_t { return 0; });
}

uint32_t FakeEngine::CloseWrite(uint32_t handle, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CloseWrite(" + std::to_string(flags) + ")");
    return OnTargets(handle, "CloseWrite", [](FakeMedium&) -> uint32_t { return 0; });
}

// Stores the data at once, also for a job, where the result still arrives through the job's state.
// A job's buffer must come from its pool, and unless pinned it is free again when the call
// returns, even if a target failed.
uint32_t FakeEngine::Write(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Write(" + std::to_string(flags) + ", " + std::to_string(block) + ", " + std::to_string(count) + ")");
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    auto job = jobs.find(handle);
    if (job != jobs.end()) {
        FakeJob& j = job->second;
        // Queued writes keep their buffer until the queue has written it: only the pool's own
        // buffers can be queued.
        auto owned = std::find_if(j.pool.begin(), j.pool.end(), [&](auto& b) { return b.get() == bytes; });
        if (owned == j.pool.end())
            return 0x20003;
        // The size check uses the first target's sector size. With 65536-byte buffers and
        // 2048-byte sectors, 32 blocks pass and 33 are refused. A refused buffer stays with the
        // caller.
        FakeMedium* first = j.targets.empty() ? nullptr : MediumOf(j.targets.front());
        if (first != nullptr && uint64_t(count) * first->sectorSize > j.bufferSize)
            return 0x20003;
        // A pinned buffer stays out of the free list so that it can be written repeatedly, until
        // property 16 releases it. The second search keeps a buffer from being listed twice and
        // then handed to two callers.
        if (std::find(j.pinned.begin(), j.pinned.end(), bytes) == j.pinned.end() &&
            std::find(j.free.begin(), j.free.end(), bytes) == j.free.end())
            j.free.push_back(const_cast<uint8_t*>(bytes));
    }
    return OnTargets(handle, "Write", [&](FakeMedium& medium) -> uint32_t {
        // A bad block in the range stops the write before anything is stored, so this medium's
        // data, write position and block count remain as they were; other targets are still
        // written.
        for (uint32_t bad : medium.badBlocks)
            if (bad >= block && bad - block < count)
                return 0x60001;
        medium.WriteBlocks(block, count, bytes);
        medium.AdvanceNextWritable(block, count);
        return 0;
    });
}

uint32_t FakeEngine::ReserveTrack(uint32_t handle, uint32_t reservation, uint32_t size)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("ReserveTrack(" + std::to_string(reservation) + ", " + std::to_string(size) + ")");
    return OnTargets(handle, "ReserveTrack", [](FakeMedium&) -> uint32_t { return 0; });
}

uint32_t FakeEngine::CloseSection(uint32_t handle, uint32_t kind, uint32_t number, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CloseSection(" + std::to_string(kind) + ", " + std::to_string(number) + ", " + std::to_string(flags) + ")");
    return OnTargets(handle, "CloseSection", [](FakeMedium&) -> uint32_t { return 0; });
}

uint32_t FakeEngine::Erase(uint32_t handle, uint32_t kind, uint32_t flags, int64_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Erase(" + std::to_string(kind) + ", " + std::to_string(flags) + ", " + std::to_string(value) + ")");
    // Dropping the chunks is enough to blank the data, since absent chunks read as zeros. The kind
    // and flags are logged but make no difference.
    return OnTargets(handle, "Erase", [](FakeMedium& medium) -> uint32_t {
        medium.chunks.clear();
        medium.SetU64(18, 0);
        return 0;
    });
}

uint32_t FakeEngine::OpenJob(uint32_t count, const uint32_t* handles, uint32_t* job)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("OpenJob(" + std::to_string(count) + ")");
    uint32_t failure = 0;
    if (Failing("OpenJob", failure))
        return failure;
    // The job is built locally and stored after the last handle has passed, so an unknown handle
    // leaves nothing behind. Handles need to be open, but their media may be missing at this
    // point.
    FakeJob j;
    for (uint32_t i = 0; i < count; ++i) {
        if (openMedia.count(handles[i]) == 0)
            return 0x20009;
        j.targets.push_back(handles[i]);
    }
    const uint32_t handle = nextJobHandle++;
    jobs[handle] = std::move(j);
    *job = handle;
    return 0;
}

// The buffer pool goes with the job, so pointers obtained from GetJobBuffer must not be used
// afterwards.
uint32_t FakeEngine::CloseJob(uint32_t job)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CloseJob(" + Hex(job) + ")");
    return jobs.erase(job) != 0 ? 0 : 0x20009;
}

uint32_t FakeEngine::AbortJob(uint32_t job)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("AbortJob(" + Hex(job) + ")");
    auto it = jobs.find(job);
    if (it == jobs.end())
        return 0x20009;
    // Replaces whatever state was there, and stays until property 7 resets it. Target results are
    // not touched.
    it->second.state = 0x20006;
    return 0;
}

// Hands out a buffer that the caller gives back by writing or comparing it, or through property 16
// if it was pinned. The pool must first be created with property 8; without it the answer is
// 0x20001.
uint32_t FakeEngine::GetJobBuffer(uint32_t job, void** buffer, bool)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = jobs.find(job);
    if (it == jobs.end())
        return 0x20009;
    uint32_t failure = 0;
    if (Failing("GetJobBuffer", failure))
        return failure;
    FakeJob& j = it->second;
    if (j.pool.empty())
        return 0x20001;
    // Every write is done when it is queued, so a pool that runs dry means buffers were lost.
    if (j.free.empty())
        return 0x20007;
    *buffer = j.free.back();
    j.free.pop_back();
    return 0;
}

// Collects the answer as words and copies as many as fit, with the length giving the full size:
// property 2 of a job with three targets reports 12 bytes.
uint32_t FakeEngine::GetJobProperty(uint32_t job, uint32_t id, uint32_t size, void* buffer, uint32_t* length)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = jobs.find(job);
    if (it == jobs.end())
        return 0x20009;
    FakeJob& j = it->second;
    std::vector<uint32_t> values;
    switch (id) {
    case 1:
        // With jobsNeverEnd set the job reports 1 for good and hides any error in its state, which
        // lets a test exercise waiting and timeouts.
        values = {jobsNeverEnd ? 1u : j.state};
        break;
    case 6:
        values = {100};
        break;
    case 2:
        // The list is sized on demand, as no operation may have run yet; such targets read as 0.
        j.targetResults.resize(j.targets.size(), 0);
        values = j.targetResults;
        break;
    case 9:
        // These are totals of each medium, so blocks written before this job opened are included.
        // A target without its medium counts 0 and keeps its place in the list.
        for (uint32_t target : j.targets) {
            FakeMedium* medium = MediumOf(target);
            values.push_back(medium != nullptr ? medium->blocksWritten : 0);
        }
        break;
    case 10:
        values = {copyTotal};
        break;
    case 3:
    case 14:
    case 19:
        values = {0};
        break;
    case 20:
        values.assign(j.targets.size(), 0);
        break;
    default:
        return 0x20000;
    }
    if (length != nullptr)
        *length = uint32_t(values.size() * 4);
    if (buffer != nullptr && !values.empty())
        std::memcpy(buffer, values.data(), std::min<size_t>(size, values.size() * 4));
    return 0;
}

uint32_t FakeEngine::SetJobProperty(uint32_t job, uint32_t id, uint32_t size, const void* data)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The copy's option words and sizes are logged with their first word.
    if ((id == 11 || id == 13 || id == 17 || id == 18) && data != nullptr && size >= 4) {
        uint32_t word = 0;
        std::memcpy(&word, data, 4);
        Log("SetJobProperty(" + std::to_string(id) + ")=" + std::to_string(word));
    } else {
        Log("SetJobProperty(" + std::to_string(id) + ")");
    }
    auto it = jobs.find(job);
    if (it == jobs.end())
        return 0x20009;
    FakeJob& j = it->second;
    // For properties 15 and 16 the data pointer is itself the buffer meant, not the address of a
    // value to read, which is why the const is cast away.
    auto* bytes = static_cast<uint8_t*>(const_cast<void*>(data));
    switch (id) {
    case 7:
        // Clears the errors so that the next one can be recorded, since OnTargets keeps the first
        // it sees.
        j.state = 0;
        std::fill(j.targetResults.begin(), j.targetResults.end(), 0);
        return 0;
    case 8: {
        if (size < 16 || data == nullptr)
            return 0x20003;
        // A pool is created once per job, so pointers already handed out stay valid until the job
        // closes.
        if (!j.pool.empty())
            return 0x20001;
        uint64_t total = 0;
        std::memcpy(&total, data, 8);
        std::memcpy(&j.bufferSize, bytes + 8, 8);
        // The data holds two 64-bit numbers, the total size and the size of one buffer. A total of
        // 1048576 with 65536 gives 16 buffers, and a remainder is dropped. The zero test comes
        // first because the divisions depend on it, and more than 64 buffers are refused.
        if (j.bufferSize == 0 || total / j.bufferSize == 0 || total / j.bufferSize > 64)
            return 0x20003;
        for (uint64_t i = 0; i < total / j.bufferSize; ++i) {
            j.pool.emplace_back(new uint8_t[j.bufferSize]);
            j.free.push_back(j.pool.back().get());
        }
        return 0;
    }
    case 15:
        // Pinning does not take the buffer off the free list, so it should be one already obtained
        // from GetJobBuffer.
        j.pinned.push_back(bytes);
        return 0;
    case 11:
    case 12:
    case 13:
    case 17:
    case 18:
        return 0;
    case 16:
        // Unpins the buffer and makes it available again, unless it is already on the free list.
        // The pointer has to be one of this job's pool buffers, as GetJobBuffer will hand it out
        // next.
        j.pinned.erase(std::remove(j.pinned.begin(), j.pinned.end(), bytes), j.pinned.end());
        if (std::find(j.free.begin(), j.free.end(), bytes) == j.free.end())
            j.free.push_back(bytes);
        return 0;
    default:
        return 0x20000;
    }
}

// Copies no data: it logs the request and returns the prepared answer. Only an answer of 1, a
// started copy, changes the job's state, which a caller then reads through property 1.
uint32_t FakeEngine::JobCopy(uint32_t job, uint32_t sourceMedia, uint32_t kind, uint32_t, uint32_t sourceTrack,
                             uint32_t targetTrack)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("JobCopy(" + Hex(sourceMedia) + ", " + std::to_string(kind) + ", " + std::to_string(sourceTrack) + ", " +
        std::to_string(targetTrack) + ")");
    auto it = jobs.find(job);
    if (it == jobs.end())
        return 0x20009;
    if (copyAnswer == 1)
        it->second.state = copyStateAfterStart;
    return copyAnswer;
}

} // namespace Testing
