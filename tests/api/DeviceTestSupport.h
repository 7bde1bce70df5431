// Doubles of the device tests: a media stream over memory that records what the device bodies
// ask of it, a progress callback that keeps every record, and the registration of image-file
// device contexts over such a stream.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "devicemanager/MediaInfo.h"
#include "qs_storage.h"
#include "support/FakeMediaStream.h"

namespace devicetest {

// Lets device calls run without a drive and shows what they asked for. ImageDevice registers a
// context around a MemoryDeviceStream, so calls made with its record end up in that stream. The
// stream logs requests as text in calls and answers from its public fields, so a test sets the
// fields first, makes the call and then compares the log. Progress reported by the stream has
// fixed percents, and ProgressLog can be passed as the client callback to keep what arrives.
class MemoryDeviceStream : public FakeMediaStream
{
public:
    int32_t ReadSectors(uint32_t first, uint32_t count, void* buffer, uint64_t* done) override
    {
        calls.push_back("read " + std::to_string(first) + " " + std::to_string(count));
        // Widened before the multiplication, because sector 2097152 of 2048 bytes already starts
        // at 4294967296, one past the 32-bit range.
        const uint64_t start = uint64_t(first) * sectorSize;
        uint64_t sectors = 0;
        // Counts the whole sectors that lie inside data and within readLimit. With 5000 bytes of
        // data and 2048-byte sectors, a read of 3 from sector 0 stops at 2, since a third would
        // end at 6144.
        while (sectors < count && sectors < readLimit && start + (sectors + 1) * sectorSize <= data.size())
            ++sectors;
        std::memcpy(buffer, data.data() + start, size_t(sectors * sectorSize));
        if (done != nullptr)
            *done = sectors;
        // A short read returns readFailure, which is 0 unless the test sets it; by default only
        // the count in done shows the shortage.
        return sectors == count ? 0 : readFailure;
    }
    uint64_t GetSectorSize() override { return sectorSize; }
    int32_t SetSectorSize(uint64_t size) override
    {
        calls.push_back("sector size " + std::to_string(size));
        // Later reads use the new size both for the start offset and for the length of a sector.
        sectorSize = size;
        return 0;
    }
    int32_t Flush() override
    {
        calls.push_back("flush");
        return flushResult;
    }
    int32_t FinishWrite(DeviceManager::FinishWriteCallback callback, void* context) override
    {
        calls.push_back(callback != nullptr ? "finish with progress" : "finish");
        // Both reports are made inside the call and before finishResult is returned, so even a
        // finish set to fail has reported 100 first.
        if (callback != nullptr) {
            callback(40, 0, context);
            callback(100, 0, context);
        }
        return finishResult;
    }
    int32_t CloseAll() override
    {
        calls.push_back("close all");
        return closeAllResult;
    }
    int32_t OpenTargetMedia(int32_t mode, uint32_t ownership, uint32_t* handle) override
    {
        calls.push_back("open " + std::to_string(mode) + " " + std::to_string(ownership));
        *handle = openHandle;
        // The handle is filled in even when openResult is an error, so a caller has to go by the
        // result.
        return openResult;
    }
    int32_t GetClientBuffer(void** buffer) override
    {
        *buffer = clientBuffer;
        return 0;
    }
    // Not logged; a test sees the change through GetReadFlags or the field.
    void SetReadFlags(bool on) override { readFlag = on; }
    bool GetReadFlags() override { return readFlag; }
    int32_t GetWriteMode(uint32_t* mode, uint32_t* type) override
    {
        *mode = writeMode;
        *type = dataType;
        return 0;
    }
    int32_t SetWriteMode(uint32_t mode, uint32_t type) override
    {
        calls.push_back("write mode " + std::to_string(mode) + " " + std::to_string(type));
        // Stored even when writeModeResult is an error, so GetWriteMode then still reports the new
        // pair.
        writeMode = mode;
        dataType = type;
        return writeModeResult;
    }
    int32_t GetMediaProperty(uint32_t id, uint32_t size, void* value, uint32_t* returned, uint32_t extra,
                             uint64_t) override
    {
        calls.push_back("get media " + std::to_string(id) + " extra " + std::to_string(extra));
        // Fills the whole buffer with a recognisable pattern, also when propertyResult is an
        // error; a 4-byte value reads back as 0x5A5A5A5A. The length reported comes from
        // mediaLength and does not follow size.
        std::memset(value, 0x5A, size);
        if (returned != nullptr)
            *returned = mediaLength;
        return propertyResult;
    }
    int32_t SetMediaProperty(uint32_t id, uint32_t size, const void*, uint32_t extra, uint64_t) override
    {
        // The log holds the id, size and extra but not the value passed.
        calls.push_back("set media " + std::to_string(id) + " size " + std::to_string(size) + " extra " +
                        std::to_string(extra));
        return propertyResult;
    }
    // The value comes before the id in the arguments but after it in the log:
    // SetPersistentProperty(7, 3) logs "persistent 3=7".
    int32_t SetPersistentProperty(uint32_t value, uint32_t id) override
    {
        calls.push_back("persistent " + std::to_string(id) + "=" + std::to_string(value));
        return 0;
    }
    int32_t SetDeferredProperty(uint32_t value, uint32_t id) override
    {
        calls.push_back("deferred " + std::to_string(id) + "=" + std::to_string(value));
        return 0;
    }
    int32_t SetMediaType(uint64_t type) override
    {
        calls.push_back("media type " + std::to_string(type));
        return 0;
    }
    int32_t SetLayerBreak(uint32_t block) override
    {
        calls.push_back("layer break " + std::to_string(block));
        return 0;
    }
    // Leaves the value buffer untouched and reports a length of 4, so only the request and the
    // result can be tested.
    int32_t GetTrackProperty(uint32_t id, uint32_t track, uint32_t, void*, uint32_t* returned, uint32_t,
                             uint64_t) override
    {
        calls.push_back("get track " + std::to_string(track) + " " + std::to_string(id));
        if (returned != nullptr)
            *returned = 4;
        return propertyResult;
    }
    int32_t SetTrackProperty(uint32_t id, uint32_t track, uint32_t, const void*, uint32_t, uint64_t) override
    {
        calls.push_back("set track " + std::to_string(track) + " " + std::to_string(id));
        return propertyResult;
    }
    // Needs a callback, which gets a single report of 50 before closeResult is returned.
    int32_t CloseDisc(bool finalize, DeviceManager::MediaProgressCallback callback, void* context) override
    {
        calls.push_back(finalize ? "close disc finalize" : "close disc");
        callback(50, 0, context);
        return closeResult;
    }
    int32_t CloseTrackSession(bool closeTrack, bool closeSession, bool, uint32_t number, bool,
                              DeviceManager::MediaProgressCallback callback, void* context) override
    {
        // For number 2 the log reads "close track session 2" with both flags, "close session 2"
        // for the session alone and "close 2" with neither. The std::string at the front makes the
        // additions join text.
        calls.push_back(std::string(closeTrack ? "close track " : "close ") + (closeSession ? "session " : "") +
                        std::to_string(number));
        callback(50, 0, context);
        return closeResult;
    }
    bool ReserveTrack(uint32_t size, uint32_t reservation) override
    {
        calls.push_back("reserve " + std::to_string(size) + " " + std::to_string(reservation));
        return reserveResult;
    }

