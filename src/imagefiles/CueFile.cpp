#include "imagefiles/CueFile.h"

#include "engine/cdtext/CdTextPacks.h"
#include "imagefiles/ImageNames.h"
#include "imagefiles/QorFile.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kWholeLine = 1024; // a line this long is always whole in the buffer
constexpr uint32_t kMaxPieces = 99999998;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\0';
}

bool IsBreak(char c)
{
    return c == '\r' || c == '\n';
}

bool StartsWith(const char* text, size_t available, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return available >= n && std::memcmp(text, prefix, n) == 0;
}

// Arguments each keyword needs; -1 for a comment keyword.
struct Keyword
{
    const char* word;
    int arguments;
};
constexpr Keyword kKeywords[] = {
    {"ARRANGER", 1}, {"COMPOSER", 1}, {"GENRE", 1},      {"ISRC", 1},       {"MESSAGE", 1},
    {"PERFORMER", 1}, {"SONGWRITER", 1}, {"TITLE", 1},   {"CATALOG", 1},    {"CDTEXTFILE", 1},
    {"POSTGAP", 1},  {"PREGAP", 1},   {"FILE", 2},       {"INDEX", 2},      {"TRACK", 2},
};
constexpr const char* kComments[] = {"REM", ";", "DISC_ID", "TOC_INFO", "TOC_INFO2", "UPC_EAN", "SIZE_INFO"};

uint32_t Number(const std::string& text)
{
    uint64_t value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 0xFFFFFFFFull)
        value = value * 10 + uint32_t(text[i++] - '0');
    return uint32_t(std::min<uint64_t>(value, 0xFFFFFFFFull));
}

// m:s:f as frames; 0 for anything that is not three numbers.
uint32_t Frames(const std::string& text)
{
    uint64_t part[3] = {};
    size_t field = 0;
    bool digits = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            part[field] = std::min<uint64_t>(part[field] * 10 + uint32_t(c - '0'), 0xFFFFFFFFull);
            digits = true;
        } else if (c == ':' && digits && field < 2) {
            ++field;
            digits = false;
        } else {
            return 0;
        }
    }
    if (field != 2 || !digits)
        return 0;
    uint64_t frames = (part[0] * 60 + part[1]) * 75 + part[2];
    return uint32_t(std::min<uint64_t>(frames, 0xFFFFFFFFull));
}

std::string Unquoted(const std::string& token)
{
    if (token.size() >= 2 && token.front() == '"')
        return token.substr(1, token.size() - 2);
    return token;
}

std::u16string FromWindows1252(const std::string& token)
{
    std::string bytes = Unquoted(token);
    std::u16string out(bytes.size() + 1, u'\0');
    size_t written = 0;
    const char* charset = platform::CharsetAvailable("WINDOWS-1252") ? "WINDOWS-1252" : "ISO-8859-1";
    if (platform::CharsetToUtf16(charset, bytes, out.data(), out.size(), written) != platform::CharsetResult::Ok) {
        out.assign(bytes.begin(), bytes.end());
        for (size_t i = 0; i < bytes.size(); ++i)
            out[i] = char16_t(uint8_t(bytes[i]));
        return out;
    }
    out.resize(written);
    return out;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t Bcd(uint32_t v)
{
    return uint8_t((v / 10 % 10) << 4 | (v % 10));
}

void PutPregapMarker(uint8_t* at, uint32_t trackNumber)
{
    const uint8_t bcd = Bcd(trackNumber);
    const uint8_t marker[13] = {'T', 'D', 'I', 0x01, 'P', 0x01, bcd, bcd, bcd, 0x80, 0xFF, 0xFF, 0xFF};
    std::memcpy(at, marker, sizeof(marker));
}

bool HasPregapMarker(const uint8_t* at, uint32_t trackNumber)
{
    uint8_t marker[13];
    PutPregapMarker(marker, trackNumber);
    return std::memcmp(at, marker, sizeof(marker)) == 0;
}

} // namespace

CueFile::CueFile(QorFile& owner) : ReadOnlyFileIoDispatch(owner)
{
    uint64_t size = 0;
    if (!file.FileLength(size))
        size = 0;
    sheetSize = size;
    text.resize(size_t(std::min<uint64_t>(size + 1, kCueBufferBytes)));
    std::string path;
    platform::Utf16ToUtf8(file.ImagePath(), path);
    sheetFolder = imagenames::FolderOf(path);
    sheetName = imagenames::NameOf(path);
    file.cdTextLoaded = 1;
    file.mcnIsrcLoaded = 1;
}

