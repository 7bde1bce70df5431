// Parsing CUE sheets: the sheet read line by line into keyword tokens, and opened into the media
// record: sessions, tracks, indexes, pregaps and postgaps, catalogue and ISRC codes, CD-TEXT.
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

constexpr uint32_t kWholeLine = 1024; // a line this long is always whole in the buffer

// NUL counts as blank because Fill may put one behind the last byte of the sheet.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\0';
}

bool IsBreak(char c)
{
    return c == '\r' || c == '\n';
}

// The length is compared first, so memcmp stays inside the line, which has no terminator of its
// own. Case matters.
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
// FLAGS, SESSION and TYPE: are not listed because NextLine recognises them by rules of their own.
constexpr Keyword kKeywords[] = {
    {"ARRANGER", 1}, {"COMPOSER", 1}, {"GENRE", 1},      {"ISRC", 1},       {"MESSAGE", 1},
    {"PERFORMER", 1}, {"SONGWRITER", 1}, {"TITLE", 1},   {"CATALOG", 1},    {"CDTEXTFILE", 1},
    {"POSTGAP", 1},  {"PREGAP", 1},   {"FILE", 2},       {"INDEX", 2},      {"TRACK", 2},
};
// Matched as bare prefixes with no blank required behind them, and tested before the keywords.
constexpr const char* kComments[] = {"REM", ";", "DISC_ID", "TOC_INFO", "TOC_INFO2", "UPC_EAN", "SIZE_INFO"};

// Reads the leading digits and stops at the first other character: "12a" gives 12, and text
// without a leading digit gives 0. Larger values end at 0xFFFFFFFF; the loop stops there, so the
// 64-bit value cannot overflow.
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
            // A colon needs a digit in front of it, and a third colon is refused, which keeps
            // field inside part.
            ++field;
            digits = false;
        } else {
            return 0;
        }
    }
    if (field != 2 || !digits)
        return 0;
    // 02:03:10 gives (2 * 60 + 3) * 75 + 10 = 9235. Seconds and frames are not limited to 59 and
    // 74, so 00:00:80 is simply 80.
    uint64_t frames = (part[0] * 60 + part[1]) * 75 + part[2];
    return uint32_t(std::min<uint64_t>(frames, 0xFFFFFFFFull));
}

std::u16string FromWindows1252(const std::string& token)
{
    std::string bytes = Unquoted(token);
    // One byte becomes at most one UTF-16 unit; the extra unit keeps the buffer from being empty
    // for an empty token.
    std::u16string out(bytes.size() + 1, u'\0');
    size_t written = 0;
    const char* charset = platform::CharsetAvailable("WINDOWS-1252") ? "WINDOWS-1252" : "ISO-8859-1";
    if (platform::CharsetToUtf16(charset, bytes, out.data(), out.size(), written) != platform::CharsetResult::Ok) {
        // This sets the size; the loop then rewrites each unit through uint8_t, because a signed
        // char of 0xE9 would otherwise become 0xFFE9 instead of 0x00E9.
        out.assign(bytes.begin(), bytes.end());
        for (size_t i = 0; i < bytes.size(); ++i)
            out[i] = char16_t(uint8_t(bytes[i]));
        return out;
    }
    out.resize(written);
    return out;
}
} // namespace

