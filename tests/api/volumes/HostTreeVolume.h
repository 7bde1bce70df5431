// A new ISO 9660 + Joliet volume of a host folder on a device, opened and filled through the C
// interface: the set-up of the tests that write one small volume and judge where it lands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "VolumeTestSupport.h"
#include "qs_storage.h"

namespace voltest {

// Opens a volume on the device, creates ISO 9660 + Joliet in it (mode-2 access) with the label and
// adds the host folder at its root: the first status that is not 0.
inline int32_t CreateHostTreeVolume(QS_StorageDevice& device, const std::string& label, const fs::path& tree,
                                    QS_Volume& volume)
{
    uint32_t found = 0;
    if (const int32_t status = QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume))
        return status;
    uint32_t fileSystems = 0x22;
    uint32_t access = QS_VolumeAccess_Mode2;
    QS_String name = Text(label);
    if (const int32_t status = QS_Volume_Create(&volume, &fileSystems, &name, &access, nullptr, nullptr))
        return status;
    const std::string host = tree.string();
    QS_String root = Text("/");
    QS_String hostText = Text(host);
    uint32_t flags = 0;
    return QS_Volume_CreateEntryFromHD(&volume, &root, &hostText, &flags);
}

} // namespace voltest
