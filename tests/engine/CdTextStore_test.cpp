// The record store's order and links, and the 8-bit text conversions.

#include "CdTextTestSupport.h"

#include "core/TextConversion.h"

#include <utility>

using namespace cdtexttest;

namespace {

// (language, track) of every record from the head, checked against the walk back from the last.
std::vector<std::pair<uint8_t, uint32_t>> Order(const CdTextStore& store)
{
    // After this walk `last` is the tail, or null for an empty store. Since `last` trails `r` by
    // one record, the comparison inside also requires the head's `previous` to be null.
    std::vector<std::pair<uint8_t, uint32_t>> forward;
    const CdTextRecord* last = nullptr;
    EXPECT_TRUE(store.head == nullptr || store.head->previous == nullptr);
    for (const CdTextRecord* r = store.head; r != nullptr; r = r->next) {
        EXPECT_EQ(r->previous, last);
        forward.emplace_back(r->languageCode, r->trackNumber);
        last = r;
    }
    // Each record is inserted at the front, so the walk from the tail yields the same order as the
    // forward one. The two lists differ if a `previous` link skips or repeats a record.
    std::vector<std::pair<uint8_t, uint32_t>> backward;
    for (const CdTextRecord* r = last; r != nullptr; r = r->previous)
        backward.insert(backward.begin(), {r->languageCode, r->trackNumber});
    EXPECT_EQ(forward, backward);
    return forward;
}

std::vector<uint8_t> Languages(const CdTextStore& store)
{
    // Pointers do not convert to uint8_t, so the braces select the iterator-range constructor and
    // copy the first languageCount codes rather than making a two-element list.
    return {store.languageCodes, store.languageCodes + store.languageCount};
}

} // namespace

// Each case builds its own store step by step, then compares the record order and the language
// list, and at last looks every record up again. The start record is only a place to search from:
// it must not affect where a record lands.
TEST(CdTextStore, KeepsRecordsSortedByLanguageThenTrackFromAnyStart)
{
    struct Step
    {
        uint8_t language;
        uint32_t track;
        bool fromLast; // walk from the last record added rather than from the head
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::pair<uint8_t, uint32_t>> order;
        std::vector<uint8_t> languages;
    };
    // The expected order is by language first and track second, whatever the order of the steps.
    // In the last case (0x69, 1) goes in first but ends up last, because three tracks of 0x09 and
    // then track 0 of 0x69 sort before it.
    const std::vector<Case> cases = {
        {"languages 09, 69, then 65 between them", {{0x09, 0, false}, {0x69, 0, false}, {0x65, 0, false}},
         {{0x09, 0}, {0x65, 0}, {0x69, 0}}, {0x09, 0x65, 0x69}},
        {"a lower language walked back to from the end", {{0x69, 3, false}, {0x69, 5, true}, {0x09, 1, true}},
         {{0x09, 1}, {0x69, 3}, {0x69, 5}}, {0x09, 0x69}},
        {"track 2 then track 1 becomes the head", {{0x09, 2, false}, {0x09, 1, false}}, {{0x09, 1}, {0x09, 2}},
         {0x09}},
        {"a track between two, walked to from either side",
         {{0x09, 1, false}, {0x09, 5, false}, {0x09, 3, true}, {0x09, 4, false}, {0x09, 2, true}},
         {{0x09, 1}, {0x09, 2}, {0x09, 3}, {0x09, 4}, {0x09, 5}}, {0x09}},
        {"tracks of two languages interleaved",
         {{0x69, 1, false}, {0x09, 2, true}, {0x69, 0, true}, {0x09, 0, true}, {0x09, 1, false}},
         {{0x09, 0}, {0x09, 1}, {0x09, 2}, {0x69, 0}, {0x69, 1}}, {0x09, 0x69}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CdTextStore store;
        // Null until the first step has run, so the first step of each case starts from the head,
        // which is null as well in a new store.
        CdTextRecord* last = nullptr;
        for (const Step& s : c.steps) {
            CdTextRecord* r = CdTextFindOrAddBlock(store, s.fromLast ? last : store.head, s.language, s.track, true);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->languageCode, s.language);
            EXPECT_EQ(r->trackNumber, s.track);
            last = r;
        }
        EXPECT_EQ(Order(store), c.order);
        EXPECT_EQ(Languages(store), c.languages);
        // Every record is found again, from the head and from the last, and nothing is added.
        for (const auto& [language, track] : c.order) {
            // The first lookup may not create, so a record that cannot be reached from the head
            // comes back null. The second may create, so getting the same pointer shows that an
            // existing record is preferred to a duplicate.
            CdTextRecord* fromHead = CdTextFindOrAddBlock(store, store.head, language, track, false);
            ASSERT_NE(fromHead, nullptr);
            EXPECT_EQ(CdTextFindOrAddBlock(store, last, language, track, true), fromHead);
        }
        EXPECT_EQ(Order(store).size(), c.order.size());
    }
}

