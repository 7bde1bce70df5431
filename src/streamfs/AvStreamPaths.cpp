#include "streamfs/AvStreamPaths.h"

#include <atomic>

namespace StreamFS {

namespace {
std::atomic<AvStreamPathClassifier> installedClassifier{nullptr};
} // namespace

void SetAvStreamPathClassifier(AvStreamPathClassifier classifier)
{
    installedClassifier.store(classifier);
}

bool IsAvStreamFilePath(const uint32_t& volumeFlags, const std::string& path)
{
    const AvStreamPathClassifier classifier = installedClassifier.load();
    return classifier != nullptr && classifier(volumeFlags, path);
}

} // namespace StreamFS
