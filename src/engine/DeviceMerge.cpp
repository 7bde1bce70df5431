// MergeScannedDevices: turns the scan records of a transport into the device list, keeping the
// device objects (and so the handles) of drives that are still there.
#include "engine/DeviceList.h"

#include "engine/Engine.h"
#include "engine/QorHandle.h"
#include "engine/TransportFunctions.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/devices/QorDevice.h"
#include "engine/internal/DeviceListState.h"
#include "engine/tape/TapeDevice.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr uint8_t kPeripheralSequential = 1;
constexpr uint8_t kPeripheralMultimedia = 5;

std::string_view Trimmed(const char* text, size_t length)
{
    std::string_view view(text, strnlen(text, length));
    while (!view.empty() && view.front() == ' ')
        view.remove_prefix(1);
    while (!view.empty() && view.back() == ' ')
        view.remove_suffix(1);
    return view;
}

// The record's text, as it would be stored, matches the device's over the length of the
// device's text. Both sides are trimmed: a revision that ends in a blank would otherwise never
// match and the drive would get a new handle at every scan.
bool TextMatches(const char* deviceText, size_t deviceSize, const uint8_t* inquiry, size_t offset,
                 size_t length)
{
    char copy[17] = {};
    std::memcpy(copy, inquiry + offset, length);
    std::string_view record = Trimmed(copy, length);
    std::string_view device = Trimmed(deviceText, deviceSize);
    return record.substr(0, device.size()) == device && record.size() >= device.size();
}

bool SameDrive(const QorDevice& device, const ScanRecord& record)
{
    if (device.path != record.path || device.target != record.target || device.lun != record.lun)
        return false;
    return TextMatches(device.vendor, sizeof(device.vendor), record.inquiry, 8, 8) &&
           TextMatches(device.product, sizeof(device.product), record.inquiry, 16, 16) &&
           TextMatches(device.revision, sizeof(device.revision), record.inquiry, 32, 4);
}

// Takes the record out of the scan list (without freeing it).
void Unlink(DeviceListState& s, ScanRecord* record)
{
    for (ScanRecord** link = &s.scanList; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}

DeviceEntry TakeEntry(DeviceListState& s, QorDevice* device)
{
    auto it = std::find_if(s.entries.begin(), s.entries.end(),
                           [device](const DeviceEntry& e) { return e.device == device; });
    DeviceEntry entry = std::move(*it);
    s.entries.erase(it);
    return entry;
}

QorDevice* CreateFromRecord(TransportFunctions& transport, const ScanRecord& record)
{
    uint8_t type = record.inquiry[0] & 0x1F;
    uint32_t mask = Engine::DeviceKindMask();
    QorDevice* device = nullptr;
    if (type == kPeripheralSequential && (mask & DeviceKind::Tape) != 0)
        device = NewDevice<TapeDevice>();
    else if (type == kPeripheralMultimedia && (mask & DeviceKind::Optical) != 0)
        device = NewDevice<OpticalDevice>();
    if (device == nullptr) {
        transport.FreeDeviceData(record.transportData);
        return nullptr;
    }
    device->transportData = record.transportData;
    static_assert(sizeof(device->name) == sizeof(record.name));
    std::memcpy(device->name, record.name, sizeof(device->name));
    device->busType = record.busType;
    device->path = record.path;
    device->target = record.target;
    device->lun = record.lun;
    device->maxTransferLength = record.maxTransferLength;
    if (!device->Initialize(record.inquiry)) {
        transport.FreeDeviceData(device->transportData);
        device->transportData = nullptr;
        FreeDevice(device);
        return nullptr;
    }
    return device;
}

} // namespace

EngineStatus MergeScannedDevices(TransportFunctions& transport)
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;

    // 1. Devices the transport does not serve, and drives found again, go to the holding list.
    std::vector<DeviceEntry> holding;
    bool haveEmulated = false;
    bool haveFileDevice = false;
    std::vector<QorDevice*> current;
    for (const DeviceEntry& e : s.entries)
        current.push_back(e.device);
    for (QorDevice* device : current) {
        if ((device->kindFlags & DeviceKind::NotTransported) != 0) {
            if ((device->kindFlags & DeviceKind::Emulated) != 0)
                haveEmulated = true;
            else
                haveFileDevice = true;
            holding.push_back(TakeEntry(s, device));
            continue;
        }
        for (ScanRecord* record = s.scanList; record != nullptr; record = record->next) {
            if (!SameDrive(*device, *record))
                continue;
            holding.push_back(TakeEntry(s, device));
            device->removed = 0;
            Unlink(s, record);
            transport.FreeDeviceData(record->transportData);
            delete record;
            break;
        }
    }

    // 2, 3. Emulated devices and the one file device; whatever they add joins the holding list.
    if (!haveEmulated)
        AddEmulatedDevices();
    if (!haveFileDevice)
        CreateFileDevice(0);
    // New devices are linked at the head, newest first; they join the kept ones in the order they
    // were made, the recorders by ordinal and the file device last, so a client's first indices
    // name the recorders.
    std::vector<QorDevice*> added;
    for (const DeviceEntry& e : s.entries)
        if ((e.device->kindFlags & DeviceKind::NotTransported) != 0)
            added.push_back(e.device);
    for (auto it = added.rbegin(); it != added.rend(); ++it)
        holding.push_back(TakeEntry(s, *it));

    // 4. What is left has vanished: delete it unless it is open.
    current.clear();
    for (const DeviceEntry& e : s.entries)
        current.push_back(e.device);
    for (QorDevice* device : current) {
        if (device->openCount == 0) {
            // The device's idle medium goes with it; nothing else can reach it afterwards.
            if (device->mediaHandle != kNoMediaHandle) {
                uint32_t type = 0;
                QorHandle* media = LookupHandle(device->mediaHandle, &type, true);
                if (media != nullptr && media != device && type == kSlotIdleMedia)
                    delete media;
            }
            transport.FreeDeviceData(device->transportData);
            device->transportData = nullptr;
            FreeDevice(device);
        } else {
            device->removed = 1;
        }
    }

    // 5. Kept devices return to the head in their former order, ahead of the removed ones.
    s.entries.insert(s.entries.begin(), std::make_move_iterator(holding.begin()),
                     std::make_move_iterator(holding.end()));
    s.Relink();

    // 6. New drives.
    while (ScanRecord* record = s.scanList) {
        s.scanList = record->next;
        CreateFromRecord(transport, *record);
        delete record;
    }

    // 7. The index map, in list order.
    s.indexMap.clear();
    s.indexMapValid = false;
    try {
        for (uint32_t i = 0; i < s.entries.size(); ++i) {
            s.entries[i].device->position = i;
            s.indexMap.push_back(s.entries[i].device->handle);
        }
        s.indexMapValid = !s.entries.empty();
    } catch (const std::bad_alloc&) {
        s.indexMap.clear(); // the index lookups walk the list instead
    }
    return QorStatus::Success;
}