CueFile::~CueFile()
{
    CloseDataFile();
}

void CueFile::CloseDataFile()
{
    if (dataFile)
        dataFile->Close();
    dataFile.reset();
    openSegment = -1;
}

bool CueFile::Fill(uint64_t position)
{
    textPosition = position;
    textValid = 0;
    parse = 0;
    if (position >= sheetSize || text.empty())
        return false;
    uint32_t want = uint32_t(std::min<uint64_t>(text.size(), sheetSize - position));
    uint32_t got = 0;
    if (!file.ReadAt(position, text.data(), want, got))
        return false;
    textValid = got;
    if (position + got >= sheetSize && got < text.size())
        text[textValid++] = '\0';
    return got > 0;
}

void CueFile::Rewind()
{
    Fill(0);
}

EngineStatus CueFile::NextLine(std::vector<std::string>& tokens)
{
    tokens.clear();
    for (;;) {
        while (parse < textValid && (IsBlank(text[parse]) || IsBreak(text[parse])))
            ++parse;
        const bool fileGoesOn = textPosition + textValid < sheetSize;
        if (fileGoesOn && textValid - parse < kWholeLine && parse > 0) {
            if (!Fill(textPosition + parse))
                return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 19);
            continue;
        }
        if (fileGoesOn && textValid == 0)
            return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 19);
        if (parse >= textValid)
            return QorStatus::Success;
        // The line must be whole in the buffer: it ends at a line break or at the end of the file.
        uint32_t end = parse;
        while (end < textValid && !IsBreak(text[end]))
            ++end;
        if (end == textValid && fileGoesOn) {
            if (parse == 0)
                return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 20);
            if (!Fill(textPosition + parse))
                return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 19);
            continue;
        }
        const char* line = text.data() + parse;
        const size_t length = end - parse;
        parse = end;

        bool comment = false;
        std::string keyword;
        int arguments = 0;
        size_t at = 0;
        if (StartsWith(line, length, "REM ORIGINAL MEDIA-TYPE:")) {
            at = std::strlen("REM ORIGINAL MEDIA-TYPE:");
            if (at < length && IsBlank(line[at])) {
                keyword = "TYPE:";
                arguments = 1;
            } else {
                comment = true;
            }
        } else if (StartsWith(line, length, "REM SESSION") && length > 11 && IsBlank(line[11])) {
            keyword = "SESSION";
            arguments = 1;
            at = 11;
        } else {
            for (const char* c : kComments)
                if (StartsWith(line, length, c))
                    comment = true;
            if (!comment) {
                for (const Keyword& k : kKeywords) {
                    size_t n = std::strlen(k.word);
                    if (StartsWith(line, length, k.word) && n < length && IsBlank(line[n])) {
                        keyword = k.word;
                        arguments = k.arguments;
                        at = n;
                        break;
                    }
                }
                if (keyword.empty() && StartsWith(line, length, "FLAGS ")) {
                    const char* word = line + 6;
                    size_t left = length - 6;
                    bool accepted = StartsWith(word, left, "DCP") || StartsWith(word, left, "4CH") ||
                                    StartsWith(word, left, "PRE") ||
                                    (StartsWith(word, left, "SCM") && left >= 4 &&
                                     ((word[3] >= 'A' && word[3] <= 'Z') || (word[3] >= 'a' && word[3] <= 'z')));
                    if (!accepted)
                        return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 21);
                    keyword = "FLAGS";
                    arguments = 4;
                    at = 5;
                }
                if (keyword.empty())
                    return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 22);
            }
        }
        if (comment)
            continue;
        tokens.push_back(keyword);
        const bool optional = keyword == "FLAGS";
        for (int a = 0; a < arguments; ++a) {
            while (at < length && IsBlank(line[at]))
                ++at;
            if (at >= length) {
                if (keyword == "SESSION" && a == 0) {
                    tokens.clear(); // "REM SESSION" alone is a comment
                    break;
                }
                if (optional && a > 0)
                    break;
                return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 23);
            }
            size_t begin = at;
            if (line[at] == '"') {
                ++at;
                while (at < length && line[at] != '"')
                    ++at;
                if (at >= length)
                    return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 24);
                ++at;
                if (at < length && !IsBlank(line[at]))
                    return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 25);
            } else {
                while (at < length && !IsBlank(line[at]))
                    ++at;
            }
            tokens.emplace_back(line + begin, at - begin);
        }
        if (tokens.empty())
            continue;
        return QorStatus::Success;
    }
}

