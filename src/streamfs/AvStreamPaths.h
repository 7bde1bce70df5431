// Whether a file of a mounted volume holds an audio/video stream of the disc format that the
// volume's flag word names (a copy of the medium takes such files in real time). The disc formats
// are the planners' knowledge: they install the classifier when they are linked in, and until
// they do no file counts as one.
#pragma once

#include <cstdint>
#include <string>

namespace StreamFS {

using AvStreamPathClassifier = bool (*)(const uint32_t& volumeFlags, const std::string& path);

// Installs the classifier (null removes it).
void SetAvStreamPathClassifier(AvStreamPathClassifier classifier);
// The installed classifier's answer; false without one.
bool IsAvStreamFilePath(const uint32_t& volumeFlags, const std::string& path);

} // namespace StreamFS
