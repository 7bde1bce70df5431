/*
 * Checks the path functions as pure text rules: splitting names and extensions, joining,
 * comparing, wildcard matching and copying into a caller's buffer. Inputs and expected results sit
 * mostly in tables, so a new rule is usually one more row. No file is touched. The separator rule
 * runs through several cases: a backslash separates components until a '/' appears in the path,
 * and from then on it is part of a name.
 */
#include "filesystem/FileException.h"
#include "filesystem/FilePath.h"

#include <gtest/gtest.h>

namespace {

// One path with the results expected of the four functions, which are checked independently for
// the same input.
struct PartCase
{
    const char* path;
    const char* name;
    const char* extension;
    const char* withoutExtension;
    const char* baseName;
};

TEST(FilePath, ComponentsOfPaths)
{
    // The extension is cut at the last dot of the whole path, while the base name is taken from
    // the last component first. For "C:\\my.dir\\README" the extension is therefore "dir\\README",
    // yet the base name is "README". A leading dot counts too, so ".profile" has an empty base
    // name.
    const PartCase cases[] = {
        {"C:\\dir\\", "", "", "C:\\dir\\", ""},
        {"README", "README", "", "README", "README"},
        {".profile", ".profile", "profile", "", ""},
        {"archive.tar.gz", "archive.tar.gz", "gz", "archive.tar", "archive.tar"},
        {"C:\\my.dir\\README", "README", "dir\\README", "C:\\my", "README"},
        {"/usr/lib/x.so", "x.so", "so", "/usr/lib/x", "x"},
        {"/a.b/c", "c", "b/c", "/a", "c"},
        {"/x/a\\b.txt", "a\\b.txt", "txt", "/x/a\\b", "a\\b"},
        {"\\x\\a.b", "a.b", "b", "\\x\\a", "a"},
        {".", ".", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FilePath::GetName(c.path), c.name);
        EXPECT_EQ(FilePath::GetExtension(c.path), c.extension);
        EXPECT_EQ(FilePath::RemoveExtension(c.path), c.withoutExtension);
        EXPECT_EQ(FilePath::GetBaseName(c.path), c.baseName);
    }
}

TEST(FilePath, AppendExtensionPutsOneDot)
{
    EXPECT_EQ(FilePath::AppendExtension("file", "txt"), "file.txt");
    // A dot already in front of the extension is not doubled, and an empty extension adds no dot.
    EXPECT_EQ(FilePath::AppendExtension("file", ".txt"), "file.txt");
    EXPECT_EQ(FilePath::AppendExtension("file", ""), "file");
}

TEST(FilePath, SamePathFoldsCaseOnlyWhenAsked)
{
    EXPECT_TRUE(FilePath::IsSamePath("C:\\A\\b.TXT", "c:/a/B.txt", false));
    EXPECT_FALSE(FilePath::IsSamePath("C:\\A\\b.TXT", "c:/a/B.txt", true));
    // Separators are made equal even when case counts; the flag governs letters alone.
    EXPECT_TRUE(FilePath::IsSamePath("\\a\\b", "/a/b", true));
    EXPECT_EQ(FilePath::Normalize("\\A\\B", false), "/a/b");
    // With a '/' in the path, a '\\' is part of a name: the root file "a\\b" is not a/b.
    EXPECT_FALSE(FilePath::IsSamePath("/a\\b", "/a/b", true));
    EXPECT_EQ(FilePath::Normalize("/A\\B", false), "/a\\b");
}

struct WildcardCase
{
    const char* name;
    const char* pattern;
    bool caseSensitive;
    bool matches;
};

TEST(FilePath, Wildcards)
{
    // A leading '*' may stand for nothing, so ".txt" matches "*.txt", but a closing '*' needs at
    // least one character, so "ab" fails "ab*". A '?' does not match a dot. In "abcbc" against
    // "a*bc" the star has to reach past the first "bc" to find the one at the end.
    const WildcardCase cases[] = {
        {"a.txt", "*.txt", false, true}, {".txt", "*.txt", false, true},
        {"x", "*", false, true},         {"", "*", false, false},
        {"", "", false, true},           {"ab", "ab*", false, false},
        {"abc", "a?c", false, true},     {"a.c", "a?c", false, false},
        {"README", "*.*", false, false}, {"dir/A.TXT", "*.txt", false, true},
        {"A.TXT", "*.txt", true, false}, {"abcbc", "a*bc", false, true},
        {"abcd", "a*c", false, false},   {"x.tar.gz", "*.gz", false, true},
        {"abc", "abc", true, true},      {"abc", "abcd", true, false},
    };
    for (const WildcardCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(FilePath::MatchesWildcard(c.name, c.pattern, c.caseSensitive), c.matches);
    }
}

TEST(FilePath, SeparatorInPatternThrowsNamingThePattern)
{
    // Both separators are refused in a pattern, although a name such as "dir/A.TXT" may hold one.
    for (const char* pattern : {"sub\\*", "sub/*"}) {
        try {
            FilePath::MatchesWildcard("x", pattern, false);
            FAIL() << "no exception for " << pattern;
        } catch (const FileException& e) {
            EXPECT_EQ(e.GetNumber(), -2);
            EXPECT_EQ(e.GetPath(), pattern);
            EXPECT_NE(e.GetMessage().find("line 112"), std::string::npos);
        }
    }
}

TEST(FilePath, CopyStringToBufferNeedsRoomForTheTerminator)
{
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    uint32_t needed = 0;
    // "abc" needs 4 bytes with its terminator. With room for 3 the call fails, reports 4 and
    // leaves the buffer untouched, so a caller can enlarge it and retry.
    EXPECT_EQ(CopyStringToBuffer("abc", buffer, &needed, 3), -97010);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(CopyStringToBuffer("abc", buffer, &needed, 4), 0);
    EXPECT_STREQ(buffer, "abc");
    // The needed size is optional, and null is accepted for it.
    EXPECT_EQ(CopyStringToBuffer("abc", buffer, nullptr, 8), 0);
}

} // namespace
