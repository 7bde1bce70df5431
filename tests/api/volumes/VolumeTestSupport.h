// What the volume tests share: image-file devices whose medium is a file of the test (a blank one
// for a new image, the file's contents for an existing one), folder devices, host trees, the
// client's text records and running the field's tools on what the library wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "Planners/DeviceTarget.h"
#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "qs_storage.h"
#include "streams/universal_file_rt_stream.h"
#include "streamfs/StreamFS_Utilities.h"
#include "support/UniqueTempPath.h"

namespace voltest {

namespace fs = std::filesystem;

// The medium of an image-file device: blank while its file is empty or missing, else one recorded
// track of the file's sectors.
class ImageMedium : public TargetMediaInfo
{
public:
    ImageMedium(std::string path, uint64_t kindBits, bool overwrite, uint32_t sectors = kSectors)
        : path(std::move(path)), kindBits(kindBits), overwrite(overwrite), sectors(sectors)
    {
    }
    bool IsBlank() const override { return FileSectors() == 0; }
    bool IsWritable() const override { return true; }
    bool IsOverwrite() const override { return overwrite; }
    bool HasStatusBit7() const override { return false; }
    uint64_t GetRecordedBytes() const override { return FileSectors() * 2048; }
    uint64_t GetFreeBytes() const override { return (sectors - FileSectors()) * 2048; }
    uint32_t GetLayerCount() const override { return 1; }
    bool IsImageFile() const override { return kindBits == 0; }
    uint32_t GetMediaProperty29() const override { return 1; }
    uint64_t GetMediaKindBits() const override { return kindBits; }
    void CopyTracks(StreamFS::TrackList& tracks) const override
    {
        // One data track, as the image devices of the device layer present a file.
        StreamFS::MakeSingleTrackList(tracks, sectors);
        tracks.front().recordedLength = static_cast<uint32_t>(FileSectors());
    }
    uint32_t GetLayerStart(uint32_t layer) override { return layer == 1 ? 0 : kNoLayerStart; }

    // A DVD-sized medium.
    static constexpr uint32_t kSectors = 2295104;

private:
    uint64_t FileSectors() const
    {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        return error ? 0 : (size + 2047) / 2048;
    }

    std::string path;
    uint64_t kindBits;
    bool overwrite;
    uint32_t sectors;
};

// The device layer of the tests: every image-file device of the registry reads and writes its file.
class ImageDevices : public RecorderDevices
{
public:
    std::shared_ptr<TargetMediaInfo> GetMediaInfo(const QS_StorageDevice& record) override
    {
        auto found = devices.find(record.handle);
        if (found == devices.end())
            return nullptr;
        return std::make_shared<ImageMedium>(found->second.path, found->second.kindBits, found->second.overwrite,
                                             found->second.sectors);
    }
    bool WaitForMediaState(const QS_StorageDevice&) override { return true; }
    CountedPtr<rt_stream> GetStream(const QS_StorageDevice& record) override
    {
        auto found = devices.find(record.handle);
        if (found == devices.end())
            return {};
        return CountedPtr<rt_stream>(new universal_file_rt_stream(
            FileSpec(found->second.path), universal_file_rt_stream::kRead | universal_file_rt_stream::kWrite));
    }
    bool IsRecorderStream(rt_stream&) override { return false; }
    int32_t JoinStreams(rt_stream&, const std::vector<CountedPtr<rt_stream>>&) override { return 0; }
    int32_t CloseTrackOrSession(rt_stream&, uint32_t) override { return 0; }
    int32_t Seek(rt_stream&, uint32_t, uint64_t) override { return 0; }
    int32_t ReadJobProperty(rt_stream&, uint32_t, uint32_t, void*, uint32_t*) override { return -1; }

    struct Device
    {
        std::string path;
        uint64_t kindBits = 0;
        bool overwrite = true;
        uint32_t sectors = ImageMedium::kSectors;
    };
    std::map<uint32_t, Device> devices;
};

// A client's UTF-8 text record over a string the caller keeps.
inline QS_String Text(const std::string& text)
{
    QS_String record{};
    record.type = QS_StringType_Utf8;
    record.size = text.size();
    record.buffer = const_cast<char*>(text.data());
    return record;
}

// A literal lives as long as the program.
inline QS_String Text(const char* text)
{
    QS_String record{};
    record.type = QS_StringType_Utf8;
    record.size = std::strlen(text);
    record.buffer = const_cast<char*>(text);
    return record;
}
QS_String Text(std::string&&) = delete;

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ from one position to the next, so that a misplaced block shows.
inline std::string Pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t value = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

// Runs a shell command; its standard output, and the exit status in `status`.
inline std::string RunTool(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr)
            *status = -1;
        return output;
    }
    std::array<char, 4096> chunk;
    size_t count = 0;
    while ((count = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), count);
    const int raw = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// The trees a volume test runs on: ISO 9660 with Joliet, UDF 2.01 alone, and the bridge of both.
