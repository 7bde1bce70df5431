/*
 * Runs file and folder specs against a real directory tree on a Linux host: paths, names,
 * creation, deletion, renaming, times, links and listings. The HostTree fixture supplies the tree,
 * and its files are made and inspected partly with std::filesystem and plain streams, so the layer
 * under test is not its own witness. Names are treated as bytes, which is why many cases use names
 * that are not UTF-8 or that hold backslashes and other odd characters. Listing, opening and
 * deleting must all agree on those bytes.
 */
#include "HostTree.h"

#include "core/SystemException.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileException.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "filesystem/Volume.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace {

using HostSpec = HostTree;

TEST_F(HostSpec, PathsAreNormalised)
{
    // Repeated and trailing slashes, "." and ".." and a "//?/" prefix disappear, while a backslash
    // stays as it is. For instance "a/./b/../c" drops the "." and lets ".." cancel b, leaving
    // "a/c".
    const struct
    {
        std::string given;
        std::string expected;
    } cases[] = {
        {Path("dir/"), Path("dir")},
        {Path("a\\b"), Path("a\\b")},
        {Path("a/./b/../c"), Path("a/c")},
        {"//?/" + Path("x"), Path("x")},
        {"/", "/"},
        {Path("data//x.txt"), Path("data/x.txt")},
        {"//" + Path("x"), Path("x")},
        {Path("dir//"), Path("dir")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(FileSpec(c.given).GetPath(), c.expected);
    }
    EXPECT_TRUE(FileSpec("/").IsRoot());
    EXPECT_FALSE(FileSpec(Path()).IsRoot());
}

TEST_F(HostSpec, BadPathsAreInvalid)
{
    // The explicit length 10 keeps the NUL inside the string; without it the path would end at
    // "nul" and be valid. The 300 letters form a single component that is too long.
    const std::string bad[] = {
        Path(std::string("nul\0inside", 10)),
        "//?/UNC/server/share",
        Path(std::string(300, 'n')),
    };
    for (const std::string& path : bad) {
        SCOPED_TRACE(path);
        EXPECT_EQ(NumberOf([&] { FileSpec spec(path); }), -10008);
    }
}

TEST_F(HostSpec, ComponentLengthLimitIsTheVolumes)
{
    FileSpec folder(Path());
    CountedPtr<FileSystem::Volume_IF> volume;
    folder.GetImplementation()->FileSpec_GetVolume(volume);
    // The limit is asked of the volume rather than written down, so the test holds on file systems
    // with different limits. A name of exactly that many bytes passes and one more is refused.
    const uint32_t limit = volume->Volume_GetMaxNameSize();
    ASSERT_GT(limit, 0u);
    EXPECT_NO_THROW(folder.GetChild(std::string(limit, 'a')));
    EXPECT_EQ(NumberOf([&] { folder.GetChild(std::string(limit + 1, 'a')); }), -10008);
}

TEST_F(HostSpec, ParentChildAndRoot)
{
    FileSpec a(Path("a"));
    EXPECT_EQ(a.GetChild("x").GetPath(), Path("a/x"));
    EXPECT_EQ(a.GetParent().GetPath(), Path());
    EXPECT_EQ(FileSpec("/").GetChild("x").GetPath(), "/x");
    EXPECT_TRUE(FileSpec("/x").GetParent().IsRoot());
    // The root has no parent: the result is a null handle, not the root again and not an
    // exception.
    EXPECT_TRUE(FileSpec("/").GetParent().IsNull());
    // A relative path stays inside the folder; one that names the folder itself or climbs out does not.
    EXPECT_EQ(a.GetChild("x/y").GetPath(), Path("a/x/y"));
    // A backslash is a character of a name: "..\\b" is a name, and no way out.
    EXPECT_EQ(a.GetChild("x\\y").GetPath(), Path("a/x\\y"));
    EXPECT_EQ(a.GetChild("..\\b").GetPath(), Path("a/..\\b"));
    // "x/../.." climbs out and "x/.." ends at the folder itself, as do "." and the empty name.
    // They are judged by where they end, not by whether they contain "..".
    for (const char* escape : {"..", ".", "", "x/../..", "x/.."})
        EXPECT_EQ(NumberOf([&] { a.GetChild(escape); }), -10008) << escape;
    CountedPtr<FileSystem::FileSpec_IF> root;
    a.GetImplementation()->FileSpec_GetRoot(root);
    EXPECT_TRUE(root->FileSpec_IsRoot());
}

TEST_F(HostSpec, SameSpecsShareVolumeAndCompareByNormalisedPath)
{
    FileSpec first(Path("sub/file"));
    FileSpec second(Path("sub/./file"));
    FileSpec other(Path("SUB/file"));
    FileSpec backslashed(Path("sub\\file"));
    EXPECT_TRUE(first.GetImplementation()->FileSpec_IsSame(second.GetImplementation()));
    // Case counts in the comparison, so sub and SUB are different entries.
    EXPECT_FALSE(first.GetImplementation()->FileSpec_IsSame(other.GetImplementation()));
    EXPECT_FALSE(first.GetImplementation()->FileSpec_IsSame(backslashed.GetImplementation()));
    CountedPtr<FileSystem::Volume_IF> v1, v2;
    first.GetImplementation()->FileSpec_GetVolume(v1);
    second.GetImplementation()->FileSpec_GetVolume(v2);
    // Compares addresses: two specs on the same volume share one volume object rather than holding
    // equal ones.
    EXPECT_EQ(v1.Get(), v2.Get());
}

TEST_F(HostSpec, CreateSizeAndDelete)
{
    FileSpec file(Path("f.bin"));
    EXPECT_FALSE(file.Exists());
    // Asking for the kind of a missing entry throws, whereas Exists answers false. Callers that
    // are unsure have to ask Exists first.
    EXPECT_EQ(NumberOf([&] { file.IsFolder(); }), -10005);
    file.CreateFile();
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(NumberOf([&] { file.CreateFile(); }), -10004);
    file.SetSize(5000);
    EXPECT_EQ(file.GetSize(), 5000u);
    EXPECT_EQ(NumberOf([] { FileSpec("/").GetSize(); }), -10000); // a folder has no size
    file.Delete();
    EXPECT_FALSE(file.Exists());
    // Deleting something already gone counts as success, so cleanup code can call Delete twice.
    EXPECT_NO_THROW(file.Delete());
}

TEST_F(HostSpec, DeleteUnlocksReadOnlyFilesButNotFullFolders)
{
    WriteFile("ro.txt", "x");
    FileSpec readOnly(Path("ro.txt"));
    readOnly.SetAttributes(FileSystem::kAttributeReadOnly);
    EXPECT_NE(readOnly.GetAttributes() & FileSystem::kAttributeReadOnly, 0u);
    // The read-only mark does not stop Delete, and the caller need not clear it first.
    readOnly.Delete();
    EXPECT_FALSE(readOnly.Exists());

    WriteFile("full/inner", "x");
    // A folder with contents is refused with its own number, -10006, when deleted through a
    // FileSpec. A FolderSpec behaves differently.
    EXPECT_EQ(NumberOf([&] { FileSpec(Path("full")).Delete(); }), -10006);
}

TEST_F(HostSpec, RenameMovesAndRefusesToReplace)
{
    WriteFile("from", "payload");
    WriteFile("taken", "other");
    FileSpec from(Path("from"));
    // An existing target is not replaced. The later check of "taken" shows that its contents
    // survived the refused attempt.
    EXPECT_EQ(NumberOf([&] { from.Rename(FileSpec(Path("taken"))); }), -10004);
    from.Rename(FileSpec(Path("to")));
    // The spec still names the old path after the move, so it now refers to nothing.
    EXPECT_FALSE(from.Exists());
    EXPECT_EQ(ReadFile("to"), "payload");
    EXPECT_EQ(ReadFile("taken"), "other");
}

TEST_F(HostSpec, TimesRoundTripOnFilesAndFolders)
{
    WriteFile("t/file", "x");
    // The stamp uses whole seconds, so a host that stores times more coarsely than its clock still
    // returns the same hour, minute and second.
    const DateTime stamp(TimeOfDay(10, 20, 30, 0), Date(15, 6, 2021), TimeZoneOffset());
    // The folder is stamped after the file inside it, and both go through the same setters.
    for (const char* relative : {"t/file", "t"}) {
        SCOPED_TRACE(relative);
        FileSpec spec(Path(relative));
        spec.SetModifyTime(stamp);
        DateTime read;
        spec.GetModifyTime(read);
        EXPECT_EQ(read.GetDate(), stamp.GetDate());
        EXPECT_EQ(read.GetTimeOfDay().GetHour(), 10);
        EXPECT_EQ(read.GetTimeOfDay().GetMinute(), 20);
        EXPECT_EQ(read.GetTimeOfDay().GetSecond(), 30);
        spec.GetImplementation()->FileSpec_SetAccessTime(stamp);
        spec.GetImplementation()->FileSpec_GetAccessTime(read);
        EXPECT_EQ(read.GetDate(), stamp.GetDate());
    }
}

TEST_F(HostSpec, OnlyALinkIsAnAliasWhateverItsName)
{
    // No name makes an alias here: a file or a folder called *.lnk is a file or a folder. A link to
    // anything but a folder stands for another entry; a link to a folder is walked as that folder.
    WriteFile("file.lnk", "plain");
    WriteFile("FILE.LNK", "plain");
    WriteFile("dir.lnk/inside.txt", "in a folder");
    WriteFile("target.txt", "target");
    std::filesystem::create_symlink("target.txt", root / "to-file");
    std::filesystem::create_symlink("target.txt", root / "to-file.lnk2");
    // The target does not exist, so this link cannot lead to a folder and counts as an alias.
    std::filesystem::create_symlink("nowhere", root / "dangling");
    std::filesystem::create_directory_symlink("dir.lnk", root / "to-folder.lnk");
    const struct
    {
        const char* relative;
        bool alias;
    } cases[] = {
        {"file.lnk", false},  {"FILE.LNK", false},    {"dir.lnk", false},        {"dir.lnk/inside.txt", false},
        {"to-file", true},    {"to-file.lnk2", true}, {"dangling", true},        {"to-folder.lnk", false},
        {"missing.lnk", false},
    };
    for (const auto& c : cases) {
        const FileSpec spec(Path(c.relative));
        // Names the entry in a failure, since the rows share one expectation.
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(spec.IsAlias(), c.alias);
    }
    EXPECT_TRUE(FileSpec(Path("dir.lnk")).IsFolder());
    // The name reads the FileSpec's own units: it answers as the text rules do on the path's bytes,
    // names that are no UTF-8 included; a backslash is part of the name.
    for (const char* relative : {"a.\xffnk", "\xfe\xff.LNK", "e\xcc\x81.lnk", "d.e/x.lNk"}) {
        const FileSpec spec(Path(relative));
        // Compares two routes to the name, the spec's own and the text function applied to its
        // path, which must split at the same byte.
        EXPECT_EQ(spec.GetName(), FilePath::GetName(spec.GetPath())) << relative;
    }
    EXPECT_EQ(FileSpec(Path("d/a\\b.txt")).GetName(), "a\\b.txt");
    std::string base;
    EXPECT_EQ(FileSpec(Path("d/a\\b.txt")).GetImplementation()->FileSpec_GetBaseName(base), "a\\b");
    const FileSpec shortcut(Path("file.lnk"));
    // The implementation is reached through FileSpec_IF, so a cross cast finds out whether it also
    // offers the alias interface.
    auto* alias = dynamic_cast<FileSystem::AliasSpec_IF*>(shortcut.GetImplementation().Get());
    ASSERT_NE(alias, nullptr);
    CountedPtr<FileSystem::FileSpec_IF> target;
    // Resolving an entry that is no link gives back its own path, so callers may resolve without
    // asking IsAlias first.
    alias->AliasSpec_Resolve(target);
    std::string path;
    EXPECT_EQ(target->FileSpec_GetPath(path), Path("file.lnk"));
}

TEST_F(HostSpec, FolderIterationListsEveryEntryOnce)
{
    FolderSpec empty(Path());
    // Iterators offer != for the loop test, so equality is checked by negating it.
    EXPECT_FALSE(empty.Begin() != empty.End());

    WriteFile("a", "1");
    WriteFile(".hidden", "2");
    WriteFile("sub/inner", "3");
    // A multiset keeps repeats, so an entry listed twice would make the comparison fail. Neither
    // "." nor ".." may appear.
    std::multiset<std::string> names;
    FolderSpec folder(Path());
    for (FolderSpec::Iterator it = folder.Begin(); it != folder.End(); ++it)
        names.insert(it->GetName());
    EXPECT_EQ(names, (std::multiset<std::string>{".hidden", "a", "sub"}));

    FolderSpec::Iterator it = folder.Begin();
    // Three entries need three steps to reach the end. The extra step below must leave the
    // iterator there.
    for (int i = 0; i < 3; ++i)
        ++it;
    EXPECT_FALSE(it != folder.End());
    ++it;
    EXPECT_FALSE(it != folder.End());

    // A missing folder fails as soon as the iteration begins, with -10010 and not the -10005 of a
    // missing file.
    EXPECT_EQ(NumberOf([&] { FolderSpec(Path("missing")).Begin(); }), -10010);
}

TEST_F(HostSpec, DeleteContentsKeepsFoldersUnlessRecursive)
{
    WriteFile("tree/f1", "1");
    WriteFile("tree/sub/f2", "2");
    FolderSpec tree(Path("tree"));
    // Removes the files directly inside and leaves subfolders with their contents, so f1 goes and
    // sub/f2 stays.
    tree.DeleteContents(false);
    EXPECT_FALSE(std::filesystem::exists(root / "tree/f1"));
    EXPECT_TRUE(std::filesystem::exists(root / "tree/sub/f2"));
    // Delete on a FolderSpec takes the whole tree although sub still holds a file; the same call
    // on a FileSpec would be refused.
    tree.Delete();
    EXPECT_FALSE(std::filesystem::exists(root / "tree"));
    EXPECT_NO_THROW(tree.DeleteTree());
}

TEST_F(HostSpec, DeleteTreeNeverFollowsLinksOutOfTheTree)
{
    WriteFile("outside/keep", "precious");
    WriteFile("tree/file", "x");
    // Three kinds of link are planted in the tree: to a folder, to a file and to nothing.
    // Following the first would delete the file in outside.
    std::filesystem::create_directory_symlink(root / "outside", root / "tree/folderlink");
    std::filesystem::create_symlink(root / "outside/keep", root / "tree/filelink");
    std::filesystem::create_symlink(root / "nowhere", root / "tree/dangling");
    FolderSpec(Path("tree")).DeleteTree();
    // symlink_status looks at the entry itself. A plain exists would follow a link and report a
    // dangling one as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "tree")));
    EXPECT_EQ(ReadFile("outside/keep"), "precious");

    std::filesystem::create_directory_symlink(root / "outside", root / "rootlink");
    // Here the starting point is itself a link: the link is removed and the folder behind it keeps
    // its contents.
    FolderSpec(Path("rootlink")).DeleteTree();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "rootlink")));
    EXPECT_EQ(ReadFile("outside/keep"), "precious");
}

