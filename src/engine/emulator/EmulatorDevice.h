// Emulated recorders: optical devices whose media are disc image files in one folder. A recorder
// is a series of images "QS_emulator_<media prefix>_<drive name>_<n>.gi"; its tray opens and
// closes, and every close feeds it the next image of the series.
#pragma once

#include "engine/EngineStatus.h"
#include "engine/devices/OpticalDevice.h"

#include <cstdint>
#include <string>
#include <string_view>

class QorMedia;

namespace EmulatorTray {
inline constexpr uint32_t Open = 2;
inline constexpr uint32_t Closed = 3;
} // namespace EmulatorTray

// Open kind of the shared reader; every other kind is the single writer.
inline constexpr uint32_t kEmulatorReaderKind = 3;
// Longest folder, image name and joined path, in characters.
inline constexpr size_t kEmulatorMaxPath = 260;

class EmulatorDevice : public OpticalDevice
{
public:
    // The folder gets a trailing '/' ("./" when empty); the image name is kept as given.
    EmulatorDevice(uint32_t* outHandle, std::u16string_view folder, std::u16string_view imageName, uint32_t ordinal);
    // Deletes the reader and writer media it still holds.
    ~EmulatorDevice() override;

    uint32_t trayState = EmulatorTray::Closed;
    uint32_t removalPrevented = 0;
    uint32_t readerHandle = kNoMediaHandle;
    QorMedia* reader = nullptr;
    uint32_t writerHandle = kNoMediaHandle;
    QorMedia* writer = nullptr;
    uint32_t readerOpenCount = 0;
    std::u16string imageFolder;
    std::u16string imageName;

    // Drops both media and clears the reader count.
    void DropMedia();
    // On a load: the next image of the series, or no image when the series has ended.
    void AdvanceToNextImage();
};

// The media-type mask that the text after the name's second underscore begins with, or 0 for a
// prefix outside the table.
uint64_t EmulatorMediaTypeMask(std::u16string_view afterSecondUnderscore);
// Positions of the first four underscores of an image name; false when there are fewer.
bool FindImageNameUnderscores(std::u16string_view name, size_t (&positions)[4]);

// A linked emulated recorder over the first image of a series, or null when the image is not a
// ".gi" image and cannot become one.
EmulatorDevice* CreateEmulatorDevice(std::u16string_view folder, std::u16string_view imageName, uint32_t ordinal);

// The media of an emulated device (other devices: null or nothing).
QorMedia* OpenEmulatedMedium(QorDevice* device, uint32_t openKind, uint32_t* outHandle);
void CloseEmulatedMedium(QorDevice* device, uint32_t handle, QorMedia* medium);
EngineStatus EmulatorTrayControl(QorDevice* device, uint32_t operation);
// 70 (no medium) while the tray is open or no image is set, else 17; returns 0.
EngineStatus EmulatorMediumState(QorDevice* device, uint32_t* code);
// The tray state device property: 2 open, 3 closed (1 for a device that is no emulator).
uint32_t EmulatorTrayState(const QorDevice& device);