    uint64_t sectorSize = 2048;
    // The most sectors one read delivers; all ones means that only the size of data limits it.
    uint64_t readLimit = ~uint64_t(0);
    int32_t readFailure = 0;
    int32_t flushResult = 0;
    int32_t closeAllResult = 0;
    int32_t openResult = 0;
    uint32_t openHandle = 0x3000;
    int32_t closeResult = 0;
    int32_t propertyResult = 0;
    int32_t writeModeResult = 0;
    bool reserveResult = true;
    // Length that GetMediaProperty reports, independent of the buffer size it was given.
    uint32_t mediaLength = 4;
    bool readFlag = false;
    uint32_t writeMode = 5;
    uint32_t dataType = 1;
    void* clientBuffer = nullptr;
};

// Every record a progress callback received, with its percent.
struct ProgressLog
{
    struct Entry
    {
        uint32_t percent;
        QS_DeviceProgress record;
    };
    std::vector<Entry> entries;
    // Returned from each callback: 0 lets the operation go on, and QS_StorageError_CancelledByUser
    // asks for a cancel.
    int32_t answer = 0;

    // Static so that it fits a C function pointer; the log it belongs to arrives as context.
    static int32_t Callback(uint32_t* event, uint32_t percent, void* record, void* context)
    {
        auto* log = static_cast<ProgressLog*>(context);
        EXPECT_EQ(*event, 1u);
        Entry entry{percent, {}};
        // The bytes are copied, so the entry stays usable after the callback has returned.
        std::memcpy(&entry.record, record, sizeof entry.record);
        log->entries.push_back(entry);
        return log->answer;
    }
};

// An image-file device over a memory stream, registered as the open would register it.
struct ImageDevice
{
    QS_StorageDevice record{};
    // Held by the context's CountedPtr, so tests must not delete it and can rely on it only while
    // the device is registered.
    MemoryDeviceStream* stream = nullptr;
    // Owned here; the context keeps a plain pointer to it.
    std::unique_ptr<DeviceManager::MediaInfo> mediaInfo;

    ImageDevice()
    {
        auto context = std::make_unique<Api::DeviceContext>();
        stream = new MemoryDeviceStream;
        mediaInfo = std::make_unique<DeviceManager::MediaInfo>(0xFFFFFFFF);
        context->rawAccessStream = CountedPtr<DeviceManager::media_rt_stream>(stream);
        context->mediaInfo = mediaInfo.get();
        context->kind = record.kind = Api::DeviceKind::ImageFile;
        context->path = "/tmp/image.iso";
        context->mediaHandle = 0x2000;
        // The record and the context must carry the same number, because calls find the context
        // through record.handle. It has to be set before the context is moved away.
        context->handleNumber = record.handle = Api::AllocateDeviceHandleId();
        Api::RegisterDeviceContext(std::move(context));
    }
    // The body runs before the members are destroyed, so the context is unregistered while
    // mediaInfo still exists. If the record was unregistered earlier, its handle is 0xFFFFFFFF and
    // nothing is found.
    ~ImageDevice() { Api::UnregisterHandle(&record); }
};

} // namespace devicetest
