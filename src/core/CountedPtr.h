// The library's shared owner of an object: a separately allocated 32-bit count shared by every
// counted pointer that owns the same object, and the object. Only the count is thread-safe: copies
// of one object may be made and released on different threads, and exactly one release deletes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T> class CountedPtr
{
public:
    using Count = std::atomic<uint32_t>;

    CountedPtr() = default;
    // Takes ownership of a raw object (see Reset).
    explicit CountedPtr(T* raw) { Reset(raw); }
    CountedPtr(const CountedPtr& other) noexcept : count(other.count), object(other.object) { AddRef(); }
    // Shares the count of a pointer to a related type with the converted object pointer.
    template <typename U>
    CountedPtr(const CountedPtr<U>& other) noexcept : count(other.count), object(other.object)
    {
        AddRef();
    }
    CountedPtr(CountedPtr&& other) noexcept
        : count(std::exchange(other.count, nullptr)), object(std::exchange(other.object, nullptr))
    {
    }
    ~CountedPtr() { Release(); }

    CountedPtr& operator=(const CountedPtr& other)
    {
        Assign(other);
        return *this;
    }
    CountedPtr& operator=(CountedPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            count = std::exchange(other.count, nullptr);
            object = std::exchange(other.object, nullptr);
        }
        return *this;
    }

    // Nothing for the same pointer; otherwise releases, then shares the other's object. The new
    // share is taken before the old one is dropped: `other` may live inside the object that the
    // release deletes (a node assigned its own child).
    void Assign(const CountedPtr& other)
    {
        if (this == &other)
            return;
        Count* newCount = other.count;
        T* newObject = other.object;
        if (newCount != nullptr)
            newCount->fetch_add(1, std::memory_order_relaxed);
        Release();
        count = newCount;
        object = newObject;
    }

    // Nothing when raw is the object already held; otherwise releases and, for a non-null raw
    // object, takes ownership with a new count of 1. When the count cannot be allocated the raw
    // object is deleted and the allocation failure passed on, so it is never leaked.
    void Reset(T* raw = nullptr)
    {
        if (raw != nullptr && raw == object)
            return;
        Release();
        if (raw == nullptr)
            return;
        Count* fresh = new (std::nothrow) Count(1);
        if (fresh == nullptr) {
            delete raw;
            throw std::bad_alloc();
        }
        count = fresh;
        object = raw;
    }

    // Drops this owner's share; the last one frees the count, then deletes the object.
    void Release()
    {
        Count* oldCount = std::exchange(count, nullptr);
        T* oldObject = std::exchange(object, nullptr);
        if (oldCount != nullptr && oldCount->fetch_sub(1, std::memory_order_acq_rel) == 1)
            FreeLast(oldCount, oldObject);
    }

    // A pointer to a class of the same tree sharing this count; empty when the cast fails.
    template <typename U> CountedPtr<U> DynamicCast() const
    {
        CountedPtr<U> result;
        U* converted = dynamic_cast<U*>(object);
        if (converted != nullptr) {
            result.count = count;
            result.object = converted;
            result.AddRef();
        }
        return result;
    }

    T* Get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }
    bool IsNull() const { return object == nullptr; }
    // The number of owners sharing the object; 0 when empty.
    uint32_t UseCount() const { return count != nullptr ? count->load(std::memory_order_acquire) : 0; }

    friend bool operator==(const CountedPtr& a, const CountedPtr& b) { return a.object == b.object; }
    friend bool operator==(const CountedPtr& a, std::nullptr_t) { return a.object == nullptr; }

private:
    // Out of line so that the optimiser does not fold the freeing into a caller's later use of
    // the (already emptied) owner and report a use after free that cannot happen.
    [[gnu::noinline]] static void FreeLast(Count* lastCount, T* lastObject)
    {
        delete lastCount;
        delete lastObject;
    }

    template <typename U> friend class CountedPtr;

    void AddRef() noexcept
    {
        if (count != nullptr)
            count->fetch_add(1, std::memory_order_relaxed);
    }

    Count* count = nullptr;
    T* object = nullptr;
};

// Range operations of growable arrays of counted pointers.
template <typename T>
void CopyConstructCountedRange(const CountedPtr<T>* first, const CountedPtr<T>* last, CountedPtr<T>* out)
{
    std::uninitialized_copy(first, last, out);
}

template <typename T>
void AssignCountedRange(const CountedPtr<T>* first, const CountedPtr<T>* last, CountedPtr<T>* out)
{
    for (; first != last; ++first, ++out)
        out->Assign(*first);
}

template <typename T> void ReleaseCountedRange(CountedPtr<T>* first, CountedPtr<T>* last)
{
    for (; first != last; ++first)
        first->Release();
}

// For an array of raw owning pointers: deletes every non-null element, frees the storage and
// leaves the array empty.
template <typename T> void DeletePointerVector(std::vector<T*>& array)
{
    for (T* element : array)
        delete element;
    std::vector<T*>().swap(array);
}
