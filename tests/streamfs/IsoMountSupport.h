#pragma once

// Helpers of the ISO 9660 mounting tests: a stream volume over an image file, the mounted tree as
// lines, and a file of the mounted tree read back through its spec and channel.

#include "IsoTestSupport.h"
#include "VolumeTestSupport.h"

#include "filesystem/FileSystemStartup.h"
#include "core/TextConversion.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace StreamFS::IsoTesting {

// Image files are opened through the host file-system layer.
class HostFilesTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

inline CountedPtr<StreamVolume_Impl> VolumeOverImage(const std::filesystem::path& image, uint32_t flags = kVolumeIso9660)
{
    const auto sectors = static_cast<uint32_t>((std::filesystem::file_size(image) + 2047) / 2048);
    VolumeParms parms = Testing::ParmsWith({Testing::Track(1, 1, 0, sectors, sectors)}, kMediaCdRom);
    parms.readOnly = 1;
    CountedPtr<StreamVolume_Impl> volume(new StreamVolume_Impl(sectors, flags, parms));
    volume->SV_SetStream(CountedPtr<rt_stream>(
        new universal_file_rt_stream(FileSpec(image.string()), universal_file_rt_stream::kRead)));
    return volume;
}

inline IsoTranslator& IsoOf(StreamVolume_Impl& volume)
{
    for (const auto& translator : volume.GetTranslators())
        if (translator->GetKind() == TranslatorKind::Iso9660)
            return static_cast<IsoTranslator&>(*translator);
    throw std::runtime_error("no ISO 9660 translator");
}

// The full paths of the entries below `entry`, by their own names.
inline void TreePaths(const DirEntry& entry, std::set<std::string>& paths)
{
    for (uint32_t i = 0; i < entry.GetNumChildren(); ++i) {
        const DirEntry& child = *entry.GetChild(i);
        paths.insert(WideToUtf8(child.GetFullPath()));
        TreePaths(child, paths);
    }
}

inline std::vector<uint8_t> ReadThroughVolume(const CountedPtr<StreamVolume_Impl>& volume, const std::string& path)
{
    const FileSpec root = Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
    StreamFileSpec file(root.GetChild(path));
    FileChannel channel = file.OpenFileChannel(FileSystem::kOpenRead);
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(64 * 1024);
    // Reads stop at the file's size: a read at the end is an end-of-file failure of the stream.
    const uint64_t size = channel.GetSize();
    try {
        while (bytes.size() < size) {
            uint64_t done = 0;
            channel.Read(chunk.data(), std::min<uint64_t>(chunk.size(), size - bytes.size()), done);
            if (done == 0)
                break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(done));
        }
    } catch (...) {
        // An open channel keeps the volume alive.
        channel.Close();
        throw;
    }
    channel.Close();
    return bytes;
}

// Byte offset of the directory record whose identifier is `identifier`.
inline size_t FindRecord(const std::vector<uint8_t>& image, const std::string& identifier)
{
    for (size_t at = 18 * 2048; at + 33 + identifier.size() <= image.size(); ++at)
        if (image[at + 32] == identifier.size() && image[at] >= 33 + identifier.size() &&
            std::equal(identifier.begin(), identifier.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 33)))
            return at;
    ADD_FAILURE() << identifier << " not found";
    return 0;
}

} // namespace StreamFS::IsoTesting