// A listed entry is the very spec its name makes in its folder: the same path, host path, name,
// volume and facts, whatever bytes the name holds and however long it is; in the root folder too.
TEST_F(HostSpec, AListedEntryIsTheSpecItsNameMakes)
{
    CountedPtr<FileSystem::Volume_IF> volume;
    FileSpec(Path()).GetImplementation()->FileSpec_GetVolume(volume);
    const uint32_t limit = volume->Volume_GetMaxNameSize();
    ASSERT_GE(limit, 5u);
    // Builds a name of exactly limit bytes from two-byte characters, with one 'a' if the limit is
    // odd. For a limit of 255 that is 1 + 127 * 2 = 255.
    const std::string longest = std::string(limit % 2, 'a') + [&] {
        std::string accents;
        for (uint32_t i = 0; i < limit / 2; ++i)
            accents += "\xc3\xa9";
        return accents;
    }();
    // "bad\xfe" is not UTF-8, while "\xef\xbf\xbd" is the valid encoding of the replacement
    // character. Having both shows that an unreadable byte is not turned into that character.
    const std::string names[] = {"plain.txt", ".hidden", "bad\xfe", "\xef\xbf\xbd", "smile\xf0\x9f\x98\x80",
                                 "ends in blank ", longest, "sub"};
    for (const std::string& name : names) {
        if (name == "sub")
            std::filesystem::create_directories(root / "tree" / name);
        else
            WriteFile("tree/" + name, "data of " + name);
    }
    std::filesystem::create_symlink("plain.txt", root / "tree" / "link");
    std::set<std::string> listedNames;
    // The contents of the host's root are not under the test's control, so there the listed
    // entries are compared only with the specs made from their names.
    for (const std::string& folderPath : {Path("tree"), std::string("/")}) {
        FolderSpec folder(folderPath);
        for (FolderSpec::Iterator it = folder.Begin(); it != folder.End(); ++it) {
            // The second route to the same entry: the name alone, given to the folder. The checks
            // that follow compare it with what the listing produced.
            const FileSpec made = folder.GetChild(it->GetName());
            EXPECT_EQ(it->GetPath(), made.GetPath());
            std::u16string listedOs, madeOs;
            it->GetImplementation()->FileSpec_GetOsPath(listedOs);
            made.GetImplementation()->FileSpec_GetOsPath(madeOs);
            EXPECT_EQ(listedOs, madeOs) << made.GetPath();
            std::string listedNormal, madeNormal;
            it->GetImplementation()->FileSpec_GetNormalizedPath(listedNormal);
            made.GetImplementation()->FileSpec_GetNormalizedPath(madeNormal);
            EXPECT_EQ(listedNormal, madeNormal) << made.GetPath();
            EXPECT_TRUE(it->GetImplementation()->FileSpec_IsSame(made.GetImplementation())) << made.GetPath();
            EXPECT_EQ(it->GetAttributes(), made.GetAttributes()) << made.GetPath();
            EXPECT_EQ(it->IsFolder(), made.IsFolder()) << made.GetPath();
            CountedPtr<FileSystem::Volume_IF> listedVolume, madeVolume;
            it->GetImplementation()->FileSpec_GetVolume(listedVolume);
            made.GetImplementation()->FileSpec_GetVolume(madeVolume);
            EXPECT_EQ(listedVolume.Get(), madeVolume.Get()) << made.GetPath();
            if (folderPath != "/") {
                EXPECT_EQ(it->GetPath(), Path("tree") + "/" + it->GetName());
                // Asking a folder for its size throws, so folders are left out of this comparison.
                if (!made.IsFolder()) {
                    EXPECT_EQ(it->GetSize(), made.GetSize()) << made.GetPath();
                }
                listedNames.insert(it->GetName());
            }
        }
    }
    // The link is added apart because it was not created from the table.
    std::set<std::string> expected(std::begin(names), std::end(names));
    expected.insert("link");
    EXPECT_EQ(listedNames, expected);
    EXPECT_EQ(ReadFile("tree/" + longest), "data of " + longest);
}

