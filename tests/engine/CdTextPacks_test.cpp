// Packs built from text records: their CRCs against the catalogue value and python3, their
// structure against the block rules and what cd-info and cdrskin read from them, and the reader
// that turns a READ TOC format 5 answer back into records.

#include "CdTextTestSupport.h"

#include "core/TextConversion.h"

#include <functional>
#include <map>
#include <sstream>

using namespace std::string_literals;

using namespace cdtexttest;

namespace {

constexpr uint8_t T = CdTextPackType::Title;
constexpr uint8_t P = CdTextPackType::Performer;
constexpr uint8_t G = CdTextPackType::Genre;

// Text bytes of a pack: the string given, zero-padded to 12 bytes.
std::string Pad(std::string text)
{
    // Besides padding, the resize would cut a longer string to 12 bytes, so an expectation written
    // too long loses its end here without a word.
    text.resize(kCdTextPackTextSize, '\0');
    return text;
}

// Byte 3 packs three things: bit 7 is the double-byte flag, bits 4 to 6 the block number, and the
// low four bits the character position. A byte of 0x1C gives block 1, position 12.
uint8_t BlockOf(const Pack& p)
{
    return (p[3] >> 4) & 7;
}

// Checks the block rules every build must keep: blocks in order, sequence numbers counting from 0
// within each block, and three size packs at the end of each describing all blocks.
void CheckBlocks(const std::vector<Pack>& packs, const CdTextStore& store, uint32_t lastTrack)
{
    std::vector<std::vector<Pack>> blocks;
    for (const Pack& p : packs) {
        // A block number not seen before must be the next in line: once blocks 0 and 1 are there,
        // size() is 2 and the only new number accepted is 2.
        if (blocks.size() <= BlockOf(p)) {
            ASSERT_EQ(BlockOf(p), blocks.size()) << "blocks out of order";
            blocks.emplace_back();
        }
        blocks.back().push_back(p);
    }
    ASSERT_EQ(blocks.size(), store.languageCount);
    // Entries for blocks that do not exist stay 0, which is what the size packs must hold for
    // them. The list is filled before the main loop because the size packs of block 0 already name
    // the last sequence number of later blocks.
    std::vector<uint8_t> lastSequence(8, 0);
    for (size_t b = 0; b < blocks.size(); ++b)
        lastSequence[b] = uint8_t(blocks[b].size() - 1);
    for (size_t b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const std::vector<Pack>& block = blocks[b];
        // The size packs are found by counting back from the end; with fewer than three packs the
        // unsigned size() - 3 would wrap round and index far outside the block.
        ASSERT_GE(block.size(), 3u);
        uint8_t counts[8] = {};
        for (size_t i = 0; i < block.size(); ++i) {
            const Pack& p = block[i];
            EXPECT_EQ(p[2], i) << "sequence number";
            EXPECT_EQ(p[3] & 0x80, 0) << "double-byte flag";
            // Text packs are counted by type for the comparison with the first size pack. The two
            // type assertions also keep the index into counts between 0 and 7, so they must stay
            // ahead of the increment.
            if (p[0] != CdTextPackType::SizeInfo) {
                ASSERT_GE(p[0], 0x80);
                ASSERT_LE(p[0], 0x87);
                EXPECT_LT(i, block.size() - 3);
                EXPECT_EQ(p[1] & 0x80, 0) << "extension flag";
                ++counts[p[0] - 0x80];
            }
        }
        // The three size packs form one 36-byte table cut into 12-byte pieces, and byte 1 numbers
        // the pieces 0, 1 and 2 where a text pack has its track.
        const Pack& e0 = block[block.size() - 3];
        const Pack& e1 = block[block.size() - 2];
        const Pack& e2 = block[block.size() - 1];
        for (int e = 0; e < 3; ++e) {
            EXPECT_EQ(block[block.size() - 3 + e][0], CdTextPackType::SizeInfo);
            EXPECT_EQ(block[block.size() - 3 + e][1], e);
        }
        // The first piece starts with the character code, first track, last track and a zero,
        // followed by the number of packs of types 0x80 to 0x87.
        EXPECT_EQ(e0[4], CdTextCharacterCodeOf(store.languageCodes[b]));
        EXPECT_EQ(e0[5], 1);
        EXPECT_EQ(e0[6], uint8_t(lastTrack));
        EXPECT_EQ(e0[7], 0);
        EXPECT_EQ(std::vector<uint8_t>(e0.begin() + 8, e0.begin() + 16), std::vector<uint8_t>(counts, counts + 8));
        // These eight counts continue with types 0x88 to 0x8F. The text types checked here end at
        // 0x87, so seven are zero and the last is 3, the size packs themselves.
        EXPECT_EQ(std::vector<uint8_t>(e1.begin() + 4, e1.begin() + 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 3}));
        // The eight last sequence numbers straddle two packs: blocks 0 to 3 end the second piece
        // and blocks 4 to 7 open the third. In the eight-language case each is 4, from two text
        // packs and three size packs.
        EXPECT_EQ(std::vector<uint8_t>(e1.begin() + 12, e1.begin() + 16),
                  std::vector<uint8_t>(lastSequence.begin(), lastSequence.begin() + 4));
        EXPECT_EQ(std::vector<uint8_t>(e2.begin() + 4, e2.begin() + 8),
                  std::vector<uint8_t>(lastSequence.begin() + 4, lastSequence.end()));
        for (uint32_t l = 0; l < 8; ++l)
            EXPECT_EQ(e2[8 + l], l < store.languageCount ? store.languageCodes[l] : 0);
    }
}

