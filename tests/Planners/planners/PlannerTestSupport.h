#pragma once

// Doubles of the planner tests: a write target whose medium the test describes field by field, a
// recorder stream that logs the recorder calls the planner makes and answers from a script, the
// planner subclass that reports any format type, and the steps by which the C interface builds a
// volume for a planner.

#include "Planners/DataPlanner.h"
#include "Planners/DataSource.h"
#include "support/MemoryStream.h"
#include "Planners/FormatTarget.h"
#include "core/Tickler.h"
#include "api/VolumeContext.h"
#include "core/TovinException.h"
#include "devicemanager/media_rt_stream.h"
#include "streams/StreamVolume.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/VolumeParms.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace PlannerTesting {

inline StreamFS::TrackRecord Track(uint32_t number, uint32_t session, uint32_t start, uint32_t size,
                                   uint32_t recorded, uint32_t kind = 2, uint32_t flags = 0x2A,
                                   uint32_t nextWritable = 0)
{
    StreamFS::TrackRecord t;
    t.trackNumber = number;
    t.blockSize = 2048;
    t.sectorSize = 2048;
    t.session = session;
    t.start = start;
    t.size = size;
    t.recordedLength = recorded;
    t.nextWritableAddress = nextWritable;
    t.mediaValueC = 1;
    t.kind = kind;
    t.flags = flags;
    t.fragmentStarts = {start};
    t.fragmentLengths = {size};
    return t;
}

// A medium described by its fields.
class FakeTarget : public FormatTarget
{
public:
    uint32_t kind = kTargetImageFile;
    uint32_t mediaType = StreamFS::kMediaDvdMinusR;
    bool writable = true;
    bool overwrite = false;
    bool blank = true;
    uint32_t layers = 1;
    std::vector<uint32_t> layerStarts = {0};
    uint32_t capacity = 100000;
    StreamFS::TrackList tracks{Track(1, 1, 0, 100000, 0, 2, 0x2A, 0)};
    bool noTrackList = false;
    CountedPtr<rt_stream> stream;
    std::string path;
    int32_t closeResult = 0;
    std::vector<uint32_t> closeCalls;
    // Run by each close, to change the medium as a real close would.
    std::function<void(FakeTarget&)> onClose;

    uint32_t GetTargetKind() override { return kind; }
    CountedPtr<rt_stream> GetOutputStream() override { return stream; }
    uint32_t GetLayerCount() override { return layers; }
    uint32_t GetLayerStart(uint32_t layer) override
    {
        return layer >= 1 && layer <= layerStarts.size() ? layerStarts[layer - 1] : kNoLayerStart;
    }
    uint32_t GetTargetCapacity() override { return capacity; }
    StreamFS::TrackList* GetTrackList() override { return noTrackList ? nullptr : &tracks; }
    bool IsMediaReady() override { return true; }
    uint32_t GetMediaType() override { return mediaType; }
    bool IsWritable() override { return writable; }
    bool IsOverwriteMedia() override { return overwrite; }
    bool IsBlank() override { return blank; }
    bool HasMediaProperty29() override { return true; }
    int32_t PositionAtStart() override { return 0; }
    int32_t CloseTrackOrSession(uint32_t closeFlag) override
    {
        closeCalls.push_back(closeFlag);
        if (onClose)
            onClose(*this);
        return closeResult;
    }
    std::string GetPath() override { return path; }
};

// A recorder stream that logs what the planner asks of the recorder. Reads come from a sparse
// map of sectors, writes and zero fills are logged by position and length.
class RecorderDouble : public DeviceManager::media_rt_stream
{
public:
    std::vector<std::string> log;
    uint32_t writeMode = 8;
    uint32_t dataType = 1;
    std::vector<uint32_t> supportedModes = {2, 8};
    uint32_t mediaStatus = 0;
    int32_t mediaStatusResult = 0;
    // Track property (id, track) → value; a missing entry fails the read.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> trackProperties;
    int32_t setWriteModeResult = 0;
    bool reserveResult = true;
    int32_t setTrackListResult = 0;
    int32_t layerBreakResult = 0;
    int32_t closeResult = 0;
    std::vector<StreamFS::TrackRecord> plannedTracks;
    std::map<uint64_t, std::vector<uint8_t>> sectors;
    std::function<void(uint32_t size, uint32_t track)> onReserve;
    // Percent values the close reports through its callback.
    std::vector<uint32_t> closePercents;
    // Every write fails with the device's write error.
    bool failWrites = false;

