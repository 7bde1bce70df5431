// The device layer's answer to a device target's questions. Until the device manager gives the
// target its drives' records and streams, no device is known here.
#include "Planners/DeviceTarget.h"

std::shared_ptr<RecorderDevices> MakeDeviceLayerRecorders()
{
    return {};
}