// What cd-info reads: "block/track/FIELD" -> text.
std::map<std::string, std::string> CdInfoTexts(const std::string& output)
{
    // Block and track headings set the state for the field lines below them, so lines must be
    // taken in order. A tab-led "TITLE: Album" under language 0 and the disc heading is stored as
    // "0/0/TITLE" with the value "Album".
    std::map<std::string, std::string> texts;
    std::istringstream in(output);
    std::string line;
    std::string block;
    std::string track;
    while (std::getline(in, line)) {
        // The number 9 is the length of "Language " and 17 that of "CD-TEXT for Track". stoi skips
        // leading blanks and stops after the digits, and to_string then gives a plain number, so
        // padding in the heading does not reach the key.
        if (line.rfind("Language ", 0) == 0)
            block = line.substr(9, line.find(' ', 9) - 9);
        else if (line == "CD-TEXT for Disc:")
            track = "0";
        else if (line.rfind("CD-TEXT for Track", 0) == 0)
            track = std::to_string(std::stoi(line.substr(17)));
        else if (!line.empty() && line[0] == '\t' && line.find(": ") != std::string::npos)
            texts[block + "/" + track + "/" + line.substr(1, line.find(": ") - 1)] = line.substr(line.find(": ") + 2);
    }
    return texts;
}

// What cdrskin reads: "block/field" -> text, fields as its input sheet names them.
std::map<std::string, std::string> CdrskinTexts(const std::string& output)
{
    std::map<std::string, std::string> texts;
    std::istringstream in(output);
    std::string line;
    std::string block;
    while (std::getline(in, line)) {
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            continue;
        // The backward search from the separator drops any blanks that pad the name, so "Album
        // Title    = X" gives the key "Album Title".
        std::string key = line.substr(0, line.find_last_not_of(' ', eq) + 1);
        const std::string value = line.substr(eq + 3);
        // A Remarks line opens a new block and its last word is the block number. Without it the
        // equal field names of two blocks would overwrite each other in the map.
        if (key == "Remarks")
            block = value.substr(value.rfind(' ') + 1);
        else
            texts[block + "/" + key] = value;
    }
    return texts;
}

// A missing key is reported as a failure of its own, so a text the tool left out cannot pass as an
// empty one. The failure is not fatal, and the caller goes on with its other comparisons.
std::string At(const std::map<std::string, std::string>& texts, const std::string& key)
{
    const auto found = texts.find(key);
    if (found == texts.end()) {
        ADD_FAILURE() << "the tool shows no " << key;
        return "";
    }
    return found->second;
}