struct VolumeTree
{
    const char* name;
    uint32_t bits;
    bool joliet;
};

inline constexpr VolumeTree kVolumeTrees[] = {
    {"Joliet", 0x22, true},
    {"Udf201", 0x8000, false},
    {"Bridge", 0x422, true},
};

// The fixture: a private folder, the file layer, and the image device layer installed.
class VolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        // A parameterised test's name holds a "/": the folder is made from a name without it, so
        // that removing it removes all that the test made.
        root = testsupport::MakeUniqueTempFolder(
            std::string("qs_volumes_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        devices = std::make_shared<ImageDevices>();
        SetRecorderDevices(devices);
    }
    void TearDown() override
    {
        for (QS_Volume& volume : volumes)
            if (volume.handle != 0)
                QS_Volume_Close(&volume);
        for (QS_StorageDevice& device : deviceRecords)
            Api::UnregisterHandle(&device);
        SetRecorderDevices({});
        FileSystem::Shutdown();
        std::error_code error;
        fs::remove_all(root, error);
    }

    // A device record of the given kind over a path, with its context registered.
    QS_StorageDevice& OpenDevice(const fs::path& path, uint32_t kind, uint64_t kindBits = 0, bool overwrite = true,
                                 uint32_t sectors = ImageMedium::kSectors)
    {
        paths.push_back(std::make_unique<std::string>(path.string()));
        auto context = std::make_unique<Api::DeviceContext>();
        context->handleNumber = Api::AllocateDeviceHandleId();
        context->kind = kind;
        context->path = *paths.back();
        QS_StorageDevice record{};
        record.handle = context->handleNumber;
        record.kind = kind;
        record.name = Text(*paths.back());
        devices->devices[record.handle] = {*paths.back(), kindBits, overwrite, sectors};
        Api::RegisterDeviceContext(std::move(context));
        deviceRecords.push_back(record);
        return deviceRecords.back();
    }

    // Opens a volume on the device; its handle is closed by the fixture.
    QS_Volume& OpenVolume(QS_StorageDevice& device, uint32_t* foundBits = nullptr)
    {
        uint32_t bits = 0xFFFFFFFF;
        volumes.push_back(QS_Volume{0});
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&device, &bits, nullptr, nullptr, &volumes.back()), 0);
        if (foundBits != nullptr)
            *foundBits = bits;
        return volumes.back();
    }

    int32_t Create(QS_Volume& volume, uint32_t fileSystems, const std::string& name, uint32_t access = 0x2)
    {
        QS_String label = Text(name);
        return QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr);
    }

    int32_t Mount(QS_Volume& volume, uint32_t access = 0x2)
    {
        return QS_Volume_Mount(&volume, &access, nullptr, nullptr);
    }

    // A new volume of the file systems, with the label, on the image root/name.iso.
    QS_Volume& CreateImageVolume(const std::string& name, uint32_t fileSystems, const std::string& label,
                                 uint32_t access = 0x2)
    {
        QS_StorageDevice& device = OpenDevice(root / (name + ".iso"), QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, fileSystems, label, access), 0);
        return volume;
    }

    // The image root/name.iso that `flushed` wrote, closed and mounted again in a volume of its own.
    QS_Volume& MountImageAgain(QS_Volume& flushed, const std::string& name, uint32_t access = 0x1)
    {
        EXPECT_EQ(QS_Volume_Close(&flushed), 0);
        QS_StorageDevice& device = OpenDevice(root / (name + ".iso"), QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Mount(volume, access), 0);
        return volume;
    }

    int32_t Flush(QS_Volume& volume, uint32_t closeMode = 1, uint32_t flags = 0)
    {
        return QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags);
    }

    int32_t AddHost(QS_Volume& volume, const std::string& volumePath, const fs::path& host, uint32_t flags = 0)
    {
        const std::string hostText = host.string();
        QS_String path = Text(volumePath);
        QS_String hostPath = Text(hostText);
        return QS_Volume_CreateEntryFromHD(&volume, &path, &hostPath, &flags);
    }

    // An ISO 9660 + Joliet image volume of host files (path in the tree, bytes) under root/name,
    // flushed: its files are read from the medium, and an unbind gives an entry its recorded data
    // back instead of removing it.
    QS_Volume& BuildFlushedVolume(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::string& label)
    {
        for (const auto& [path, bytes] : files)
            WriteFile(root / name / "tree" / path, bytes);
        QS_StorageDevice& device = OpenDevice(root / name / "v.iso", QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, 0x22, label), 0);
        EXPECT_EQ(AddHost(volume, "/", root / name / "tree"), 0);
        EXPECT_EQ(Flush(volume), 0);
        return volume;
    }

    int32_t CreateEntry(QS_Volume& volume, const std::string& volumePath, uint16_t type, uint32_t flags = 0)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_CreateEntry(&volume, &path, &type, &flags);
    }

    int32_t OpenFile(QS_Volume& volume, const std::string& volumePath, uint32_t mode, QS_File& file)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_OpenFile(&volume, &path, &mode, &file);
    }

    // The whole content of a volume file, read through a file handle.
    std::string ReadVolumeFile(QS_Volume& volume, const std::string& volumePath, int32_t* status = nullptr)
    {
        QS_File file{0};
        int32_t result = OpenFile(volume, volumePath, QS_FileMode_Read, file);
        std::string bytes;
        while (result == 0) {
            char chunk[7000];
            uint32_t count = sizeof chunk;
            uint32_t got = 0;
            result = QS_File_Read(&file, &count, chunk, &got);
            if (result != 0 || got == 0)
                break;
            bytes.append(chunk, got);
        }
        if (file.handle != 0)
            QS_File_Close(&file);
        if (status != nullptr)
            *status = result;
        return bytes;
    }

    // The paths GetEntry lists for a folder, in its order.
    static std::vector<std::string> ListFolder(QS_Volume& volume, const std::string& folder)
    {
        std::vector<std::string> listed;
        QS_String path = Text(folder);
        for (int32_t index = 0;; ++index) {
            char buffer[1024];
            QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
            uint32_t length = 0;
            const int32_t status = QS_Volume_GetEntry(&volume, &path, index, &length, &name);
            if (status != 0) {
                EXPECT_EQ(status, QS_StorageError_InvalidIndex) << folder << " index " << index;
                break;
            }
            listed.emplace_back(buffer, length);
        }
        return listed;
    }

    // Every entry below a volume folder, as path -> content ("/" after a folder's path).
    std::map<std::string, std::string> ListTree(QS_Volume& volume, const std::string& folder)
    {
        std::map<std::string, std::string> tree;
        for (const std::string& child : ListFolder(volume, folder)) {
            uint16_t type = 0;
            uint64_t value = 0;
            QS_String childPath = Text(child);
            EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &childPath, &type, &value), 0) << child;
            if (type == QS_EntryType_Folder) {
                tree[child + "/"] = "";
                for (auto& entry : ListTree(volume, child))
                    tree.insert(entry);
            } else {
                tree[child] = ReadVolumeFile(volume, child);
                EXPECT_EQ(tree[child].size(), value) << child;
            }
        }
        return tree;
    }

    // The bytes of a stream file: the callback reads them from the string the fixture keeps.
    static int32_t ReadKeptBytes(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
    {
        const auto* bytes = static_cast<const std::string*>(context);
        const uint64_t available = position < bytes->size() ? bytes->size() - position : 0;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(available, length));
        std::memcpy(buffer, bytes->data() + position, count);
        *bytesRead = static_cast<int32_t>(count);
        return 0;
    }

    // A file made from a stream of `bytes`, kept as long as the fixture: the volume reads them
    // again at every flush.
    int32_t AddStreamBytes(QS_Volume& volume, const std::string& volumePath, const std::string& bytes,
                           uint32_t flags = 0)
    {
        streams.push_back(std::make_unique<std::string>(bytes));
        QS_String path = Text(volumePath);
        uint64_t size = bytes.size();
        return QS_Volume_CreateFileFromStream(&volume, &path, &size, ReadKeptBytes, streams.back().get(), &flags);
    }

    // A file made from a new host file of `bytes`.
    int32_t AddHostBytes(QS_Volume& volume, const std::string& volumePath, const std::string& bytes)
    {
        const fs::path host = root / "host" / std::to_string(hostCount++);
        WriteFile(host, bytes);
        return AddHost(volume, volumePath, host);
    }

    static int32_t DeletePath(QS_Volume& volume, const std::string& volumePath, uint32_t options = 0)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_DeleteEntry(&volume, &path, &options);
    }

    static int32_t WriteThrough(QS_File& file, const std::string& bytes)
    {
        uint32_t count = static_cast<uint32_t>(bytes.size());
        uint32_t done = 0;
        return QS_File_Write(&file, &count, bytes.data(), &done);
    }

    fs::path root;
    std::shared_ptr<ImageDevices> devices;
    std::deque<std::unique_ptr<std::string>> streams;
    int hostCount = 0;
    std::vector<std::unique_ptr<std::string>> paths;
    std::deque<QS_StorageDevice> deviceRecords;
    std::deque<QS_Volume> volumes;
};

} // namespace voltest