TEST_F(HostSpec, NamesLinuxAllowsAreListedCopiedAndDeleted)
{
    // A host name may hold any byte but '/' and NUL, whatever other systems forbid in theirs.
    const std::string names[] = {"What?.txt", "star*", "a|b", "less<than", "more>than", "quote\"d",
                                 "a:b",       "ends in blank ", "ctl\x01x", "*",    "?"};
    std::multiset<std::string> expected;
    for (const std::string& name : names) {
        // The folder itself has a name full of pattern and separator characters, so listing must
        // not read it as a wildcard.
        WriteFile("tree/s?b*:|/" + name, "data of " + name);
        expected.insert(name);
    }
    FolderSpec source(Path("tree/s?b*:|"));
    FolderSpec copy(Path("copy"));
    copy.CreateFolder();
    std::multiset<std::string> listed;
    for (FolderSpec::Iterator it = source.Begin(); it != source.End(); ++it) {
        const std::string name = it->GetName();
        listed.insert(name);
        EXPECT_EQ(it->GetPath(), Path("tree/s?b*:|") + "/" + name);
        // Copied through the layer's own channels, into a file created by that name.
        FileChannel in = it->OpenFileChannel(FileSystem::kOpenRead);
        // The buffer is sized from the channel, so a single Read can take in the whole file.
        std::string bytes(static_cast<size_t>(in.GetSize()), '\0');
        uint64_t done = 0;
        in.Read(bytes.data(), bytes.size(), done);
        FileSpec target = copy.GetChild(name);
        // The create bit is needed because the target does not exist yet. Both channels go out of
        // scope at the end of the pass, before the copies are read back.
        FileChannel out = target.OpenFileChannel(FileSystem::kOpenWrite | FileSystem::kOpenCreate);
        out.Write(bytes.data(), done);
    }
    EXPECT_EQ(listed, expected);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile("copy/" + name), "data of " + name) << name;

    // DeleteTree has to handle files called "*" and "?" as plain names too, and both trees must be
    // gone completely.
    FolderSpec(Path("tree")).DeleteTree();
    EXPECT_FALSE(std::filesystem::exists(root / "tree"));
    FolderSpec(Path("copy")).DeleteTree();
    EXPECT_FALSE(std::filesystem::exists(root / "copy"));
}