// A store's text as the tools show it: ISO 8859-1 blocks as UTF-8 of their bytes, other blocks by
// iconv of the full-width forms the builder wrote.
std::string Shown(const CdTextRecord& r, const std::u16string& text)
{
    std::u16string full = text;
    CdTextToFullWidth(full);
    if (CdTextCharacterCodeOf(r.languageCode) == 0) {
        // The loop below stops at the zero that ends the converted text. The longest text in the
        // build cases has 150 characters, well within the 512 bytes.
        uint8_t bytes[512];
        CdTextWideToLatin1(bytes, full.c_str(), sizeof bytes);
        std::u16string wide;
        // ISO 8859-1 byte values equal the first 256 Unicode code points, so widening is the whole
        // conversion: 0xE9 becomes U+00E9, which WideToUtf8 writes as C3 A9.
        for (const uint8_t* b = bytes; *b != 0; ++b)
            wide += char16_t(*b);
        return WideToUtf8(wide);
    }
    return WideToUtf8(full);
}

// Counting starts at track 0, the disc itself. A missing record and a record with an empty title
// both count as a gap, so titles on tracks 1 and 3 alone give false at once.
bool EveryTrackHasATitle(CdTextStore& store, uint8_t language, uint32_t lastTrack)
{
    for (uint32_t t = 0; t <= lastTrack; ++t) {
        CdTextRecord* r = CdTextFindOrAddBlock(store, nullptr, language, t, false);
        if (r == nullptr || r->title.empty())
            return false;
    }
    return true;
}

// The bytes iconv writes for the full-width form of a text.
std::string IconvOfFullWidth(const Scratch& scratch, const std::u16string& text, const char* charset)
{
    std::u16string full = text;
    CdTextToFullWidth(full);
    std::string bytes;
    // The text stands between single quotes in the shell command, so it must not contain one
    // itself. printf with %s adds no newline and leaves percent signs alone. A failed run is noted
    // but the function still returns, so callers have to cope with an empty result.
    EXPECT_TRUE(RunTool(scratch, "printf '%s' '" + WideToUtf8(full) + "' | iconv -f UTF-8 -t " + charset, bytes));
    return bytes;
}

// One input for the builder together with what is special about its packs. Several tests run the
// same list, so a case added here is also checked for CRCs, block rules, tool output and reading
// back.
struct BuildCase
{
    // The tests compare this name to pick out cases that need other expectations, such as
    // "sequence limit". Renaming a case means changing those comparisons too, or it is judged by
    // the general rules.
    const char* name;
    std::vector<TextEntry> entries;
    uint32_t lastTrack;
    // May be null, and runs after the entries are in the store.
    std::function<void(CdTextStore&)> extra; // genre codes and the like
    // Called without a null test, so every case has to supply one.
    std::function<void(const std::vector<Pack>&)> check;
};

