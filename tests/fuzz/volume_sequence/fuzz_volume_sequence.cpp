// A call sequence read from the input (a tree byte, which also picks the start state, then five
// bytes a call) made on a new volume of an image-file device, or on the image of the start state,
// and checked against the sequence test's model after every call and in every flushed image as
// our mount reads it. A disagreement prints the sequence and aborts, as a crash does.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "api/sequence/VolumeSequence.h"
#include "api/volumes/VolumeTestSupport.h"

namespace {

// Short sequences, many of them: the faults found so far take a few calls each, and the replay of
// the plain build runs thousands of inputs.
constexpr std::size_t kMaxCalls = 8;

// The image devices of the volume tests, installed once.
std::shared_ptr<voltest::ImageDevices> Devices()
{
    static const std::shared_ptr<voltest::ImageDevices> devices = [] {
        FileSystem::Initialize(nullptr);
        auto made = std::make_shared<voltest::ImageDevices>();
        SetRecorderDevices(made);
        return made;
    }();
    return devices;
}

// The device records of one input, registered as the volume fixture registers its own.
class InputDevices
{
public:
    QS_StorageDevice& Open(const std::filesystem::path& path)
    {
        paths.push_back(std::make_unique<std::string>(path.string()));
        auto context = std::make_unique<Api::DeviceContext>();
        context->handleNumber = Api::AllocateDeviceHandleId();
        context->kind = QS_DeviceKind_ImageFile;
        context->path = *paths.back();
        QS_StorageDevice record{};
        record.handle = context->handleNumber;
        record.kind = QS_DeviceKind_ImageFile;
        record.name = voltest::Text(*paths.back());
        Devices()->devices[record.handle] = {*paths.back()};
        Api::RegisterDeviceContext(std::move(context));
        records.push_back(record);
        return records.back();
    }
    ~InputDevices()
    {
        for (QS_StorageDevice& record : records) {
            Devices()->devices.erase(record.handle);
            Api::UnregisterHandle(&record);
        }
    }

private:
    std::deque<std::unique_ptr<std::string>> paths;
    std::deque<QS_StorageDevice> records;
};

} // namespace

// A fault that writes far past the data fails its write; it never fills the disk.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_FSIZE, &cap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Devices();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fuzz_volume_sequence_" + std::to_string(getpid()));
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder);
    seqtest::Outcome outcome;
    {
        InputDevices devices;
        seqtest::Options options;
        options.tree = seqtest::DecodeTree(data, size);
        options.start = seqtest::StartFor(size == 0 ? 0 : data[0] / 3);
        options.folder = folder;
        options.openDevice = [&devices](const std::filesystem::path& path) -> QS_StorageDevice& {
            return devices.Open(path);
        };
        // The field's readers are left to the GoogleTest program: a process for each flush would
        // slow the fuzzer down more than it finds.
        options.fieldReaders = false;
        outcome = seqtest::Run(options, seqtest::Decode(data, size, kMaxCalls));
    }
    std::filesystem::remove_all(folder, error);
    if (!outcome.passed) {
        std::fprintf(stderr, "%s: %s\n", outcome.signature.c_str(), outcome.message.c_str());
        for (const std::string& line : outcome.trace)
            std::fprintf(stderr, "    %s\n", line.c_str());
        std::abort();
    }
    return 0;
}
