#pragma once

// A stand-in for a recorder's media stream: the bytes go into memory, and every control the
// volume code uses is recorded in order ("A1" write option 1 on, "B0" option 3 off, "R1" real-time
// read mode on, "F" FinishWrite) so that tests can check what was switched and when. The last
// sense is whatever the test injects.

#include "devicemanager/media_rt_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

class FakeMediaStream : public DeviceManager::media_rt_stream
{
public:
    void SetWriteOptionA(bool on) override { calls.push_back(on ? "A1" : "A0"); }
    void SetWriteOptionB(bool on) override { calls.push_back(on ? "B1" : "B0"); }
    void SetReadMode(bool realtime) override { calls.push_back(realtime ? "R1" : "R0"); }

    void GetLastSense(uint8_t* opcode, uint8_t* key, uint8_t* asc, uint8_t* ascq) override
    {
        if (opcode != nullptr)
            *opcode = sense[0];
        if (key != nullptr)
            *key = sense[1];
        if (asc != nullptr)
            *asc = sense[2];
        if (ascq != nullptr)
            *ascq = sense[3];
    }
    void SetLastSense(uint8_t opcode, uint8_t key, uint8_t asc, uint8_t ascq) override
    {
        sense[0] = opcode;
        sense[1] = key;
        sense[2] = asc;
        sense[3] = ascq;
        calls.push_back("S");
    }
    int32_t FinishWrite(DeviceManager::FinishWriteCallback callback, void* context) override
    {
        calls.push_back("F");
        finishCallback = callback;
        finishContext = context;
        return finishResult;
    }

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override
    {
        status = 0;
        const std::uint64_t n =
            position < data.size() ? std::min<std::uint64_t>(length, data.size() - position) : 0;
        if (n > 0)
            std::memcpy(buffer, data.data() + position, n);
        if (count != nullptr)
            *count = n;
        return 0;
    }
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override
    {
        if (length > 0) {
            if (data.size() < position + length)
                data.resize(position + length);
            std::memcpy(data.data() + position, buffer, length);
        }
        if (count != nullptr)
            *count = length;
        status = writeFailure;
        return status;
    }
    std::int32_t GetSize(std::uint64_t* size) override
    {
        *size = data.size();
        return 0;
    }
    std::int32_t SetEndOfFile() override { return 0; }

    std::vector<std::string> calls;
    uint8_t sense[4] = {0, 0, 0, 0};
    int32_t finishResult = 0;
    int32_t writeFailure = 0;
    DeviceManager::FinishWriteCallback finishCallback = nullptr;
    void* finishContext = nullptr;
    std::vector<std::uint8_t> data;
};