std::u16string Repeat(const std::u16string& unit, size_t times)
{
    std::u16string text;
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Each track gets its own letter, 'b' for track 1 up to 'u' for track 20. Equal titles on
// neighbouring tracks would be written as a TAB and would not fill the packs.
std::vector<TextEntry> LongTitles(uint32_t tracks, size_t length)
{
    std::vector<TextEntry> entries;
    for (uint32_t t = 1; t <= tracks; ++t)
        entries.push_back({0x09, t, T, Repeat(std::u16string(1, char16_t(u'a' + t)), length)});
    return entries;
}

std::vector<TextEntry> EightLanguages()
{
    std::vector<TextEntry> entries;
    // Eight is the most that the three-bit block number can tell apart. The codes are deliberately
    // not in ascending order, so the language table is also checked for keeping the order of
    // blocks.
    const uint8_t languages[] = {0x09, 0x08, 0x0A, 0x0F, 0x15, 0x1D, 0x07, 0x06};
    for (uint8_t l : languages) {
        entries.push_back({l, 0, T, u"Album " + Utf8ToWide(std::to_string(l))});
        entries.push_back({l, 1, T, u"Song " + Utf8ToWide(std::to_string(l))});
    }
    return entries;
}

// The list is built once, on the first call, and handed out by reference to the tests that walk
// through it.
const std::vector<BuildCase>& BuildCases()
{
    static const std::vector<BuildCase> cases = {
        {"repeated title as TAB",
         {{0x09, 0, T, u"Album"}, {0x09, 1, T, u"Same"}, {0x09, 2, T, u"Same"}, {0x09, 1, P, u"Same"}},
         2, nullptr,
         [](const std::vector<Pack>& packs) {
             // "Album", "Same" and their zeros take 11 bytes, and the TAB for track 2 takes the
             // twelfth. Its terminating zero therefore falls into the next pack, which carries
             // track number 2 because its first byte still belongs to that string.
             EXPECT_EQ(Text(packs[0]), Pad("Album\0Same\0\t"s));
             EXPECT_EQ(Text(packs[1]), Pad("\0"s));
             EXPECT_EQ(packs[1][1], 2);
             // The next type's equal text is written in full.
             EXPECT_EQ(packs[2][0], P);
             // Title and performer of track 1 are equal, but a repeat refers to the previous track
             // within one type, so the TAB must not carry over from titles to performers.
             EXPECT_EQ(packs[2][1], 1);
             EXPECT_EQ(Text(packs[2]), Pad("Same\0"s));
         }},
        {"track 1 equal to the disc in full",
         {{0x09, 0, T, u"Same"}, {0x09, 1, T, u"Same"}, {0x09, 2, T, u"Same"}}, 2, nullptr,
         [](const std::vector<Pack>& packs) { EXPECT_EQ(Text(packs[0]), Pad("Same\0Same\0\t\0"s)); }},
        {"20-byte title runs on into the next pack",
         {{0x09, 1, T, u"ABCDEFGHIJKLMNOPQRST"}, {0x09, 2, T, u"Two"}}, 2, nullptr,
         [](const std::vector<Pack>& packs) {
             // Byte 1 names the track whose text the pack begins with, and the low four bits of
             // byte 3 say how many characters of that text came in earlier packs.
             EXPECT_EQ(packs[0][1], 1);
             EXPECT_EQ(packs[0][3] & 0x0F, 0);
             EXPECT_EQ(Text(packs[0]), "ABCDEFGHIJKL");
             EXPECT_EQ(packs[1][1], 1);
             // Twelve letters went into the first pack, so the position is 12. The other eight, a
             // zero and "Two" fill this pack exactly, which pushes track 2's zero into a third
             // pack at position 3.
             EXPECT_EQ(packs[1][3] & 0x0F, 12);
             EXPECT_EQ(Text(packs[1]), Pad("MNOPQRST\0Two"s));
             EXPECT_EQ(packs[2][1], 2);
             EXPECT_EQ(packs[2][3] & 0x0F, 3);
         }},
        {"track without a title starts a new pack",
         {{0x09, 1, T, u"One"}, {0x09, 3, T, u"Three"}, {0x09, 1, P, u"Caf\u00e9"}}, 3, nullptr,
         [](const std::vector<Pack>& packs) {
             // Strings in a pack belong to consecutive tracks counted from byte 1, so the gap at
             // track 2 cannot be bridged inside it. The rest is filled with zeros and the next
             // pack starts afresh at track 3.
             EXPECT_EQ(Text(packs[0]), Pad("One\0"s));
             EXPECT_EQ(packs[1][1], 3);
             EXPECT_EQ(Text(packs[1]), Pad("Three\0"s));
         }},
        {"genre code only", {{0x09, 0, T, u"Album"}}, 1,
         [](CdTextStore& store) { store.head->genreCode = 3; },
         [](const std::vector<Pack>& packs) {
             // The title takes pack 0, so the genre follows in pack 1. Its text starts with the
             // code as two bytes, high byte first: 3 is written as 00 03.
             ASSERT_EQ(packs[1][0], G);
             EXPECT_EQ(Text(packs[1]), Pad("\0\x03\0"s));
         }},
        {"genre code and text", {{0x09, 0, G, u"Ambient house music"}}, 1,
         [](CdTextStore& store) { store.head->genreCode = 0x1C; },
         [](const std::vector<Pack>& packs) {
             // The two code bytes leave room for ten letters in the first genre pack. The literal
             // is split after \x1c because the A that follows is a hex digit and would be read as
             // part of the escape.
             EXPECT_EQ(Text(packs[0]), Pad("\0\x1c" "Ambient ho"s));
             EXPECT_EQ(Text(packs[1]), Pad("use music\0"s));
         }},
        {"sequence limit", LongTitles(20, 150), 20, nullptr,
         [](const std::vector<Pack>& packs) {
             // Text pack 250 ends in the middle of a title: it is cut there, the last of the block.
             ASSERT_EQ(packs.size(), 251u + 3);
             // Twenty titles of 150 letters and a zero need 3020 bytes, while packs 0 to 250 hold
             // 3012. Sequence numbers 251 to 253 go to the size packs.
             const Pack& last = packs[250];
             EXPECT_EQ(last[0], T);
             EXPECT_EQ(last[2], 250);
             EXPECT_EQ(last[15], 0) << "the block's last text ends";
             EXPECT_EQ(last[14], 'a' + 20);
         }},
        {"eight languages", EightLanguages(), 1, nullptr,
         [](const std::vector<Pack>& packs) { EXPECT_EQ(packs.size(), 8u * 5); }},
        {"Shift-JIS block beside an ISO 8859-1 block",
         {{0x09, 0, T, u"Album"}, {0x09, 0, P, u"Cafe Band"}, {0x69, 0, T, u"\u3042\u3044"},
          {0x69, 1, T, u"\u30a2 B"}, {0x69, 1, P, u"\u6771\u4eac"}},
         1, nullptr,
         [](const std::vector<Pack>& packs) {
             const auto first = std::find_if(packs.begin(), packs.end(), [](const Pack& p) { return BlockOf(p) == 1; });
             ASSERT_NE(first, packs.end());
             // The characters take two bytes each, yet a single zero ends each string, in keeping
             // with the double-byte flag that CheckBlocks wants clear. The space stays one byte
             // and the letter B becomes its full-width form, 82 61.
             EXPECT_EQ(Text(*first), Pad("\x82\xa0\x82\xa2\0\x83\x41 \x82\x61\0"s));
         }},
    };
    return cases;
}

// The entries must go in before the extra step, because the genre cases write through store.head,
// which needs a record to point at.
std::vector<Pack> BuildCase_(const BuildCase& c, CdTextStore& store)
{
    Fill(store, c.entries);
    if (c.extra)
        c.extra(store);
    return Build(store, c.lastTrack);
}

} // namespace