CueFile::CueFile(QorFile& owner) : ReadOnlyFileIoDispatch(owner)
{
    uint64_t size = 0;
    if (!file.FileLength(size))
        size = 0;
    sheetSize = size;
    // One byte more than the sheet leaves room for the NUL that Fill adds. A sheet larger than the
    // limit is read through this buffer piece by piece.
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

// Loads the window of the sheet that starts at an absolute position and puts parse at its
// beginning. At the end of the sheet, on a failed read or when no bytes arrive, it returns false
// with an empty window.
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

// The result of Fill is not needed here: if the read failed, NextLine finds an empty window before
// the end of the sheet and returns the error. An empty sheet simply yields no statements.
void CueFile::Rewind()
{
    Fill(0);
}

// Delivers the next statement with the keyword in tokens[0] and its arguments behind it, quotes
// included. Success with no tokens means the end of the sheet, so callers must check the status
// first and then for emptiness.
EngineStatus CueFile::NextLine(std::vector<std::string>& tokens)
{
    tokens.clear();
    for (;;) {
        while (parse < textValid && (IsBlank(text[parse]) || IsBreak(text[parse])))
            ++parse;
        const bool fileGoesOn = textPosition + textValid < sheetSize;
        // Moves the rest of the window to the front when little of it is left. The test of parse
        // ends the repetition: after Fill it is 0, so the same position is not loaded again.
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
        // The line runs into the end of the window. If it already starts at the front, it is
        // longer than the buffer can hold; otherwise one more Fill moves it there.
        if (end == textValid && fileGoesOn) {
            if (parse == 0)
                return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 20);
            if (!Fill(textPosition + parse))
                return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 19);
            continue;
        }
        const char* line = text.data() + parse;
        const size_t length = end - parse;
        // Moved on before the line is split, so a comment can simply continue with the next line.
        // The line pointer stays valid because the buffer is not refilled until then.
        parse = end;

        bool comment = false;
        std::string keyword;
        int arguments = 0;
        size_t at = 0;
        // This and REM SESSION must be tested before the comment words, since "REM" would swallow
        // both.
        if (StartsWith(line, length, "REM ORIGINAL MEDIA-TYPE:")) {
            at = std::strlen("REM ORIGINAL MEDIA-TYPE:");
            if (at < length && IsBlank(line[at])) {
                keyword = "TYPE:";
                arguments = 1;
            } else {
                comment = true;
            }
        } else if (StartsWith(line, length, "REM SESSION") && length > 11 && IsBlank(line[11])) {
            // 11 is the length of "REM SESSION"; a line such as "REM SESSIONS" goes on to the
            // comment test instead.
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
                // Only the first flag is checked, and it must follow the single space directly.
                // SCM needs a letter behind it, as in SCMS.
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
        // FLAGS takes one to four arguments; the other keywords need their full number. Text
        // behind the last expected argument is ignored.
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
                // The closing quote stays in the token, and only a blank or the end of the line
                // may follow it.
                ++at;
                if (at < length && !IsBlank(line[at]))
                    return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::Read, 25);
            } else {
                while (at < length && !IsBlank(line[at]))
                    ++at;
            }
            tokens.emplace_back(line + begin, at - begin);
        }
        // A bare session remark left no tokens; returning them would look like the end of the
        // sheet.
        if (tokens.empty())
            continue;
        return QorStatus::Success;
    }
}