std::string CueFile::FindDataFile(const std::string& written, uint32_t fileLines) const
{
    std::string name = Unquoted(written);
    if (!name.empty() && name.front() == '"')
        name.erase(0, 1);
    if (!name.empty() && name.back() == '"')
        name.pop_back();
    // The bare name, in the sheet's folder.
    std::string bare = imagenames::NameOf(name);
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
    if (fileLines == 1 && !imagenames::SameNameIgnoringCase(extension, imagenames::ExtensionOf(sheetName)) &&
        !(extension.empty() && imagenames::ExtensionOf(sheetName).empty())) {
        found = imagenames::FindFileInFolder(sheetFolder, imagenames::WithoutExtension(sheetName) + extension);
        if (!found.empty())
            return found;
    }
    return {};
}

namespace {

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
        s.count = uint32_t(std::min<uint64_t>(l / s.blockSize, 0xFFFFFFFFu - s.start));
        segments.push_back(s);
    };
    append(path, length);
    const std::string folder = imagenames::FolderOf(path);
    const std::string base = imagenames::NameOf(path);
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

void CueFile::AddWaveFile(const std::string& path, uint64_t length)
{
    CommonFile f;
    if (f.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                   CommonFile::kShareDenyNone) != CommonFile::kOk)
        return;
    auto readAt = [&](uint64_t offset, uint8_t* out, uint32_t n) {
        uint64_t position = 0;
        uint32_t got = 0;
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
        if (!format) {
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                uint8_t fmt[16];
                if (size < 16 || !readAt(body, fmt, 16))
                    return;
                uint16_t tag = uint16_t(fmt[0] | fmt[1] << 8), channels = uint16_t(fmt[2] | fmt[3] << 8);
                uint16_t bits = uint16_t(fmt[14] | fmt[15] << 8);
                if (tag != 1 || channels != 2 || Le32(fmt + 4) != 44100 || bits != 16)
                    return;
                format = true;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (size > length - body)
                return;
            Segment s;
            s.path = path;
            s.type = 2;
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
        Segment tail = s;
        uint32_t head = block - s.start;
        tail.start = block;
        tail.count = s.count - head;
        tail.offset = s.offset + uint64_t(head) * s.blockSize;
        tail.length = s.length - std::min<uint64_t>(s.length, uint64_t(head) * s.blockSize);
        s.count = head;
        s.length = uint64_t(head) * s.blockSize;
        segments.insert(segments.begin() + ptrdiff_t(i) + 1, tail);
        return i + 1;
    }
    return segments.size();
}

