// Reading CD-TEXT: READ TOC format 5 with its second try and statuses, answers that claim more
// than they hold, double-byte terminators, failures that leave no records, and the raw packs a
// disc copy takes from another disc's answer.

#include "CdTextTestSupport.h"
#include "CommandCaptureFixture.h"

#include "engine/cdtext/CdTextCharsets.h"

using namespace cdtexttest;
using namespace std::string_literals;

namespace {

// Text beyond 12 bytes is dropped and a shorter one leaves zeros behind it. The CRC bytes stay
// zero, so packs made here suit tests in which the CRC plays no part.
Pack MakePack(uint8_t type, uint8_t track, uint8_t sequence, uint8_t byte3, const std::string& text)
{
    Pack p(kCdTextPackSize, 0);
    p[0] = type;
    p[1] = track;
    p[2] = sequence;
    p[3] = byte3;
    for (size_t i = 0; i < text.size() && i < kCdTextPackTextSize; ++i)
        p[4 + i] = uint8_t(text[i]);
    return p;
}

// The three size packs of block b with its language and character code.
void AddSizePacks(std::vector<Pack>& packs, uint8_t block, uint8_t language, uint8_t characterCode)
{
    uint8_t sequence = 0;
    // The search runs from the end, so it meets the block's latest pack first and continues its
    // numbering. A block without packs starts at 0.
    for (auto it = packs.rbegin(); it != packs.rend(); ++it) {
        if ((((*it)[3] >> 4) & 7) == block) {
            sequence = uint8_t((*it)[2] + 1);
            break;
        }
    }
    const uint8_t b3 = uint8_t(block << 4);
    // Character code, first track and last track are filled in; the pack counts behind them stay
    // zero, and so do the last sequence numbers.
    packs.push_back(MakePack(0x8F, 0, sequence, b3, std::string{char(characterCode), 1, 1}));
    packs.push_back(MakePack(0x8F, 1, uint8_t(sequence + 1), b3, ""));
    std::string languages(12, '\0');
    // The text of the third size pack begins with four sequence numbers, so the language of block
    // b stands at 4 + b. Only the block's own entry is set, which means a reader must take the
    // language from the size packs of the same block.
    languages[4 + block] = char(language);
    packs.push_back(MakePack(0x8F, 2, uint8_t(sequence + 2), b3, languages));
}

// English titles form block 0 with three text packs and the Japanese performer block 1 with one.
// Three size packs each bring the total to ten. The second pack ends with "Second ", which the
// test of cut answers makes use of.
std::vector<Pack> BuiltPacks(CdTextStore& store)
{
    Fill(store, {{0x09, 0, CdTextPackType::Title, u"Album"},
                 {0x09, 1, CdTextPackType::Title, u"First song"},
                 {0x09, 2, CdTextPackType::Title, u"Second song"},
                 {0x69, 1, CdTextPackType::Performer, u"\u6771\u4eac"}});
    return Build(store, 2);
}

} // namespace

// The first pack holds two strings of one character each, 82 A0 and 83 41, parted by two zeros:
// the first goes to the disc and the second to track 1. Ending a string at a single zero would
// count an empty one between them and shift the tracks.
TEST(CdTextRead, DoubleByteStringsEndWithTwoZeroBytesAndOtherTypesAreDropped)
{
    std::vector<Pack> packs = {
        MakePack(0x80, 0, 0, 0x80, "\x82\xa0\0\0\x83\x41\0\0"s),
        MakePack(0x86, 0, 1, 0x80, "ID\0"s),
        MakePack(0x8D, 0, 2, 0x80, "closed\0"s),
        // Bit 7 of byte 1 (the extension flag) is ignored when read.
        MakePack(0x81, 0x81, 3, 0x80, "\x82\x60\0\0"s),
    };
    AddSizePacks(packs, 0, 0x69, 0x80);
    const std::vector<uint8_t> answer = TocAnswer(packs);
    CdTextStore store;
    ASSERT_EQ(ParseCdTextAnswer(store, answer.data(), uint32_t(answer.size())), 0u);
    CdTextRecord* disc = CdTextFindOrAddBlock(store, nullptr, 0x69, 0, false);
    CdTextRecord* first = CdTextFindOrAddBlock(store, nullptr, 0x69, 1, false);
    ASSERT_TRUE(disc && first);
    EXPECT_EQ(disc->title, u"\u3042");
    EXPECT_EQ(first->title, u"\u30a2");
    EXPECT_EQ(first->performer, u"\uff21");
    // The pack of type 0x86 did hold "ID", so an empty field shows that it was passed over and not
    // that it was missing.
    EXPECT_TRUE(disc->discId.empty());
    EXPECT_EQ(disc->characterCode, 0x80);
}

