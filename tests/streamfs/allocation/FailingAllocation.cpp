#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread, so that the workers a call starts allocate freely; constant-initialised, so that
// reading them in an allocation of a starting thread needs no initialisation of its own.
thread_local long g_countdown = -1;
thread_local bool g_failed = false;

void* Allocate(std::size_t size)
{
    if (g_countdown == 0) {
        g_countdown = -1;
        g_failed = true;
        throw std::bad_alloc();
    }
    if (g_countdown > 0)
        --g_countdown;
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

} // namespace

namespace testsupport {

void FailAllocationAfter(long succeeding)
{
    g_failed = false;
    g_countdown = succeeding;
}

bool DisarmAllocationFailure()
{
    g_countdown = -1;
    return g_failed;
}

} // namespace testsupport

// The whole unaligned family, so that every pointer it hands out is freed by its own counterpart.
void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