TEST(CdTextPacks, CrcIsTheInvertedCcittCrcOfTheCatalogue)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The catalogue CRC is the complement of the XMODEM value: 0x31C3 with all bits flipped is
    // 0xCE3C. Empty and negative lengths give the complement of the starting value 0, which is
    // 0xFFFF.
    EXPECT_EQ(CdTextCrc(check, 9), 0xCE3C); // CRC-16/XMODEM of "123456789" is 0x31C3
    EXPECT_EQ(CdTextCrc(check, 0), 0xFFFF);
    EXPECT_EQ(CdTextCrc(check, -1), 0xFFFF);
}

TEST(CdTextPacks, EveryBuiltPackCarriesTheCrcPythonComputes)
{
    Scratch scratch("crc");
    std::vector<Pack> all;
    for (const BuildCase& c : BuildCases()) {
        CdTextStore store;
        const std::vector<Pack> packs = BuildCase_(c, store);
        // Packs of all cases go into one file, so python3 has to run only once.
        all.insert(all.end(), packs.begin(), packs.end());
    }
    const std::filesystem::path file = scratch.WritePacks("all.cdt", all);
    std::string output;
    // The script cuts the file into 18-byte pieces and compares the inverted CRC of the first 16
    // bytes with the last two, high byte first. It lists the numbers of packs that differ.
    // Printing the count as well keeps an empty or short file from passing.
    ASSERT_TRUE(RunTool(scratch,
                        "python3 -c \"import binascii,sys\n"
                        "d=open(sys.argv[1],'rb').read()\n"
                        "p=[d[i:i+18] for i in range(0,len(d),18)]\n"
                        "bad=[i for i,x in enumerate(p) if binascii.crc_hqx(x[:16],0)^0xFFFF!=int.from_bytes(x[16:],'big')]\n"
                        "print(len(p),bad)\" '" + file.string() + "'",
                        output));
    EXPECT_EQ(output, std::to_string(all.size()) + " []\n");
}