TEST(CdTextRead, AnswersAreReadOnlyWithinTheirBytes)
{
    CdTextStore built;
    const std::vector<Pack> packs = BuiltPacks(built);
    struct Case
    {
        const char* name;
        // The length field counts the bytes after itself: two more header bytes and 18 for each
        // pack, so ten packs give 182. Lengths 0 and 1 are less than the header needs, and a
        // reader that subtracts 2 from them without a test would get a huge count.
        uint32_t dataLength;
        size_t packsKept; // packs left in the answer's bytes
        bool records;
    };
    const std::vector<Case> cases = {
        {"whole", uint32_t(packs.size() * 18 + 2), packs.size(), true},
        {"claims 2048 packs, holds all", 0xFFFF, packs.size(), true},
        {"claims all, holds two and a part", uint32_t(packs.size() * 18 + 2), 2, true},
        {"data length 1", 1, packs.size(), false},
        {"data length 0", 0, packs.size(), false},
        {"header only", 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> answer = TocAnswer(packs);
        answer[0] = uint8_t(c.dataLength >> 8);
        answer[1] = uint8_t(c.dataLength);
        // A shortened answer ends with seven bytes of a further pack, so the reader must also stop
        // at a pack that is only partly there.
        answer.resize(kCdTextTocHeaderSize + c.packsKept * kCdTextPackSize + (c.packsKept < packs.size() ? 7 : 0));
        // Exactly the bytes delivered: reading past them is caught by the address sanitizer.
        std::vector<uint8_t> delivered(answer);
        CdTextStore store;
        EXPECT_EQ(ParseCdTextAnswer(store, delivered.data(), uint32_t(delivered.size())), 0u);
        EXPECT_EQ(store.head != nullptr, c.records);
        if (c.packsKept == 2) {
            // Without its size packs the block's language is unknown (0), and a string that
            // runs on past the last pack is not kept.
            EXPECT_EQ(store.languageCount, 1u);
            CdTextRecord* disc = CdTextFindOrAddBlock(store, nullptr, 0x00, 0, false);
            CdTextRecord* first = CdTextFindOrAddBlock(store, nullptr, 0x00, 1, false);
            // The first pack ends inside "First song" and the second completes it, so both of
            // these titles are whole. "Second song" has only begun by then, which leaves track 2
            // with a record but no title.
            ASSERT_TRUE(disc && first);
            EXPECT_EQ(disc->title, u"Album");
            EXPECT_EQ(first->title, u"First song");
            CdTextRecord* second = CdTextFindOrAddBlock(store, nullptr, 0x00, 2, false);
            ASSERT_NE(second, nullptr);
            EXPECT_TRUE(second->title.empty());
        }
        CdTextStore raw;
        SetCdTextPacksFromToc(raw, uint32_t(delivered.size()), delivered.data());
        // Raw packs follow the same limits: only whole packs that were delivered count. When the
        // length field is 0 or 1 none are taken, although the packs are there.
        EXPECT_EQ(raw.rawPacks.size(), (c.records || c.packsKept == 0 ? std::min(c.packsKept, packs.size()) : 0) *
                                           kCdTextRawPackSize);
    }
}

TEST(CdTextRead, ANinthLanguageLeavesNoRecords)
{
    std::vector<Pack> packs;
    // Eight languages, 1 to 8, fill every block a store can name. Each block gets sequence 0 for
    // its title and 1 to 3 for its size packs, which is why the extra packs of block 0 go on with
    // 4 and 5.
    for (uint8_t b = 0; b < 8; ++b) {
        packs.push_back(MakePack(0x80, 0, 0, uint8_t(b << 4), "T\0"s));
        AddSizePacks(packs, b, uint8_t(b + 1), 0);
    }
    // Block 0 once more, now claiming a ninth language.
    packs.push_back(MakePack(0x80, 1, 4, 0x00, "U\0"s));
    std::string languages(12, '\0');
    // Entry 4 is the language of block 0, so the block that was language 1 now claims to be 0x30.
    languages[4] = 0x30;
    packs.push_back(MakePack(0x8F, 2, 5, 0x00, languages));
    const std::vector<uint8_t> answer = TocAnswer(packs);
    // An unrelated status is set first, so the values read back below must come from this call.
    SetLastEngineStatus(0x12345, 0, 0);
    CdTextStore store;
    EXPECT_EQ(ParseCdTextAnswer(store, answer.data(), uint32_t(answer.size())), QorStatus::OutOfMemory);
    uint32_t status = 0, operation = 0, site = 0;
    GetLastEngineStatus(&status, &operation, &site);
    EXPECT_EQ(status, QorStatus::OutOfMemory);
    EXPECT_EQ(operation, 53u);
    EXPECT_EQ(site, 6u);
    // Eight languages had been read by the time the ninth failed; they are discarded as well, so a
    // caller never sees half an answer.
    EXPECT_EQ(store.head, nullptr);
    EXPECT_EQ(store.languageCount, 0u);
}

TEST(CdTextRead, TocPacksBecomeRawPacksWithFreshCrcs)
{
    CdTextStore built;
    const std::vector<Pack> packs = BuiltPacks(built);
    std::vector<uint8_t> answer = TocAnswer(packs);
    for (size_t i = 0; i < packs.size(); ++i) {
        answer[4 + i * 18 + 16] = 0; // a drive that sends no CRCs
        answer[4 + i * 18 + 17] = 0;
    }
    CdTextStore store;
    // The store starts with a record and the loaded mark, so the checks below show that taking raw
    // packs discards both.
    Fill(store, {{0x09, 0, CdTextPackType::Title, u"old"}});
    store.loaded = true;
    SetCdTextPacksFromToc(store, uint32_t(answer.size()), answer.data());
    EXPECT_FALSE(store.loaded);
    EXPECT_EQ(store.head, nullptr);
    ASSERT_EQ(store.rawPacks.size(), packs.size() * kCdTextRawPackSize);
    for (size_t i = 0; i < packs.size(); ++i) {
        Pack back(kCdTextPackSize);
        CdTextRawToPack(&store.rawPacks[i * kCdTextRawPackSize], back.data());
        EXPECT_EQ(back, packs[i]) << i;
        // The CRCs are written into the answer too, not only into the raw packs. The caller's
        // buffer is therefore changed and has to be writable.
        EXPECT_EQ(Pack(answer.begin() + 4 + i * 18, answer.begin() + 4 + (i + 1) * 18), packs[i]);
    }
}

namespace {

class CdTextDrive : public enginetest::CommandCapture
{
protected:
    // Each READ TOC is answered by the next entry: a status, and bytes when it succeeds.
    struct Reply
    {
        EngineStatus status;
        std::vector<uint8_t> bytes;
    };
    void Script(std::vector<Reply> replies)
    {
        script = std::move(replies);
        // The replies are kept in a member because this handler runs later, after Script has
        // returned.
        onCommand = [this](CommandBlock& block) -> EngineStatus {
            // The fixture has already recorded the current command at this point, so the first one
            // finds a size of 1 and takes reply 0. A test that sets a second script must clear
            // blocks first, or the count goes on from the old one.
            const size_t n = blocks.size() - 1;
            if (n >= script.size())
                return Fail(block, {5, 0x24, 0});
            const Reply& r = script[n];
            // The status in the reply only marks a failure; what the engine sees is the result of
            // Fail with this sense data.
            if (r.status != 0)
                return Fail(block, {5, 0x24, 0}); // illegal request: no retry
            std::copy_n(r.bytes.begin(), std::min<size_t>(r.bytes.size(), block.dataLength), block.data);
            return 0;
        };
    }
    std::vector<Reply> script;
};

// The length of 2 covers just the rest of the header, so the answer is valid but holds no packs.
std::vector<uint8_t> EmptyAnswer()
{
    return {0, 2, 0, 0};
}

} // namespace

TEST_F(CdTextDrive, ReadCdTextPacksAsksTwiceAndNamesEachFailure)
{
    CdTextStore built;
    const std::vector<uint8_t> withPacks = TocAnswer(BuiltPacks(built));
    struct Case
    {
        const char* name;
        std::vector<Reply> replies;
        EngineStatus status;
        // Tells the failures apart, since all three return the same status: 2 for a refused first
        // try, 3 for a refused second, 4 for two answers without packs. Zero means that no failure
        // is expected.
        uint32_t site;
        size_t commands;
    };
    const std::vector<Case> cases = {
        {"packs at once", {{0, withPacks}}, 0, 0, 1},
        {"packs the second time", {{0, EmptyAnswer()}, {0, withPacks}}, 0, 0, 2},
        {"refused", {{QorStatus::CheckCondition, {}}}, QorStatus::ReadError, 2, 1},
        {"refused the second time", {{0, EmptyAnswer()}, {QorStatus::CheckCondition, {}}}, QorStatus::ReadError, 3, 2},
        {"no packs twice", {{0, EmptyAnswer()}, {0, {0, 0, 0, 0}}}, QorStatus::ReadError, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted replies are chosen by the number of recorded commands, so each case has to
        // start from none.
        blocks.clear();
        Script(c.replies);
        SetLastEngineStatus(0x12345, 0, 0);
        // The reply covers only the start of the buffer. Filling it with 0xEE shows whether the
        // rest was cleared by the function.
        std::vector<uint8_t> buffer(kCdTextTocBufferSize, 0xEE);
        EXPECT_EQ(ReadCdTextPacks(device, uint32_t(buffer.size()), buffer.data()), c.status);
        ASSERT_EQ(blocks.size(), c.commands);
        for (const CommandBlock& b : blocks) {
            EXPECT_EQ(b.cdb[0], 0x43);
            EXPECT_EQ(b.cdb[2], 5);
            EXPECT_EQ(b.cdb[7] << 8 | b.cdb[8], int(kCdTextTocBufferSize));
        }
        uint32_t status = 0, operation = 0, site = 0;
        GetLastEngineStatus(&status, &operation, &site);
        if (c.site != 0) {
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(operation, 53u);
            EXPECT_EQ(site, c.site);
        } else {
            // Success leaves the last engine status alone, even when a first answer without packs
            // made the second try necessary.
            EXPECT_EQ(status, 0x12345u);
            EXPECT_EQ(buffer[withPacks.size()], 0) << "bytes beyond the answer are cleared";
        }
    }
}

TEST_F(CdTextDrive, ReadCdTextFillsTheStoreFromTheDisc)
{
    CdTextStore built;
    const std::vector<uint8_t> withPacks = TocAnswer(BuiltPacks(built));
    Script({{0, withPacks}});
    CdTextStore store;
    // One raw pack left from an earlier copy must go once records are read from the disc.
    store.rawPacks.assign(24, 0);
    EXPECT_EQ(ReadCdText(store, device), 0u);
    EXPECT_TRUE(store.loaded);
    EXPECT_TRUE(store.rawPacks.empty());
    EXPECT_EQ(std::vector<uint8_t>(store.languageCodes, store.languageCodes + store.languageCount),
              (std::vector<uint8_t>{0x09, 0x69}));
    CdTextRecord* second = CdTextFindOrAddBlock(store, nullptr, 0x09, 2, false);
    CdTextRecord* japanese = CdTextFindOrAddBlock(store, nullptr, 0x69, 1, false);
    ASSERT_TRUE(second && japanese);
    EXPECT_EQ(second->title, u"Second song");
    EXPECT_EQ(japanese->performer, u"\u6771\u4eac");

    // A disc without CD-TEXT leaves the store empty but loaded.
    blocks.clear();
    Script({{0, EmptyAnswer()}, {0, EmptyAnswer()}});
    EXPECT_EQ(ReadCdText(store, device), QorStatus::ReadError);
    // The mark says that the disc has been asked, not that it had any text. The records of the
    // first read must be gone as well, or they would pass for those of this disc.
    EXPECT_TRUE(store.loaded);
    EXPECT_EQ(store.head, nullptr);
}
