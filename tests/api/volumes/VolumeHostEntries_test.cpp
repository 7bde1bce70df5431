// What a Linux folder holds besides files and folders, through the C interface: FIFOs, sockets and
// devices are left out and named once in the log (never opened, so the add cannot wait on one),
// the image being written is left out of the folder it is made from, host names that are no valid
// UTF-8 enter the volume with U+FFFD, and an entry that cannot be read is named with the reason.
// Each folder is imaged as Joliet, bridge and UDF 2.01 and judged by xorriso, isoinfo, 7z and
// udfinfo against a copy of what the image should hold.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "VolumeTestSupport.h"

#include "../ApiTestSupport.h"
#include "support/WithoutPermissionBypass.h"

namespace {

using namespace voltest;

// Ends the test program when a step runs longer than it may: a step that waits for good (an open
// of a FIFO) fails the run instead of hanging it.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, std::string what) : what(std::move(what))
    {
        thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done.wait_for(lock, limit, [this] { return finished; })) {
                std::fprintf(stderr, "%s did not end within %lld s\n", this->what.c_str(),
                             static_cast<long long>(limit.count()));
                std::_Exit(3);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        thread.join();
    }

private:
    std::string what;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

struct FileSystems
{
    const char* name;
    uint32_t bits;
    bool joliet;
    bool udf;
};

const FileSystems kFileSystems[] = {
    {"Joliet", 0x22, true, false},
    {"Bridge", 0x422, true, true},
    {"Udf201", 0x8000, false, true},
};

// A folder to image: the host tree, the tree the image should hold (as the host would hold it),
// and the host paths the log must name as left out.
struct Folder
{
    fs::path host;
    fs::path expected;
    std::vector<std::string> leftOut;
    // The image is written inside the host tree.
    bool imageInside = false;
};

void MakeSocket(const fs::path& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

// Both trees get the same file; only the host one gets the entry that is left out.
void Both(Folder& folder, const std::string& relative, const std::string& bytes)
{
    WriteFile(folder.host / relative, bytes);
    WriteFile(folder.expected / relative, bytes);
}

using FolderMaker = std::function<void(Folder&)>;

struct FolderCase
{
    const char* name;
    FolderMaker make;
    bool needsRoot = false;
};

const FolderCase kFolders[] = {
    {"Fifo",
     [](Folder& f) {
         Both(f, "a.txt", "before the FIFO\n");
         Both(f, "sub/b.txt", Pattern(5000, 1));
         ASSERT_EQ(mkfifo((f.host / "pipe").c_str(), 0644), 0);
         ASSERT_EQ(mkfifo((f.host / "sub" / "pipe2").c_str(), 0600), 0);
         f.leftOut = {(f.host / "pipe").string(), (f.host / "sub" / "pipe2").string()};
     }},
    {"Socket",
     [](Folder& f) {
         Both(f, "a.txt", "beside a socket\n");
         MakeSocket(f.host / "sock");
         f.leftOut = {(f.host / "sock").string()};
     }},
    {"Devices",
     [](Folder& f) {
         Both(f, "a.txt", "beside devices\n");
         // The null device and the first loop device: neither may be opened by the add.
         ASSERT_EQ(mknod((f.host / "chr").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         ASSERT_EQ(mknod((f.host / "blk").c_str(), S_IFBLK | 0660, makedev(7, 0)), 0);
         f.leftOut = {(f.host / "chr").string(), (f.host / "blk").string()};
     },
     true},
    {"InvalidUtf8",
     [](Folder& f) {
         Both(f, "plain.txt", "plain\n");
         // The bytes FF and 80 are no UTF-8: each becomes U+FFFD (EF BF BD). The literal U+FFFD name
         // keeps its own name, so the other takes the first free number before its extension.
         WriteFile(f.host / "bad\xff name.txt", "invalid byte\n");
         WriteFile(f.expected / "bad\xef\xbf\xbd name1.txt", "invalid byte\n");
         Both(f, "bad\xef\xbf\xbd name.txt", "the real replacement character\n");
         WriteFile(f.host / "dir\x80" / "inner.txt", Pattern(3000, 2));
         WriteFile(f.expected / "dir\xef\xbf\xbd" / "inner.txt", Pattern(3000, 2));
     }},
    {"ImageInside",
     [](Folder& f) {
         Both(f, "a.txt", "the folder the image is made from\n");
         Both(f, "sub/b.txt", Pattern(2049, 3));
         f.imageInside = true;
         f.leftOut = {(f.host / "self.iso").string()};
     }},
};

struct Row
{
    FolderCase folder;
    FileSystems fileSystems;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.folder.name << " as " << row.fileSystems.name;
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (const FolderCase& folder : kFolders)
        for (const FileSystems& fileSystems : kFileSystems)
            rows.push_back({folder, fileSystems});
    return rows;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every path below a folder ("/a", "/sub", "/sub/b.txt"), as xorriso prints them.
std::set<std::string> TreePaths(const fs::path& top)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        paths.insert("/" + fs::relative(entry.path(), top).string());
    return paths;
}

std::set<std::string> XorrisoPaths(const fs::path& image, bool joliet)
{
    int status = 0;
    const std::string find =
        RunTool("xorriso -indev " + image.string() + (joliet ? " -joliet on" : "") + " -find /", &status);
    EXPECT_EQ(status, 0) << find;
    std::set<std::string> paths;
    std::istringstream lines(find);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 3 && line.front() == '\'' && line[1] == '/' && line.back() == '\'')
            paths.insert(line.substr(1, line.size() - 2));
    return paths;
}

class HostEntryImages : public VolumeTest, public ::testing::WithParamInterface<Row>
{
};

TEST_P(HostEntryImages, HoldWhatTheFolderHoldsAndNameWhatIsLeftOut)
{
    const Row& row = GetParam();
    if (row.folder.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    Folder folder{root / "tree", root / "expected", {}, false};
    fs::create_directories(folder.host);
    fs::create_directories(folder.expected);
    row.folder.make(folder);
    const fs::path image = folder.imageInside ? folder.host / "self.iso" : root / "out.iso";

    logtest::TempFolder logFolder;
    logtest::Touch(logFolder / "QS_Storage_api.log");
    apitest::ResetLibrary(logFolder.path);
    ASSERT_TRUE(Api::StorageInit());
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems.bits, "ENTRIES"), 0);
    {
        // A FIFO opened for reading waits for a writer: the add must not open one at all.
        const Watchdog watchdog(std::chrono::seconds(10), "adding the folder");
        ASSERT_EQ(AddHost(volume, "/", folder.host), 0);
    }
    {
        const Watchdog watchdog(std::chrono::seconds(60), "writing the image");
        ASSERT_EQ(Flush(volume), 0);
    }
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    Api::StorageShutdown();
    const std::string log = apitest::LogBody(logFolder / "QS_Storage_api.log", true);
    for (const std::string& path : folder.leftOut)
        EXPECT_EQ(Count(log, "Entry " + path + " left out of the volume: it is "), 1u) << path << "\n" << log;

    const std::set<std::string> expected = TreePaths(folder.expected);
    int status = 0;
    if (row.fileSystems.joliet) {
        EXPECT_EQ(XorrisoPaths(image, true), expected);
        // The volume is as long as the file that holds it.
        const std::string info = RunTool("isoinfo -d -i " + image.string(), &status);
        EXPECT_EQ(status, 0) << info;
        const size_t at = info.find("Volume size is: ");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_EQ(std::stoull(info.substr(at + 16)) * 2048, fs::file_size(image)) << info;
        const std::string listing = RunTool("isoinfo -J -l -i " + image.string(), &status);
        EXPECT_EQ(status, 0) << listing;
        for (const std::string& path : folder.leftOut)
            EXPECT_EQ(listing.find(" " + fs::path(path).filename().string()), std::string::npos) << listing;
    }
    if (row.fileSystems.udf) {
        size_t files = 0, folders = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder.expected))
            ++(entry.is_directory() ? folders : files);
        const std::string info = RunTool("udfinfo " + image.string(), &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("numfiles=" + std::to_string(files) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("numdirs=" + std::to_string(folders + 1) + "\n"), std::string::npos) << info;
    }
    // 7z reads the UDF tree where there is one, else the Joliet tree: exactly the expected tree.
    const fs::path extracted = root / "x";
    const std::string sevenZip =
        RunTool("LC_ALL=C.UTF-8 7z x -y -o" + extracted.string() + " " + image.string(), &status);
    EXPECT_EQ(status, 0) << sevenZip;
    const std::string diff = RunTool("diff -r " + folder.expected.string() + " " + extracted.string(), &status);
    EXPECT_EQ(status, 0) << diff;
}

INSTANTIATE_TEST_SUITE_P(Folders, HostEntryImages, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.folder.name) + "_" + info.param.fileSystems.name;
                         });

