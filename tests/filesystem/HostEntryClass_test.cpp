#include "filesystem/HostEntryClass.h"

#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using FileSystem::ClassifyHostEntry;
using FileSystem::HostEntryClass;

namespace {

class HostEntryClassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = testsupport::MakeUniqueTempFolder("host_entry_class");
        added = base / "added";
        fs::create_directories(added / "sub");
        std::ofstream(added / "file.txt") << "inside";
        std::ofstream(base / "outside.txt") << "outside";
        fs::create_symlink("file.txt", added / "to_file");
        fs::create_symlink("sub", added / "to_sub");
        fs::create_symlink("../outside.txt", added / "to_outside");
        fs::create_symlink("nothing", added / "dangling");
        fs::create_symlink("loop_b", added / "loop_a");
        fs::create_symlink("loop_a", added / "loop_b");
        ASSERT_EQ(mkfifo((added / "fifo").c_str(), 0644), 0);
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path base;
    fs::path added;
};

TEST_F(HostEntryClassTest, EachKindOfEntry)
{
    struct Row
    {
        const char* name;
        HostEntryClass kind;
        const char* reason;
    };
    const Row rows[] = {
        {"file.txt", HostEntryClass::RegularFile, ""},
        {"sub", HostEntryClass::Folder, ""},
        {"to_file", HostEntryClass::LinkInside, ""},
        {"to_sub", HostEntryClass::LinkInside, "it names a folder"},
        {"to_outside", HostEntryClass::LinkOutside, "it names something outside the added folder"},
        {"dangling", HostEntryClass::LinkDangling, "it names nothing"},
        {"loop_a", HostEntryClass::LinkDangling, "it names nothing"},
        {"fifo", HostEntryClass::Special, "it is a FIFO"},
        {"missing", HostEntryClass::Unreadable, "No such file or directory"},
    };
    for (const Row& row : rows) {
        const auto verdict = ClassifyHostEntry((added / row.name).string(), added.string());
        EXPECT_EQ(verdict.kind, row.kind) << row.name;
        EXPECT_EQ(verdict.reason, row.reason) << row.name;
    }
    const auto link = ClassifyHostEntry((added / "to_file").string(), added.string());
    EXPECT_EQ(link.target, (added / "file.txt").string());
    EXPECT_TRUE(link.targetRegularFile);
    EXPECT_EQ(link.status.kind, platform::HostEntryKind::Link);
}

// A folder listing already looked at each entry: what it saw classifies the entry exactly as a
// fresh look at the entry does, the image's identity and every kind of link included.
TEST_F(HostEntryClassTest, AListingsFactsClassifyAsAFreshLookDoes)
{
    std::ofstream(added / "image.iso") << "image";
    fs::create_hard_link(added / "image.iso", added / "second_name");
    std::ofstream(added / "sized.bin") << std::string(5000, 'x');
    const auto image = platform::DescribeHostEntry((added / "image.iso").string());
    ASSERT_EQ(image.kind, platform::HostEntryKind::RegularFile);

    platform::HostFindData found;
    platform::HostFolderSearch search = platform::OpenHostFolderSearch(added.string(), found);
    ASSERT_NE(search, nullptr);
    std::set<std::string> seen;
    do {
        if (found.name == "." || found.name == "..")
            continue;
        const std::string path = (added / found.name).string();
        platform::HostEntryStatus listed;
        ASSERT_TRUE(platform::DescribeListedHostEntry(found.data, listed)) << found.name;
        const auto fromListing = ClassifyHostEntry(path, listed, added.string(), image.identity);
        const auto fresh = ClassifyHostEntry(path, added.string(), image.identity);
        EXPECT_EQ(fromListing.kind, fresh.kind) << found.name;
        EXPECT_EQ(fromListing.reason, fresh.reason) << found.name;
        EXPECT_EQ(fromListing.target, fresh.target) << found.name;
        EXPECT_EQ(fromListing.status.kind, fresh.status.kind) << found.name;
        EXPECT_EQ(fromListing.status.identity, fresh.status.identity) << found.name;
        EXPECT_EQ(fromListing.status.size, fresh.status.size) << found.name;
        if (found.name == "image.iso" || found.name == "second_name") {
            EXPECT_EQ(fromListing.kind, HostEntryClass::TargetImage) << found.name;
        }
        if (found.name == "sized.bin") {
            EXPECT_EQ(fromListing.status.size, 5000u);
        }
        seen.insert(found.name);
    } while (platform::NextHostFolderEntry(search, found));
    platform::CloseHostFolderSearch(search);
    EXPECT_EQ(seen, (std::set<std::string>{"dangling", "fifo", "file.txt", "image.iso", "loop_a", "loop_b",
                                           "second_name", "sized.bin", "sub", "to_file", "to_outside", "to_sub"}));
    // Facts that do not say what the entry is are never taken for an answer.
    platform::HostEntryStatus unknown;
    EXPECT_FALSE(platform::DescribeListedHostEntry(platform::HostAttributeData{}, unknown));
}

