/*
 * Drives CountedPtr and its range helpers through copies, assignments, casts and threads, and
 * reads the result from two sides: UseCount for the references still held, and a shared
 * destruction counter for the objects that are gone. Tracked raises that counter in its
 * destructor, and the fixture sets it back to zero before each test. The counter keeps adding up
 * within a test, so the expected numbers depend on the order of the steps.
 */
#include "core/CountedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Atomic because the thread test deletes its object on whichever thread releases last.
std::atomic<int> g_destroyed{0};

class Tracked
{
public:
    explicit Tracked(int value = 0) : value(value) {}
    // Has to be virtual: TrackedChild objects are deleted through Tracked pointers, and
    // DynamicCast needs a polymorphic type.
    virtual ~Tracked() { ++g_destroyed; }
    int value;
};

class TrackedChild : public Tracked
{
public:
    TrackedChild() : Tracked(7) {}
};

class CountedPtrTest : public testing::Test
{
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(CountedPtrTest, LastOfTwoCopiesDeletesOnce)
{
    CountedPtr<Tracked> first(new Tracked(1));
    CountedPtr<Tracked> second(first);
    EXPECT_EQ(first.UseCount(), 2u);
    EXPECT_EQ(second->value, 1);
    first.Release();
    EXPECT_TRUE(first.IsNull());
    EXPECT_EQ(first.UseCount(), 0u);
    EXPECT_EQ(g_destroyed, 0);
    second.Release();
    EXPECT_EQ(g_destroyed, 1);
    // Releasing an empty pointer has no effect, so the counter stays at 1.
    second.Release();
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(CountedPtrTest, SelfAssignmentAndResetToTheHeldObjectChangeNothing)
{
    CountedPtr<Tracked> owner(new Tracked);
    Tracked* raw = owner.Get();
    CountedPtr<Tracked>& alias = owner;
    owner.Assign(alias);
    owner = alias;
    EXPECT_EQ(owner.UseCount(), 1u);
    // Dropping the old reference before looking at the argument would take the count from 1 to 0
    // and leave owner with a deleted object.
    owner.Reset(raw);
    EXPECT_EQ(owner.Get(), raw);
    EXPECT_EQ(owner.UseCount(), 1u);
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(CountedPtrTest, ResetAndAssignReleaseTheOldObjectFirst)
{
    CountedPtr<Tracked> owner(new Tracked(1));
    owner.Reset(new Tracked(2));
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(owner->value, 2);

    CountedPtr<Tracked> other(new Tracked(3));
    owner.Assign(other);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(owner.Get(), other.Get());
    EXPECT_EQ(other.UseCount(), 2u);

    other.Reset();
    owner.Reset(nullptr);
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_TRUE(owner.IsNull());
}

// A list walk "node = node->next" assigns a pointer that lives inside the object being released.
struct ListNode : Tracked
{
    explicit ListNode(int value) : Tracked(value) {}
    CountedPtr<ListNode> next;
};

TEST_F(CountedPtrTest, AssigningTheHeldObjectsOwnMemberKeepsTheMember)
{
    CountedPtr<ListNode> node(new ListNode(1));
    node->next.Reset(new ListNode(2));
    // Deleting node 1 also destroys its next, the very pointer being read. Assign must take its
    // reference to node 2 first: the count goes from 1 to 2, then back to 1 when next dies with
    // node 1.
    node.Assign(node->next);
    EXPECT_EQ(g_destroyed, 1);
    ASSERT_FALSE(node.IsNull());
    EXPECT_EQ(node->value, 2);
    EXPECT_EQ(node.UseCount(), 1u);
    node.Reset();
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(CountedPtrTest, RelatedTypesShareOneCount)
{
    CountedPtr<TrackedChild> child(new TrackedChild);
    CountedPtr<Tracked> base(child);
    EXPECT_EQ(child.UseCount(), 2u);
    CountedPtr<TrackedChild> back = base.DynamicCast<TrackedChild>();
    EXPECT_EQ(back.Get(), child.Get());
    EXPECT_EQ(child.UseCount(), 3u);

    CountedPtr<Tracked> plain(new Tracked);
    EXPECT_TRUE(plain.DynamicCast<TrackedChild>().IsNull());
    EXPECT_EQ(plain.UseCount(), 1u);

    child.Release();
    back.Release();
    EXPECT_EQ(g_destroyed, 0);
    base.Release();
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(CountedPtrTest, CopiesOnManyThreadsDeleteExactlyOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    CountedPtr<Tracked> shared(new Tracked);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread owns a copy of its own and churns copies of it.
            threads.emplace_back([copy = shared]() mutable {
                for (int i = 0; i < kRounds; ++i) {
                    CountedPtr<Tracked> local(copy);
                    CountedPtr<Tracked> another;
                    another.Assign(local);
                }
                // Giving the reference back inside the thread body leaves just the one in shared
                // after the joins, hence the count of 1 below.
                copy.Release();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(shared.UseCount(), 1u);
    EXPECT_EQ(g_destroyed, 0);

    // Release the last copies concurrently: exactly one deletes.
    std::vector<CountedPtr<Tracked>> copies(kThreads, shared);
    // With shared emptied, the eight references in the vector are the last ones, so the deletion
    // falls to one of the threads.
    shared.Release();
    std::vector<std::thread> releasers;
    for (auto& copy : copies)
        releasers.emplace_back([&copy] { copy.Release(); });
    for (std::thread& thread : releasers)
        thread.join();
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(CountedPtrTest, RangeOperationsShareAndRelease)
{
    CountedPtr<Tracked> a(new Tracked(1)), b(new Tracked(2));
    const CountedPtr<Tracked> source[2] = {a, b};
    alignas(CountedPtr<Tracked>) unsigned char storage[sizeof(CountedPtr<Tracked>) * 2];
    auto* copies = reinterpret_cast<CountedPtr<Tracked>*>(storage);
    // The storage is raw memory, so the pointers must be constructed there; assigning would first
    // release a garbage pointer.
    CopyConstructCountedRange(source, source + 2, copies);
    EXPECT_EQ(a.UseCount(), 3u);

    CountedPtr<Tracked> targets[2] = {CountedPtr<Tracked>(new Tracked(3)), CountedPtr<Tracked>()};
    AssignCountedRange(source, source + 2, targets);
    EXPECT_EQ(g_destroyed, 1);
    // Held by b, source[1], copies[1] and targets[1]. The one deletion is object 3, which
    // targets[0] gave up.
    EXPECT_EQ(b.UseCount(), 4u);

    ReleaseCountedRange(copies, copies + 2);
    ReleaseCountedRange(targets, targets + 2);
    EXPECT_EQ(a.UseCount(), 2u);
    // Released pointers are still live objects, and the byte array will not run their destructors.
    std::destroy(copies, copies + 2);
}

TEST_F(CountedPtrTest, DeletePointerVectorDeletesEveryElement)
{
    std::vector<Tracked*> owned = {new Tracked, nullptr, new TrackedChild};
    DeletePointerVector(owned);
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_TRUE(owned.empty());
    EXPECT_EQ(owned.capacity(), 0u);
}

} // namespace
