// The locks of image media on the file device: each image has a mutex of its own, so one image's
// work never waits for another's, and the device mutex is not held while an image is read in.
#include "MediaTestSupport.h"
#include "engine/DeviceList.h"
#include "engine/MediaLookup.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace enginetest {
namespace {

using namespace std::chrono_literals;

class ImageMediaLocks : public MemoryMediaTest
{
protected:
    // Looked up before any medium is locked: a holder of a medium's mutex never waits for the
    // device list.
    void SetUp() override
    {
        MemoryMediaTest::SetUp();
        QorDevice* device = FindDeviceByHandle(fileDevice);
        ASSERT_NE(device, nullptr);
        deviceMutex = device->mutex;
    }
    CommonMutex& DeviceMutex() { return *deviceMutex; }
    CommonMutex* deviceMutex = nullptr;
};

TEST_F(ImageMediaLocks, EachImageIsLockedOnItsOwnAndNotWithItsDevice)
{
    auto a = std::make_shared<sim::MemoryStore>(8);
    auto b = std::make_shared<sim::MemoryStore>(8);
    const uint32_t ha = OpenMemory(u"mem:a", a);
    const uint32_t hb = OpenMemory(u"mem:b", b);
    uint32_t type = 0;
    QorMedia* first = LockMediaByHandle<QorMedia>(ha, &type);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(type, kSlotMediaMode1);
    ASSERT_NE(first->ownMutex, nullptr);
    EXPECT_TRUE(HeldElsewhere(*first->ownMutex));
    EXPECT_FALSE(HeldElsewhere(DeviceMutex()));
    // The other image can be locked, and read, from another thread meanwhile.
    auto other = std::async(std::launch::async, [&] {
        std::vector<uint8_t> block(2048);
        uint32_t result = 0;
        return Engine::Read(hb, 0, 1, 1, block.data(), 0, &result, 0);
    });
    ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(other.get(), 0u);
    QorMedia* second = LockMediaByHandle<QorMedia>(hb, &type);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->ownMutex, first->ownMutex);
    UnlockMedia(second);
    UnlockMedia(first);
    EXPECT_FALSE(HeldElsewhere(*first->ownMutex));

    // A closed image is not found again, and its handle locks nothing.
    EXPECT_EQ(Engine::CloseMedia(ha), 0u);
    EXPECT_EQ(LockMediaByHandle<QorMedia>(ha, &type), nullptr);
    EXPECT_EQ(Engine::CloseMedia(hb), 0u);
}

TEST_F(ImageMediaLocks, AnotherImageOpensAndClosesWhileOneIsReadIn)
{
    auto slow = std::make_shared<sim::MemoryStore>(8);
    auto quick = std::make_shared<sim::MemoryStore>(8);
    sim::RegisterMemoryMedium(u"mem:slow", slow);
    sim::RegisterMemoryMedium(u"mem:quick", quick);
    slow->StallRefreshes();
    uint32_t hs = 0;
    auto opening =
        std::async(std::launch::async, [&] { return Engine::OpenMedia(fileDevice, 1, u"mem:slow", &hs); });
    std::future<std::vector<EngineStatus>> other;
    // Lets the read-in go before the futures wait for their threads, whatever fails below.
    struct Unstall
    {
        sim::MemoryStore* store;
        ~Unstall() { store->ReleaseRefreshes(); }
    } unstall{slow.get()};
    slow->WaitForRefreshes(1);
    EXPECT_FALSE(HeldElsewhere(DeviceMutex()));
    other = std::async(std::launch::async, [&] {
        uint32_t hq = 0;
        EngineStatus opened = Engine::OpenMedia(fileDevice, 1, u"mem:quick", &hq);
        std::vector<uint8_t> block(2048);
        uint32_t result = 0;
        EngineStatus read = Engine::Read(hq, 0, 0, 1, block.data(), 0, &result, 0);
        return std::vector<EngineStatus>{opened, read, Engine::CloseMedia(hq)};
    });
    ASSERT_EQ(other.wait_for(20s), std::future_status::ready) << "an open waited for another image's read-in";
    EXPECT_EQ(other.get(), (std::vector<EngineStatus>{0, 0, 0}));
    EXPECT_EQ(opening.wait_for(50ms), std::future_status::timeout);
    slow->ReleaseRefreshes();
    EXPECT_EQ(opening.get(), 0u);
    EXPECT_EQ(Engine::CloseMedia(hs), 0u);
}

TEST_F(ImageMediaLocks, WaitingForIdleDevicesWaitsForAnImageAtWork)
{
    auto a = std::make_shared<sim::MemoryStore>(8);
    const uint32_t ha = OpenMemory(u"mem:a", a);
    uint32_t type = 0;
    QorMedia* held = LockMediaByHandle<QorMedia>(ha, &type);
    ASSERT_NE(held, nullptr);
    auto waiting = std::async(std::launch::async, [] { return WaitForIdleDevices(); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    UnlockMedia(held);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(Engine::CloseMedia(ha), 0u);
}

} // namespace
} // namespace enginetest