void CueFile::Open()
{
    CloseDataFile();
    segments.clear();
    file.ResizeTrackTable(0);
    file.ResizeLayerTable(0);
    FreeCdText(file.cdText);
    std::memset(file.mcn, 0, sizeof(file.mcn));
    if (!file.HasFile())
        return;

    // First pass: the tracks must be numbered 1 to T.
    std::vector<std::string> tokens;
    uint32_t trackLines = 0, highest = 0, fileLines = 0;
    Rewind();
    for (;;) {
        if (!IsSuccess(NextLine(tokens)))
            return;
        if (tokens.empty())
            break;
        if (tokens[0] == "TRACK" && tokens.size() >= 3) {
            ++trackLines;
            highest = std::max(highest, Number(tokens[1]));
        } else if (tokens[0] == "FILE") {
            ++fileLines;
        }
    }
    if (trackLines == 0 || highest != trackLines)
        return;

    file.ResizeTrackTable(trackLines);
    if (file.tracks.size() != trackLines)
        return;
    file.mediaFlags2 = 8;
    file.mediaType = 1;
    file.ChooseWriteParameters();

    uint32_t session = 1;
    uint32_t current = 0; // track number, 0 before the first
    uint32_t pendingPregap = 0, pendingPostgap = 0;
    bool hasIndex0 = false;
    uint32_t index0 = 0;
    size_t rangeFirst = 0, rangeEnd = 0;
    bool fileNamed = false;
    uint32_t fileBlockSize = 2352;

    auto discBlock = [&](uint32_t frames) -> uint32_t {
        if (rangeFirst >= rangeEnd)
            return frames;
        uint32_t remaining = frames;
        for (size_t i = rangeFirst; i < rangeEnd; ++i) {
            const Segment& s = segments[i];
            if (s.count > remaining || i + 1 == rangeEnd)
                return uint32_t(std::min<uint64_t>(uint64_t(s.start) + remaining, 0xFFFFFFFFu));
            remaining -= s.count;
        }
        return frames;
    };
    auto closeLength = [&](TrackEntry& t, uint32_t length) {
        t.extentLength[0] = length;
        t.recordedLength = length;
        t.lastRecorded = length > 0 ? t.Start() + length - 1 : t.Start();
    };
    auto cdText = [&](uint8_t type, const std::string& value) {
        CdTextRecord* record = CdTextFindOrAddBlock(file.cdText, nullptr, 9, current, true);
        if (record != nullptr) {
            if (std::u16string* slot = record->Text(type))
                *slot = FromWindows1252(value);
        }
    };

    auto place = [&](uint32_t pos) {
        TrackEntry& t = file.tracks[current - 1];
        TrackEntry* previous = current > 1 ? &file.tracks[current - 2] : nullptr;
        const bool cd = file.IsCdOrDdcd();
        if (cd && (previous == nullptr || previous->session != t.session)) {
            t.pregap = 150;
            pendingPregap = pendingPregap > 150 ? pendingPregap - 150 : 0;
        }
        // Blocks an earlier writer filled with pregap markers (or zeros) before a data track are
        // taken as that track's pregap.
        if (cd && previous != nullptr && t.dataMode != DataMode::Audio && previous->session == t.session &&
            pos >= 151 && pendingPregap == 0 && pendingPostgap == 0 && !hasIndex0) {
            uint32_t block = discBlock(pos);
            if (block >= previous->Start() + 150ull) {
                const uint32_t size = std::max<uint32_t>(previous->sectorSize, 2048);
                std::vector<uint8_t> run(size_t(size) * 10);
                bool all = true;
                for (uint32_t k = 0; k < 150 && all; k += 10) {
                    std::fill(run.begin(), run.end(), 0);
                    if (!IsSuccess(ReadDisc(block - 150 + k, 10, previous->sectorSize, run.data(), current - 2))) {
                        all = false;
                        break;
                    }
                    for (uint32_t j = 0; j < 10 && all; ++j) {
                        const uint8_t* b = run.data() + size_t(j) * previous->sectorSize;
                        uint32_t at = previous->dataMode == DataMode::Mode2 ? 8 : 0;
                        bool marker = previous->sectorSize >= at + 13 && HasPregapMarker(b + at, current);
                        bool zero = std::all_of(b, b + std::min<uint32_t>(2048, previous->sectorSize),
                                                [](uint8_t v) { return v == 0; });
                        all = marker || zero;
                    }
                }
                CloseDataFile();
                if (all) {
                    hasIndex0 = true;
                    index0 = pos - 150;
                }
            }
        }
        const uint32_t gap = pendingPostgap + pendingPregap;
        if (gap > 0 && rangeFirst < rangeEnd) {
            uint32_t at = discBlock(pos);
            size_t before = segments.size();
            size_t from = SplitAt(at);
            rangeEnd += segments.size() - before;
            for (size_t i = from; i < segments.size(); ++i)
                segments[i].start += gap;
        }
        t.extentStart[0] = discBlock(pos);
        t.extentCount = 1;
        uint32_t index0Block = 0;
        bool index0Valid = hasIndex0;
        if (hasIndex0) {
            index0Block = discBlock(index0);
            if (index0Block > t.Start())
                index0Valid = false;
        }
        t.pregap += pendingPregap;
        if (index0Valid)
            t.pregap += t.Start() - index0Block;
        if (previous != nullptr) {
            if (t.Start() <= uint64_t(previous->Start()) + t.pregap) {
                file.mediaFlags &= ~1u;
                closeLength(*previous, 0);
                t.pregap = t.Start() - std::min(t.Start(), previous->Start());
            } else {
                closeLength(*previous, t.Start() - t.pregap - previous->Start());
            }
            if (previous->session != t.session) {
                uint32_t overhead = file.GetSessionOverhead(current - 1, 0);
                if (overhead < previous->extentLength[0])
                    closeLength(*previous, previous->extentLength[0] - overhead);
                else
                    file.mediaFlags &= ~1u;
                if (!index0Valid && t.pregap > 0) {
                    // The new session's pregap is not in the data file: its blocks read as gap.
                    uint32_t cutFrom = t.Start() - std::min(t.Start(), t.pregap);
                    size_t before = segments.size();
                    size_t i = SplitAt(cutFrom);
                    rangeEnd += segments.size() - before;
                    if (i < segments.size() && segments[i].start == cutFrom) {
                        Segment& s = segments[i];
                        uint32_t cut = std::min(s.count, t.Start() - cutFrom);
                        s.start += cut;
                        s.count -= cut;
                        s.offset += uint64_t(cut) * s.blockSize;
                        s.length -= std::min<uint64_t>(s.length, uint64_t(cut) * s.blockSize);
                    }
                }
            }
        }
        pendingPregap = 0;
        pendingPostgap = 0;
        hasIndex0 = false;
    };

    Rewind();
    for (;;) {
        if (!IsSuccess(NextLine(tokens)))
            return;
        if (tokens.empty())
            break;
        const std::string& k = tokens[0];
        const std::string argument = tokens.size() > 1 ? tokens[1] : std::string();
        if (k == "TITLE")
            cdText(CdTextPackType::Title, argument);
        else if (k == "PERFORMER")
            cdText(CdTextPackType::Performer, argument);
        else if (k == "SONGWRITER")
            cdText(CdTextPackType::Songwriter, argument);
        else if (k == "COMPOSER")
            cdText(CdTextPackType::Composer, argument);
        else if (k == "ARRANGER")
            cdText(CdTextPackType::Arranger, argument);
        else if (k == "MESSAGE")
            cdText(CdTextPackType::Message, argument);
        else if (k == "GENRE") {
            if (CdTextRecord* record = CdTextFindOrAddBlock(file.cdText, nullptr, 9, current, true))
                record->genreCode = uint16_t(Number(Unquoted(argument)));
        } else if (k == "CATALOG") {
            std::memset(file.mcn, 0, sizeof(file.mcn));
            std::memcpy(file.mcn, argument.data(), std::min<size_t>(argument.size(), 13));
        } else if (k == "FILE") {
            size_t first = segments.size();
            if (tokens.size() >= 3 && AddDataFile(argument, tokens[2], fileLines)) {
                rangeFirst = first;
                rangeEnd = segments.size();
                fileNamed = true;
            } else {
                file.mediaFlags &= ~1u;
            }
        } else if (k == "TRACK") {
            uint32_t n = Number(argument);
            if (n < 1 || n > trackLines || tokens.size() < 3)
                continue;
            if (n != current + 1)
                file.mediaFlags &= ~1u;
            current = n;
            pendingPregap = 0;
            hasIndex0 = false;
            TrackEntry& t = file.tracks[n - 1];
            t.session = session;
            t.writeType = file.IsCdOrDdcd() ? WriteType::SessionAtOnce
                                            : (file.writeTypeCount > 0 ? file.writeTypes[0] : WriteType::RandomOverwrite);
            struct Mode
            {
                const char* prefix;
                uint32_t dataMode;
                uint32_t blockSize;
            };
            static const Mode modes[] = {{"AUDIO", 0, 2352},      {"CDG", 0, 2448},        {"MODE1/2048", 1, 2048},
                                         {"MODE1/2352", 1, 2352}, {"MODE2/2336", 2, 2336}, {"CDI/2336", 2, 2336},
                                         {"MODE2/2352", 2, 2352}, {"CDI/2352", 2, 2352}};
            const Mode* mode = nullptr;
            for (const Mode& m : modes)
                if (tokens[2].rfind(m.prefix, 0) == 0)
                    mode = &m;
            if (mode == nullptr) {
                file.mediaFlags &= ~1u;
                continue;
            }
            QorMedia::SetTrackDataMode(t, mode->dataMode);
            fileBlockSize = mode->blockSize;
            if (fileNamed) {
                fileNamed = false;
                for (size_t i = rangeFirst; i < rangeEnd; ++i) {
                    Segment& s = segments[i];
                    if (s.type != 0)
                        continue;
                    s.blockSize = fileBlockSize;
                    if (i > rangeFirst)
                        s.start = segments[i - 1].End();
                    s.count = uint32_t(std::min<uint64_t>(s.length / s.blockSize, 0xFFFFFFFFu - s.start));
                }
            } else if (segments.empty() || (rangeFirst < rangeEnd && segments[rangeFirst].blockSize != fileBlockSize)) {
                file.mediaFlags &= ~1u;
            }
        } else if (k == "PREGAP") {
            pendingPregap = Frames(argument);
        } else if (k == "POSTGAP") {
            pendingPostgap = Frames(argument);
        } else if (k == "SESSION") {
            uint32_t s = Number(argument);
            if (!(s == session + 1 || (s == 1 && session == 1)))
                file.mediaFlags &= ~1u;
            session = s;
        } else if (k == "TYPE:") {
            static const std::pair<const char*, uint64_t> types[] = {{"CD-R", 0x2},     {"CD-RW", 0x4},
                                                                     {"DVD-R", 0x80},   {"DVD-RW", 0x100},
                                                                     {"DVD+R", 0x200},  {"DVD+RW", 0x400}};
            for (const auto& [word, bit] : types)
                if (argument == word)
                    file.mediaType = bit;
            file.ChooseWriteParameters();
        } else if (k == "ISRC") {
            if (current > 0) {
                std::memset(file.tracks[current - 1].isrc, 0, 12);
                std::memcpy(file.tracks[current - 1].isrc, argument.data(), std::min<size_t>(argument.size(), 12));
            }
        } else if (k == "INDEX") {
            if (current == 0 || tokens.size() < 3) {
                file.mediaFlags &= ~1u;
                continue;
            }
            uint32_t i = Number(argument);
            uint32_t pos = Frames(tokens[2]);
            if (i == 0) {
                hasIndex0 = true;
                index0 = pos;
            } else if (i == 1) {
                place(pos);
            }
        }
    }

    if (current > 0) {
        TrackEntry& last = file.tracks[current - 1];
        uint32_t end = rangeFirst < rangeEnd ? segments[rangeEnd - 1].End() : 0;
        closeLength(last, end > last.Start() ? end - last.Start() : 0);
    }
    if (file.cdText.head != nullptr) {
        file.cdText.languageCodes[0] = 9;
        file.cdText.languageCount = 1;
        file.cdText.loaded = true;
    }
    if (file.IsCdOrDdcd())
        file.mediaFlags2 |= 0x10;
    const TrackEntry& last = file.tracks.back();
    file.ResizeLayerTable(1);
    file.layers[0] = {0, last.Start() + last.extentLength[0]};
    file.SumTrackSizes();
}

