#include "engine/QorHandle.h"

#include "engine/DeviceList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

class TestObject : public QorHandle
{
public:
    explicit TestObject(uint32_t* out) : QorHandle(out) { SetSlotType(kSlotJob); }
};

TestObject* Make(uint32_t* handle = nullptr)
{
    void* memory = AllocateHandle(sizeof(TestObject));
    if (memory == nullptr)
        return nullptr;
    uint32_t h = 0;
    auto* object = new (memory) TestObject(&h);
    if (handle != nullptr)
        *handle = h;
    return object;
}

// Objects made by a test, deleted at its end.
class Objects
{
public:
    ~Objects()
    {
        for (TestObject* o : made)
            delete o;
    }
    TestObject* Add(uint32_t* handle = nullptr)
    {
        TestObject* o = Make(handle);
        if (o != nullptr)
            made.push_back(o);
        return o;
    }
    void Remove(TestObject* o)
    {
        std::erase(made, o);
        delete o;
    }
    std::vector<TestObject*> made;
};

} // namespace

TEST(HandleTable, LookupsFindTheObjectWithItsType)
{
    Objects objects;
    uint32_t handle = 0;
    TestObject* object = objects.Add(&handle);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->handle, handle);
    EXPECT_EQ(object->referenceCount, 1u);
    uint32_t type = 99;
    EXPECT_EQ(LookupHandleLocked(handle, &type), object);
    EXPECT_EQ(type, uint32_t(kSlotJob));
    EXPECT_EQ(IsHandleOf(handle, object), object);
    EXPECT_EQ(LookupHandle(GetHandleTableStats().capacity, &type, true), nullptr);
    EXPECT_EQ(LookupHandle(0xFFFFFFFF, nullptr, true), nullptr);

    objects.Remove(object);
    EXPECT_EQ(LookupHandleLocked(handle, nullptr), nullptr);
    EXPECT_EQ(IsHandleOf(handle, object), nullptr);
}

TEST(HandleTable, GrowsByWholeChunksAndHandsOutTheFirstNewSlot)
{
    Objects objects;
    HandleTableStats stats = GetHandleTableStats();
    if (stats.capacity == 0) {
        ASSERT_NE(objects.Add(), nullptr);
        stats = GetHandleTableStats();
    }
    uint32_t oldCapacity = stats.capacity;
    while (GetHandleTableStats().liveCount < oldCapacity)
        ASSERT_NE(objects.Add(), nullptr);
    EXPECT_EQ(GetHandleTableStats().capacity, oldCapacity);
    uint32_t handle = 0;
    ASSERT_NE(objects.Add(&handle), nullptr);
    EXPECT_EQ(handle, oldCapacity);
    EXPECT_EQ(GetHandleTableStats().capacity, oldCapacity + kHandleTableGrowth);
    EXPECT_EQ(GetHandleTableStats().capacity % kHandleTableGrowth, 0u);
}

TEST(HandleTable, FreedSlotsAreReusedOnlyAfterTheHintWrapsPastThem)
{
    Objects objects;
    std::vector<uint32_t> handles(12);
    std::vector<TestObject*> made(12);
    for (size_t i = 0; i < handles.size(); ++i)
        made[i] = objects.Add(&handles[i]);
    for (size_t i = 1; i < handles.size(); ++i)
        ASSERT_EQ(handles[i], handles[0] + i) << "a run of consecutive free slots was expected";
    objects.Remove(made[5]);
    uint32_t next = 0;
    objects.Add(&next);
    EXPECT_EQ(next, handles[11] + 1);
    EXPECT_NE(next, handles[5]);
}

TEST(HandleTable, AliasesShareTheObjectAndOutliveThePrimarySlot)
{
    Objects objects;
    uint32_t primary = 0;
    TestObject* object = objects.Add(&primary);
    EXPECT_EQ(FindOtherSlot(primary), primary);

    uint32_t alias = 0;
    EXPECT_EQ(AliasHandle(primary, kSlotMediaMode2, &alias), object);
    EXPECT_NE(alias, primary);
    EXPECT_EQ(object->referenceCount, 2u);
    uint32_t type = 0;
    EXPECT_EQ(LookupHandleLocked(alias, &type), object);
    EXPECT_EQ(type, uint32_t(kSlotMediaMode2));
    EXPECT_EQ(FindOtherSlot(primary), alias);
    EXPECT_EQ(FindOtherSlot(alias), primary);

    UnregisterEngineHandle(object, primary);
    EXPECT_EQ(object->referenceCount, 1u);
    EXPECT_EQ(LookupHandleLocked(primary, nullptr), nullptr);
    EXPECT_EQ(LookupHandleLocked(alias, nullptr), object);
    EXPECT_EQ(FindOtherSlot(alias), alias);
    UnregisterEngineHandle(object, alias);
    EXPECT_EQ(AliasHandle(alias, kSlotMediaMode2, &alias), nullptr);
}

TEST(HandleTable, DisabledLookupsFailUntilAHandleObjectIsMade)
{
    Objects objects;
    uint32_t handle = 0;
    TestObject* object = objects.Add(&handle);
    DisableHandleLookups();
    EXPECT_EQ(LookupHandleLocked(handle, nullptr), nullptr);
    EXPECT_EQ(LookupHandle(handle, nullptr, false), nullptr);
    EXPECT_EQ(LookupHandle(handle, nullptr, true), object);
    objects.Add();
    EXPECT_EQ(LookupHandleLocked(handle, nullptr), object);
}

// A medium or job is deleted with its device's mutex held, while Stop may hold the device-list
// mutex and wait for that device mutex; deleting it must not need the list mutex.
TEST(HandleTable, DeletingAnObjectThatIsNoDeviceNeedsNoDeviceListLock)
{
    TestObject* object = Make();
    ASSERT_NE(object, nullptr);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        ASSERT_TRUE(LockDeviceList());
        held = true;
        while (!release)
            std::this_thread::yield();
        UnlockDeviceList();
    });
    while (!held)
        std::this_thread::yield();
    delete object;
    release = true;
    holder.join();
}