    void SetWriteOptionA(bool) override {}
    void SetWriteOptionB(bool) override {}
    void SetReadMode(bool) override {}
    void GetLastSense(uint8_t*, uint8_t*, uint8_t*, uint8_t*) override {}
    void SetLastSense(uint8_t, uint8_t, uint8_t, uint8_t) override {}
    int32_t FinishWrite(DeviceManager::FinishWriteCallback, void*) override
    {
        log.push_back("FinishWrite");
        return 0;
    }
    int32_t GetSize(uint64_t* size) override
    {
        if (size != nullptr)
            *size = 0;
        return 0;
    }
    int32_t SetEndOfFile() override { return 0; }

    int32_t ReadAt(uint64_t position, void* buffer, uint64_t length, uint64_t* count = nullptr) override
    {
        log.push_back("ReadAt " + std::to_string(position / 2048) + " " + std::to_string(length / 2048));
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint64_t done = 0; done < length;) {
            const uint64_t at = position + done;
            const uint64_t offset = at % 2048;
            const uint64_t piece = std::min<uint64_t>(2048 - offset, length - done);
            auto found = sectors.find(at / 2048);
            if (found != sectors.end())
                std::memcpy(out + done, found->second.data() + offset, piece);
            else
                std::memset(out + done, 0, piece);
            done += piece;
        }
        if (count != nullptr)
            *count = length;
        return status = 0;
    }
    int32_t WriteAt(uint64_t position, const void* buffer, uint64_t length, uint64_t* count = nullptr) override
    {
        log.push_back("Write " + std::to_string(position / 2048) + " " + std::to_string(length / 2048));
        if (failWrites)
            return status = -92030;
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (uint64_t done = 0; done < length;) {
            const uint64_t at = position + done;
            const uint64_t offset = at % 2048;
            const uint64_t piece = std::min<uint64_t>(2048 - offset, length - done);
            std::vector<uint8_t>& sector = sectors[at / 2048];
            sector.resize(2048);
            std::memcpy(sector.data() + offset, in + done, piece);
            done += piece;
        }
        if (count != nullptr)
            *count = length;
        return status = 0;
    }
    int32_t WriteZeros(uint64_t length, uint64_t* count = nullptr) override
    {
        log.push_back("Zeros " + std::to_string(writePosition / 2048) + " " + std::to_string(length / 2048));
        // Sectors already holding data get their zeros; untouched ones read as zeros anyway.
        for (auto it = sectors.lower_bound(writePosition / 2048); it != sectors.end() && it->first * 2048 < writePosition + length; ++it)
            for (uint64_t b = 0; b < 2048; ++b)
                if (it->first * 2048 + b >= writePosition && it->first * 2048 + b < writePosition + length)
                    it->second[b] = 0;
        writePosition += length;
        if (count != nullptr)
            *count = length;
        return status = 0;
    }

    int32_t GetWriteMode(uint32_t* mode, uint32_t* type) override
    {
        *mode = writeMode;
        *type = dataType;
        return 0;
    }
    int32_t SetWriteMode(uint32_t mode, uint32_t type) override
    {
        log.push_back("SetWriteMode " + std::to_string(mode) + " " + std::to_string(type));
        if (setWriteModeResult == 0) {
            writeMode = mode;
            dataType = type;
        }
        return setWriteModeResult;
    }
    std::vector<uint32_t> GetSupportedWriteModes() override { return supportedModes; }
    int32_t BeginWrite(uint32_t mode, uint32_t, uint32_t, uint32_t) override
    {
        log.push_back("BeginWrite " + std::to_string(mode));
        return 0;
    }
    int32_t SetLayerBreak(uint32_t block) override
    {
        log.push_back("SetLayerBreak " + std::to_string(block));
        return layerBreakResult;
    }
    int32_t SetTrackList(const std::vector<StreamFS::TrackRecord>& list) override
    {
        std::string line = "SetTrackList";
        for (const StreamFS::TrackRecord& t : list)
            line += " [" + std::to_string(t.trackNumber) + " wt" + std::to_string(t.kind) + " dm" +
                    std::to_string(t.mediaValueC) + " " + std::to_string(t.start) + "+" + std::to_string(t.size) +
                    " f" + std::to_string(t.flags) + "]";
        log.push_back(line);
        plannedTracks = list;
        return setTrackListResult;
    }
    int32_t CloseDisc(bool finalize, DeviceManager::MediaProgressCallback callback, void* context) override
    {
        log.push_back(std::string("CloseDisc ") + (finalize ? "1" : "0"));
        if (callback != nullptr)
            for (uint32_t percent : closePercents)
                callback(percent, 0, context);
        return closeResult;
    }
    bool ReserveTrack(uint32_t size, uint32_t track) override
    {
        log.push_back("ReserveTrack " + std::to_string(size) + " " + std::to_string(track));
        if (reserveResult && onReserve)
            onReserve(size, track);
        return reserveResult;
    }
    int32_t GetMediaProperty(uint32_t id, uint32_t size, void* value, uint32_t* returned, uint32_t, uint64_t) override
    {
        log.push_back("GetMediaProperty " + std::to_string(id));
        if (id != 12 || size < 4)
            return -1;
        std::memcpy(value, &mediaStatus, 4);
        if (returned != nullptr)
            *returned = 4;
        return mediaStatusResult;
    }
    int32_t GetTrackProperty(uint32_t id, uint32_t track, uint32_t size, void* value, uint32_t* returned, uint32_t,
                             uint64_t) override
    {
        auto found = trackProperties.find({id, track});
        if (found == trackProperties.end() || size < 4)
            return -1;
        std::memcpy(value, &found->second, 4);
        if (returned != nullptr)
            *returned = 4;
        return 0;
    }

    // The log lines that start with one of the prefixes, in order.
    std::vector<std::string> Calls(const std::set<std::string>& prefixes) const
    {
        std::vector<std::string> out;
        for (const std::string& line : log)
            for (const std::string& prefix : prefixes)
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    out.push_back(line);
                    break;
                }
        return out;
    }
};

