// A device on a scripted transport that keeps every command block it is given, for checking
// builders byte by byte and for scripting the answers that drive their retries.
#pragma once

#include "EngineTestSupport.h"
#include "SimulatedDriveFixture.h"
#include "engine/DeviceList.h"
#include "engine/commands/CommandTiming.h"
#include "engine/devices/OpticalDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace enginetest {

struct Failure
{
    uint8_t key;
    uint8_t asc;
    uint8_t ascq;
};

class CommandCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineGuard::Release();
        RecordedPauses().clear();
        Cmd::SetPauseFunction(&RecordPause);
        SetTransportFactory(86, &ScriptedTransport::Make);
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        device = NewDevice<OpticalDevice>();
        ASSERT_NE(device, nullptr);
        ScriptedTransport::Current()->answer = [this](CommandBlock& block) { return Answer(block); };
    }
    void TearDown() override
    {
        FreeDevice(device);
        EngineGuard::Release();
        Cmd::SetPauseFunction(nullptr);
    }

    // Answers in order; once they run out every command succeeds with `data` (if any).
    EngineStatus Answer(CommandBlock& block)
    {
        blocks.push_back(block);
        sent.emplace_back();
        if (block.direction == DataDirection::Out && block.data != nullptr) {
            sent.back().assign(block.data, block.data + block.dataLength);
        }
        if (!onCommand) {
            return 0;
        }
        return onCommand(block);
    }

    // Every command fails with this sense, recorded in the device as a transport would.
    void FailAlways(Failure f)
    {
        onCommand = [this, f](CommandBlock& block) { return Fail(block, f); };
    }
    // Ends the command with a check condition, its sense kept in the block and in the device.
    EngineStatus Fail(CommandBlock& block, Failure f)
    {
        block.sense[2] = f.key;
        block.sense[12] = f.asc;
        block.sense[13] = f.ascq;
        device->lastSense[2] = f.key;
        device->lastSense[12] = f.asc;
        device->lastSense[13] = f.ascq;
        return QorStatus::CheckCondition;
    }
    // Fails the first `count` commands, then lets them succeed.
    void FailTimes(uint32_t count, Failure f)
    {
        onCommand = [this, count, f](CommandBlock& block) {
            return blocks.size() <= count ? Fail(block, f) : 0u;
        };
    }

    OpticalDevice* device = nullptr;
    std::vector<CommandBlock> blocks;
    std::vector<std::vector<uint8_t>> sent; // the data-out bytes of each block
    std::function<EngineStatus(CommandBlock&)> onCommand;
};

// One builder call and the command block it must produce.
using BuilderCall = std::function<EngineStatus(QorDevice*, uint8_t*)>;

struct CdbCase
{
    const char* name;
    BuilderCall call;
    std::vector<uint8_t> cdb;
    DataDirection direction;
    uint32_t length;
    bool callerBuffer; // false: the builder's own buffer (or none)
    uint32_t timeout = kLongestTimeout;
};

constexpr auto In = DataDirection::In;
constexpr auto Out = DataDirection::Out;
constexpr auto None = DataDirection::None;

class CommandBuilders : public CommandCapture
{
protected:
    void Check(const std::vector<CdbCase>& cases)
    {
        for (const CdbCase& c : cases) {
            SCOPED_TRACE(c.name);
            blocks.clear();
            uint8_t buffer[65536] = {};
            EXPECT_EQ(c.call(device, buffer), 0u);
            ASSERT_FALSE(blocks.empty());
            const CommandBlock& b = blocks.back();
            ASSERT_EQ(b.cdbLength, c.cdb.size());
            EXPECT_EQ(std::vector<uint8_t>(b.cdb, b.cdb + b.cdbLength), c.cdb);
            EXPECT_TRUE(std::all_of(b.cdb + b.cdbLength, b.cdb + 16, [](uint8_t v) { return v == 0; }));
            // Packed fields are copied out before they are compared.
            DataDirection direction = b.direction;
            uint32_t length = b.dataLength;
            const uint8_t* data = b.data;
            uint32_t timeout = b.timeoutMs;
            EXPECT_EQ(direction, c.direction);
            EXPECT_EQ(length, c.length);
            if (c.callerBuffer) {
                EXPECT_EQ(data, buffer);
            } else if (c.direction == None) {
                EXPECT_EQ(data, nullptr);
            } else {
                EXPECT_NE(data, buffer);
            }
            EXPECT_EQ(timeout, c.timeout);
        }
    }
};

} // namespace enginetest