// A link to the image being written is no way in either: a tree without links leaves it out, and a
// UDF tree records it as the link it is, never the image's bytes.
TEST_F(VolumeTest, ALinkToTheImageBeingWrittenBringsNoneOfItIn)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "a.txt", "beside the image\n");
    fs::create_symlink("self.iso", tree / "to-self");
    const fs::path image = tree / "self.iso";
    for (const uint32_t bits : {0x22u, 0x422u}) {
        fs::remove(image);
        logtest::TempFolder logFolder(std::to_string(bits));
        logtest::Touch(logFolder / "QS_Storage_api.log");
        apitest::ResetLibrary(logFolder.path);
        ASSERT_TRUE(Api::StorageInit());
        QS_Volume& volume = OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile));
        ASSERT_EQ(Create(volume, bits, "SELF"), 0);
        ASSERT_EQ(AddHost(volume, "/", tree), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        Api::StorageShutdown();
        const std::string log = apitest::LogBody(logFolder / "QS_Storage_api.log", true);
        EXPECT_EQ(XorrisoPaths(image, true), (std::set<std::string>{"/a.txt"})) << bits;
        const std::string link = (tree / "to-self").string();
        EXPECT_EQ(Count(log, link + " left out of the volume: it names the image being written") +
                      Count(log, link + " is recorded in the UDF tree only, since it names the image being written"),
                  1u)
            << log;
        if ((bits & 0x400) != 0) {
            int status = 0;
            const std::string info = RunTool("udfinfo " + image.string(), &status);
            EXPECT_EQ(status, 0) << info;
            EXPECT_NE(info.find("numfiles=2\n"), std::string::npos) << info; // a.txt and the link
        }
    }
}