TEST_F(HostSpec, NamesHoldingABackslashAreListedAsThemselves)
{
    // "a\\b" is one name beside the folder a and its b: listing gives each once as itself, and a
    // deletion removes both without taking one for the other.
    WriteFile("tree/a/b", "other");
    WriteFile("tree/a\\b", "odd");
    WriteFile("tree/\\", "lone");
    FolderSpec tree(Path("tree"));
    // Keyed by name with the path as value, so an entry whose path was split at the backslash
    // would show up as a wrong pair.
    std::map<std::string, std::string> listed;
    for (auto it = tree.Begin(); it != tree.End(); ++it) {
        const FileSpec entry = *it;
        listed[entry.GetName()] = entry.GetPath();
        if (entry.GetName() != "a") {
            // The contents have different lengths, "lone" 4 and "odd" 3, so a size read from the
            // wrong file is noticed. The folder a is skipped because it has no size.
            EXPECT_EQ(entry.GetSize(), entry.GetName() == "\\" ? 4u : 3u) << entry.GetPath();
        }
        EXPECT_EQ(entry.IsFolder(), entry.GetName() == "a") << entry.GetPath();
    }
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"a", Path("tree/a")}, {"a\\b", Path("tree/a\\b")}, {"\\", Path("tree/\\")}}));
    // Removes the file with the backslash in its name; a/b, which a careless conversion would hit
    // instead, must still hold its text.
    FileSpec(Path("tree/a\\b")).Delete();
    EXPECT_FALSE(std::filesystem::exists(root / "tree" / "a\\b"));
    EXPECT_EQ(ReadFile("tree/a/b"), "other");
    tree.DeleteTree();
    EXPECT_FALSE(std::filesystem::exists(root / "tree"));
}

