// The stream file-system layer names the function that installs its services; the file-system
// start-up runs it, so the services are in place from start-up on wherever that layer is linked.
#pragma once

namespace StreamFS {

void SetStreamVolumeServicesInstaller(void (*installer)());
void InstallStreamVolumeServices();

} // namespace StreamFS
