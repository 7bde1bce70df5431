#include "engine/emulator/EmulatorDevice.h"

#include "core/TextConversion.h"
#include "core/Utilities.h"
#include "engine/DeviceList.h"
#include "engine/Job.h"
#include "engine/QorMedia.h"
#include "engine/devices/DeviceCalls.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace {

constexpr uint64_t kAllMediaKinds = 0x1FFFFF;
constexpr uint32_t kBufferSize = 0x100000;
constexpr uint32_t kMultimediaPeripheral = 5;
constexpr size_t kDriveNameChars = 30;
constexpr uint32_t kImageFormatProperty = 31;
constexpr uint32_t kMediaTypeProperty = 30;
constexpr uint32_t kRecordedBytesProperty = 18;
constexpr uint32_t kDetectFormat = 2;
constexpr uint32_t kNoFormat = 1;
constexpr uint32_t kGiFormat = 6;
constexpr char16_t kFirstImagePattern[] = u"QS_emulator_*_*_1.gi";
constexpr char16_t kSeriesPatternHead[] = u"QS_emulator_*_";

struct MediaPrefix
{
    const char* prefix;
    uint64_t mask;
};

// Compared in this order; the first prefix that matches wins ("CDR_" before "CDRW_" cannot
// clash: each prefix ends with its underscore).
constexpr std::array<MediaPrefix, 50> kMediaPrefixes{{
    {"CDROM_", 0x1},           {"CD-ROM_", 0x1},         {"CDR_", 0x2},          {"CD-R_", 0x2},
    {"CDRW_", 0x4},            {"CD-RW_", 0x4},          {"DDCDROM_", 0x8},      {"DDCD-ROM_", 0x8},
    {"DDCDR_", 0x10},          {"DDCD-R_", 0x10},        {"DDCDRW_", 0x20},      {"DDCD-RW_", 0x20},
    {"DVDROM_", 0x40},         {"DVD-ROM_", 0x40},       {"DVDR_", 0x80},        {"DVD-R_", 0x80},
    {"DVDRW_", 0x100},         {"DVD-RW_", 0x100},       {"DVDPR_", 0x200},      {"DVD+R_", 0x200},
    {"DVDPRW_", 0x400},        {"DVD+RW_", 0x400},       {"DVDRAM_", 0x800},     {"DVD-RAM_", 0x800},
    {"DVDR9_", 0x2000},        {"DVD-R9_", 0x2000},      {"DVDPR9_", 0x1000},    {"DVD+R9_", 0x1000},
    {"BDROM_", 0x80000},       {"BD-ROM_", 0x80000},     {"BDR_", 0x4000},       {"BD-R_", 0x4000},
    {"BDRE_", 0x8000},         {"BD-RE_", 0x8000},       {"HDDVDROM_", 0x10000}, {"HDDVD-ROM_", 0x10000},
    {"HD-DVDROM_", 0x10000},   {"HD-DVD-ROM_", 0x10000}, {"HDDVDR_", 0x20000},   {"HDDVD-R_", 0x20000},
    {"HD-DVDR_", 0x20000},     {"HD-DVD-R_", 0x20000},   {"HDDVDRW_", 0x40000},  {"HDDVD-RW_", 0x40000},
    {"HD-DVDRW_", 0x40000},    {"HD-DVD-RW_", 0x40000},  {"HDDVDRAM_", 0x100000}, {"HDDVD-RAM_", 0x100000},
    {"HD-DVDRAM_", 0x100000},  {"HD-DVD-RAM_", 0x100000},
}};

char16_t FoldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

