// Folders as a Linux file system holds them, through the C interface: names that differ only in
// case (files, folders, and twins inside a twin folder) imaged in every file system and judged by
// the field's tools, the same folder imaged by those tools and mounted by ours, and symbolic links
// of every kind in an added folder.

#include <algorithm>
#include <set>
#include <sstream>

#include "VolumeTestSupport.h"

#include "../ApiTestSupport.h"

namespace {

using namespace voltest;

// Every name differs from another only in case; every file has its own bytes.
std::map<std::string, std::string> MakeTwinTree(const fs::path& top)
{
    std::map<std::string, std::string> files = {
        {"/case.txt", "lower case\n"},
        {"/Case.txt", "title case, a little longer\n"},
        {"/CASE.TXT", Pattern(3000, 1)},
        {"/Mixed/Twin.dat", Pattern(2049, 2)},
        {"/Mixed/twin.dat", Pattern(100, 3)},
        {"/mixed/Twin.dat", "in the other folder\n"},
        {"/mixed/only.txt", "only here\n"},
    };
    for (const auto& [path, bytes] : files)
        WriteFile(top / path.substr(1), bytes);
    return files;
}


struct TwinCase
{
    const char* name;
    uint32_t fileSystems;
    bool iso;
    bool joliet;
    bool udf;
};

class TwinNames : public VolumeTest, public ::testing::WithParamInterface<TwinCase>
{
};

TEST_P(TwinNames, ImagedWithEveryFileItsOwn)
{
    const TwinCase& row = GetParam();
    const fs::path tree = root / "tree";
    const std::map<std::string, std::string> files = MakeTwinTree(tree);
    const fs::path image = root / "twins.iso";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems, "TWINS"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    // Before the flush the volume already holds every entry.
    for (const auto& [folder, count] : std::map<std::string, uint64_t>{{"/", 5}, {"/Mixed", 2}, {"/mixed", 2}}) {
        QS_String path = Text(folder);
        uint16_t type = 0;
        uint64_t children = 0;
        EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &path, &type, &children), 0) << folder;
        EXPECT_EQ(children, count) << folder;
    }
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    int tool = 0;
    if (row.iso) {
        // xorriso walks the ISO 9660 tree (Joliet when there is one): one path per entry.
        const std::string find =
            RunTool("xorriso -indev " + image.string() + (row.joliet ? " -joliet on" : "") + " -find / -type f", &tool);
        EXPECT_EQ(tool, 0) << find;
        std::set<std::string> listed;
        std::istringstream lines(find);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 2 && line.front() == '\'' && line[1] == '/' && line.back() == '\'')
                listed.insert(line.substr(1, line.size() - 2));
        EXPECT_EQ(listed.size(), files.size()) << find;
        if (row.joliet) {
            for (const auto& [path, bytes] : files)
                EXPECT_TRUE(listed.count(path)) << path << "\n" << find;
        }
    }
    if (row.joliet) {
        const std::string listing = RunTool("isoinfo -J -l -i " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << listing;
        for (const char* name : {" case.txt", " Case.txt", " CASE.TXT", " Twin.dat", " twin.dat", " only.txt"})
            EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
        for (const char* folder : {"Directory listing of /Mixed/", "Directory listing of /mixed/"})
            EXPECT_NE(listing.find(folder), std::string::npos) << folder << "\n" << listing;
    }
    if (row.udf) {
        const std::string info = RunTool("udfinfo " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << info;
        EXPECT_NE(info.find("numfiles=" + std::to_string(files.size()) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("numdirs=3\n"), std::string::npos) << info;
    }
    // 7z reads the UDF tree where there is one, else the Joliet tree: every file with its bytes.
    if (row.udf || row.joliet) {
        const std::string list = RunTool("7z l " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << list;
        const fs::path extracted = root / "x";
        const std::string sevenZip = RunTool("7z x -y -o" + extracted.string() + " " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << sevenZip;
        for (const auto& [path, bytes] : files) {
            EXPECT_NE(list.find(path.substr(1)), std::string::npos) << path << "\n" << list;
            const fs::path source = tree / path.substr(1);
            const fs::path copy = extracted / path.substr(1);
            EXPECT_EQ(RunTool("cmp " + source.string() + " " + copy.string(), &tool), "") << path;
            EXPECT_EQ(tool, 0) << path;
        }
    }

    // Mounted again through the interface: every entry, each with its own bytes.
    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& remounted = OpenVolume(again);
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    std::map<std::string, std::string> listed = ListTree(remounted, "/");
    if (!row.joliet && !row.udf) {
        EXPECT_EQ(listed.size(), files.size() + 2); // shortened names, but every file
        return;
    }
    for (const auto& [path, bytes] : files) {
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << path;
        EXPECT_TRUE(it->second == bytes) << path;
    }
    EXPECT_EQ(listed.size(), files.size() + 2); // and the two folders
    // A lookup in a case that names no entry exactly finds the one entry it can mean, and none
    // where it could mean several ("/MIXED" could be either folder).
    int32_t status = 0;
    EXPECT_TRUE(ReadVolumeFile(remounted, "/mixed/ONLY.TXT") == files.at("/mixed/only.txt"));
    ReadVolumeFile(remounted, "/MIXED/only.txt", &status);
    EXPECT_NE(status, 0);
    ReadVolumeFile(remounted, "/cAsE.TxT", &status);
    EXPECT_NE(status, 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TwinNames,
                         ::testing::Values(TwinCase{"Joliet", 0x22, true, true, false},
                                           TwinCase{"IsoUdfBridge", 0x402, true, false, true},
                                           TwinCase{"IsoJolietUdfBridge", 0x422, true, true, true},
                                           TwinCase{"Udf201", 0x8000, false, false, true},
                                           TwinCase{"Udf250", 0x2000, false, false, true}),
                         [](const ::testing::TestParamInfo<TwinCase>& info) { return info.param.name; });

struct ToolCase
{
    const char* name;
    // The command that makes OUT from the folder IN.
    const char* command;
};

class TwinNamesFromTools : public VolumeTest, public ::testing::WithParamInterface<ToolCase>
{
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(TwinNamesFromTools, MountedWithEveryFile)
{
    const fs::path tree = root / "in";
    const std::map<std::string, std::string> files = MakeTwinTree(tree);
    const fs::path image = root / "tool.iso";
    int status = 0;
    const std::string command = Replace(Replace(GetParam().command, "OUT", image.string()), "IN", tree.string());
    const std::string output = RunTool(command, &status);
    ASSERT_EQ(status, 0) << command << "\n" << output;

    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Mount(volume, 0x1), 0);
    const std::map<std::string, std::string> listed = ListTree(volume, "/");
    for (const auto& [path, bytes] : files) {
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << path;
        EXPECT_TRUE(it->second == bytes) << path;
    }
    EXPECT_EQ(listed.size(), files.size() + 2);
}

// pycdlib (the system's package, hence the system's interpreter) writes names as given: Joliet and
// UDF trees beside ISO 9660 names of its own choosing.
const char kPycdlib[] =
    "/usr/bin/python3 -c \"import pycdlib,os,sys\n"
    "src,out=sys.argv[1],sys.argv[2]\n"
    "iso=pycdlib.PyCdlib(); iso.new(joliet=3, udf='2.60')\n"
    "n=[0]\n"
    "def iso_name(d):\n"
    "    n[0]+=1; return 'N%d' % n[0] + ('' if d else '.;1')\n"
    "def walk(host, rel, isopath):\n"
    "    for name in sorted(os.listdir(host)):\n"
    "        full=os.path.join(host,name); r=rel+'/'+name\n"
    "        i=isopath+'/'+iso_name(os.path.isdir(full))\n"
    "        if os.path.isdir(full):\n"
    "            iso.add_directory(i, joliet_path=r, udf_path=r); walk(full, r, i)\n"
    "        else:\n"
    "            iso.add_file(full, i, joliet_path=r, udf_path=r)\n"
    "walk(src, '', '')\n"
    "iso.write(out)\" IN OUT";

INSTANTIATE_TEST_SUITE_P(
    Tools, TwinNamesFromTools,
    ::testing::Values(ToolCase{"XorrisoMkisofsJolietRockRidge", "xorriso -as mkisofs -quiet -J -R -o OUT IN"},
                      ToolCase{"GenisoimageJolietRockRidge", "genisoimage -quiet -J -R -o OUT IN"},
                      ToolCase{"GenisoimageUdf", "genisoimage -quiet -udf -o OUT IN"},
                      ToolCase{"Pycdlib", kPycdlib}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

// Links of every kind, and a file outside the added folder that none of them may bring in.
struct LinkTree
{
    fs::path top;
    std::string marker;
    std::string real;
};

LinkTree MakeLinkTree(const fs::path& base)
{
    LinkTree made;
    made.top = base / "folder";
    made.marker = "OUTSIDE-MARKER-9f3c1a7e5b2d";
    made.real = "the real file\n";
    WriteFile(made.top / "real.txt", made.real);
    WriteFile(made.top / "sub" / "deep.txt", "deep\n");
    WriteFile(base / "outside" / "secret.txt", made.marker + Pattern(500, 5));
    fs::create_symlink("real.txt", made.top / "inside");
    fs::create_symlink("sub", made.top / "folderlink");
    fs::create_symlink("nowhere/at/all", made.top / "dangling");
    fs::create_symlink(base / "outside" / "secret.txt", made.top / "absolute");
    fs::create_symlink("../outside/secret.txt", made.top / "relative");
    fs::create_symlink("loop2", made.top / "loop1");
    fs::create_symlink("loop1", made.top / "loop2");
    fs::create_symlink("../real.txt", made.top / "sub" / "up");
    return made;
}

// name -> target as each link holds it.
const std::map<std::string, std::string> kLinks = {
    {"inside", "real.txt"},   {"folderlink", "sub"},   {"dangling", "nowhere/at/all"},
    {"relative", "../outside/secret.txt"}, {"loop1", "loop2"}, {"loop2", "loop1"},
};

// ECMA-167 4/14.16.1 path components of a link target: the root, "..", "." and names (OSTA
// compressed, 8-bit), each with its identifier length and a version of 0.
std::string PathComponents(const std::string& target)
{
    std::string data;
    auto component = [&data](char type, const std::string& name) {
        data += type;
        data += static_cast<char>(name.empty() ? 0 : name.size() + 1);
        data += std::string(2, '\0');
        if (!name.empty())
            data += '\x08' + name;
    };
    size_t at = 0;
    if (!target.empty() && target[0] == '/') {
        component(1, "");
        at = 1;
    }
    while (at < target.size()) {
        const size_t end = std::min(target.find('/', at), target.size());
        const std::string name = target.substr(at, end - at);
        if (name == "..")
            component(3, "");
        else if (name == ".")
            component(4, "");
        else
            component(5, name);
        at = end + 1;
    }
    return data;
}

class LinkFolder : public VolumeTest, public ::testing::WithParamInterface<TwinCase>
{
};

TEST_P(LinkFolder, AddedWithoutReadingOutside)
{
    const TwinCase& row = GetParam();
    const LinkTree tree = MakeLinkTree(root);
    const fs::path image = root / "links.iso";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems, "LINKS"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree.top), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    // Not one byte of the outside file is on the disc.
    const std::string bytes = ReadFile(image);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(tree.marker), std::string::npos);
    EXPECT_EQ(bytes.find(Pattern(500, 5)), std::string::npos);

    int tool = 0;
    if (row.udf) {
        // Every link recorded as one: udfinfo counts them with the files (real.txt, sub/deep.txt)
        // and no folder link as a folder. (7z opens no UDF volume holding a link, whoever wrote
        // it; on a bridge it reads the Joliet tree.)
        const std::string info = RunTool("udfinfo " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << info;
        EXPECT_NE(info.find("numfiles=" + std::to_string(2 + kLinks.size() + 2) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("numdirs=2\n"), std::string::npos) << info;
    }
    if (row.joliet) {
        const fs::path extracted = root / "x";
        const std::string sevenZip = RunTool("7z x -y -o" + extracted.string() + " " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << sevenZip;
        EXPECT_EQ(ReadFile(extracted / "real.txt"), tree.real);
        EXPECT_EQ(ReadFile(extracted / "sub" / "deep.txt"), "deep\n");
        // Only what a link inside names, as its content (on a bridge too, beside the UDF links).
        EXPECT_EQ(ReadFile(extracted / "inside"), tree.real);
        EXPECT_EQ(ReadFile(extracted / "sub" / "up"), tree.real);
        for (const char* gone : {"folderlink", "dangling", "absolute", "relative", "loop1", "loop2"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(extracted / gone))) << gone;
    }

    // Mounted through the interface: the files and folders, and no folder link made a file of
    // no bytes. A tree without links holds what the links inside name, and nothing else.
    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& remounted = OpenVolume(again);
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    std::map<std::string, std::string> listed = ListTree(remounted, "/");
    EXPECT_EQ(listed["/real.txt"], tree.real);
    EXPECT_EQ(listed.at("/sub/deep.txt"), "deep\n");
    EXPECT_TRUE(listed.count("/sub/"));
    if (!row.udf) {
        EXPECT_EQ(listed.at("/inside"), tree.real);
        EXPECT_EQ(listed.at("/sub/up"), tree.real);
        for (const char* gone : {"/folderlink", "/folderlink/", "/dangling", "/absolute", "/relative", "/loop1", "/loop2"})
            EXPECT_FALSE(listed.count(gone)) << gone;
        EXPECT_EQ(listed.size(), 5u);
    } else {
        // Each link's data: its target as the link holds it, one path component per step.
        EXPECT_FALSE(listed.count("/folderlink/"));
        for (const auto& [name, target] : kLinks)
            EXPECT_EQ(listed["/" + name], PathComponents(target)) << name;
        EXPECT_EQ(listed["/absolute"], PathComponents((root / "outside" / "secret.txt").string()));
        EXPECT_EQ(listed["/sub/up"], PathComponents("../real.txt"));
        EXPECT_EQ(listed.size(), 3u + kLinks.size() + 2); // real.txt, sub/, deep.txt, absolute, sub/up
    }
}

// Every link a tree cannot hold is named in the API log once, when the folder is added.
TEST_P(LinkFolder, LinksLeftOutAreNamedOnceInTheLog)
{
    const TwinCase& row = GetParam();
    if (!row.iso)
        return; // a UDF tree holds every link: nothing to name
    const LinkTree tree = MakeLinkTree(root);
    logtest::TempFolder logFolder;
    logtest::Touch(logFolder / "QS_Storage_api.log"); // error lines go to the API and full logs
    apitest::ResetLibrary(logFolder.path);
    ASSERT_TRUE(Api::StorageInit());
    QS_StorageDevice& device = OpenDevice(root / "logged.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems, "LOGGED"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree.top), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    Api::StorageShutdown();
    const std::string log = apitest::LogBody(logFolder / "QS_Storage_api.log", true);
    const auto count = [&log](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    // The links inside are held as their files' content, so only the others are named.
    EXPECT_EQ(count("/inside "), 0u) << log;
    EXPECT_EQ(count("/sub/up "), 0u) << log;
    for (const char* name : {"folderlink", "dangling", "absolute", "relative", "loop1", "loop2"})
        EXPECT_EQ(count((tree.top / name).string() + " "), 1u) << name << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LinkFolder,
                         ::testing::Values(TwinCase{"Joliet", 0x22, true, true, false},
                                           TwinCase{"IsoJolietUdfBridge", 0x422, true, true, true},
                                           TwinCase{"Udf201", 0x8000, false, false, true},
                                           TwinCase{"Udf250", 0x2000, false, false, true}),
                         [](const ::testing::TestParamInfo<TwinCase>& info) { return info.param.name; });

} // namespace

namespace {

using namespace voltest;

// A link named as the folder to add is what the caller asked for: its folder is added, and links
// inside it are judged against that folder.
TEST_F(VolumeTest, ALinkNamedAsTheFolderToAddAddsItsFolder)
{
    const LinkTree tree = MakeLinkTree(root);
    fs::create_directory_symlink(tree.top, root / "named");
    QS_StorageDevice& device = OpenDevice(root / "named.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "NAMED"), 0);
    ASSERT_EQ(AddHost(volume, "/via", root / "named", 0x1), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    QS_StorageDevice& again = OpenDevice(root / "named.iso", QS_DeviceKind_ImageFile);
    QS_Volume& remounted = OpenVolume(again);
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    std::map<std::string, std::string> listed = ListTree(remounted, "/");
    EXPECT_EQ(listed["/via/real.txt"], tree.real);
    EXPECT_EQ(listed["/via/inside"], tree.real);
    EXPECT_EQ(listed["/via/sub/deep.txt"], "deep\n");
    EXPECT_FALSE(listed.count("/via/relative"));
    EXPECT_EQ(ReadFile(root / "named.iso").find(tree.marker), std::string::npos);
}

} // namespace