TEST(CdTextPacks, RawFormHoldsThePackInSixBitSymbols)
{
    // The 0xAA bytes stand where the CRC belongs. They have to be replaced in the pack itself, not
    // just in the raw form, which the two checks after the conversion confirm.
    Pack pack = {0x80, 0x00, 0x00, 0x00, 'A', 'l', 'b', 'u', 'm', 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xAA};
    uint8_t raw[kCdTextRawPackSize];
    CdTextPackToRaw(pack.data(), raw);
    const uint16_t crc = CdTextCrc(pack.data(), 16);
    EXPECT_EQ(pack[16], crc >> 8);
    EXPECT_EQ(pack[17], crc & 0xFF);
    // 80 00 00 -> 100000 000000 000000 000000; 00 'A' 'l' -> 000000 000100 000101 101100
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 8), (std::vector<uint8_t>{0x20, 0, 0, 0, 0, 0x04, 0x05, 0x2C}));
    // Eighteen bytes of eight bits become 24 symbols of six bits, so the way back must restore the
    // whole pack, including its CRC.
    Pack back(kCdTextPackSize);
    CdTextRawToPack(raw, back.data());
    EXPECT_EQ(back, pack);
}

TEST(CdTextPacks, BuildKeepsTheBlockRulesAndTheToolsReadTheText)
{
    for (const BuildCase& c : BuildCases()) {
        SCOPED_TRACE(c.name);
        Scratch scratch("build");
        // This second store is filled but never built, so the expected texts come from the input
        // even if building were to change the other store.
        CdTextStore original;
        Fill(original, c.entries);
        CdTextStore store;
        const std::vector<Pack> packs = BuildCase_(c, store);
        CheckBlocks(packs, store, c.lastTrack);
        c.check(packs);

        // Both tools show each text as written; cd-info also fills in repeated (TAB) texts.
        const auto cdInfo = CdInfoTexts(CdInfoOfPacks(scratch, packs, c.lastTrack));
        const auto cdrskin = CdrskinTexts(CdrskinOfPacks(scratch, packs));
        const bool limited = std::string(c.name) == "sequence limit";
        for (const CdTextRecord* r = original.head; r != nullptr; r = r->next) {
            uint32_t block = 0;
            // A block's number is the position of its language in this list. The search has no end
            // test and relies on the language of every record being listed.
            while (original.languageCodes[block] != r->languageCode)
                ++block;
            const std::string where = std::to_string(block) + "/" + std::to_string(r->trackNumber) + "/";
            // The sheet names tracks with two digits, so track 1 becomes "Track 01 Title" and the
            // disc "Album Title".
            const std::string sheet = std::to_string(block) + "/" +
                                      (r->trackNumber == 0 ? std::string("Album ")
                                                           : "Track " + std::string(r->trackNumber < 10 ? "0" : "") +
                                                                 std::to_string(r->trackNumber) + " ");
            // Titles of the sequence limit case are skipped here, because the last one is cut
            // short; they get their own check further down.
            if (!r->title.empty() && !limited) {
                EXPECT_EQ(At(cdInfo, where + "TITLE"), Shown(*r, r->title)) << where;
                // cdrskin counts a type's strings from the disc's on, so it reads only titles that
                // every track has; it shows Shift-JIS text as its bytes.
                if (EveryTrackHasATitle(original, r->languageCode, c.lastTrack)) {
                    EXPECT_EQ(At(cdrskin, sheet + "Title"), r->languageCode == 0x69
                                                                 ? IconvOfFullWidth(scratch, r->title, "SHIFT_JIS")
                                                                 : Shown(*r, r->title))
                        << sheet;
                }
            }
            if (!r->performer.empty()) {
                EXPECT_EQ(At(cdInfo, where + "PERFORMER"), Shown(*r, r->performer)) << where;
            }
        }
        for (uint32_t b = 0; b < store.languageCount; ++b) {
            EXPECT_EQ(At(cdrskin, std::to_string(b) + "/Last Track Number"), std::to_string(c.lastTrack));
            EXPECT_EQ(At(cdrskin, std::to_string(b) + "/Text Code"),
                      store.languageCodes[b] == 0x69 ? "MS-JIS" : "8859");
        }
        if (limited) {
            // The text stops inside track 20's title: the 19 before it read whole.
            for (uint32_t t = 1; t <= 19; ++t)
                EXPECT_EQ(At(cdInfo, "0/" + std::to_string(t) + "/TITLE"), std::string(150, char('a' + t)));
            // 251 packs hold 3012 bytes. Nineteen whole titles with their zeros use 2869 and the
            // final zero one more, which leaves 142 letters of track 20.
            EXPECT_EQ(At(cdInfo, "0/20/TITLE"), std::string(251 * 12 - 1 - 19 * 151, char('a' + 20)));
        }
        if (std::string(c.name) == "genre code only") {
            // Only the number and the blank after it are compared, so the wording the tool adds
            // for the genre does not matter.
            EXPECT_EQ(At(cdInfo, "0/0/GENRE_CODE").substr(0, 2), "3 ");
        }
    }
}

