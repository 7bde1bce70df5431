// The track table of CUE sheets: the data files a sheet names, found beside it, and the segments
// of the disc's address space each one fills.
#include "imagefiles/CueFile.h"

#include "engine/cdtext/CdTextPacks.h"
#include "imagefiles/CueFileInternal.h"
#include "imagefiles/ImageNames.h"
#include "imagefiles/QorFile.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

using namespace cuesheet;

namespace {

// Keeps the piece number within eight digits, well inside the suffix buffer of AddDataFile.
constexpr uint32_t kMaxPieces = 99999998;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Takes the size from the position reported by a seek to the end. On false the value in size must
// not be used.
bool FileSize(const std::string& path, uint64_t& size)
{
    CommonFile f;
    if (f.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                   CommonFile::kShareDenyNone) != CommonFile::kOk)
        return false;
    bool ok = f.Seek(0, CommonFile::kSeekEnd, &size) == CommonFile::kOk;
    f.Close();
    return ok;
}

} // namespace

// Tries three places in turn and returns the first file found, or an empty string: the bare name
// beside the sheet, the written relative path, then the sheet's own name with the data file's
// extension.
std::string CueFile::FindDataFile(const std::string& written, uint32_t fileLines) const
{
    std::string name = Unquoted(written);
    // Unquoted removes a matched outer pair; a quote still left at either end, as from an
    // unbalanced token, goes here.
    if (!name.empty() && name.front() == '"')
        name.erase(0, 1);
    if (!name.empty() && name.back() == '"')
        name.pop_back();
    // The bare name, in the sheet's folder.
    std::string bare = imagenames::NameOf(name);
    // Drops a drive prefix that is still attached, so "D:track.bin" is looked up as "track.bin".
    size_t colon = bare.find(':');
    if (colon != std::string::npos)
        bare = bare.substr(colon + 1);
    std::string found = imagenames::FindFileInFolder(sheetFolder, bare);
    if (!found.empty())
        return found;
    // The name as written, only when it stays below the sheet's folder.
    if (imagenames::IsContainedRelativePath(name)) {
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        found = imagenames::FindFileInFolder(sheetFolder + imagenames::FolderOf(relative),
                                             imagenames::NameOf(relative));
        if (!found.empty())
            return found;
    }
    // A sheet renamed with its one data file: the sheet's own name with the data file's extension.
    std::string extension = imagenames::ExtensionOf(bare);
    // With disc.cue naming old.bin, this looks for disc.bin. The sheet must have a single FILE
    // line, or several lines could end up at one file. Equal extensions are ruled out because the
    // name built would be that of the sheet itself.
    if (fileLines == 1 && !imagenames::SameNameIgnoringCase(extension, imagenames::ExtensionOf(sheetName)) &&
        !(extension.empty() && imagenames::ExtensionOf(sheetName).empty())) {
        found = imagenames::FindFileInFolder(sheetFolder, imagenames::WithoutExtension(sheetName) + extension);
        if (!found.empty())
            return found;
    }
    return {};
}

// Appends the segments of one FILE line behind those already present, so calls must follow the
// order of the sheet. False means an unknown type, compared case-sensitively, or a file that can't
// be found or measured.
bool CueFile::AddDataFile(const std::string& name, const std::string& type, uint32_t fileLines)
{
    if (type != "BINARY" && type != "MOTOROLA" && type != "WAV")
        return false;
    std::string path = FindDataFile(name, fileLines);
    uint64_t length = 0;
    if (path.empty() || !FileSize(path, length))
        return false;
    if (type == "WAV") {
        AddWaveFile(path, length);
        return true;
    }
    auto append = [&](const std::string& p, uint64_t l) {
        Segment s;
        s.path = p;
        s.length = l;
        s.start = segments.empty() ? 0 : segments.back().End();
        // A trailing part of a block is not counted: 23620 bytes give 10 blocks. The upper bound
        // keeps start + count from wrapping past 32 bits.
        s.count = uint32_t(std::min<uint64_t>(l / s.blockSize, 0xFFFFFFFFu - s.start));
        segments.push_back(s);
    };
    append(path, length);
    const std::string folder = imagenames::FolderOf(path);
    const std::string base = imagenames::NameOf(path);
    // Picks up the further pieces of a split image, image.bin01, image.bin02 and so on after
    // image.bin, and stops at the first number without a file. The suffix widens by itself from
    // 100 on.
    for (uint32_t n = 1; n <= kMaxPieces; ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "%02u", n);
        std::string piece = imagenames::FindFileInFolder(folder, base + suffix);
        uint64_t pieceLength = 0;
        if (piece.empty() || !FileSize(piece, pieceLength))
            break;
        append(piece, pieceLength);
    }
    return true;
}