TEST_F(HostSpec, FileExceptionCarriesPathAndSystemCause)
{
    try {
        FileSpec(Path("missing")).GetSize();
        FAIL();
    } catch (const FileException& e) {
        EXPECT_EQ(e.GetNumber(), -10005);
        EXPECT_EQ(e.GetPath(), Path("missing"));
        // The cause is held under a general type, so the cast checks that it is the Win32 kind
        // before its code is read.
        auto* cause = dynamic_cast<SystemException::Win32*>(e.GetObject());
        ASSERT_NE(cause, nullptr);
        // In Win32 numbering 2 means that the file was not found, which agrees with the layer's
        // own -10005.
        EXPECT_EQ(cause->GetCode(), 2u);
    }
}

} // namespace

namespace {

// A host name is bytes: a spec, its listing and its channel keep a name that is no UTF-8 exactly,
// so the file it names is found and read by its own bytes.
TEST_F(HostSpec, ANameThatIsNoUtf8IsKeptByItsBytes)
{
    // Neither \xff nor a lone \x80 can occur in valid UTF-8 at these places, so a conversion there
    // and back would lose them.
    const std::string name = "bad\xff name\x80.txt";
    const std::string path = Path(name);
    {
        // The temporary stream closes at the end of the statement, so the 27 bytes are on disk
        // before the spec asks for the size.
        std::ofstream(path, std::ios::binary) << "the bytes of a strange name";
    }
    const FileSpec spec(path);
    EXPECT_EQ(spec.GetPath(), path);
    EXPECT_EQ(spec.GetName(), name);
    ASSERT_TRUE(spec.Exists());
    EXPECT_EQ(spec.GetSize(), 27u);
    std::set<std::string> listed;
    const FolderSpec folder{FileSpec(Path())};
    for (FolderSpec::Iterator it = folder.Begin(); it != folder.End(); ++it)
        listed.insert(it->GetPath());
    EXPECT_EQ(listed.count(path), 1u);
    // Opens by the path taken from the listing instead of the one the test built, so the bytes
    // must have survived the listing for the file to be found.
    FileChannel channel = FileSpec(*listed.find(path)).OpenFileChannel(FileSystem::kOpenRead);
    char bytes[64] = {};
    uint64_t done = 0;
    channel.Read(bytes, sizeof bytes, done);
    EXPECT_EQ(std::string(bytes, done), "the bytes of a strange name");
}

} // namespace