TEST(CdTextPacks, ShiftJisKoreanAndChineseTextIsWhatIconvWrites)
{
    struct Case
    {
        uint8_t language;
        const char* charset;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {0x69, "SHIFT_JIS", u"\u3042\u30a2 CD \u6771\u4eac"},
        {0x65, "EUC-KR", u"\ud55c\uad6d A1"},
        {0x75, "GBK", u"\u4e2d\u6587 A1"}, // the tests run outside any traditional-Chinese locale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        Scratch scratch("iconv");
        std::u16string full = c.text;
        CdTextToFullWidth(full);
        const std::string expected = IconvOfFullWidth(scratch, c.text, c.charset);
        // An empty expectation would make the comparison below look for nothing more than a zero
        // byte, so a failed iconv run has to end the test here.
        ASSERT_FALSE(expected.empty());
        CdTextStore store;
        Fill(store, {{c.language, 0, T, c.text}});
        const std::vector<Pack> packs = Build(store, 1);
        std::string written;
        // The title may run over several packs, so their texts are joined first. The Shift-JIS
        // case takes 14 bytes, two more than one pack holds.
        for (const Pack& p : packs) {
            if (p[0] == T)
                written += Text(p);
        }
        // One byte beyond the expected text is compared as well, to prove that the string ends
        // right there.
        EXPECT_EQ(written.substr(0, expected.size() + 1), expected + std::string(1, '\0'));
        // cd-info shows the block's raw bytes for Korean and Chinese and decodes Shift-JIS.
        const auto cdInfo = CdInfoTexts(CdInfoOfPacks(scratch, packs, 1));
        EXPECT_EQ(At(cdInfo, "0/0/TITLE"), c.language == 0x69 ? WideToUtf8(full) : expected);
        // And our reader gives the full-width text back.
        CdTextStore back;
        const std::vector<uint8_t> answer = TocAnswer(packs);
        ASSERT_EQ(ParseCdTextAnswer(back, answer.data(), uint32_t(answer.size())), 0u);
        ASSERT_NE(back.head, nullptr);
        EXPECT_EQ(back.head->title, full);
        EXPECT_EQ(back.head->characterCode, CdTextCharacterCodeOf(c.language));
    }
}