// Walks the RIFF chunks to the sample data and adds one segment covering it. Any other layout or
// sample format returns without adding a segment.
void CueFile::AddWaveFile(const std::string& path, uint64_t length)
{
    CommonFile f;
    if (f.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                   CommonFile::kShareDenyNone) != CommonFile::kOk)
        return;
    auto readAt = [&](uint64_t offset, uint8_t* out, uint32_t n) {
        uint64_t position = 0;
        uint32_t got = 0;
        // Bounds the read by the known length and demands all n bytes, so a header cut short
        // counts as a failure.
        return offset + n <= length && f.Seek(int64_t(offset), CommonFile::kSeekBegin, &position) == CommonFile::kOk &&
               f.Read(out, n, &got) == CommonFile::kOk && got == n;
    };
    uint8_t header[12];
    if (!readAt(0, header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return;
    // Every chunk moves the walk on by at least its 8-byte header and never past the file end.
    uint64_t at = 12;
    bool format = false;
    while (at + 8 <= length) {
        uint8_t chunk[8];
        if (!readAt(at, chunk, 8))
            return;
        uint64_t size = Le32(chunk + 4);
        uint64_t body = at + 8;
        // Until a format chunk has been accepted, every other chunk is skipped, a data chunk
        // included; samples are therefore never taken before their format is known.
        if (!format) {
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                uint8_t fmt[16];
                if (size < 16 || !readAt(body, fmt, 16))
                    return;
                uint16_t tag = uint16_t(fmt[0] | fmt[1] << 8), channels = uint16_t(fmt[2] | fmt[3] << 8);
                uint16_t bits = uint16_t(fmt[14] | fmt[15] << 8);
                // CD audio needs no conversion: 44100 stereo 16-bit frames of 4 bytes make 176400
                // bytes a second, which is 75 blocks of 2352 bytes.
                if (tag != 1 || channels != 2 || Le32(fmt + 4) != 44100 || bits != 16)
                    return;
                format = true;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The loop condition guarantees body <= length, so the subtraction can't wrap.
            if (size > length - body)
                return;
            Segment s;
            s.path = path;
            s.type = 2;
            // The segment starts at the first sample, past all headers. With a 16-byte format
            // chunk directly followed by the data chunk, that is byte 44.
            s.offset = body;
            s.length = size;
            s.start = segments.empty() ? 0 : segments.back().End();
            s.count = uint32_t(std::min<uint64_t>(size / s.blockSize, 0xFFFFFFFFu - s.start));
            segments.push_back(s);
            return;
        }
        if (size > length - body)
            return;
        at = body + size;
    }
}

// In a gap, or where a segment already begins at the block, nothing is split and the index of the
// segment at or after it is returned; past the last segment that is segments.size().
size_t CueFile::SplitAt(uint32_t block)
{
    for (size_t i = 0; i < segments.size(); ++i) {
        Segment& s = segments[i];
        if (block < s.start)
            return i;
        if (block >= s.End())
            continue;
        if (block == s.start)
            return i;
        // Splitting blocks 0 to 99 at 40 leaves a head of 40 blocks and 94080 bytes, and a tail of
        // 60 blocks whose offset is 94080 further on. The tail is copied before the head is
        // shortened, as it needs the old count and length.
        Segment tail = s;
        uint32_t head = block - s.start;
        tail.start = block;
        tail.count = s.count - head;
        tail.offset = s.offset + uint64_t(head) * s.blockSize;
        tail.length = s.length - std::min<uint64_t>(s.length, uint64_t(head) * s.blockSize);
        s.count = head;
        s.length = uint64_t(head) * s.blockSize;
        // Must come last: inserting may move the vector's storage and leave the reference s
        // dangling. Later segments move up by one index.
        segments.insert(segments.begin() + ptrdiff_t(i) + 1, tail);
        return i + 1;
    }
    return segments.size();
}