// A UDF tree records a link by its target, which the writer reads by the link's host path: a link
// whose name is no UTF-8 is recorded like any other, under its name with U+FFFD, and a target
// byte that is no UTF-8 is U+FFFD in the link's path components, which then take 16-bit text.
TEST_F(VolumeTest, AUdfLinkWhoseNameIsNoUtf8IsRecorded)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "a.txt", "named by a strange link\n");
    fs::create_symlink("a.txt", tree / "link\xff");
    fs::create_symlink("x\xfe.txt", tree / "b\xfe");
    logtest::TempFolder logFolder;
    logtest::Touch(logFolder / "QS_Storage_api.log");
    apitest::ResetLibrary(logFolder.path);
    ASSERT_TRUE(Api::StorageInit());
    const fs::path image = root / "links.udf";
    QS_Volume& volume = OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile));
    ASSERT_EQ(Create(volume, 0x8000, "LINKS"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    QS_Volume& mounted = OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile));
    ASSERT_EQ(Mount(mounted, 0x1), 0);
    // Each link's data: component type 5, the identifier's length, two zero bytes, the identifier.
    const std::string plain = std::string("\x05\x06\0\0\x08" "a.txt", 10);
    const std::string wide = std::string("\x05\x0d\0\0\x10" "\0x\xff\xfd\0.\0t\0x\0t", 17);
    const std::map<std::string, std::string> expected = {
        {"/a.txt", "named by a strange link\n"}, {"/link\xef\xbf\xbd", plain}, {"/b\xef\xbf\xbd", wide}};
    EXPECT_EQ(ListTree(mounted, "/"), expected);
    ASSERT_EQ(QS_Volume_Close(&mounted), 0);
    Api::StorageShutdown();
    const std::string log = apitest::LogBody(logFolder / "QS_Storage_api.log", true);
    EXPECT_EQ(Count(log, "left out of the volume"), 0u) << log;
    int status = 0;
    const std::string info = RunTool("udfinfo " + image.string(), &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("numfiles=3\n"), std::string::npos) << info;
}

