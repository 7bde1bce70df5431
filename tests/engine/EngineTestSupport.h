// Pieces the engine frame tests share: a scripted transport, a captured engine log and a guard
// that leaves the engine stopped.
#pragma once

#include "core/CommonLog.h"
#include "core/Locks.h"
#include "core/QorLog.h"
#include "engine/CommandBlock.h"
#include "engine/Engine.h"
#include "engine/Transport.h"
#include "engine/TransportFunctions.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// A transport whose answers the test scripts; one instance at a time.
class ScriptedTransport : public TransportFunctions
{
public:
    static ScriptedTransport*& Current()
    {
        static ScriptedTransport* current = nullptr;
        return current;
    }

    // The Initialize status of the next transport made.
    static EngineStatus& NextInitialize()
    {
        static EngineStatus status = 0;
        return status;
    }
    static std::unique_ptr<TransportFunctions> Make() { return std::make_unique<ScriptedTransport>(); }

    ScriptedTransport() : initializeStatus(NextInitialize()) { Current() = this; }
    ~ScriptedTransport() override
    {
        if (Current() == this)
            Current() = nullptr;
    }

    EngineStatus Initialize() override { return initializeStatus; }
    EngineStatus Shutdown() override
    {
        ++shutdowns;
        return 0;
    }
    EngineStatus ScanDevices(uint32_t* count) override
    {
        if (count != nullptr)
            *count = 0;
        return scanStatus;
    }
    EngineStatus ExecuteCommand(QorDevice*, CommandBlock& block, uint8_t, uint32_t, uint8_t*) override
    {
        ++executed;
        lastBlock = block;
        if (answer)
            return answer(block);
        return 0;
    }
    EngineStatus LockDevice(QorDevice*, uint32_t lock, uint32_t, uint32_t) override
    {
        locks.push_back(lock);
        return lockStatus;
    }
    EngineStatus GetChangeCounter(uint32_t* counter, uint32_t, uint32_t) override
    {
        *counter = changeCounter;
        return 0;
    }

    EngineStatus initializeStatus = 0;
    EngineStatus scanStatus = 0;
    EngineStatus lockStatus = 0;
    uint32_t changeCounter = 0;
    std::function<EngineStatus(CommandBlock&)> answer;
    uint32_t executed = 0;
    uint32_t shutdowns = 0;
    std::vector<uint32_t> locks;
    CommandBlock lastBlock;
};

// Stops the engine as often as it was started and restores the built-in transports.
class EngineGuard
{
public:
    ~EngineGuard() { Release(); }
    static void Release()
    {
        while (Engine::IsStarted())
            Engine::Stop();
        for (uint32_t mode :
             {TransportMode::FilterDriver, TransportMode::PassThrough, TransportMode::RecordingService})
            SetTransportFactory(mode, nullptr);
        ScriptedTransport::NextInitialize() = 0;
        uint32_t mask = 2;
        Engine::SetEngineProperty(4, sizeof(mask), &mask);
    }
};

// An engine log in a per-test folder. The name picks what is traced: "tovin_ryxfull.log"
// (calls and commands, scrambled), "tovin_ryxapi.log" (calls, scrambled) or "tovin_ryx.log"
// (commands, plain).
class CapturedLog
{
public:
    explicit CapturedLog(const std::string& name) : name_(name)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = testsupport::MakeUniqueTempFolder("qs_engine_" + std::string(info->test_suite_name()) +
                                                    "_" + info->name());
        std::ofstream(folder_ / name).put('\n');
        std::u16string wide;
        for (char c : folder_.string())
            wide.push_back(static_cast<unsigned char>(c));
        wide.push_back(u'\0');
        Engine::SetEngineProperty(8, static_cast<uint32_t>(wide.size() * sizeof(char16_t)), wide.data());
    }
    ~CapturedLog()
    {
        GetEngineLog().EndTrace(true);
        GetEngineLog().SetLogFolder(std::u16string_view(u""), false);
        std::filesystem::remove_all(folder_);
    }

    // The text written so far.
    std::string Text() const
    {
        std::ifstream in(folder_ / name_, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (name_ != "tovin_ryx.log") {
            uint8_t table[CommonLog::kScrambleTableSize];
            CommonLog::BuildScrambleTable(table);
            CommonLog::UnscrambleLogBytes(bytes.data(), bytes.size(), 0, table);
        }
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::string name_;
    std::filesystem::path folder_;
};

// True when another thread cannot take the mutex at once.
inline bool HeldElsewhere(CommonMutex& mutex)
{
    int32_t result = -1;
    std::thread([&] {
        result = mutex.TryLock();
        if (result == 1)
            mutex.Unlock();
    }).join();
    return result == 0;
}

} // namespace enginetest
