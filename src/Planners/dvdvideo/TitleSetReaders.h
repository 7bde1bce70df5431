// What the video planners and the file properties read of a VIDEO_TS tree already in a volume:
// how many title sets the video manager announces, where a title set's information file starts,
// and which cells of a title set start without seamless playback (where a layer break may fall).
#pragma once

#include "formats/DVD/TitleSet.h"

#include <cstdint>
#include <string>
#include <vector>

class FileSpec;
class Volume;

// The title set count of the volume's "/VIDEO_TS/VIDEO_TS.IFO"; 0 when the file does not exist.
// A file that cannot be read throws the record reader's exception.
int32_t GetVideoTitleSetCount(const Volume& volume);

// The first sector of "/VIDEO_TS/VTS_nn_0.IFO" on the volume; 0 when it does not exist (or the
// number has more than two digits, which names no file of a VIDEO_TS folder).
int32_t GetVtsIfoStartSector(uint32_t titleSet, const Volume& volume);

// Whether the last component of the path names a title set information file: "VTS_" in any case,
// two digits, then "_0.IFO" exactly as written.
bool IsTitleSetIfoName(const std::string& path);

// The distinct start sectors of the title set's non-seamless cells, ascending, relative to the
// first title video object, appended to `starts`; false (nothing appended) when the file's name is
// no title set information file name. Damaged records throw the record reader's exception.
bool ListVtsCellStartSectors(const FileSpec& ifo, std::vector<uint32_t>& starts);

// The same list from records already read.
void ListVtsCellStartSectors(const DvdBitPacker::SD_VTSI::VTS_PGCIT& pgcit,
                             const DvdBitPacker::SD_VTSI::VTS_C_ADT& cadt, std::vector<uint32_t>& starts);

// Whether a cell that some program chain plays with its seamless-play flag clear starts within
// [lower, upper]; `best` receives the lowest such start, 0xFFFFFFFF when there is none.
bool FindCellStartInRange(const DvdBitPacker::SD_VTSI::VTS_PGCIT& pgcit,
                          const DvdBitPacker::SD_VTSI::VTS_C_ADT& cadt, uint32_t lower, uint32_t upper,
                          uint32_t& best);

// The number of cell address entries that the table both declares by its end address and holds.
uint32_t CellAddressEntryCount(const DvdBitPacker::SD_VTSI::VTS_C_ADT& cadt);
