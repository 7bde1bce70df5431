#include "streamfs/StreamFS_Utilities.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/UdfStrings.h"
#include "streamfs/Editors/DirEntry.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_Utilities";

void RequireTracks(const TrackList& tracks, const char* method, int32_t line)
{
    if (tracks.empty())
        ThrowStreamFsException(method, kSource, line, TovinException(Messages::VolBadParameter), "Empty tracklist!");
}

} // namespace

void ThrowStreamFsException(const char* method, const char* sourceFile, int32_t line,
                            const TovinException& prototype, const char* text)
{
    if (text != nullptr && *text != '\0')
        ThrowExceptionFrom(method, sourceFile, line, prototype, text);
    const std::string traced = std::string("Exception thrown from ") + method;
    WriteStreamTraceLog(traced.c_str(), sourceFile, line);
    throw TovinException(prototype);
}

uint32_t GetLastRecordedSession(const TrackList& tracks)
{
    RequireTracks(tracks, "GetLastRecordedSession", 61);
    uint32_t last = 0;
    for (const TrackRecord& track : tracks)
        if (track.recordedLength != 0 && track.session > last)
            last = track.session;
    return last;
}

TrackRecord GetFirstTrackOfSession(const TrackList& tracks, uint32_t session)
{
    RequireTracks(tracks, "GetFirstTrackOfSession", 78);
    for (const TrackRecord& track : tracks)
        if (track.session == session)
            return track;
    ThrowStreamFsException("GetFirstTrackOfSession", kSource, 85, TovinException(Messages::VolBadParameter),
                           "Session not found in tracklist");
}

TrackRecord GetLastTrackOfSession(const TrackList& tracks, uint32_t session)
{
    RequireTracks(tracks, "GetLastTrackOfSession", 94);
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
        if (it->session == session)
            return *it;
    ThrowStreamFsException("GetLastTrackOfSession", kSource, 101, TovinException(Messages::VolInternalError),
                           "Session not found in tracklist");
}

void GetSessionInfo(const TrackList& tracks, uint32_t session, uint32_t& first, uint32_t& last)
{
    first = 0;
    last = 0;
    RequireTracks(tracks, "GetSessionInfo", 112);
    if (tracks.front().kind == kTrackKind10) {
        if (session != 1)
            ThrowStreamFsException("GetSessionInfo", kSource, 116, TovinException(Messages::VolInvalidFileSystem),
                                   "Requested session doesn't exist");
        const TrackRecord& final = tracks.back();
        last = final.start + final.FirstFragmentLength() - 1;
        return;
    }
    bool found = false;
    for (const TrackRecord& track : tracks) {
        if (track.session != session)
            continue;
        if (!found)
            first = track.FirstFragmentStart();
        found = true;
        const uint32_t recorded = track.recordedLength;
        if (recorded == 0)
            continue;
        const uint32_t firstLength = track.FirstFragmentLength();
        if (recorded > firstLength)
            last = track.LastFragmentStart() + (recorded - firstLength) - 1;
        else
            last = track.FirstFragmentStart() + recorded - 1;
    }
    if (!found)
        ThrowStreamFsException("GetSessionInfo", kSource, 139, TovinException(Messages::VolInvalidFileSystem),
                               "Requested session doesn't exist");
}

uint32_t GetMaxEntryEnd(const TrackList& tracks)
{
    uint32_t end = 0;
    for (const TrackRecord& track : tracks)
        end = std::max(end, track.End());
    return end;
}

bool TestVolumeParmsFlag(const TrackList& tracks)
{
    return !tracks.empty() && (tracks.back().extraFlags & 1) != 0;
}

void MakeSingleTrackList(TrackList& tracks, uint32_t sectors)
{
    TrackRecord track;
    track.trackNumber = 1;
    track.blockSize = 2048;
    track.sectorSize = 2048;
    track.trackMode = 32;
    track.session = 1;
    track.start = 0;
    track.size = sectors;
    track.recordedLength = sectors;
    track.nextWritableAddress = 0;
    track.mediaValueC = 1;
    track.kind = kTrackKind2;
    track.flags = 0x2A;
    track.fragmentStarts = {0};
    track.fragmentLengths = {sectors};
    tracks.assign(1, track);
}

void FillTrack(const TrackRecord& track, CountedPtr<rt_stream> stream)
{
    const CountedPtr<rt_stream> held = std::move(stream); // released on every way out
    // An address at or past the end (a drive's odd answer) leaves nothing to fill.
    if ((track.flags & kTrackFlagNwaValid) == 0 || held.IsNull() || track.nextWritableAddress >= track.End())
        return;
    const uint64_t sectorSize = track.sectorSize;
    const uint64_t sectors =
        uint64_t{track.End()} - track.nextWritableAddress;
    if (held->SetWritePosition(uint64_t{track.nextWritableAddress} * sectorSize) != 0 ||
        held->WriteZeros(sectors * sectorSize) != 0) {
        WriteStreamTraceLog("Exception thrown from FillTrack", kSource, 170);
        throw MakeStreamStatusException(*held);
    }
}

std::u16string StripTrailingSeparator(std::u16string_view path)
{
    const Separators split(path);
    while (path.size() >= 2 && split(path.back()))
        path.remove_suffix(1);
    return std::u16string(path);
}

std::u16string CollapseSeparators(std::u16string_view path)
{
    const Separators split(path);
    std::u16string out;
    out.reserve(path.size());
    for (char16_t unit : path)
        if (!split(unit) || out.empty() || !split(out.back()))
            out += unit;
    return StripTrailingSeparator(out);
}

std::string GetFirstPathComponent(std::string_view path)
{
    const size_t at = FilePath::Separators(path).First(path);
    return std::string(at == std::string_view::npos ? path : path.substr(0, at));
}

