// Entry names that hold a path separator (a host name may hold "\"): an entry made by its name in
// its folder keeps that name whole, a path with '/' names it whole (a path without '/' splits at
// "\" as well), and a file spec of such a name outlives the folder it names it in.

#include "filesystem/FileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_HostLinks.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streams/StreamFileSpec.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace StreamFS {
namespace {

DirEntry* Child(DirEntry* folder, const std::u16string& name, bool isFolder)
{
    DirEntry* child = folder->CreateChild(name, true).second;
    if (isFolder)
        child->Flags |= kEntryFolder;
    return child;
}

TEST(SpanningNames, APathWithASlashKeepsEveryBackslashInItsNames)
{
    DirEntry root;
    root.Flags |= kEntryFolder;
    root.SetName(u"/");
    DirEntry* joined = Child(&root, u"a\\b.txt", false);
    DirEntry* folderX = Child(&root, u"x\\y", true);
    DirEntry* inX = Child(folderX, u"f", false);
    DirEntry* deeper = Child(Child(folderX, u"p\\q", true), u"g", false);
    // A folder "m" holding "n" beside a file "m\n": each has a path of its own.
    DirEntry* plain = Child(Child(&root, u"m", true), u"n", false);
    DirEntry* joinedM = Child(&root, u"m\\n", false);
    DirEntry* onlySpanning = Child(&root, u"m\\o", false);
    // Two names that begin alike: the path decides which one it spans.
    DirEntry* shortName = Child(Child(&root, u"s\\t", true), u"u", false);
    DirEntry* longName = Child(&root, u"s\\t\\v", false);

    struct Case
    {
        const char16_t* path;
        bool exact;
        DirEntry* expected;
    };
    const Case cases[] = {
        {u"/a\\b.txt", false, joined},
        {u"\\a\\b.txt", false, nullptr}, // no '/': split at "\\", and there is no folder a
        {u"/A\\B.TXT", false, joined},
        {u"/A\\B.TXT", true, nullptr},
        {u"/a", false, nullptr},
        {u"/a/b.txt", false, nullptr},
        {u"/x\\y", false, folderX},
        {u"/x\\y/f", false, inX},
        {u"/x\\y\\f", false, nullptr},
        {u"/x\\y/p\\q/g", false, deeper},
        {u"/x/y/f", false, nullptr},
        {u"/x\\y/", false, nullptr},
        {u"/m\\n", false, joinedM},
        {u"\\m\\n", false, plain},
        {u"/m/n", false, plain},
        {u"/m\\o", false, onlySpanning},
        {u"/s\\t/u", false, shortName},
        {u"/s\\t\\v", false, longName},
        {u"/s\\t\\w", false, nullptr},
        {u"/", false, &root},
        {u"", false, &root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) +
                     (c.exact ? " exact" : ""));
        EXPECT_EQ(root.FindByPath(c.path, c.exact), c.expected);
    }
}

CountedPtr<StreamVolume_Impl> MakeVolume()
{
    VolumeParms parms = Testing::ParmsWith({Testing::Track(1, 1, 0, 10000, 10000, 2, 0x2A, 0)}, 3);
    return CountedPtr<StreamVolume_Impl>(new StreamVolume_Impl(10000, 0, parms));
}

TEST(SpanningNames, AnEntryMadeByItsNameKeepsItWhole)
{
    const CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    const StreamFileSpec root(Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder());
    StreamFileSpec folder = GetNamedVolumeChild(root, "x\\y");
    EXPECT_FALSE(folder.Exists());
    EXPECT_EQ(folder.GetPath(), "/x\\y");
    folder.CreateFolder();
    StreamFileSpec file = GetNamedVolumeChild(folder, "trail\\");
    file.CreateFile();

    DirEntry* top = volume->GetRootEntry();
    ASSERT_EQ(top->GetNumChildren(), 1u);
    ASSERT_EQ(top->GetChild(0)->GetName(), u"x\\y");
    ASSERT_EQ(top->GetChild(0)->GetNumChildren(), 1u);
    EXPECT_EQ(top->GetChild(0)->GetChild(0)->GetName(), u"trail\\");
    EXPECT_EQ(file.GetName(), "trail\\");
    EXPECT_EQ(file.GetPath(), "/x\\y/trail\\");
    // Its path as the volume gives it names it again, trailing "\" and all.
    EXPECT_TRUE(StreamFileSpec(root.GetChild(file.GetPath())).IsFile());
    EXPECT_EQ(StreamFileSpec(file.GetParent()).GetName(), "x\\y");
    // The same name again is the entry that exists.
    EXPECT_TRUE(GetNamedVolumeChild(folder, "trail\\").IsFile());
    EXPECT_FALSE(GetNamedVolumeChild(folder, "TRAIL\\").Exists());
}

TEST(SpanningNames, AFileSpecOfANameOutlivesItsFolder)
{
    const CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    const StreamFileSpec root(Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder());
    StreamFileSpec folder = GetNamedVolumeChild(root, "x\\y");
    folder.CreateFolder();
    const StreamFileSpec pending = GetNamedVolumeChild(folder, "f");
    const StreamFileSpec copy(pending);
    folder.Delete();
    EXPECT_FALSE(pending.Exists());
    EXPECT_EQ(pending.GetPath(), "/x\\y/f");
    EXPECT_EQ(copy.GetPath(), "/x\\y/f");
    EXPECT_EQ(volume->GetRootEntry()->GetNumChildren(), 0u);
}

} // namespace
} // namespace StreamFS
