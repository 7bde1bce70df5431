// Small services shared across the library: a heap buffer that can be locked into physical
// memory, byte-wise zeroing, the process-wide stack walker that every new exception asks, and a
// folder enumerator with file deletion and access tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Result codes of LockedBuffer.
constexpr uint32_t kLockedBufferSuccess = 0;
constexpr uint32_t kLockedBufferOutOfMemory = 1;
constexpr uint32_t kLockedBufferLockFailed = 2;
constexpr uint32_t kLockedBufferLockUnavailable = 3;

class LockedBuffer
{
public:
    LockedBuffer() = default;
    ~LockedBuffer() { Free(); }
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;

    // Replaces any block held before. With `lock`, the reserve is allocated on top and the result
    // is that of Lock.
    uint32_t Allocate(uint64_t size, bool zeroed, bool lock);
    // Keeps the contents up to the smaller size. On failure the old block stays, unlocked.
    uint32_t Resize(uint64_t newSize);
    uint32_t Lock();
    bool Unlock(bool zeroFirst);
    bool ZeroFill();
    // Unlocks (zeroing first) and frees.
    void Free();

    uint64_t GetSize() const { return size; }
    uint8_t* GetData() const { return data; }
    bool IsLocked() const { return locked; }

private:
    uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t lockReserve = 4096;
    bool locked = false;
};

// Writes zero to each byte, one at a time; never optimised away, so it also clears secrets.
void ZeroBytes(void* pointer, uint64_t count);

// Frees the heap block (from malloc) that the holder points to and empties the holder.
void FreeOwnedBuffer(void*& holder);

namespace StackWalker {

class StackWalker_IF
{
public:
    virtual ~StackWalker_IF() = default;
    // Records the calling thread's stack.
    virtual void Capture() = 0;
};

class DummyStackWalker : public StackWalker_IF
{
public:
    void Capture() override {}
};

} // namespace StackWalker

// The process-wide walker, made on first use; always the same object.
StackWalker::StackWalker_IF* GetStackWalker();

// Result codes of FileFinder.
constexpr uint32_t kFileFinderSuccess = 0;
constexpr uint32_t kFileFinderBadArguments = 1; // also: the folder is not accessible
constexpr uint32_t kFileFinderNoEntry = 2;      // no match, or no more matches

// Access flags of FileFinder::GetAccess.
constexpr uint32_t kAccessExists = 1;
constexpr uint32_t kAccessRead = 2;
constexpr uint32_t kAccessWrite = 4;

// Enumerates the entries of one folder that match a pattern of "*" and "?" (ASCII letters
// compared without case). Names are UTF-16; buffer sizes are in bytes and include the terminator.
// Entries come in byte order of their names.
class FileFinder
{
public:
    FileFinder() = default;
    ~FileFinder() { Close(); }
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // A null folder means ".", a null pattern "*". With a full-path buffer the folder's full path
    // is written there and `fullPathSize` becomes (characters + 1) x 2.
    uint32_t FindFirst(const char16_t* folder, const char16_t* pattern, char16_t* name, uint32_t& nameSize,
                       bool& isFolder, char16_t* fullPath = nullptr, uint32_t* fullPathSize = nullptr);
    // The next match, or kFileFinderNoEntry with the enumeration closed at the end.
    uint32_t FindNext(char16_t* name, uint32_t& nameSize, bool& isFolder);
    void Close();

    // 0 deleted, 1 failed.
    static uint32_t DeleteFile(const std::u16string& path);
    // Always 0; `flags` gets kAccessExists, kAccessRead and kAccessWrite as they apply (none for
    // a path that does not exist).
    static uint32_t GetAccess(const std::u16string& path, uint32_t& flags);
    // The same flags as the result.
    static uint32_t TestAccess(const std::u16string& path);

    // Paths longer than this (in characters) are refused.
    static constexpr size_t kMaxPath = 260;

private:
    struct Match
    {
        std::string name; // UTF-8
        bool isFolder = false;
    };

    uint32_t Deliver(char16_t* name, uint32_t& nameSize, bool& isFolder);

    bool open = false;
    std::vector<Match> matches;
    size_t next = 0;
};