bool StartsWithIgnoringCase(std::u16string_view text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (FoldAscii(text[i]) != char16_t(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::u16string FolderWithSeparator(std::u16string_view folder)
{
    std::u16string stored(folder.substr(0, kEmulatorMaxPath));
    if (stored.empty())
        return u"./";
    if (stored.back() != u'/')
        stored.push_back(u'/');
    return stored;
}

// The decimal sequence number at the start of `text`; 0 when there is none or it does not fit
// in the 31 bits the next image name is written with.
uint32_t SequenceNumber(std::u16string_view text)
{
    uint64_t number = 0;
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') {
        number = number * 10 + uint64_t(text[digits] - u'0');
        if (number >= 0x7FFFFFFF)
            return 0;
        ++digits;
    }
    return uint32_t(number);
}

// The entries of the folder matching the pattern that are no folders, in the search's order. The
// folder's full path goes to `reportedFolder` when given (empty when it does not fit a path).
std::vector<std::u16string> MatchingFiles(const std::u16string& folder, const std::u16string& pattern,
                                          std::u16string* reportedFolder)
{
    FileFinder finder;
    char16_t name[kEmulatorMaxPath + 1] = {};
    char16_t fullPath[2 * kEmulatorMaxPath] = {};
    uint32_t fullPathSize = sizeof(fullPath);
    uint32_t nameSize = sizeof(name);
    bool isFolder = false;
    std::vector<std::u16string> files;
    uint32_t status = finder.FindFirst(folder.empty() ? nullptr : folder.c_str(), pattern.c_str(), name, nameSize,
                                       isFolder, reportedFolder != nullptr ? fullPath : nullptr, &fullPathSize);
    if (reportedFolder != nullptr)
        *reportedFolder = status == kFileFinderSuccess && fullPathSize <= sizeof(fullPath) ? fullPath : u"";
    for (; status == kFileFinderSuccess; status = finder.FindNext(name, nameSize = sizeof(name), isFolder))
        if (!isFolder)
            files.emplace_back(name);
    return files;
}

// Emulator images live in a folder others may write to: only a regular file, never one reached
// through a symbolic link, is opened.
bool IsPlainRegularFile(const std::u16string& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(WideToUtf8(path), error);
    return !error && status.type() == std::filesystem::file_type::regular;
}

template <class T> EngineStatus SetProperty(QorMedia& medium, uint32_t id, T value)
{
    return medium.SetMediaPropertyEx(id, sizeof(value), &value, 0, 0);
}

template <class T> bool GetProperty(QorMedia& medium, uint32_t id, T& value)
{
    uint32_t length = 0;
    return IsSuccess(medium.GetMediaPropertyEx(id, sizeof(value), &value, &length, 0, 0));
}

// Whether the first image is, or has just become, a ".gi" image of the name's media type.
bool AcceptFirstImage(QorMedia& medium, const std::u16string& imageName)
{
    uint32_t format = 0;
    if (!GetProperty(medium, kImageFormatProperty, format))
        return false;
    if (format == kGiFormat)
        return true;
    uint64_t recorded = 0;
    if (format != kNoFormat || !GetProperty(medium, kRecordedBytesProperty, recorded) || recorded != 0)
        return false;
    if (!IsSuccess(SetProperty(medium, kImageFormatProperty, kGiFormat)))
        return false;
    size_t underscores[4] = {};
    if (!FindImageNameUnderscores(imageName, underscores))
        return false;
    const uint64_t mask = EmulatorMediaTypeMask(std::u16string_view(imageName).substr(underscores[1] + 1));
    return mask != 0 && IsSuccess(SetProperty(medium, kMediaTypeProperty, mask));
}

// A medium that is a job's target is used by the job's queue thread: an eject must not delete it
// under that thread.
bool HeldByJob(const QorMedia* medium)
{
    if (medium == nullptr)
        return false;
    std::lock_guard link(JobLinkLock());
    return medium->job != nullptr;
}

EmulatorDevice* AsEmulator(QorDevice* device)
{
    if (device == nullptr || (device->kindFlags & DeviceKind::Emulated) == 0)
        return nullptr;
    return dynamic_cast<EmulatorDevice*>(device);
}

} // namespace

EmulatorDevice::EmulatorDevice(uint32_t* outHandle, std::u16string_view folder, std::u16string_view image,
                               uint32_t ordinal)
    : OpticalDevice(outHandle), imageFolder(FolderWithSeparator(folder)), imageName(image.substr(0, kEmulatorMaxPath))
{
    kindFlags |= DeviceKind::NotTransported | DeviceKind::Optical | DeviceKind::Emulated;
    std::memset(vendor, 0, sizeof vendor);
    std::memcpy(vendor, "EMULATE", 7);
    const std::string productText = "DEVICE " + std::to_string(ordinal);
    std::memset(product, 0, sizeof product);
    std::memcpy(product, productText.data(), std::min(productText.size(), sizeof product - 1));
    size_t underscores[4] = {};
    std::memset(name, 0, sizeof name);
    if (FindImageNameUnderscores(imageName, underscores)) {
        const size_t length = std::min(underscores[3] - underscores[2] - 1, kDriveNameChars);
        std::copy_n(imageName.data() + underscores[2] + 1, length, name);
    }
    deviceFlags |= DeviceFlag::Writer;
    cdTextFlags = 3;
    mediaCapabilities = kAllMediaKinds;
    dvdDualLayerFlags = 3;
    spareValue = 0;
    loadingMechanism = 0;
    bufferSize = kBufferSize;
    deviceValue1 = 0;
    deviceValue2 = 0;
    underrunProtection = UnderrunProtection::None;
    driveModel = DriveModel::Generic;
    peripheralType = kMultimediaPeripheral;
    present = 1;
}

EmulatorDevice::~EmulatorDevice()
{
    DropMedia();
}

void EmulatorDevice::DropMedia()
{
    // The reader and the writer may be one object only if a caller mixed their handles up;
    // they never are, but deleting twice would be worse than checking.
    if (reader != nullptr && reader != writer)
        delete reader;
    delete writer;
    reader = nullptr;
    writer = nullptr;
    readerHandle = kNoMediaHandle;
    writerHandle = kNoMediaHandle;
    readerOpenCount = 0;
}

void EmulatorDevice::AdvanceToNextImage()
{
    size_t underscores[4] = {};
    if (!FindImageNameUnderscores(imageName, underscores))
        return;
    const uint32_t number = SequenceNumber(std::u16string_view(imageName).substr(underscores[3] + 1));
    if (number == 0)
        return;
    std::u16string pattern = kSeriesPatternHead;
    pattern.append(imageName, underscores[2] + 1, underscores[3] - underscores[2]);
    pattern += Utf8ToWide(std::to_string(number + 1));
    pattern += u".gi";
    const std::vector<std::u16string> next = MatchingFiles(imageFolder, pattern, nullptr);
    if (!next.empty()) {
        imageName = next.front();
    } else if (number != 1) {
        imageFolder.clear();
        imageName.clear();
    }
}

uint64_t EmulatorMediaTypeMask(std::u16string_view afterSecondUnderscore)
{
    for (const MediaPrefix& entry : kMediaPrefixes)
        if (StartsWithIgnoringCase(afterSecondUnderscore, entry.prefix))
            return entry.mask;
    return 0;
}

bool FindImageNameUnderscores(std::u16string_view name, size_t (&positions)[4])
{
    size_t from = 0;
    for (size_t& position : positions) {
        position = name.find(u'_', from);
        if (position == std::u16string_view::npos)
            return false;
        from = position + 1;
    }
    return true;
}

EmulatorDevice* CreateEmulatorDevice(std::u16string_view folder, std::u16string_view imageName, uint32_t ordinal)
{
    DeviceListLock list;
    if (!list.Locked())
        return nullptr;
    void* memory = AllocateDevice(sizeof(EmulatorDevice));
    if (memory == nullptr)
        return nullptr;
    uint32_t handle = 0;
    auto* device = new (memory) EmulatorDevice(&handle, folder, imageName, ordinal);
    if (!LinkDevice(device)) {
        FreeDevice(device);
        return nullptr;
    }
    uint32_t mediaHandle = kNoMediaHandle;
    QorMedia* medium = OpenEmulatedMedium(device, 2, &mediaHandle);
    if (medium == nullptr) {
        FreeDevice(device);
        return nullptr;
    }
    const bool accepted = AcceptFirstImage(*medium, device->imageName);
    CloseEmulatedMedium(device, mediaHandle, medium);
    if (!accepted) {
        if (EngineLog::CallTraceOn())
            EngineLog::Line("CreateEmulatorDevice: %s is no emulator image", WideToUtf8(device->imageName).c_str());
        FreeDevice(device);
        return nullptr;
    }
    return device;
}

void AddEmulatedDevices()
{
    std::u16string folder;
    const std::vector<std::u16string> images = MatchingFiles(EngineLog::Folder(), kFirstImagePattern, &folder);
    // A folder whose full path does not fit cannot hold an image path either.
    if (folder.empty())
        return;
    uint32_t ordinal = 1;
    // The merge moves every device the transport does not serve to its holding list.
    for (const std::u16string& image : images)
        CreateEmulatorDevice(folder, image, ordinal++);
}

QorMedia* OpenEmulatedMedium(QorDevice* device, uint32_t openKind, uint32_t* outHandle)
{
    EmulatorDevice* emulator = AsEmulator(device);
    if (emulator == nullptr || outHandle == nullptr || emulator->trayState == EmulatorTray::Open)
        return nullptr;
    if (openKind == kEmulatorReaderKind && emulator->reader != nullptr) {
        ++emulator->readerOpenCount;
        *outHandle = emulator->readerHandle;
        return emulator->reader;
    }
    if (openKind != kEmulatorReaderKind && emulator->writer != nullptr)
        return nullptr;
    if (emulator->imageFolder.empty() && emulator->imageName.empty())
        return nullptr;
    const std::u16string path = emulator->imageFolder + emulator->imageName;
    const FileMediaFactory factory = GetFileMediaFactory();
    if (path.size() > kEmulatorMaxPath || factory == nullptr || !IsPlainRegularFile(path))
        return nullptr;
    uint32_t handle = kNoMediaHandle;
    QorMedia* medium = factory(device, openKind, path.c_str(), &handle);
    if (medium == nullptr)
        return nullptr;
    SetProperty(*medium, kImageFormatProperty, kDetectFormat);
    if (openKind == kEmulatorReaderKind) {
        emulator->reader = medium;
        emulator->readerHandle = handle;
        ++emulator->readerOpenCount;
    } else {
        emulator->writer = medium;
        emulator->writerHandle = handle;
    }
    *outHandle = handle;
    return medium;
}

void CloseEmulatedMedium(QorDevice* device, uint32_t handle, QorMedia* medium)
{
    EmulatorDevice* emulator = AsEmulator(device);
    if (emulator == nullptr || handle == kNoMediaHandle)
        return;
    if (handle == emulator->readerHandle && medium == emulator->reader) {
        if (emulator->readerOpenCount > 0)
            --emulator->readerOpenCount;
        if (emulator->readerOpenCount == 0) {
            delete emulator->reader;
            emulator->reader = nullptr;
            emulator->readerHandle = kNoMediaHandle;
        }
    } else if (handle == emulator->writerHandle && medium == emulator->writer) {
        delete emulator->writer;
        emulator->writer = nullptr;
        emulator->writerHandle = kNoMediaHandle;
    }
}

EngineStatus EmulatorTrayControl(QorDevice* device, uint32_t operation)
{
    EmulatorDevice* emulator = AsEmulator(device);
    if (emulator == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidOperation, QorOp::TrayControl, 2);
    switch (operation) {
    case Engine::TrayOperation::PreventRemoval:
        emulator->removalPrevented = 1;
        return QorStatus::Success;
    case Engine::TrayOperation::AllowRemoval:
        emulator->removalPrevented = 0;
        return QorStatus::Success;
    case Engine::TrayOperation::EjectImmediate:
    case Engine::TrayOperation::Eject:
        if (emulator->removalPrevented == 0 && emulator->trayState != EmulatorTray::Open) {
            if (HeldByJob(emulator->reader) || HeldByJob(emulator->writer))
                return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::TrayControl, 7);
            emulator->trayState = EmulatorTray::Open;
            emulator->DropMedia();
        }
        return QorStatus::Success;
    case Engine::TrayOperation::LoadImmediate:
    case Engine::TrayOperation::Load:
        if (emulator->removalPrevented == 0 && emulator->trayState != EmulatorTray::Closed) {
            emulator->trayState = EmulatorTray::Closed;
            emulator->AdvanceToNextImage();
        }
        return QorStatus::Success;
    default:
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::TrayControl, 6);
    }
}

EngineStatus EmulatorMediumState(QorDevice* device, uint32_t* code)
{
    EmulatorDevice* emulator = AsEmulator(device);
    const bool noMedium = emulator == nullptr || emulator->trayState == EmulatorTray::Open ||
                          (emulator->imageFolder.empty() && emulator->imageName.empty());
    *code = noMedium ? Engine::UnitState::NotReady : Engine::UnitState::Ready;
    return QorStatus::Success;
}

uint32_t EmulatorTrayState(const QorDevice& device)
{
    const auto* emulator = dynamic_cast<const EmulatorDevice*>(&device);
    return emulator != nullptr ? emulator->trayState : 1;
}