TEST_F(HostEntryClassTest, SocketAndDeviceAreSpecial)
{
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (added / "sock").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
    EXPECT_EQ(ClassifyHostEntry(path, added.string()).reason, "it is a socket");
    if (geteuid() == 0) {
        const std::string node = (added / "null").string();
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        const auto verdict = ClassifyHostEntry(node, added.string());
        EXPECT_EQ(verdict.kind, HostEntryClass::Special);
        EXPECT_EQ(verdict.reason, "it is a character device");
    }
}

TEST_F(HostEntryClassTest, TheTargetImageIsToldByIdentityWhateverItsName)
{
    std::ofstream(added / "image.iso") << "image";
    fs::create_hard_link(added / "image.iso", added / "second_name");
    const auto target = platform::DescribeHostEntry((added / "image.iso").string());
    ASSERT_EQ(target.kind, platform::HostEntryKind::RegularFile);
    EXPECT_EQ(ClassifyHostEntry((added / "second_name").string(), added.string(), target.identity).kind,
              HostEntryClass::TargetImage);
    EXPECT_EQ(ClassifyHostEntry((added / "file.txt").string(), added.string(), target.identity).kind,
              HostEntryClass::RegularFile);
}

TEST_F(HostEntryClassTest, AnOpenedFileIsCheckedAgainstWhatTheWalkSaw)
{
    const std::string path = (added / "file.txt").string();
    const auto walked = ClassifyHostEntry(path, added.string());
    std::string reason;
    // Held open, the walked file keeps its inode, so no replacement can be given the same one.
    const int walkedFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(walkedFd, 0);
    EXPECT_TRUE(FileSystem::CheckOpenedHostFile(walkedFd, walked, reason)) << reason;
    // Replaced by a FIFO after the walk: the open descriptor tells.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FileSystem::CheckOpenedHostFile(fd, walked, reason));
    EXPECT_EQ(reason, "it is no longer a regular file (now a FIFO)");
    close(fd);
    // Replaced by another regular file: a different identity.
    fs::remove(path);
    std::ofstream(path) << "other";
    const int other = open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(FileSystem::CheckOpenedHostFile(other, walked, reason));
    EXPECT_EQ(reason, "it was replaced while the folder was read");
    close(other);
    close(walkedFd);
}

