// An image file of arbitrary bytes opened as a volume handle through the C interface, mounted, its
// tree walked and the start of every file read through the volume's channels. The input is the
// whole image. Refusals are statuses and exceptions; anything else (a crash, a read outside a
// buffer, a walk that does not end) is a fault.
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void Walk(const FileSpec& folder, int depth, std::size_t& budget)
{
    if (depth > 64)
        return;
    const FolderSpec walk(folder);
    for (FolderSpec::Iterator it = walk.Begin(); it != walk.End() && budget > 0; ++it, --budget) {
        if (it->IsFolder()) {
            Walk(*it, depth + 1, budget);
            continue;
        }
        std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min<std::uint64_t>(it->GetSize(), 4096)));
        if (start.empty())
            continue;
        FileChannel channel = it->OpenFileChannel(FileSystem::kOpenRead);
        std::uint64_t done = 0;
        channel.Read(start.data(), start.size(), done);
        channel.Close();
    }
}

const std::string& ImagePath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("fuzz_volume_image_" + std::to_string(getpid()) + ".img")).string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string path = ImagePath();
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    QS_String record{QS_StringType_Utf8, 0, path.size() + 1, path.data()};
    uint32_t fileSystems = 0;
    QS_Volume volume{0};
    if (QS_OpenVolumeImage(&record, &fileSystems, &volume.handle) == 0) {
        uint32_t access = 0x1;
        if (QS_Volume_Mount(&volume, &access, nullptr, nullptr) == 0) {
            try {
                const Api::VolumeContextRef context = Api::FindVolumeContextForHandle(&volume);
                if (context && context->volume) {
                    std::size_t budget = 4096;
                    Walk(context->volume->GetRootFolder(), 0, budget);
                }
            } catch (const TovinException&) {
            } catch (const std::logic_error&) {
            }
        }
        QS_Volume_Close(&volume);
    }
    std::remove(path.c_str());
    return 0;
}