EngineStatus CueFile::SetMediaProperty(uint32_t id, uint32_t, const void*, uint32_t, uint64_t)
{
    if (!file.HasFile())
        return QorStatus::InvalidProperty;
    if (id == 19 || id == 30 || id == 46)
        return SetLastEngineStatus(QorStatus::InvalidOperation, ImageOp::MediaProperty, 1);
    return QorStatus::InvalidProperty;
}

EngineStatus CueFile::ReadBlocks(uint32_t, uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (!file.HasFile() || file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Read, 1);
    EngineStatus status = file.FindTrackForBlock(start, 1);
    if (!IsSuccess(status))
        return status;
    const uint32_t track = file.cursorTrack;
    if (count == 0)
        return QorStatus::Success;
    return ReadDisc(start, count, file.tracks[track].sectorSize, buffer, track);
}

EngineStatus CueFile::ReadRun(const Segment& segment, size_t index, uint32_t block, uint32_t count, uint32_t size,
                              uint8_t* buffer)
{
    if (openSegment != int64_t(index)) {
        if (!dataFile || openSegment < 0 || segments[size_t(openSegment)].path != segment.path) {
            CloseDataFile();
            dataFile = std::make_unique<CommonFile>();
            if (dataFile->OpenAnsi(segment.path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                                   CommonFile::kShareDenyNone) != CommonFile::kOk) {
                dataFile.reset();
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 2);
            }
        }
        openSegment = int64_t(index);
    }
    uint32_t before = 0, after = 0;
    if (size != segment.blockSize) {
        if (size > segment.blockSize)
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 6);
        if (segment.blockSize == 2448 && size == 2352)
            after = 96;
        else if (segment.blockSize == 2352 && size == 2336)
            before = 16;
        else if (segment.blockSize == 2352 && size == 2048) {
            before = 16;
            after = 288;
        } else {
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 7);
        }
    }
    uint64_t offset = segment.offset + uint64_t(block - segment.start) * segment.blockSize;
    uint64_t position = 0;
    if (dataFile->Seek(int64_t(offset), CommonFile::kSeekBegin, &position) != CommonFile::kOk)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 4);
    // Whole runs of converted blocks go through a bounded work buffer.
    constexpr uint32_t kChunk = 64;
    std::vector<uint8_t> work;
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(kChunk, count - done);
        uint8_t* out = buffer + size_t(done) * size;
        uint32_t got = 0;
        if (before == 0 && after == 0) {
            if (dataFile->Read(out, n * size, &got) != CommonFile::kOk)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 5);
            std::memset(out + got, 0, size_t(n) * size - got);
        } else {
            work.assign(size_t(n) * segment.blockSize, 0);
            if (dataFile->Read(work.data(), n * segment.blockSize, &got) != CommonFile::kOk)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 10);
            for (uint32_t j = 0; j < n; ++j)
                std::memcpy(out + size_t(j) * size, work.data() + size_t(j) * segment.blockSize + before, size);
        }
        done += n;
    }
    return QorStatus::Success;
}

