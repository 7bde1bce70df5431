// Feeds arbitrary bytes to the job description reader as the content of a job file, through the
// real XML plug-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "filesystem/FileSystemStartup.h"
#include "core/TextConversion.h"
#include "platform/DynamicLibrary.h"
#include "xml/JobDescription.h"

namespace {

// The host layer records the plug-in itself as module file, so the loader finds it beside it.
// The handle stays loaded for the whole run.
const std::filesystem::path& JobFile()
{
    static const std::filesystem::path file = [] {
        platform::LibraryHandle plugin = platform::LoadLibraryFile(QS_PLUGIN_DIR "/TovinWinPlugin.so");
        if (plugin == nullptr)
            std::abort();
        FileSystem::Initialize(platform::FindLibrarySymbol(plugin, "XML_CreateImplementation"));
        std::random_device random;
        return std::filesystem::temp_directory_path() /
               ("qs_fuzz_job_" + std::to_string(random()) + std::to_string(random()) + ".xml");
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path& file = JobFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    JobDescription* record = nullptr;
    ResetJobRecord(&record);
    const JobRequestHeader request{size % 2 == 0 ? JobKind_Device : JobKind_Project};
    const int32_t status = ReadJobDescription(Utf8ToWide(file.string()), &request, &record);
    if (status > 0 || record == nullptr)
        std::abort();
    delete record;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return 0;
}