TEST(CdTextStore, FindWithoutCreateAndTheNinthLanguageChangeNothing)
{
    CdTextStore store;
    EXPECT_EQ(CdTextFindOrAddBlock(store, nullptr, 0x09, 0, false), nullptr);
    // Eight languages fill the store; the codes 1 to 8 make 0x09 the ninth.
    for (uint8_t language = 1; language <= 8; ++language)
        ASSERT_NE(CdTextFindOrAddBlock(store, store.head, language, 0, true), nullptr);
    EXPECT_EQ(CdTextFindOrAddBlock(store, store.head, 0x09, 0, false), nullptr);
    // Language 3 is present but its track 7 is not, so this misses on the track, while the lookup
    // before it misses on the language.
    EXPECT_EQ(CdTextFindOrAddBlock(store, store.head, 3, 7, false), nullptr);
    // Creation is allowed here and still gives null, because a ninth language is refused. The list
    // and the record count below must be unchanged.
    EXPECT_EQ(CdTextFindOrAddBlock(store, store.head, 0x09, 0, true), nullptr);
    EXPECT_EQ(Languages(store), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Order(store).size(), 8u);
    // A present language still takes new tracks.
    EXPECT_NE(CdTextFindOrAddBlock(store, store.head, 8, 1, true), nullptr);
}

TEST(CdTextStore, NewTrackTakesItsNeighboursCharacterCodeNewLanguageStartsAtZero)
{
    CdTextStore store;
    CdTextRecord* first = CdTextFindOrAddBlock(store, nullptr, 0x69, 1, true);
    ASSERT_NE(first, nullptr);
    // A nonzero code tells an inherited value from the zero of a new language. All three additions
    // start from this record, so the start alone does not pass the code on: 0x65 gets zero.
    first->characterCode = 0x80;
    CdTextRecord* before = CdTextFindOrAddBlock(store, first, 0x69, 0, true);
    CdTextRecord* after = CdTextFindOrAddBlock(store, first, 0x69, 2, true);
    CdTextRecord* other = CdTextFindOrAddBlock(store, first, 0x65, 1, true);
    ASSERT_TRUE(before && after && other);
    EXPECT_EQ(before->characterCode, 0x80);
    EXPECT_EQ(after->characterCode, 0x80);
    EXPECT_EQ(other->characterCode, 0x00);
    EXPECT_EQ(store.head, other);
}

TEST(CdTextStore, FreeEmptiesTheStore)
{
    CdTextStore store;
    Fill(store, {{0x09, 0, CdTextPackType::Title, u"A"}, {0x69, 1, CdTextPackType::Genre, u"B"}});
    // Filled separately from the records, so that the check below covers the packs as well as the
    // list.
    store.rawPacks.assign(48, 1);
    FreeCdText(store);
    EXPECT_EQ(store.head, nullptr);
    EXPECT_EQ(store.languageCount, 0u);
    EXPECT_TRUE(store.rawPacks.empty());
    // The store starts afresh after a free.
    ASSERT_NE(CdTextFindOrAddBlock(store, nullptr, 0x75, 3, true), nullptr);
    EXPECT_EQ(Languages(store), (std::vector<uint8_t>{0x75}));
}