// The open the add reads a file's content through: what is no regular file is never opened, and a
// file swapped for a FIFO between the walk and the open is refused at once, not waited on.
TEST_F(HostEntryClassTest, TheOpenForContentNeverWaitsAndNamesWhyItFails)
{
    alarm(30); // an open that waits for a writer ends the program instead of hanging it
    const std::string path = (added / "file.txt").string();
    const auto walked = ClassifyHostEntry(path, added.string());
    std::string reason;
    platform::HostFile file = FileSystem::OpenClassifiedHostFile(path, walked, reason);
    ASSERT_NE(file, platform::kInvalidHostFile) << reason;
    EXPECT_EQ(fcntl(file, F_GETFL) & O_NONBLOCK, 0); // read as any file is
    platform::CloseHostFile(file);

    struct Row
    {
        const char* name;
        const char* reason;
    } refused[] = {
        {"fifo", "it is a FIFO"},
        {"sub", "it is a folder"},
        {"dangling", "it names nothing"},
        {"to_sub", "it names a folder"},
        {"missing", "No such file or directory"},
    };
    for (const Row& row : refused) {
        const std::string entry = (added / row.name).string();
        EXPECT_EQ(FileSystem::OpenClassifiedHostFile(entry, ClassifyHostEntry(entry, added.string()), reason),
                  platform::kInvalidHostFile)
            << row.name;
        EXPECT_EQ(reason, row.reason) << row.name;
    }
    // A link to a file is opened through to its file.
    const std::string link = (added / "to_file").string();
    file = FileSystem::OpenClassifiedHostFile(link, ClassifyHostEntry(link, added.string()), reason);
    EXPECT_NE(file, platform::kInvalidHostFile) << reason;
    platform::CloseHostFile(file);

    // Swapped for a FIFO after the walk: the open returns at once and the descriptor tells.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(FileSystem::OpenClassifiedHostFile(path, walked, reason), platform::kInvalidHostFile);
    EXPECT_EQ(reason, "it is no longer a regular file (now a FIFO)");
    EXPECT_EQ(FileSystem::HostEntryFailureText(path, reason),
              "cannot read " + path + ": it is no longer a regular file (now a FIFO)");
    alarm(0);
}

// The add's check of a file's content opens nothing: what is no regular file is refused for the
// reason the open would give, and a file is readable exactly when an open to read it succeeds.
TEST_F(HostEntryClassTest, TheAddsReadCheckOpensNothingAndAgreesWithAnOpen)
{
    alarm(30);
    struct Row
    {
        const char* name;
        const char* reason; // empty: readable
    } rows[] = {
        {"file.txt", ""},
        {"to_file", ""},
        {"fifo", "it is a FIFO"},
        {"sub", "it is a folder"},
        {"dangling", "it names nothing"},
        {"to_sub", "it names a folder"},
        {"missing", "No such file or directory"},
    };
    for (const Row& row : rows) {
        const std::string entry = (added / row.name).string();
        std::string reason;
        const bool readable =
            FileSystem::CheckClassifiedHostFileReadable(entry, ClassifyHostEntry(entry, added.string()), reason);
        EXPECT_EQ(readable, row.reason[0] == '\0') << row.name;
        if (!readable) {
            EXPECT_EQ(reason, row.reason) << row.name;
        }
    }
    // Without read permission: refused as an open is (the superuser opens it all the same).
    const std::string locked = (added / "locked.txt").string();
    std::ofstream(locked) << "locked";
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const int fd = open(locked.c_str(), O_RDONLY);
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    std::string reason;
    EXPECT_EQ(FileSystem::CheckClassifiedHostFileReadable(locked, ClassifyHostEntry(locked, added.string()), reason),
              openError == 0);
    if (openError != 0) {
        EXPECT_EQ(reason, "Permission denied");
    }
    alarm(0);
}

// While it lives, this thread passes over no permissions (the superuser's overrides taken out of
// its effective capabilities), so that a file without read permission is refused to it too.
class WithoutPermissionOverrides
{
public:
    WithoutPermissionOverrides()
    {
        if (geteuid() != 0)
            return; // an ordinary user passes over nothing already
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        dropped = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutPermissionOverrides()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }
    bool Holds() const { return geteuid() != 0 || dropped; }

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};