// Reads the sheet twice: the first pass counts tracks and files so that the table can be sized,
// the second fills it in. There is no status to return; a sheet that cannot be used leaves the
// track table or the layer table empty.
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
    // Numbers 1, 2, 4 are refused because the highest is not 3. The order of the tracks is looked
    // at in the second pass.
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
    // Gaps in frames that the sheet asks for but the data file does not contain; the next INDEX 01
    // uses them up.
    uint32_t pendingPregap = 0, pendingPostgap = 0;
    bool hasIndex0 = false;
    uint32_t index0 = 0;
    // Half-open range of the segments that belong to the latest FILE. Index times count from the
    // start of that file, so discBlock walks only this range.
    size_t rangeFirst = 0, rangeEnd = 0;
    // Set from a FILE until the next TRACK with a known mode, which supplies the block size its
    // segments need.
    bool fileNamed = false;
    uint32_t fileBlockSize = 2352;

    // Turns a position within the current file into a disc block. With segments of 1000 blocks at
    // 0 and 500 blocks at 1150, frame 1200 leaves 200 for the second and gives 1350. A position at
    // a boundary belongs to the later segment, and one past the end is extended from the last.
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
    // An empty track has its last recorded block at its start, which avoids going one below it.
    auto closeLength = [&](TrackEntry& t, uint32_t length) {
        t.extentLength[0] = length;
        t.recordedLength = length;
        t.lastRecorded = length > 0 ? t.Start() + length - 1 : t.Start();
    };
    // Text goes to the current track; before the first TRACK that is number 0, the entry for the
    // whole disc.
    auto cdText = [&](uint8_t type, const std::string& value) {
        CdTextRecord* record = CdTextFindOrAddBlock(file.cdText, nullptr, 9, current, true);
        if (record != nullptr) {
            if (std::u16string* slot = record->Text(type))
                *slot = FromWindows1252(value);
        }
    };

    // Runs at INDEX 01: fixes the start of the current track and, from that, the length of the one
    // before it. Gaps and INDEX 00 must have been collected by then.
    auto place = [&](uint32_t pos) {
        TrackEntry& t = file.tracks[current - 1];
        TrackEntry* previous = current > 1 ? &file.tracks[current - 2] : nullptr;
        const bool cd = file.IsCdOrDdcd();
        // The first track of a session has its 150 blocks in any case, so PREGAP counts only
        // beyond them: 225 frames leave 75 pending.
        if (cd && (previous == nullptr || previous->session != t.session)) {
            t.pregap = 150;
            pendingPregap = pendingPregap > 150 ? pendingPregap - 150 : 0;
        }
        // Blocks an earlier writer filled with pregap markers (or zeros) before a data track are
        // taken as that track's pregap.
        if (cd && previous != nullptr && t.dataMode != DataMode::Audio && previous->session == t.session &&
            pos >= 151 && pendingPregap == 0 && pendingPostgap == 0 && !hasIndex0) {
            uint32_t block = discBlock(pos);
            // The 150 blocks to be examined must lie wholly within the previous track.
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
                        // In Mode 2 the user data starts behind an 8-byte subheader.
                        uint32_t at = previous->dataMode == DataMode::Mode2 ? 8 : 0;
                        bool marker = previous->sectorSize >= at + 13 && HasPregapMarker(b + at, current);
                        bool zero = std::all_of(b, b + std::min<uint32_t>(2048, previous->sectorSize),
                                                [](uint8_t v) { return v == 0; });
                        all = marker || zero;
                    }
                }
                CloseDataFile();
                if (all) {
                    // From here on the run is treated as if the sheet had given an INDEX 00 150
                    // frames earlier.
                    hasIndex0 = true;
                    index0 = pos - 150;
                }
            }
        }
        const uint32_t gap = pendingPostgap + pendingPregap;
        // Makes room on the disc for gaps missing from the file by moving everything from this
        // position up. With 150 pending at block 1000, the segment is split there and its second
        // part starts at 1150.
        if (gap > 0 && rangeFirst < rangeEnd) {
            uint32_t at = discBlock(pos);
            size_t before = segments.size();
            size_t from = SplitAt(at);
            // A split adds a segment inside the current range, so its end moves along.
            rangeEnd += segments.size() - before;
            for (size_t i = from; i < segments.size(); ++i)
                segments[i].start += gap;
        }
        // Must come after the shift: position 1000 in the example now maps to 1150, behind the
        // gap.
        t.extentStart[0] = discBlock(pos);
        t.extentCount = 1;
        uint32_t index0Block = 0;
        bool index0Valid = hasIndex0;
        if (hasIndex0) {
            index0Block = discBlock(index0);
            // An INDEX 00 behind INDEX 01 is dropped; the subtraction below would wrap.
            if (index0Block > t.Start())
                index0Valid = false;
        }
        t.pregap += pendingPregap;
        if (index0Valid)
            t.pregap += t.Start() - index0Block;
        if (previous != nullptr) {
            // The pregap reaches back to the start of the previous track or beyond, so that track
            // is left empty and the pregap is cut to the distance between the two starts. Bit 0 of
            // mediaFlags is cleared, as for other inconsistencies in the sheet.
            if (t.Start() <= uint64_t(previous->Start()) + t.pregap) {
                file.mediaFlags &= ~1u;
                closeLength(*previous, 0);
                t.pregap = t.Start() - std::min(t.Start(), previous->Start());
            } else {
                // The previous track ends where this pregap begins: starts at 0 and 1150 with a
                // pregap of 150 give 1000 blocks.
                closeLength(*previous, t.Start() - t.pregap - previous->Start());
            }
            if (previous->session != t.session) {
                // The blocks between two sessions are taken off the end of the previous track, but
                // only if something of it remains.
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
                        // Start, count, offset and length change together, so the blocks that
                        // remain still read the same bytes of the data file.
                        s.start += cut;
                        s.count -= cut;
                        s.offset += uint64_t(cut) * s.blockSize;
                        s.length -= std::min<uint64_t>(s.length, uint64_t(cut) * s.blockSize);
                    }
                }
            }
        }
        // Cleared so that the gaps are not applied to a later track as well.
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
            // At most 13 characters are kept; behind a shorter number the cleared bytes remain.
            std::memset(file.mcn, 0, sizeof(file.mcn));
            std::memcpy(file.mcn, argument.data(), std::min<size_t>(argument.size(), 13));
        } else if (k == "FILE") {
            // Taken before AddDataFile so that the segments it appends can be found. If it fails,
            // the range of the earlier file stays in force.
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
            // PREGAP and INDEX 00 belong to the track they are written under. The postgap is not
            // reset, because it was given by the previous track and takes effect at this one's
            // INDEX 01.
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
            // A track with an unknown mode stays in the table, but no data mode is set for it
            // here.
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
                    // The block size is known only now, so the counts are worked out again:
                    // 2,352,000 bytes at 2352 give 1000 blocks. A partial last block is dropped,
                    // and the count is limited so that the end still fits in 32 bits.
                    s.blockSize = fileBlockSize;
                    // The count of the segment in front has just changed, so this one is placed
                    // behind its new end.
                    if (i > rangeFirst)
                        s.start = segments[i - 1].End();
                    s.count = uint32_t(std::min<uint64_t>(s.length / s.blockSize, 0xFFFFFFFFu - s.start));
                }
            } else if (segments.empty() || (rangeFirst < rangeEnd && segments[rangeFirst].blockSize != fileBlockSize)) {
                // There is no data file at all, or this track wants a block size other than the
                // one its file was divided by.
                file.mediaFlags &= ~1u;
            }
        } else if (k == "PREGAP") {
            pendingPregap = Frames(argument);
        } else if (k == "POSTGAP") {
            pendingPostgap = Frames(argument);
        } else if (k == "SESSION") {
            uint32_t s = Number(argument);
            // Sessions must rise by one; naming session 1 while still in it is accepted too.
            if (!(s == session + 1 || (s == 1 && session == 1)))
                file.mediaFlags &= ~1u;
            session = s;
        } else if (k == "TYPE:") {
            static const std::pair<const char*, uint64_t> types[] = {{"CD-R", 0x2},     {"CD-RW", 0x4},
                                                                     {"DVD-R", 0x80},   {"DVD-RW", 0x100},
                                                                     {"DVD+R", 0x200},  {"DVD+RW", 0x400}};
            // Only an exact match counts; another word leaves the type as it was.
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
            // INDEX 00 is only remembered until INDEX 01 places the track. Higher indexes are read
            // and ignored.
            if (i == 0) {
                hasIndex0 = true;
                index0 = pos;
            } else if (i == 1) {
                place(pos);
            }
        }
    }

    // No later track closes the last one, so it runs to the end of the current file's segments, or
    // gets length 0 if there are none behind its start.
    if (current > 0) {
        TrackEntry& last = file.tracks[current - 1];
        uint32_t end = rangeFirst < rangeEnd ? segments[rangeEnd - 1].End() : 0;
        closeLength(last, end > last.Start() ? end - last.Start() : 0);
    }
    if (file.cdText.head != nullptr) {
        // The same 9 under which the text records were added above.
        file.cdText.languageCodes[0] = 9;
        file.cdText.languageCount = 1;
        file.cdText.loaded = true;
    }
    if (file.IsCdOrDdcd())
        file.mediaFlags2 |= 0x10;
    const TrackEntry& last = file.tracks.back();
    file.ResizeLayerTable(1);
    // One layer from block 0 to just behind the last track.
    file.layers[0] = {0, last.Start() + last.extentLength[0]};
    file.SumTrackSizes();
}

// Changes nothing: three known properties are refused as an invalid operation, and any other id,
// or a call without an open file, gives InvalidProperty without recording a last status.
EngineStatus CueFile::SetMediaProperty(uint32_t id, uint32_t, const void*, uint32_t, uint64_t)
{
    if (!file.HasFile())
        return QorStatus::InvalidProperty;
    if (id == 19 || id == 30 || id == 46)
        return SetLastEngineStatus(QorStatus::InvalidOperation, ImageOp::MediaProperty, 1);
    return QorStatus::InvalidProperty;
}
