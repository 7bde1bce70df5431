// Handle numbers, their wrap and reuse, the registries' lookups and removals, and the mutexes.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/HandleRegistry.h"
#include "core/Locks.h"

namespace {

// Exercises handle numbering, lookup, removal and the mutexes behind them. The numbering and
// removal tests build their own HandleRegistries, with start numbers close to the 32-bit end where
// a wrap has to be reached in a few calls. Contexts get their number before they are moved into a
// registry, which owns them from then on. The mutex tests use the shared Api functions instead.
template <class Context> std::unique_ptr<Context> Numbered(uint32_t number)
{
    auto context = std::make_unique<Context>();
    context->handleNumber = number;
    return context;
}

// Counts its destructions, to show that removal destroys the context.
struct CountingDevice : Api::DeviceContext
{
    // Binds the member to the caller's counter, which must therefore outlive the context.
    explicit CountingDevice(int& destroyed) : destroyed(destroyed) {}
    ~CountingDevice() override { ++destroyed; }
    int& destroyed;
};

} // namespace

TEST(DeviceHandles, NumberingWrapsAndSkipsRegisteredNumbers)
{
    Api::HandleRegistries registries;
    EXPECT_EQ(registries.AllocateDeviceHandleId(), 1u);
    // Nothing was registered in between: handing out a number is enough to move the numbering on.
    EXPECT_EQ(registries.AllocateDeviceHandleId(), 2u);

    // The argument is the first device number to hand out, which puts the wrap two allocations
    // away.
    Api::HandleRegistries nearEnd(0xFFFFFFFD);
    for (uint32_t number : {1u, 2u, 4u})
        nearEnd.RegisterDeviceContext(Numbered<Api::DeviceContext>(number));
    EXPECT_EQ(nearEnd.AllocateDeviceHandleId(), 0xFFFFFFFDu);
    EXPECT_EQ(nearEnd.AllocateDeviceHandleId(), 0xFFFFFFFEu);
    // Neither 0xFFFFFFFF nor 0, nor the registered 1 and 2.
    EXPECT_EQ(nearEnd.AllocateDeviceHandleId(), 3u);
    // 3 was handed out just before and 4 is registered, so 5 is the next free number.
    EXPECT_EQ(nearEnd.AllocateDeviceHandleId(), 5u);
}

TEST(VolumeHandles, NumberingKeepsAllOnesAndSkipsZero)
{
    // The second argument starts the volume numbering, which is separate from the device
    // numbering.
    Api::HandleRegistries registries(1, 0xFFFFFFFE);
    registries.RegisterVolumeContext(Numbered<Api::VolumeContext>(1));
    EXPECT_EQ(registries.AllocateHandleId(), 0xFFFFFFFEu);
    EXPECT_EQ(registries.AllocateHandleId(), 0xFFFFFFFFu);
    // After 0xFFFFFFFF the numbering wraps, passes over 0 and the registered 1, and gives 2.
    EXPECT_EQ(registries.AllocateHandleId(), 2u);
    registries.RegisterVolumeContext(Numbered<Api::VolumeContext>(0xFFFFFFFF));
    // As a signed argument -1 has the same bits as 0xFFFFFFFF, which is an ordinary volume number
    // but is never found for a device.
    EXPECT_NE(registries.FindVolumeContext(-1), nullptr);
}

TEST(DeviceHandles, FindAndUnregister)
{
    int destroyed = 0; // outlives the registries, whose destructor still counts the last context
    Api::HandleRegistries registries;
    for (uint32_t number : {7u, 8u}) {
        auto context = std::make_unique<CountingDevice>(destroyed);
        context->handleNumber = number;
        registries.RegisterDeviceContext(std::move(context));
    }
    EXPECT_EQ(registries.FindDeviceContext(0), nullptr);
    EXPECT_EQ(registries.FindDeviceContext(-1), nullptr);
    EXPECT_EQ(registries.FindDeviceContext(9), nullptr);
    ASSERT_NE(registries.FindDeviceContext(8), nullptr);
    EXPECT_EQ(registries.FindDeviceContext(8)->handleNumber, 8u);

    QS_StorageDevice device{};
    device.handle = 7;
    EXPECT_EQ(registries.FindDeviceContextForHandle(&device), registries.FindDeviceContext(7));
    EXPECT_EQ(registries.FindDeviceContextForHandle(nullptr), nullptr);
    EXPECT_TRUE(registries.UnregisterHandle(&device));
    // A successful removal overwrites the handle in the client's record, so that record can no
    // longer reach a context.
    EXPECT_EQ(device.handle, 0xFFFFFFFFu);
    EXPECT_EQ(destroyed, 1);
    // Puts the old number back to show that a second removal fails and leaves the record as it
    // was.
    device.handle = 7;
    EXPECT_FALSE(registries.UnregisterHandle(&device));
    EXPECT_EQ(device.handle, 7u);
    EXPECT_FALSE(registries.UnregisterHandle(nullptr));
    EXPECT_EQ(registries.DeviceCount(), 1u);
    // A number freed by a close is handed out again once the numbering comes round to it.
    Api::HandleRegistries reuse(0xFFFFFFFD);
    for (uint32_t number : {1u, 2u})
        reuse.RegisterDeviceContext(Numbered<Api::DeviceContext>(number));
    QS_StorageDevice closed{};
    closed.handle = 1;
    // 1 is freed before the numbering wraps, so the sequence is 0xFFFFFFFD, 0xFFFFFFFE, 1 and then
    // 3, with 2 still registered.
    ASSERT_TRUE(reuse.UnregisterHandle(&closed));
    EXPECT_EQ(reuse.AllocateDeviceHandleId(), 0xFFFFFFFDu);
    EXPECT_EQ(reuse.AllocateDeviceHandleId(), 0xFFFFFFFEu);
    EXPECT_EQ(reuse.AllocateDeviceHandleId(), 1u);
    EXPECT_EQ(reuse.AllocateDeviceHandleId(), 3u);
}

