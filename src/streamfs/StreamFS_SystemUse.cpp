// The per-file values only the writers read: "AA" records of the ISO 9660 system-use area (the
// Apple ProDOS and HFS type information), UDF permissions, CGMS values and the cell-playback
// offsets of a DVD-Video information file.
#include "streamfs/StreamFS_SystemUse.h"

#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

namespace StreamFS {
namespace {

constexpr size_t kHeaderBytes = 4; // signature "AA", record length, version
constexpr uint8_t kProDOSVersion = 1;
constexpr uint8_t kHFSVersion = 2;

void PutBigEndian(std::string& out, uint32_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace

std::string ProDOSPayload(const ProDOSExtension& record)
{
    std::string payload;
    payload.push_back(static_cast<char>(record.fileType));
    payload.push_back(static_cast<char>(record.auxiliaryType & 0xFF));
    payload.push_back(static_cast<char>(record.auxiliaryType >> 8));
    return payload;
}

std::string HFSPayload(const HFSExtension& record)
{
    std::string payload;
    PutBigEndian(payload, record.fileType, 4);
    PutBigEndian(payload, record.creator, 4);
    PutBigEndian(payload, record.finderFlags, 2);
    return payload;
}

std::string SetAppleExtensionRecord(const std::string& systemUse, uint8_t version, const std::string& payload)
{
    const size_t wanted = kHeaderBytes + payload.size();
    if (systemUse.size() > kHeaderBytes) {
        size_t at = 0;
        while (at + kHeaderBytes <= systemUse.size() && systemUse[at] == 'A' && systemUse[at + 1] == 'A') {
            const size_t length = static_cast<uint8_t>(systemUse[at + 2]);
            if (length == 0 || length > systemUse.size() - at)
                break;
            if (static_cast<uint8_t>(systemUse[at + 3]) == version) {
                if (length != wanted)
                    break;
                std::string updated = systemUse;
                updated.replace(at + kHeaderBytes, payload.size(), payload);
                return updated;
            }
            at += length;
        }
    }
    std::string record = "AA";
    record.push_back(static_cast<char>(wanted));
    record.push_back(static_cast<char>(version));
    record += payload;
    return record + systemUse;
}

void StreamFileSpec_Impl::SetProDOSExtension(const ProDOSExtension& record)
{
    if (entry == nullptr)
        return;
    entry->SystemUseData = SetAppleExtensionRecord(entry->GetSystemUseData(), kProDOSVersion, ProDOSPayload(record));
}

void StreamFileSpec_Impl::SetHFSExtension(const HFSExtension& record)
{
    if (entry == nullptr)
        return;
    entry->SystemUseData = SetAppleExtensionRecord(entry->GetSystemUseData(), kHFSVersion, HFSPayload(record));
}

void StreamFileSpec_Impl::SetUdfPermissions(uint32_t permissions)
{
    if (entry != nullptr)
        entry->UdfPermissions = permissions;
}

uint32_t StreamFileSpec_Impl::GetUdfPermissions()
{
    return entry != nullptr ? entry->UdfPermissions : 0;
}

void StreamFileSpec_Impl::SetCgmsInfo(const CgmsInfo& record)
{
    if (entry == nullptr)
        return;
    entry->CgmsInfo = record.value;
    entry->CgmsInfo2 = record.value2;
}

void StreamFileSpec_Impl::SetIfoCpbiOffsets(const IfoCpbiOffsets& offsets)
{
    if (entry != nullptr)
        entry->SetIfoCpbiOffsets(offsets);
}

} // namespace StreamFS