// An entry the add cannot read stops it, and the log names the entry and the reason: a file that
// cannot be read and a folder that cannot be listed both fail as a read error. Root reads everything, so as root the add runs in a
// child of this program without the capabilities that pass over permissions (it stays root, so
// it reaches this program wherever the build tree lies, and is refused like any other user).
struct UnreadableCase
{
    const char* name;
    const char* entry; // made unreadable (mode 000)
    int32_t status;
};

const UnreadableCase kUnreadable[] = {
    {"File", "sub/secret.txt", QS_StorageError_ReadWriteError},
    {"Folder", "locked", QS_StorageError_ReadWriteError},
};

constexpr char kChildVariable[] = "QS_UNREADABLE_TREES";

class UnreadableEntries : public VolumeTest
{
protected:
    // Adds each case's tree to a Joliet volume: one line per case, "<name> <status>" and the log
    // lines that name an entry which cannot be read.
    std::string Run(const fs::path& trees)
    {
        std::string report;
        for (const UnreadableCase& c : kUnreadable) {
            logtest::TempFolder logFolder(c.name);
            logtest::Touch(logFolder / "QS_Storage_api.log");
            apitest::ResetLibrary(logFolder.path);
            if (!Api::StorageInit())
                return "no start-up";
            QS_Volume& volume = OpenVolume(OpenDevice(logFolder.path / "out.iso", QS_DeviceKind_ImageFile));
            EXPECT_EQ(Create(volume, 0x22, "UNREADABLE"), 0);
            const int32_t status = AddHost(volume, "/", trees / c.name);
            QS_Volume_Close(&volume);
            Api::StorageShutdown();
            const std::string log = apitest::LogBody(logFolder / "QS_Storage_api.log", true);
            report += std::string(c.name) + " " + std::to_string(status);
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);)
                if (line.find("cannot read ") != std::string::npos)
                    report += " | " + line;
            report += "\n";
        }
        return report;
    }
};

TEST_F(UnreadableEntries, AreNamedWithTheReason)
{
    // Readable by everyone but the entry of each case.
    const fs::path trees = root / "trees";
    for (const UnreadableCase& c : kUnreadable) {
        WriteFile(trees / c.name / "a.txt", "readable\n");
        WriteFile(trees / c.name / "sub" / "b.txt", "readable too\n");
        const fs::path entry = trees / c.name / c.entry;
        if (std::string(c.entry).find('.') == std::string::npos)
            WriteFile(entry / "inner.txt", "behind a locked folder\n");
        else
            WriteFile(entry, "nobody may read this\n");
    }
    for (const auto& entry : fs::recursive_directory_iterator(trees))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    fs::permissions(root, fs::perms(0755));
    fs::permissions(trees, fs::perms(0755));
    for (const UnreadableCase& c : kUnreadable)
        fs::permissions(trees / c.name / c.entry, fs::perms::none);

    std::string report;
    ASSERT_TRUE(support::ReportWithoutPermissionBypass(trees.string(), kChildVariable,
                                                       "UnreadableEntries.RunAsAnotherUser",
                                                       [this](const std::string& folder) { return Run(folder); }, report))
        << report;
    for (const UnreadableCase& c : kUnreadable) {
        const std::string path = (trees / c.name / c.entry).string();
        const std::string expected = std::string(c.name) + " " + std::to_string(c.status) + " | ";
        EXPECT_NE(report.find(expected), std::string::npos) << c.name << "\n" << report;
        EXPECT_NE(report.find("cannot read " + path + ": Permission denied"), std::string::npos)
            << c.name << "\n" << report;
    }
}

// The half of AreNamedWithTheReason that runs without the permission-passing capabilities; it
// runs only when that test starts it.
TEST_F(UnreadableEntries, RunAsAnotherUser)
{
    if (!support::PrintChildReport(kChildVariable, [this](const std::string& folder) { return Run(folder); }))
        GTEST_SKIP() << "run by UnreadableEntries.AreNamedWithTheReason as another user";
}

} // namespace