TEST(CdTextPacks, SmallOutputsDropPacksAndSizeInformation)
{
    struct Case
    {
        uint32_t outputBytes;
        uint32_t used;
        size_t packs;
    };
    // Two text packs and three size packs fit in 120 bytes; the size packs come whole or not at all.
    const std::vector<Case> cases = {{120, 120, 5}, {119, 48, 2}, {72, 48, 2}, {47, 24, 1}, {23, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputBytes);
        CdTextStore store;
        Fill(store, {{0x09, 0, T, u"Album"}, {0x09, 1, T, u"Track one"}});
        // The buffer is one raw pack longer than the size passed on and filled with 0xEE, so a
        // write beyond the limit changes the byte checked below.
        std::vector<uint8_t> out(c.outputBytes + 24, 0xEE);
        uint32_t used = 0;
        EXPECT_EQ(BuildCdTextPacks(store, 1, out.data(), c.outputBytes, &used), 0u);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(out[c.outputBytes], 0xEE);
        EXPECT_EQ(used / kCdTextRawPackSize, c.packs);
    }
}

TEST(CdTextPacks, ReadBackGivesTheRecordsThatWereBuilt)
{
    for (const BuildCase& c : BuildCases()) {
        SCOPED_TRACE(c.name);
        CdTextStore store;
        const std::vector<Pack> packs = BuildCase_(c, store);
        CdTextStore back;
        const std::vector<uint8_t> answer = TocAnswer(packs);
        ASSERT_EQ(ParseCdTextAnswer(back, answer.data(), uint32_t(answer.size())), 0u);
        EXPECT_EQ(std::vector<uint8_t>(back.languageCodes, back.languageCodes + back.languageCount),
                  std::vector<uint8_t>(store.languageCodes, store.languageCodes + store.languageCount));
        // The text of this case is cut off at the last pack, so the records cannot match; the list
        // of languages was still compared above.
        if (std::string(c.name) == "sequence limit")
            continue;
        for (const CdTextRecord* r = store.head; r != nullptr; r = r->next) {
            CdTextRecord* b = CdTextFindOrAddBlock(back, nullptr, r->languageCode, r->trackNumber, false);
            ASSERT_NE(b, nullptr) << int(r->languageCode) << "/" << r->trackNumber;
            EXPECT_EQ(b->characterCode, CdTextCharacterCodeOf(r->languageCode));
            EXPECT_EQ(b->genreCode, r->genreCode);
            for (uint8_t type : {T, P, G}) {
                // The text is copied, so the conversions below change the expectation and not the
                // store. The cast merely lets Text be called through a const pointer.
                std::u16string expected = *const_cast<CdTextRecord*>(r)->Text(type);
                // Building leaves the store's texts as they were given.
                for (const TextEntry& given : c.entries) {
                    if (given.language == r->languageCode && given.track == r->trackNumber && given.type == type) {
                        EXPECT_EQ(expected, given.text) << int(type) << " of " << r->trackNumber;
                    }
                }
                if (CdTextCharacterCodeOf(r->languageCode) == 0) {
                    expected = Utf8ToWide(Shown(*r, expected));
                } else {
                    // Double-byte blocks carry (and give back) the full-width forms.
                    CdTextToFullWidth(expected);
                }
                // The reader keeps a repeat as the TAB the pack holds.
                if ((std::string(c.name) == "repeated title as TAB" || std::string(c.name) == "track 1 equal to the disc in full") &&
                    r->trackNumber == 2 && type == T) {
                    // Repeats are not resolved on reading: track 2 comes back as a TAB and not as
                    // "Same", so code that shows titles has to expect one.
                    expected = u"\t";
                }
                EXPECT_EQ(*b->Text(type), expected) << int(type) << " of " << r->trackNumber;
            }
        }
    }
}
