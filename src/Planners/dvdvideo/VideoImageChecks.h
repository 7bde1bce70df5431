// What a disc copy or an image write checks of a DVD-Video source: which title set a file name
// belongs to, whether two volumes hold the same file tree, whether the title-set files start in
// ECC blocks of their own, and where a two-layer recordable disc may break between its layers.
// Stateless; problems are reported by status and API log lines, exceptions of the file layer
// pass through.
#pragma once

#include <cstdint>
#include <string>

class StepTickler;
class StreamVolume;
class Volume;
struct JobDescription;

namespace DeviceManager {
class Drive;
}

// 1 for the base name "VIDEO_TS", tt for VTS_tt_p (tt 01-99, p 0-9), else 0; any letter case.
int32_t IsDvdVideoFileName(const std::string& path);

// Compares the entry at `path` on both volumes and everything below it: kinds, file sizes (not
// contents) and child counts. 0, -97081 (an entry missing), -97035 (kinds or counts differ) or
// -97140 (sizes differ). One progress step per entry compared; the progress may be null.
int32_t CompareFileTrees(const std::string& path, const Volume& first, const Volume& second, StepTickler* progress);

// Whether each title set's first title video object starts in another ECC block than its
// information file ends in (else -97037), and its backup in another than its last title video
// object (else -97030); missing files give -97030.
int32_t ValidateDvdVideoEccAlignment(const Volume& volume);

// The lowest ECC-aligned sector at or above `minimum` (itself aligned) in a gap between video
// object sets or on a cell start inside title video objects; 0 when there is none.
uint32_t FindDvdVideoLayerBreak(uint32_t minimum, const Volume& volume);

// The first layer's sector count for the image on the drive's recordable two-layer DVD: the
// medium's fixed first layer on DVD-R DL; on DVD+R DL the image's size in ECC blocks when it fits
// the first layer, else the job's, the image's recorded or a searched break, when it lies between
// half the image and the first layer's capacity and on an ECC block. 0 when there is none.
uint32_t FindImageLayerBreak(DeviceManager::Drive& drive, StreamVolume& image, const JobDescription* job,
                             uint32_t imageSectors);

// 0 when the break is on an ECC block and falls outside every title video object or on one of
// its title set's cell starts; -97046 otherwise, -97030 when a title set's files are missing or
// unreadable.
int32_t ValidateLayerBreak(uint32_t layerBreak, const Volume& volume);
