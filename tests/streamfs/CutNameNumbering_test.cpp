// The numbering of names that meet once cut: a folder's numbering of each cut stem goes on where
// it stopped, and gives exactly the names a search from 1 gives.

#include "core/TextConversion.h"
#include "streamfs/Translators/IsoNameLegalizer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace StreamFS {
namespace {

std::u16string Repeat(char16_t unit, size_t count)
{
    return std::u16string(count, unit);
}

// Names one folder gives, in order, from the names of its entries: each result becomes taken, as
// the translators take it.
std::vector<std::u16string> NameFolder(const std::vector<std::u16string>& names, const std::set<std::u16string>& held,
                                       size_t room, NumberedStems* stems, uint64_t* takenTests = nullptr)
{
    std::set<std::u16string> taken = held;
    std::vector<std::u16string> given;
    for (const std::u16string& name : names) {
        const std::u16string result = MakeFittingUniqueName(
            name, false, [room](const std::u16string& candidate) { return candidate.size() <= room; },
            [&](const std::u16string& candidate) {
                if (takenTests != nullptr)
                    ++*takenTests;
                return taken.count(candidate) != 0;
            },
            stems);
        given.push_back(result);
        if (!result.empty())
            taken.insert(result);
    }
    return given;
}

TEST(CutNameNumbering, ResumedNumberingGivesTheNamesOfASearchFromOne)
{
    struct Case
    {
        const char* what;
        std::vector<std::u16string> names;
        std::set<std::u16string> held; // names the folder holds uncut
        size_t room;
    };
    std::vector<std::u16string> oneStem;
    std::vector<std::u16string> twoStems;
    std::vector<std::u16string> suffixes;
    for (int i = 0; i < 130; ++i) {
        // Crossing 9 to 10 and 99 to 100 shortens the kept base each time.
        oneStem.push_back(Repeat(u'a', 30) + Utf8ToWide(std::to_string(i)) + u".txt");
        twoStems.push_back((i % 2 ? Repeat(u'b', 30) : Repeat(u'c', 30)) + Utf8ToWide(std::to_string(i)) + u".dat");
        suffixes.push_back(Repeat(u'd', 30) + (i % 3 == 0 ? u".txt" : i % 3 == 1 ? u".dat" : u""));
    }
    std::vector<std::u16string> exhausted;
    for (int i = 0; i < 15; ++i)
        exhausted.push_back(Repeat(u'e', 10) + Utf8ToWide(std::to_string(i)));
    const Case cases[] = {
        {"one stem", oneStem, {}, 20},
        {"two stems in turn", twoStems, {}, 20},
        {"one base, three suffixes", suffixes, {}, 20},
        // Numbers the folder holds already are passed over, before and after the resume.
        {"held numbers", oneStem,
         {Repeat(u'a', 16) + u".txt", Repeat(u'a', 15) + u"2.txt", Repeat(u'a', 14) + u"11.txt",
          Repeat(u'a', 14) + u"12.txt", Repeat(u'a', 13) + u"101.txt"},
         20},
        // With room for one unit, numbering ends at 9: the rest get no name.
        {"numbers run out", exhausted, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NumberedStems stems;
        const std::vector<std::u16string> resumed = NameFolder(c.names, c.held, c.room, &stems);
        const std::vector<std::u16string> searched = NameFolder(c.names, c.held, c.room, nullptr);
        EXPECT_TRUE(resumed == searched);
        if (c.room == 1) {
            EXPECT_TRUE(resumed[9] == u"9");
            EXPECT_TRUE(resumed[10].empty());
        }
        std::set<std::u16string> distinct(c.held);
        for (const std::u16string& name : resumed) {
            if (!name.empty()) {
                EXPECT_TRUE(distinct.insert(name).second) << WideToUtf8(name);
            }
        }
    }
}

TEST(CutNameNumbering, ThousandsOfNamesEqualOnceCutTestEachNumberOnce)
{
    // 5,000 names that share their first 150 units, cut to 120: each new name tries the cut form
    // and the next number, not every number given before.
    std::vector<std::u16string> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back(Repeat(u'n', 150) + Utf8ToWide(std::to_string(i)) + u".txt");
    NumberedStems stems;
    uint64_t takenTests = 0;
    const std::vector<std::u16string> given = NameFolder(names, {}, 120, &stems, &takenTests);
    EXPECT_LE(takenTests, 3 * names.size());
    EXPECT_TRUE(given.front() == Repeat(u'n', 116) + u".txt");
    EXPECT_TRUE(given[1] == Repeat(u'n', 115) + u"1.txt");
    EXPECT_TRUE(given.back() == Repeat(u'n', 112) + u"4999.txt");
    EXPECT_EQ(std::set<std::u16string>(given.begin(), given.end()).size(), names.size());
}

TEST(CutNameNumbering, LegaliserNumbersEachStemOnwards)
{
    // At level 1 every name below cuts to the same eight units.
    IsoNameLegalizer legalizer(1);
    struct Run
    {
        bool resumed;
        std::vector<std::u16string> names;
    };
    Run runs[] = {{true, {}}, {false, {}}};
    for (Run& run : runs) {
        IsoNameLegalizer::NameSet names = {u"LONGNA12.TXT"};
        NumberedStems stems;
        for (int i = 0; i < 1200; ++i) {
            std::u16string name = u"longname" + Utf8ToWide(std::to_string(i)) + (i % 2 ? u".txt" : u".dat");
            ASSERT_TRUE(legalizer.MakeLegalName(name, names, false, run.resumed ? &stems : nullptr));
            names.insert(name);
            run.names.push_back(name);
        }
    }
    EXPECT_TRUE(runs[0].names == runs[1].names);
    EXPECT_TRUE(runs[0].names[0] == u"LONGNAME.DAT");
    EXPECT_TRUE(runs[0].names[2] == u"LONGNAM1.DAT");
    // 12 is held for .TXT only.
    EXPECT_TRUE(runs[0].names[25] == u"LONGNA13.TXT");
}

} // namespace
} // namespace StreamFS