TEST(CdTextStore, FullWidthFormsAreWhatNfkcTakesBack)
{
    // python3's compatibility normalisation of each form we produce gives back the character we
    // started from (printable ASCII), or of each half-width form gives the form we produce.
    std::u16string ascii;
    // The space, 0x20, is left out: the conversion leaves it as it is, as the mixed text at the
    // end shows.
    for (char16_t c = 0x21; c <= 0x7E; ++c)
        ascii += c;
    std::u16string katakana;
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c)
        katakana += c;
    std::u16string fullAscii = ascii;
    std::u16string fullKatakana = katakana;
    CdTextToFullWidth(fullAscii);
    CdTextToFullWidth(fullKatakana);

    // Writes code units as decimals joined by commas, such as 33,34,35, which serves both as a
    // Python list and as the form the script prints.
    auto numbers = [](const std::u16string& text) {
        std::string list;
        for (char16_t c : text)
            list += (list.empty() ? "" : ",") + std::to_string(unsigned(c));
        return list;
    };
    Scratch scratch("fullwidth");
    std::string output;
    // The script sits in double quotes for the shell and so uses only single quotes itself. It
    // normalises one character at a time, so a voiced sound mark is not merged with the kana
    // before it. Python's range excludes its end, hence 0xFFA0 for a last character of 0xFF9F.
    ASSERT_TRUE(RunTool(scratch,
                        "python3 -c \"import unicodedata as u\n"
                        "n=lambda l: ','.join(str(ord(u.normalize('NFKC', chr(c)))) for c in l)\n"
                        "print(n([" + numbers(fullAscii) + "]))\n"
                        "print(n(range(0xFF61, 0xFFA0)))\"",
                        output))
        << output;
    EXPECT_EQ(output, numbers(ascii) + "\n" + numbers(fullKatakana) + "\n");

    // Only the printable ASCII letters change; the space, the accented letter, the kana and the
    // letter that is already full-width stay.
    std::u16string mixed = u"A B\u00e9\u3042\uff21";
    CdTextToFullWidth(mixed);
    EXPECT_EQ(mixed, u"\uff21 \uff22\u00e9\u3042\uff21");
}

TEST(CdTextStore, Latin1ConversionsMapTheCdTextSymbolsAndCutToTheBuffer)
{
    struct ToWide
    {
        std::string bytes;
        // Counted in bytes, not characters: 8 bytes hold four 16-bit units, the last being the
        // terminator.
        uint32_t size;
        std::u16string wide;
    };
    const std::vector<ToWide> toWide = {
        {"\xe9", 64, u"\u00e9"},
        {"\x7f\xa0\xa8\xad\xb8", 64, u"\u2588\u2580\u266a\u2117\u271d"},
        {"abcdef", 8, u"abc"}, // three characters and the terminator
        {"abc", 2, u""},
    };
    for (const ToWide& c : toWide) {
        SCOPED_TRACE(c.bytes);
        // The '#' filling makes a character that was never written show up in the comparison,
        // which reads up to the first terminator.
        std::vector<char16_t> out(c.size / 2 + 1, u'#');
        CdTextLatin1ToWide(out.data(), reinterpret_cast<const uint8_t*>(c.bytes.c_str()), c.size);
        EXPECT_EQ(std::u16string(out.data()), c.wide);
    }
    struct ToBytes
    {
        std::u16string wide;
        // Includes the terminator, so 3 leaves room for "ab" and 1 for an empty string.
        uint32_t size;
        std::string bytes;
    };
    // Full-width forms lie 0xFEE0 above ASCII: 0xFF01 becomes 0x21 and 0xFF5E becomes 0x7E. 0xFF5F
    // is just past that range and turns into an underscore, as does the kana, which has no 8-bit
    // form.
    const std::vector<ToBytes> toBytes = {
        {u"\uff21\u3042", 64, "A_"},
        {u"\u2117\u2580\u2588\u266a\u271d\u00ff~", 64, "\xad\xa0\x7f\xa8\xb8\xff~"},
        {u"\uff01\uff5e\uff5f", 64, "!~_"},
        {u"abc", 1, ""},
        {u"abc", 3, "ab"},
    };
    for (const ToBytes& c : toBytes) {
        SCOPED_TRACE(WideToUtf8(c.wide));
        // One byte more than the size passed on, kept as a guard that must still hold '#'
        // afterwards.
        std::vector<uint8_t> out(c.size + 1, '#');
        CdTextWideToLatin1(out.data(), c.wide.c_str(), c.size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), c.bytes);
        EXPECT_EQ(out[c.size], '#'); // nothing beyond the buffer
    }
}