// Content from bytes in memory.
class BytesSource : public DataSource
{
public:
    explicit BytesSource(std::vector<uint8_t> bytes) : size(bytes.size()), stream(new MemoryStream(std::move(bytes))) {}
    uint64_t GetSize() override { return size; }
    CountedPtr<rt_stream> GetStream() override { return stream; }

private:
    uint64_t size;
    CountedPtr<rt_stream> stream;
};

// A data planner reporting any format type, for the bodies that depend on it.
class TypedPlanner : public DataPlanner
{
public:
    TypedPlanner(FormatTarget* target, uint32_t bits, uint32_t type) : DataPlanner(target, bits), type(type) {}
    uint32_t GetFormatType() override { return type; }

private:
    uint32_t type;
};

// The exception's number, or 0 when the call does not throw; the detail goes to `detail`.
inline int32_t ThrownNumber(const std::function<void()>& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const TovinException& e) {
        if (detail != nullptr)
            *detail = e.GetDetail();
        return e.GetNumber();
    }
    return 0;
}

// What the C interface does at creation, as far as the planner sees it: the flag word, the
// preparation, the parameters, a volume over the target's capacity and stream, the track list,
// an empty format and the attach call. Returns the first failing status.
inline int32_t BuildVolume(Api::VolumeContext& context, Planner& planner, FormatTarget& target, uint32_t creationFlags,
                           const std::u16string& name = u"TESTVOL")
{
    const uint32_t flags = planner.GetVolumeFlags();
    if (flags == 0)
        return -97038;
    if (const int32_t status = planner.PrepareTarget(creationFlags); status != 0)
        return status;
    StreamFS::VolumeParms parms;
    planner.GetVolumeParms(parms, creationFlags);
    context.volume = std::make_unique<StreamVolume>(target.GetTargetCapacity(), flags, parms);
    context.volume->SetStream(target.GetOutputStream());
    context.volume->SetTrackList(*target.GetTrackList());
    const uint32_t size = (creationFlags & 4) != 0 ? 10016 : 0;
    if (const int32_t status = context.volume->Format(name, nullptr, size); status != 0)
        return status;
    planner.OnVolumeAttached(*context.volume);
    context.state = Api::kVolumeStateCreated;
    return 0;
}

// A progress reporter that keeps every fraction it is given.
class FractionRecorder : public TickleImplBase
{
public:
    std::vector<double> fractions;
    void Report(double fraction) override { fractions.push_back(fraction); }
};

} // namespace PlannerTesting
