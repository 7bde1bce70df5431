// The outside component that arbitrates exclusive use of a drive between applications. No such
// component exists on this platform: there is none unless one is installed, and drives then run
// without arbitration. A drive is named by its device path.
#pragma once

#include <cstdint>

namespace DeviceManager {

inline constexpr int32_t kMekBlockInvalidParameter = -92014;
inline constexpr int32_t kMekBlockComError = -92036;
inline constexpr int32_t kMekBlockServerUnavailable = -92037;
inline constexpr int32_t kMekBlockDeviceLocked = -92038;
inline constexpr int32_t kMekBlockLibraryUnavailable = -92039;
inline constexpr int32_t kMekBlockUnavailable = -92040;

// The name buffer the drives pass holds this many bytes, the terminator included.
inline constexpr uint32_t kMekBlockNameSize = 256;

class MekBlock
{
public:
    virtual ~MekBlock() = default;
    // Lock 1 takes the drive, 0 releases it. 0 or an error number.
    virtual int32_t LockUnlockCd(uint32_t lock, const char* devicePath, const char* clientName) = 0;
    // `name` (kMekBlockNameSize bytes) holds the caller's name; the owner's name is written into it.
    virtual int32_t QueryCd(const char* devicePath, char* name) = 0;
    virtual int32_t LockUnlockCdEx(uint32_t lock, const char* devicePath, const char* clientName,
                                   uint32_t processId) = 0;
    virtual int32_t QueryCdEx(const char* devicePath, char* name, uint32_t processId) = 0;
    virtual bool IsServer() = 0;
    virtual bool IsAvailable() = 0;
    virtual int32_t GetStatus() = 0;
    // The extended forms when the component offers them, else the plain ones.
    virtual int32_t LockUnlock(uint32_t lock, const char* devicePath, const char* clientName, uint32_t processId) = 0;
    virtual int32_t Query(const char* devicePath, char* name, uint32_t processId) = 0;
};

// The installed component, or null.
MekBlock* GetMekBlock();
// Installs a component (null removes it); the caller keeps ownership.
void SetMekBlock(MekBlock* component);
// Forgets the component when the drive list goes away; an installed one is kept for the next list.
void ReleaseMekBlock();

} // namespace DeviceManager