EngineStatus CueFile::ReadDisc(uint32_t start, uint32_t count, uint32_t size, uint8_t* buffer, uint32_t track)
{
    uint32_t block = start;
    uint32_t remaining = count;
    while (remaining > 0) {
        uint8_t* out = buffer + size_t(block - start) * size;
        size_t i = 0;
        while (i < segments.size() && segments[i].End() <= block)
            ++i;
        uint32_t n = 0;
        if (i < segments.size() && segments[i].start <= block && segments[i].count > 0) {
            n = std::min(remaining, segments[i].End() - block);
            EngineStatus status = ReadRun(segments[i], i, block, n, size, out);
            if (!IsSuccess(status))
                return status;
        } else {
            n = i < segments.size() ? std::min(remaining, segments[i].start - block) : remaining;
            if (n == 0)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 3);
            std::memset(out, 0, size_t(n) * size);
            const TrackEntry* t = track < file.tracks.size() ? &file.tracks[track] : nullptr;
            if (t != nullptr && t->dataMode != DataMode::Audio) {
                uint32_t at = t->dataMode == DataMode::Mode2 ? 8 : 0;
                for (uint32_t j = 0; j < n; ++j)
                    if (block + j < t->Start() && size >= at + 13)
                        PutPregapMarker(out + size_t(j) * size + at, track + 1);
            }
        }
        block += n;
        remaining -= n;
    }
    return QorStatus::Success;
}

EngineStatus CueFile::ReadCdText(uint32_t size, uint8_t* buffer)
{
    if (buffer == nullptr || size < 22)
        return SetLastEngineStatus(QorStatus::OutOfMemory, ImageOp::CdText, 3);
    std::memset(buffer, 0, size);
    const uint64_t workSize = (uint64_t(size) + 1) * 4 / 3;
    std::vector<uint8_t> work(size_t(std::min<uint64_t>(workSize, 0xFFFFFFFFu)));
    uint32_t built = 0;
    BuildCdTextPacks(file.cdText, file.TrackCount(), work.data(), uint32_t(work.size()), &built);
    if (built < kCdTextRawPackSize)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
    uint64_t packs = built / kCdTextRawPackSize;
    if (packs * kCdTextPackSize + 4 > size)
        packs = (size - 4) / kCdTextPackSize;
    const uint64_t length = packs * kCdTextPackSize + 2;
    buffer[0] = uint8_t(length >> 8);
    buffer[1] = uint8_t(length);
    for (uint64_t p = 0; p < packs; ++p)
        CdTextRawToPack(work.data() + p * kCdTextRawPackSize, buffer + 4 + p * kCdTextPackSize);
    return QorStatus::Success;
}
