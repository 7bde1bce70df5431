// The ISO 9660 names of a tree: limits of the three interchange levels, versions, numbering of
// collisions, the character filters and the UCS-2 byte swap.

#include "core/TextConversion.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace StreamFS {
namespace {

using Testing::ThrownNumber;

std::u16string Repeat(char16_t unit, size_t count)
{
    return std::u16string(count, unit);
}

std::unique_ptr<DirEntry> Root()
{
    auto root = std::make_unique<DirEntry>();
    root->Flags = kEntryFolder;
    return root;
}

// The tree keeps one of two names that differ only in case, so callers must pass names that differ
// in more than that.
DirEntry* Add(DirEntry* parent, const std::u16string& name, bool folder = false)
{
    DirEntry* child = parent->CreateChild(name).second;
    if (folder)
        child->Flags |= kEntryFolder;
    return child;
}

// Each name is made legal against an empty set, so nothing is numbered and the results show only
// the character rules and the cuts.
TEST(IsoNameLegalizer, OneNameAtEachLevel)
{
    struct Case
    {
        uint32_t level;
        bool folder;
        std::u16string name;
        std::u16string expected;
    };
    // 200 + 1 + 20 = 221 units exceed the 212 of level 3. The extension is kept and the base gives
    // way: 212 - 1 - 20 = 191.
    const std::u16string base200 = Repeat(u'b', 200);
    const std::u16string ext20 = Repeat(u'e', 20);
    // The last dot splits a file name: "archive.tar.gz" has the base "archive.tar", which turns
    // into "ARCHIVE_TAR" and is cut to eight characters. A file without a dot gains one, a folder
    // does not. ";1" is dropped as a version only behind an extension, so "ver;1" keeps it as
    // text, with the semicolon replaced at level 1.
    const Case cases[] = {
        {1, false, u"readme.txt", u"README.TXT"},
        {1, false, u"LongFileName.html", u"LONGFILE.HTM"},
        {1, false, u"a b.c", u"A_B.C"},
        {1, false, u"archive.tar.gz", u"ARCHIVE_.GZ"},
        {1, false, u"Makefile", u"MAKEFILE."},
        {1, false, u".profile", u".PRO"},
        {1, true, u"my.dir", u"MY_DIR"},
        {1, true, u"Folder1234", u"FOLDER12"},
        {1, false, u"data.bin;1", u"DATA.BIN"},
        {1, false, u"ver;1", u"VER_1."},
        {1, false, u"caf\u00e9.txt", u"CAF_.TXT"},
        // A character outside the basic plane is two units and gives two underscores.
        {1, false, u"a\U0001F600.txt", u"A__.TXT"},
        {2, false, u"Report.txt", u"Report.txt"},
        {2, false, u"index.html", u"index.htm"},
        {2, false, Repeat(u'x', 40) + u".c", Repeat(u'x', 27) + u".c"},
        {2, false, u"data.bin;1", u"data.bin"},
        {2, false, u"ver;1", u"ver;1."},
        {2, true, u"My Folder.d", u"My Folder.d"},
        {2, false, u"\u00e9t\u00e9 2024.txt", u"\u00e9t\u00e9 2024.txt"},
        {3, false, base200 + u"." + ext20, Repeat(u'b', 191) + u"." + ext20},
        {3, false, u"data.bin;1", u"data.bin"},
        {3, true, Repeat(u'd', 230), Repeat(u'd', 212)},
        // A cut never keeps half of a surrogate pair: the name would not convert.
        {2, false, Repeat(u'x', 26) + u"\U0001F600" + u".txt", Repeat(u'x', 26) + u".txt"},
    };
    for (const Case& c : cases) {
        IsoNameLegalizer legalizer(c.level);
        // MakeLegalName rewrites its argument in place, so it works on a copy and the case stays
        // intact.
        std::u16string name = c.name;
        EXPECT_TRUE(legalizer.MakeLegalName(name, {}, c.folder));
        EXPECT_EQ(name, c.expected) << "level " << c.level << " case " << (&c - cases);
        // What a run gave is the input of the next one: the same name comes out again.
        std::u16string again = name;
        // "MAKEFILE." must not gain a second dot here, nor "ver;1." lose its ";1" as a version.
        EXPECT_TRUE(legalizer.MakeLegalName(again, {}, c.folder));
        EXPECT_EQ(again, name) << "level " << c.level << " case " << (&c - cases);
    }
}

// The entries of a case share one name set, as the children of a folder do, so the first keeps the
// plain form and later ones are numbered around it.
TEST(IsoNameLegalizer, CollisionsAreNumberedInChildOrder)
{
    struct Case
    {
        uint32_t level;
        std::vector<std::u16string> names; // child order of one folder
        std::vector<std::u16string> expected;
    };
    // All eleven are cut to "LONGFILE.TXT". It takes eleven to reach the number 10, whose two
    // digits displace two characters of the base: "LONGFI10.TXT".
    std::vector<std::u16string> elevenLong;
    for (int i = 0; i < 11; ++i)
        elevenLong.push_back(u"LongFileName" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".txt");
    // Names are compared after they are made legal. At level 2 case is kept, so "Report.txt" and
    // "REPORT.TXT" do not clash. At level 3 "x.tar.gz;1" loses its version, meets "x.tar.gz" and
    // takes its number before the last dot.
    const Case cases[] = {
        {1, elevenLong,
         {u"LONGFILE.TXT", u"LONGFIL1.TXT", u"LONGFIL2.TXT", u"LONGFIL3.TXT", u"LONGFIL4.TXT", u"LONGFIL5.TXT",
          u"LONGFIL6.TXT", u"LONGFIL7.TXT", u"LONGFIL8.TXT", u"LONGFIL9.TXT", u"LONGFI10.TXT"}},
        // Short bases keep their whole text and gain the number behind it.
        {1, {u"a+b", u"a-b", u"a=b"}, {u"A_B.", u"A_B1.", u"A_B2."}},
        {2, {u"Report.txt", u"REPORT.TXT"}, {u"Report.txt", u"REPORT.TXT"}},
        {2,
         {Repeat(u'n', 30) + u"1.txt", Repeat(u'n', 30) + u"2.txt"},
         {Repeat(u'n', 27) + u".txt", Repeat(u'n', 26) + u"1.txt"}},
        {3, {u"x.tar.gz", u"x.tar.gz;1", u"x.tar.gz;2"}, {u"x.tar.gz", u"x.tar1.gz", u"x.tar2.gz"}},
    };
    for (const Case& c : cases) {
        IsoNameLegalizer legalizer(c.level);
        // Has to outlive the inner loop: GenerateLegalNameSet adds each name it gives, and the
        // next entry is checked against them.
        IsoNameLegalizer::NameSet names;
        std::vector<std::u16string> given;
        for (const std::u16string& source : c.names) {
            DirEntry entry(nullptr, source);
            legalizer.GenerateLegalNameSet(&entry, names);
            given.push_back(entry.IsoName);
        }
        EXPECT_EQ(given, c.expected) << "case " << (&c - cases);
        // A set drops duplicates, so equal sizes mean that every entry was given a name of its
        // own.
        EXPECT_EQ(names.size(), c.names.size());
    }
}

TEST(IsoNameLegalizer, SameNameInTwoCasesAtLevelOne)
{
    // The tree keeps one of two names that differ only in case, so the clash is met through the
    // name set, as a mount or an earlier plan leaves it.
    IsoNameLegalizer legalizer(1);
    IsoNameLegalizer::NameSet names;
    DirEntry first(nullptr, u"ABC.TXT");
    DirEntry second(nullptr, u"abc.txt");
    legalizer.GenerateLegalNameSet(&first, names);
    legalizer.GenerateLegalNameSet(&second, names);
    EXPECT_EQ(first.IsoName, u"ABC.TXT");
    // "abc.txt" turns into "ABC.TXT", which the first entry holds. Three of the eight base
    // characters are used, so the digit is appended and nothing is cut.
    EXPECT_EQ(second.IsoName, u"ABC1.TXT");
}

TEST(IsoNameLegalizer, TwinsOfTheTreeGetNamesOfTheirOwn)
{
    // The tree holds names that differ only in case: at level 1 each takes its own numbered name,
    // at level 3 each keeps its name; a host link takes none.
    for (const uint32_t level : {1u, 3u}) {
        auto root = Root();
        std::vector<DirEntry*> twins;
        for (const char16_t* name : {u"case.txt", u"Case.txt", u"CASE.TXT"})
            twins.push_back(root->CreateChild(name, true).second);
        // A fourth spelling of the same name: if the link took part in the naming, it would use up
        // a number and could push a twin to "CASE3.TXT".
        DirEntry* link = root->CreateChild(u"CASE.txt", true).second;
        link->Flags |= kEntryFlag2 | kEntryHostLink;
        IsoNameLegalizer(level).LegalizeFolder(root.get(), 1);
        // Collected as a set because the check is that the names are distinct, not which twin gets
        // which number.
        std::set<std::u16string> given;
        for (const DirEntry* twin : twins)
            given.insert(twin->IsoName);
        EXPECT_EQ(given.size(), 3u) << level;
        if (level == 1) {
            EXPECT_EQ(given, (std::set<std::u16string>{u"CASE.TXT", u"CASE1.TXT", u"CASE2.TXT"}));
        }
        EXPECT_TRUE(link->IsoName.empty()) << level;
    }
}

// The same long name is used in three folders and for both kinds of entry, to show where a name
// set begins and ends.
TEST(IsoNameLegalizer, TreeIsNamedDepthFirstWithASetPerFolder)
{
    auto root = Root();
    DirEntry* docs = Add(root.get(), u"Documents", true);
    DirEntry* first = Add(docs, u"LongFileName1.txt");
    DirEntry* second = Add(docs, u"LongFileName2.txt");
    DirEntry* inner = Add(docs, u"LongFileName3.txt", true);
    // Its folder starts with an empty set, so it gets the unnumbered form although a file one
    // level up already has it.
    DirEntry* deep = Add(inner, u"LongFileName4.txt");
    DirEntry* other = Add(root.get(), u"LongFileName5.txt");
    // An ISO name from an earlier run is the starting point; one without a dot gains it.
    other->IsoName = u"KEPT";

    IsoNameLegalizer(1).LegalizeFolder(root.get(), 1);
    // The folder passed in is not named itself; only what lies below it is.
    EXPECT_TRUE(root->IsoName.empty());
    EXPECT_EQ(docs->IsoName, u"DOCUMENT");
    EXPECT_EQ(first->IsoName, u"LONGFILE.TXT");
    EXPECT_EQ(second->IsoName, u"LONGFIL1.TXT");
    // Folders are not split: their name is cut like a base, and only clashes within the folder count.
    EXPECT_EQ(inner->IsoName, u"LONGFILE");
    EXPECT_EQ(deep->IsoName, u"LONGFILE.TXT");
    EXPECT_EQ(other->IsoName, u"KEPT.");
}

TEST(IsoNameLegalizer, Failures)
{
    std::string detail;
    auto root = Root();
    DirEntry* folder = Add(root.get(), u"f", true);
    DirEntry* nameless = Add(folder, u"x");
    // Emptied after creation, so that the entry is in the tree when the legalizer comes to it.
    nameless->Name.clear();
    EXPECT_EQ(ThrownNumber([&] { IsoNameLegalizer(2).LegalizeFolder(root.get(), 1); }, &detail), -69000);
    EXPECT_EQ(detail, "logic_error: missing/empty file name");
    // Shows the order within the walk: a folder gets its own name before its children are visited.
    EXPECT_EQ(folder->IsoName, u"f") << "entries named before the failure keep their names";

    // Every numbered form of the base taken: the message is the entry's path.
    IsoNameLegalizer legalizer(1);
    // Together with the loop this takes "Q." and "Q1." to "Q65533.", which is every form tried for
    // the base "Q".
    IsoNameLegalizer::NameSet names{u"Q."};
    for (uint32_t k = 1; k <= 65533; ++k)
        names.insert(u"Q" + UIntToWideString(k) + u".");
    std::u16string name = u"q";
    // MakeLegalName reports exhaustion by returning false; GenerateLegalNameSet, further down,
    // turns the same condition into an exception.
    EXPECT_FALSE(legalizer.MakeLegalName(name, names, false));
    // With only the last form free, the search must reach 65533 itself and not stop one short of
    // it.
    names.erase(u"Q65533.");
    EXPECT_TRUE(legalizer.MakeLegalName(name, names, false));
    EXPECT_EQ(name, u"Q65533.");
    // Takes the freed form again, so that the call below finds none left.
    names.insert(u"Q65533.");
    DirEntry* full = Add(folder, u"q\u00e9");
    // The ISO name is the starting point when there is one. From the entry's own name the result
    // would be "Q_.", which is free, and nothing would be thrown.
    full->IsoName = u"q";
    EXPECT_EQ(ThrownNumber([&] { legalizer.GenerateLegalNameSet(full, names); }, &detail), -69000);
    EXPECT_EQ(detail, "/f/q\xC3\xA9") << "the path in the ANSI code page, UTF-8 here";
    // A failed naming leaves the ISO name the entry had before.
    EXPECT_EQ(full->IsoName, u"q");
}

TEST(IsoNameLegalizer, Limits)
{
    const struct
    {
        // At levels 1 and 2 the name is the base, a dot and the extension: 8 + 1 + 3 = 12 and 27 +
        // 1 + 3 = 31. At level 3 base and extension share the 212 units, so the extension can have
        // all but the dot.
        uint32_t level, name, base, extension;
        bool dOnly;
    } cases[] = {{1, 12, 8, 3, true}, {2, 31, 27, 3, false}, {3, 212, 212, 211, false}};
    for (const auto& c : cases) {
        IsoNameLegalizer legalizer(c.level);
        EXPECT_EQ(legalizer.GetLongestName(), c.name);
        EXPECT_EQ(legalizer.GetLongestBase(), c.base);
        EXPECT_EQ(legalizer.GetLongestExtension(), c.extension);
        EXPECT_EQ(legalizer.IsDCharactersOnly(), c.dOnly);
    }
    // At level 3 the number is not measured again: a name can outgrow the longest name.
    IsoNameLegalizer level3(3);
    const std::u16string longest = Repeat(u'a', 212);
    IsoNameLegalizer::NameSet names{longest};
    std::u16string name = longest;
    // Passed as a folder, the name is not split and gets no dot, so the digit replaces the last of
    // the 212 units.
    EXPECT_TRUE(level3.MakeLegalName(name, names, true));
    EXPECT_EQ(name, Repeat(u'a', 211) + u"1");
    // The file's 207 units and its dot are taken, so the digit goes between them, which gives 209
    // units. The longer name in the set is not a form of this base and plays no part.
    names = {Repeat(u'a', 207) + u".", Repeat(u'a', 211) + u"1."};
    name = Repeat(u'a', 207);
    EXPECT_TRUE(level3.MakeLegalName(name, names, false));
    EXPECT_EQ(name, Repeat(u'a', 207) + u"1.") << "base shorter than the room keeps all of it";
}

TEST(FittingUniqueName, CutKeepsTheExtensionAndNumbersClashes)
{
    // Fits: at most `room` units. Taken: the names listed in the case.
    struct Case
    {
        const char* what;
        std::u16string name;
        bool folder;
        // The largest size in units that the case's fit test accepts; the function itself is never
        // told a number.
        size_t room;
        std::set<std::u16string> taken;
        std::u16string expected;
    };
    const std::u16string high = u"\U0001F600"; // one character, two units
    // With room for 20 and ".txt" taking 4, the base keeps 16 units, or 15 and a digit after a
    // clash. In the pair case 8 + 2 + 4 = 14 units exceed 13; dropping one unit would leave half a
    // pair, so both go and 12 remain.
    const Case cases[] = {
        {"whole", u"report.txt", false, 20, {}, u"report.txt"},
        {"cut base", Repeat(u'a', 30) + u".txt", false, 20, {}, Repeat(u'a', 16) + u".txt"},
        {"numbered in place of the tail", Repeat(u'a', 30) + u".txt", false, 20, {Repeat(u'a', 16) + u".txt"},
         Repeat(u'a', 15) + u"1.txt"},
        {"next number", Repeat(u'a', 30) + u".txt", false, 20,
         {Repeat(u'a', 16) + u".txt", Repeat(u'a', 15) + u"1.txt"}, Repeat(u'a', 15) + u"2.txt"},
        {"two digits take two units", Repeat(u'a', 30), false, 20,
         {Repeat(u'a', 20), Repeat(u'a', 19) + u"1", Repeat(u'a', 19) + u"2", Repeat(u'a', 19) + u"3",
          Repeat(u'a', 19) + u"4", Repeat(u'a', 19) + u"5", Repeat(u'a', 19) + u"6", Repeat(u'a', 19) + u"7",
          Repeat(u'a', 19) + u"8", Repeat(u'a', 19) + u"9"},
         Repeat(u'a', 18) + u"10"},
        {"a short name taken gains the digits", u"bad\uFFFD.txt", false, 20, {u"bad\uFFFD.txt"}, u"bad\uFFFD1.txt"},
        {"a folder is not split at its dot", u"my.folder.name", true, 8, {}, u"my.folde"},
        {"a leading dot is no extension", u".profile-of-some-length", false, 10, {}, u".profile-o"},
        {"an extension of 33 units is part of the base", u"a." + Repeat(u'e', 33), false, 10, {},
         u"a." + Repeat(u'e', 8)},
        {"an extension that cannot fit is cut with the name", u"a." + Repeat(u'e', 30), false, 10, {},
         u"a." + Repeat(u'e', 8)},
        {"a pair is never split", Repeat(u'a', 8) + high + u".txt", false, 13, {}, Repeat(u'a', 8) + u".txt"},
        {"nothing fits", u"abc.txt", false, 0, {}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first callback decides whether a candidate fits, the second whether it is taken.
        // When not even a shortened name fits, the result is empty, so a caller has to check for
        // that.
        const std::u16string result = MakeFittingUniqueName(
            c.name, c.folder, [&](const std::u16string& candidate) { return candidate.size() <= c.room; },
            [&](const std::u16string& candidate) { return c.taken.count(candidate) != 0; });
        // Compared inside EXPECT_TRUE so that a failure prints the result as readable UTF-8.
        EXPECT_TRUE(result == c.expected) << WideToUtf8(result);
    }
}

TEST(IsoNameText, CharacterFiltersAndByteSwap)
{
    // Letters become upper case, and digits and the underscore stay. The six units from the space
    // onwards each become one underscore, so the length stays 13.
    std::u16string d = u"az_AZ09 .-~\u00e9\u4e2d";
    MakeDCharacters(d);
    EXPECT_EQ(d, u"AZ_AZ09______");

    // This filter works on bytes, so the two UTF-8 bytes of an accented letter give two
    // underscores. The string with a zero byte is built with its length, since it would otherwise
    // end after "a".
    const struct
    {
        std::string in, out;
    } aCases[] = {
        {"My Disc, Vol.1", "MY DISC_ VOL.1"},
        {" !\"%&'()*+-./:;<=>?_", " !\"%&'()*+-./:;<=>?_"},
        {"#$,@[\\]^`{|}~\x7f\t", "_______________"},
        {"caf\xc3\xa9", "CAF__"},
        {std::string("a\0b", 3), "A_B"},
    };
    for (const auto& c : aCases) {
        std::string text = c.in;
        MakeACharacters(text);
        EXPECT_EQ(text, c.out) << c.in;
    }

    // 0x0041 becomes 0x4100: the two bytes of each unit trade places and the order of the units
    // stays.
    EXPECT_EQ(SwapUcs2Bytes(u"A"), u"\u4100");
    EXPECT_EQ(SwapUcs2Bytes(u"\u00e9\u4e2d\uff01"), u"\ue900\u2d4e\u01ff");
    // Swapping twice gives the text back, so the same function serves for both directions.
    EXPECT_EQ(SwapUcs2Bytes(SwapUcs2Bytes(u"round trip")), u"round trip");
    EXPECT_EQ(SwapUcs2Bytes(u""), u"");

    EXPECT_EQ(UIntToWideString(0), u"0");
    EXPECT_EQ(UIntToWideString(65533), u"65533");
    // The largest 32-bit value, which needs all ten digits.
    EXPECT_EQ(UIntToWideString(4294967295u), u"4294967295");
}

} // namespace
} // namespace StreamFS
