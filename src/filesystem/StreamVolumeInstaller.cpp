/*
 * Holds a single function pointer: a later registration replaces the earlier one, and with none
 * installing does nothing.
 */
#include "filesystem/StreamVolumeInstaller.h"

namespace StreamFS {

namespace {
void (*g_installer)() = nullptr;
}

void SetStreamVolumeServicesInstaller(void (*installer)())
{
    g_installer = installer;
}

void InstallStreamVolumeServices()
{
    if (g_installer != nullptr)
        g_installer();
}

} // namespace StreamFS