TEST(VolumeHandles, UnregisterAndOpenFiles)
{
    Api::HandleRegistries registries;
    auto volume = Numbered<Api::VolumeContext>(3);
    volume->openFiles.push_back(Numbered<Api::FileContext>(11));
    volume->openFiles.push_back(Numbered<Api::FileContext>(12));
    // Taken before the move, which passes on ownership but leaves the object at its address. It is
    // valid until volume 3 is unregistered below.
    Api::VolumeContext* held = volume.get();
    registries.RegisterVolumeContext(std::move(volume));
    auto other = Numbered<Api::VolumeContext>(4);
    other->openFiles.push_back(Numbered<Api::FileContext>(13));
    registries.RegisterVolumeContext(std::move(other));

    EXPECT_EQ(registries.FindFileContext(0), nullptr);
    // The lookup takes no volume and searches the files of all of them: 13 belongs to volume 4 and
    // 12 to volume 3.
    ASSERT_NE(registries.FindFileContext(13), nullptr);
    EXPECT_EQ(registries.FindFileContext(12), held->openFiles[1].get());
    // These three removals must change nothing: one has no volume, one has the number 0 and one
    // names a file of volume 4.
    registries.RemoveFileContext(11, nullptr);
    registries.RemoveFileContext(0, held);
    registries.RemoveFileContext(13, held); // not a file of that volume
    EXPECT_EQ(held->openFiles.size(), 2u);
    registries.RemoveFileContext(11, held);
    EXPECT_EQ(registries.FindFileContext(11), nullptr);
    EXPECT_NE(registries.FindFileContext(13), nullptr);

    uint32_t handle = 3;
    EXPECT_TRUE(registries.UnregisterVolumeHandle(&handle));
    // A closed volume handle becomes 0 and not 0xFFFFFFFF, which can be the number of an open
    // volume.
    EXPECT_EQ(handle, 0u);
    // File 12 was still open; its context went with the volume that owned it.
    EXPECT_EQ(registries.FindFileContext(12), nullptr);
    handle = 3;
    EXPECT_FALSE(registries.UnregisterVolumeHandle(&handle));
    EXPECT_EQ(handle, 3u);
    EXPECT_FALSE(registries.UnregisterVolumeHandle(nullptr));
    EXPECT_EQ(registries.VolumeCount(), 1u);
}

TEST(RegistryMutex, CreatedOnFirstUseAndAgainAfterDestruction)
{
    CommonMutex* first = Api::GetRegistryMutex();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Api::GetRegistryMutex(), first);
    // Re-entrant: the allocators look numbers up while they hold it.
    {
        CommonMutexLock outer(first);
        CommonMutexLock inner(first);
        EXPECT_EQ(Api::FindDeviceContext(12345), nullptr);
    }
    // Both locks have ended with the block above, so the mutex is not held when it is destroyed.
    // The pointer in first must not be used after this.
    Api::DestroyRegistryMutex();
    CommonMutex* second = Api::GetRegistryMutex();
    ASSERT_NE(second, nullptr);
    // The new mutex may lie at the old address, so the test asks for its state and does not
    // compare it with first.
    EXPECT_TRUE(second->IsCreated());
}

TEST(ContextMutex, MadeOnceAndRegistryMutexWithoutContext)
{
    // Without a context there is no mutex of its own to return, so callers lock the registry's.
    EXPECT_EQ(Api::DeviceContext::GetMutex(nullptr), Api::GetRegistryMutex());
    EXPECT_EQ(Api::VolumeContext::GetMutex(nullptr), Api::GetRegistryMutex());
    Api::DeviceContext device;
    std::vector<CommonMutex*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock. The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = Api::DeviceContext::GetMutex(&device); });
    // The joins must come before seen is read, as they order the threads' writes before the
    // checks.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    // Eight threads racing for the first use must all get one mutex; two different ones would not
    // exclude each other.
    for (CommonMutex* mutex : seen)
        EXPECT_EQ(mutex, seen[0]);
    EXPECT_NE(seen[0], Api::GetRegistryMutex());
    Api::VolumeContext volume;
    EXPECT_NE(Api::VolumeContext::GetMutex(&volume), nullptr);
    EXPECT_EQ(Api::VolumeContext::GetMutex(&volume), Api::VolumeContext::GetMutex(&volume));
}