std::string GetPathAfterFirstSeparator(std::string_view path)
{
    const size_t at = FilePath::Separators(path).First(path);
    return at == std::string_view::npos ? std::string() : std::string(path.substr(at + 1));
}

std::string GetParentPath(std::string_view path)
{
    const FilePath::Separators split(path);
    while (!path.empty() && split(path.back()))
        path.remove_suffix(1);
    const size_t at = split.Last(path);
    if (at == std::string_view::npos)
        return std::string();
    path = path.substr(0, at);
    while (!path.empty() && split(path.back()))
        path.remove_suffix(1);
    return std::string(path);
}

std::u16string SplitAtFirstSeparator(std::u16string_view path, uint64_t& index, const Separators& split)
{
    const size_t at = split.First(path);
    index = at == std::u16string_view::npos ? kNoPosition : at;
    return std::u16string(path.substr(0, at == std::u16string_view::npos ? path.size() : at));
}

std::string FormatTimeStampHex(const DateTime& time)
{
    const Date& date = time.GetDate();
    const TimeOfDay& clock = time.GetTimeOfDay();
    uint32_t value = static_cast<uint16_t>(date.GetYear());
    value = value * 16 + date.GetMonth();
    value = value * 32 + date.GetDay();
    value = value * 32 + clock.GetHour();
    value = value * 64 + clock.GetMinute();
    value = (value * 32) | clock.GetSecond();
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

void FormatTrackFileNames(uint32_t trackNumber, std::string* trackName, std::string* pregapName)
{
    char text[64];
    if (trackName != nullptr)
        *trackName = std::snprintf(text, sizeof text, "/Track%02u", trackNumber) > 0 ? text : "";
    if (pregapName != nullptr)
        *pregapName = std::snprintf(text, sizeof text, "/PregapTrack%02u", trackNumber) > 0 ? text : "";
}

void ConvertDeviceInfoText(const void* block, size_t blockBytes, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    std::memset(buffer, 0, size);
    if (block == nullptr)
        return;
    const size_t units = std::min(blockBytes, kDeviceInfoBlockBytes) / sizeof(char16_t);
    const auto* bytes = static_cast<const uint8_t*>(block);
    const auto unitAt = [&](size_t i) {
        char16_t unit = 0;
        std::memcpy(&unit, bytes + i * sizeof unit, sizeof unit);
        return unit;
    };
    size_t used = 0;
    for (size_t i = 0; i < units; ++i) {
        const char16_t unit = unitAt(i);
        if (unit == 0)
            break;
        uint32_t code = unit;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) < 0xE000) {
            code = 0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (uint32_t{unitAt(i + 1)} - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            code = 0xFFFD;
        }
        char encoded[4];
        size_t length = 0;
        if (code < 0x80) {
            encoded[length++] = static_cast<char>(code);
        } else if (code < 0x800) {
            encoded[length++] = static_cast<char>(0xC0 | (code >> 6));
            encoded[length++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            encoded[length++] = static_cast<char>(0xE0 | (code >> 12));
            encoded[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            encoded[length++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            encoded[length++] = static_cast<char>(0xF0 | (code >> 18));
            encoded[length++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            encoded[length++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            encoded[length++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        // The terminator keeps its byte: a character that does not fit whole ends the text.
        if (used + length > size - 1)
            break;
        std::memcpy(buffer + used, encoded, length);
        used += length;
    }
}

void SetOstaStringFromName(UdfBitPacker::OstaString& identifier, std::u16string_view name)
{
    std::string bytes;
    if (IsLatin1Text(name)) {
        identifier.mCompressionId.SetValue(8);
        bytes = WideToLatin1(name);
    } else {
        identifier.mCompressionId.SetValue(16);
        bytes = WideToBigEndianBytes(name);
    }
    identifier.SetLength(bytes.empty() ? 0 : static_cast<uint32_t>(bytes.size() + 1));
    identifier.mString = bytes;
}

namespace {

std::string UpperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The upper-cased name after the last separator, and whether its extension is DAT or MPG.
std::string VcdStreamName(std::string_view path, bool& mpegExtension)
{
    const size_t slash = FilePath::Separators(path).Last(path);
    const std::string name = UpperAscii(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    mpegExtension = extension == "DAT" || extension == "MPG";
    return name;
}

} // namespace

bool IsVcdTrackFileName(std::string_view path)
{
    bool mpeg = false;
    const std::string name = VcdStreamName(path, mpeg);
    return mpeg && (name.rfind("AVSEQ", 0) == 0 || name.rfind("MUSIC", 0) == 0);
}

bool IsVcdItemFileName(std::string_view path)
{
    bool mpeg = false;
    const std::string name = VcdStreamName(path, mpeg);
    return mpeg && name.rfind("ITEM", 0) == 0;
}

bool IsVcdStreamFileName(std::string_view path)
{
    return IsVcdTrackFileName(path) || IsVcdItemFileName(path);
}

bool IsVcdEntriesFilePath(std::string_view path)
{
    const std::string whole(path);
    return FilePath::IsSamePath(whole, "/VCD/ENTRIES.VCD", false) || FilePath::IsSamePath(whole, "/SVCD/ENTRIES.SVD", false);
}

std::string ListedPathOf(const DirEntry& entry, char chosen)
{
    char16_t separator = static_cast<char16_t>(static_cast<unsigned char>(chosen));
    if (separator == 0)
        separator = u'/';
    for (const DirEntry* at = &entry; separator != u'/' && at->GetParent() != nullptr; at = at->GetParent())
        if (at->GetName().find(separator) != std::u16string::npos)
            separator = u'/';
    return WideToUtf8(entry.GetFullPath(separator));
}

} // namespace StreamFS