// The listing the add reads asks, for each regular file, what the add's read check would ask by the
// file's path, and the add's check then answers from it exactly as from a fresh look; a listing that
// is not asked to, and every entry that is no regular file, carry no answer.
TEST_F(HostEntryClassTest, AListingsReadCheckAnswersAsTheAddsOwnCheck)
{
    alarm(30);
    std::ofstream(added / "locked.txt") << "locked";
    ASSERT_EQ(chmod((added / "locked.txt").c_str(), 0), 0);
    const WithoutPermissionOverrides unprivileged;
    ASSERT_TRUE(unprivileged.Holds()) << "the permission overrides could not be taken away";

    std::set<std::string> regular;
    for (const bool checks : {true, false}) {
        platform::HostFindData found;
        platform::HostFolderSearch search = platform::OpenHostFolderSearch(added.string(), found, checks);
        ASSERT_NE(search, nullptr);
        do {
            if (found.name == "." || found.name == "..")
                continue;
            const std::string path = (added / found.name).string();
            if (!checks || found.data.type != S_IFREG) {
                EXPECT_EQ(found.data.readCheck, platform::kHostReadNotChecked) << found.name << " " << checks;
                continue;
            }
            regular.insert(found.name);
            EXPECT_EQ(found.data.readCheck, platform::CheckHostEntryReadable(path)) << found.name;
            platform::HostEntryStatus listed;
            ASSERT_TRUE(platform::DescribeListedHostEntry(found.data, listed)) << found.name;
            EXPECT_EQ(listed.readCheck, found.data.readCheck) << found.name;
        } while (platform::NextHostFolderEntry(search, found));
        platform::CloseHostFolderSearch(search);
    }
    EXPECT_EQ(regular, (std::set<std::string>{"file.txt", "locked.txt"}));

    // The add's check, from such a listing's facts and from a fresh look, entry by entry.
    platform::HostFindData found;
    platform::HostFolderSearch search = platform::OpenHostFolderSearch(added.string(), found, true);
    ASSERT_NE(search, nullptr);
    std::string lockedReason;
    do {
        if (found.name == "." || found.name == "..")
            continue;
        const std::string path = (added / found.name).string();
        platform::HostEntryStatus listed;
        ASSERT_TRUE(platform::DescribeListedHostEntry(found.data, listed)) << found.name;
        std::string fromListing, fresh;
        const bool listedReadable = FileSystem::CheckClassifiedHostFileReadable(
            path, ClassifyHostEntry(path, listed, added.string()), fromListing);
        const bool freshReadable =
            FileSystem::CheckClassifiedHostFileReadable(path, ClassifyHostEntry(path, added.string()), fresh);
        EXPECT_EQ(listedReadable, freshReadable) << found.name;
        EXPECT_EQ(fromListing, fresh) << found.name;
        if (found.name == "locked.txt") {
            EXPECT_FALSE(listedReadable);
            lockedReason = fromListing;
        }
    } while (platform::NextHostFolderEntry(search, found));
    platform::CloseHostFolderSearch(search);
    EXPECT_EQ(lockedReason, "Permission denied");

    // A listing's answer is the one taken, for a regular file only: a link is asked through to its
    // target, whatever the answer beside it says.
    const std::string file = (added / "file.txt").string();
    auto walked = ClassifyHostEntry(file, added.string());
    walked.status.readCheck = EACCES;
    std::string reason;
    EXPECT_FALSE(FileSystem::CheckClassifiedHostFileReadable(file, walked, reason));
    EXPECT_EQ(reason, "Permission denied");
    const std::string link = (added / "to_file").string();
    walked = ClassifyHostEntry(link, added.string());
    walked.status.readCheck = EACCES;
    EXPECT_TRUE(FileSystem::CheckClassifiedHostFileReadable(link, walked, reason)) << reason;
    alarm(0);
}

TEST_F(HostEntryClassTest, AFolderThatCannotBeListedIsToldWithTheReason)
{
    std::string reason;
    EXPECT_TRUE(FileSystem::CheckHostFolderReadable(added.string(), reason)) << reason;
    EXPECT_FALSE(FileSystem::CheckHostFolderReadable((added / "missing").string(), reason));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_FALSE(FileSystem::CheckHostFolderReadable((added / "file.txt").string(), reason));
    EXPECT_EQ(reason, "Not a directory");
    // The text of a name that is no UTF-8 shows U+FFFD for the stray byte.
    EXPECT_EQ(FileSystem::HostEntryFailureText("/src/bad\xff", "Permission denied"),
              "cannot read /src/bad\xef\xbf\xbd: Permission denied");
}

TEST(HostPathInside, PrefixesAreWholeComponents)
{
    EXPECT_TRUE(FileSystem::IsHostPathInside("/a/b/c", "/a/b"));
    EXPECT_FALSE(FileSystem::IsHostPathInside("/a/bc", "/a/b"));
    EXPECT_FALSE(FileSystem::IsHostPathInside("/a/b", "/a/b"));
    EXPECT_TRUE(FileSystem::IsHostPathInside("/x", "/"));
    EXPECT_FALSE(FileSystem::IsHostPathInside("/x", ""));
}

} // namespace
