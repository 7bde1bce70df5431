// The registry's index of open files by number: a file is found once it is added to a registered
// volume and no longer once it is removed or its volume is unregistered; a file added to a volume
// that is not registered is never found. On threads, files come and go and a volume is registered
// and unregistered while a third thread finds files the way a file call does (find, lock the
// owner, find again): ThreadSanitizer sees any use of the index its mutex does not order,
// AddressSanitizer a file found after it went.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/HandleRegistry.h"
#include "core/Locks.h"

namespace {

using Api::FileContext;
using Api::VolumeContext;
using Api::VolumeContextRef;

std::unique_ptr<FileContext> FileOf(VolumeContext& volume, uint32_t number)
{
    auto file = std::make_unique<FileContext>();
    file->handleNumber = number;
    file->volume = &volume;
    return file;
}

std::unique_ptr<VolumeContext> VolumeWith(uint32_t number, const std::vector<uint32_t>& files)
{
    auto volume = std::make_unique<VolumeContext>();
    volume->handleNumber = number;
    for (uint32_t file : files)
        volume->openFiles.push_back(FileOf(*volume, file));
    return volume;
}

TEST(OpenFileNumbers, FoundWhileTheirVolumeIsRegistered)
{
    Api::HandleRegistries registries;
    auto pending = VolumeWith(5, {50});
    VolumeContext& volume = *pending;
    // Not registered yet: its files are not found, also one added now.
    registries.AddFileContext(volume, FileOf(volume, 51));
    EXPECT_EQ(registries.FindFileContext(50), nullptr);
    EXPECT_EQ(registries.FindFileContext(51), nullptr);
    registries.RegisterVolumeContext(std::move(pending));
    ASSERT_NE(registries.FindFileContext(50), nullptr);
    EXPECT_EQ(registries.FindFileContext(51), volume.openFiles[1].get());
    registries.AddFileContext(volume, FileOf(volume, 52));
    VolumeContextRef owner;
    EXPECT_EQ(registries.FindFileContext(52, owner), volume.openFiles[2].get());
    EXPECT_EQ(owner.get(), &volume);

    // A removal names the volume: another volume's number removes nothing.
    registries.RegisterVolumeContext(VolumeWith(6, {60}));
    registries.RemoveFileContext(60, &volume);
    EXPECT_NE(registries.FindFileContext(60), nullptr);
    registries.RemoveFileContext(51, &volume);
    EXPECT_EQ(registries.FindFileContext(51, owner), nullptr);
    EXPECT_EQ(owner.get(), nullptr);
    EXPECT_EQ(volume.openFiles.size(), 2u);

    uint32_t number = 5;
    ASSERT_TRUE(registries.UnregisterVolumeHandle(&number));
    for (int32_t gone : {50, 51, 52})
        EXPECT_EQ(registries.FindFileContext(gone), nullptr) << gone;
    EXPECT_NE(registries.FindFileContext(60), nullptr);
}

TEST(OpenFileThreads, FoundWhileFilesAndVolumesComeAndGo)
{
    constexpr int kRounds = 3000;
    constexpr uint32_t kFirstOwn = 100;
    constexpr uint32_t kOwnNumbers = 40;
    const std::vector<uint32_t> visiting = {1001, 1002, 1003, 1004};
    Api::HandleRegistries registries;
    auto first = VolumeWith(1, {});
    VolumeContext& steady = *first;
    registries.RegisterVolumeContext(std::move(first));

    std::atomic<bool> done{false};
    // Opens and closes files of the steady volume, under its mutex as the file bodies do.
    std::jthread opener([&] {
        for (int round = 0; round < kRounds; ++round) {
            const uint32_t number = kFirstOwn + uint32_t(round) % kOwnNumbers;
            {
                CommonMutexLock lock(VolumeContext::GetMutex(&steady));
                registries.AddFileContext(steady, FileOf(steady, number));
            }
            CommonMutexLock lock(VolumeContext::GetMutex(&steady));
            registries.RemoveFileContext(number, &steady);
        }
    });
    // Registers and unregisters a second volume that holds files from the start.
    std::jthread visitor([&] {
        for (int round = 0; round < kRounds / 10; ++round) {
            registries.RegisterVolumeContext(VolumeWith(2, visiting));
            uint32_t number = 2;
            EXPECT_TRUE(registries.UnregisterVolumeHandle(&number));
        }
        done = true;
    });

    std::vector<uint32_t> numbers = visiting;
    for (uint32_t i = 0; i < kOwnNumbers; ++i)
        numbers.push_back(kFirstOwn + i);
    while (!done) {
        for (uint32_t number : numbers) {
            VolumeContextRef owner;
            FileContext* found = registries.FindFileContext(int32_t(number), owner);
            if (found == nullptr)
                continue;
            ASSERT_NE(owner.get(), nullptr);
            CommonMutexLock lock(VolumeContext::GetMutex(owner.get()));
            VolumeContextRef again;
            if (registries.FindFileContext(int32_t(number), again) != found || again.get() != owner.get())
                continue; // closed between the look-up and the lock
            EXPECT_EQ(found->handleNumber, number);
            EXPECT_EQ(found->volume, owner.get());
        }
    }
    opener.join();
    visitor.join();
    for (uint32_t number : numbers)
        EXPECT_EQ(registries.FindFileContext(int32_t(number)), nullptr) << number;
    EXPECT_TRUE(steady.openFiles.empty());
}

} // namespace
