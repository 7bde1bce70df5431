// Helpers of the stream file-system code: session and track queries over a track list, the
// made-up single track of a medium without real tracks, filling a track with zeros, sector
// arithmetic, the media stream beneath a chain of filters, and path and identifier helpers.
#pragma once

#include "core/CountedPtr.h"
#include "core/DateTime.h"
#include "filesystem/FilePath.h"
#include "streams/VolumeParms.h"

#include <cstdint>
#include <string>
#include <string_view>

class rt_stream;
class TovinException;

namespace UdfBitPacker {
class OstaString;
}

namespace StreamFS {

// The highest session holding recorded data; 0 when none does. An empty list is a bad parameter.
uint32_t GetLastRecordedSession(const TrackList& tracks);
// Copies of the first and the last record of a session. A missing session is a bad parameter for
// the first and an internal error for the last, as their callers expect.
TrackRecord GetFirstTrackOfSession(const TrackList& tracks, uint32_t session);
TrackRecord GetLastTrackOfSession(const TrackList& tracks, uint32_t session);
// First and last sector of a session; a list whose first record is of kind 10 is one session.
void GetSessionInfo(const TrackList& tracks, uint32_t session, uint32_t& first, uint32_t& last);
// The largest track end; 0 for an empty list.
uint32_t GetMaxEntryEnd(const TrackList& tracks);
// Bit 0 of the last record's extra flags (false for an empty list).
bool TestVolumeParmsFlag(const TrackList& tracks);
// One track of `sectors` sectors, for a medium without a track list of its own.
void MakeSingleTrackList(TrackList& tracks, uint32_t sectors);
// Zeros from the track's next writable address to its end, when that address is valid.
void FillTrack(const TrackRecord& track, CountedPtr<rt_stream> stream);

// Whole 2048-byte sectors that hold the bytes.
inline uint64_t BytesToSectors(uint64_t bytes)
{
    return (bytes + 2047) >> 11;
}

// Traces and throws a copy of the prototype; with an empty text the copy keeps its own detail.
[[noreturn]] void ThrowStreamFsException(const char* method, const char* sourceFile, int32_t line,
                                         const TovinException& prototype, const char* text);

// Where a volume path splits into names, in UTF-8 or UTF-16.
using Separators = FilePath::Separators;

// Path helpers; each splits its path as Separators of that path says. Repeated separators count
// as one, as POSIX has them: "/a//" strips to "/a", the parent of "/a//b" is "/a".
std::u16string StripTrailingSeparator(std::u16string_view path);
// Each run of separators as one, and none at the end unless the path is one separator ("//a//b/"
// gives "/a/b"); the path splits as it did.
std::u16string CollapseSeparators(std::u16string_view path);
// The text before the first separator; the whole path when it has none.
std::string GetFirstPathComponent(std::string_view path);
// The text after the first separator. It may hold no '/' where the path did ("/a\\b" gives
// "a\\b"): a caller that goes on splitting it keeps the Separators of the whole path.
std::string GetPathAfterFirstSeparator(std::string_view path);
std::string GetParentPath(std::string_view path);

class DirEntry;
// The path the volume hands out for an entry (a listing, a file's path property): built with the
// volume's chosen separator, or with '/' where a name on the path holds that character, since the
// path would then split inside the name. Every path the volume reads and keeps for itself is
// built with '/', whatever the chosen separator.
std::string ListedPathOf(const DirEntry& entry, char chosen);
inline constexpr uint64_t kNoPosition = ~uint64_t{0};
// The text before the path's first separator under `split` (the rule of the whole path the text
// was cut from) and its position (kNoPosition when there is none).
std::u16string SplitAtFirstSeparator(std::u16string_view path, uint64_t& index, const Separators& split);

// Eight upper-case hexadecimal digits of the date and time packed into 32 bits: the low 7 bits of
// the year, then month, day, hour, minute and second (a second of 32 or more carries into the
// minute's lowest bit, as the packing is an OR).
std::string FormatTimeStampHex(const DateTime& time);

// The names of an audio-CD track's file and its pregap's: "/Track%02u" and "/PregapTrack%02u"
// (more digits above 99). A null output is skipped.
void FormatTrackFileNames(uint32_t trackNumber, std::string* trackName, std::string* pregapName);

// The drive serial-number block: engine device property 19, UTF-16 text in at most this many bytes.
inline constexpr size_t kDeviceInfoBlockBytes = 512;
// The UTF-16 text at the start of the block (only within the block's first `blockBytes` bytes, at
// most 512, up to its first NUL) into the buffer as UTF-8, terminated, cut before the first
// character that would not fit whole. The buffer is cleared first; an unpaired surrogate becomes
// U+FFFD. A null buffer or size 0 gets nothing.
void ConvertDeviceInfoText(const void* block, size_t blockBytes, char* buffer, size_t size);

// An OSTA compressed-Unicode identifier of the name: 8-bit when every character is below 256,
// 16-bit big-endian otherwise.
void SetOstaStringFromName(UdfBitPacker::OstaString& identifier, std::u16string_view name);

// Video CD names, compared without regard to case: track files (AVSEQnn or MUSICnn), item files
// (ITEMnnnn), both with the extension DAT or MPG, and the entries table of either disc kind.
bool IsVcdTrackFileName(std::string_view path);
bool IsVcdItemFileName(std::string_view path);
bool IsVcdEntriesFilePath(std::string_view path);
// A Video CD MPEG stream: a track file or an item file.
bool IsVcdStreamFileName(std::string_view path);

} // namespace StreamFS
