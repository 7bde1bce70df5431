// Platform tests may use POSIX directly: they check the POSIX layer itself.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qs_paths_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ownFolder = root + "/qs_storage-" + std::to_string(geteuid());
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    mode_t ModeOf(const std::string& path)
    {
        struct stat info;
        EXPECT_EQ(lstat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    std::string root;
    std::string ownFolder;
};

TEST_F(TempFolderTest, CreatesPrivateFolderUnderTempDirAndReusesIt)
{
    int error = -1;
    std::string folder = platform::UserTemporaryFolderFrom(nullptr, root.c_str(), &error);
    EXPECT_EQ(folder, ownFolder + "/");
    EXPECT_EQ(ModeOf(ownFolder), 0700u);
    EXPECT_EQ(platform::UserTemporaryFolderFrom(nullptr, (root + "//").c_str()), ownFolder + "/");
}

TEST_F(TempFolderTest, RefusesFoldersNotPrivateToTheUser)
{
    // Each case prepares the folder the library would use, then expects refusal with that reason.
    struct Case
    {
        const char* what;
        int expected;
    };
    const Case cases[] = {
        {"symlink", ELOOP}, {"file", ENOTDIR}, {"open mode", EACCES}, {"other owner", EPERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(ownFolder, ignored);
        const std::string what = c.what;
        if (what == "symlink") {
            fs::create_directory(root + "/elsewhere");
            fs::create_directory_symlink(root + "/elsewhere", ownFolder);
        } else if (what == "file") {
            std::ofstream(ownFolder) << "x";
        } else if (what == "open mode") {
            fs::create_directory(ownFolder);
            ASSERT_EQ(chmod(ownFolder.c_str(), 0777), 0);
        } else {
            if (geteuid() != 0) {
                // Without the right to give a folder away, test the check on one we do not own.
                EXPECT_EQ(platform::CheckPrivateFolder("/"), EPERM);
                continue;
            }
            fs::create_directory(ownFolder);
            ASSERT_EQ(chmod(ownFolder.c_str(), 0700), 0);
            ASSERT_EQ(chown(ownFolder.c_str(), 65534, 65534), 0);
        }
        int error = 0;
        EXPECT_EQ(platform::UserTemporaryFolderFrom(nullptr, root.c_str(), &error), "");
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(platform::CheckPrivateFolder(ownFolder), c.expected);
    }
}

TEST_F(TempFolderTest, PrefersAPrivateRuntimeDirAndFallsBackFromABadOne)
{
    const std::string runtime = root + "/runtime";
    fs::create_directory(runtime);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    EXPECT_EQ(platform::UserTemporaryFolderFrom(runtime.c_str(), root.c_str()), runtime + "/");

    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    EXPECT_EQ(platform::UserTemporaryFolderFrom(runtime.c_str(), root.c_str()), ownFolder + "/");
    EXPECT_EQ(platform::UserTemporaryFolderFrom("relative/dir", root.c_str()), ownFolder + "/");
}

// Private folders left by processes that ended are removed; those of running processes, unmarked
// ones that are new or hold files, links and other entries stay. The mark names the process and
// its start time, so that a process that took over the number of an ended one is no owner.
TEST_F(TempFolderTest, StaleTemporaryFoldersOfEndedProcessesAreRemoved)
{
    ASSERT_TRUE(fs::create_directory(ownFolder));
    const auto folderOf = [&](const std::string& name) { return ownFolder + "/" + name; };
    const auto mark = [&](const std::string& name, const std::string& text) {
        ASSERT_TRUE(fs::create_directory(folderOf(name)));
        std::ofstream(folderOf(name) + "/.owner") << text;
    };
    // A child that ended and was reaped: its number names no process.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);

    // This process, as its own mark says.
    const std::string self = root + "/self.tmp";
    ASSERT_TRUE(fs::create_directory(self));
    ASSERT_TRUE(platform::MarkTemporaryFolderOwner(self));
    std::string selfMark;
    std::getline(std::ifstream(self + "/.owner"), selfMark);
    long pid = 0;
    unsigned long long started = 0;
    ASSERT_EQ(std::sscanf(selfMark.c_str(), "%ld %llu", &pid, &started), 2) << selfMark;
    EXPECT_EQ(pid, long(getpid()));
    EXPECT_NE(started, 0u);
    EXPECT_FALSE(platform::MarkTemporaryFolderOwner(self)) << "a mark is made once";

    mark("Tovin.tmp", std::to_string(ended) + " 12345\n");
    std::ofstream(folderOf("Tovin.tmp") + "/left.bin") << "bytes";
    ASSERT_TRUE(fs::create_directories(folderOf("Tovin.tmp") + "/deep/er"));
    std::ofstream(folderOf("Tovin.tmp") + "/deep/er/file") << "x";
    fs::create_symlink(root, folderOf("Tovin.tmp") + "/deep/link"); // removed, never followed
    mark("Tovin1.tmp", selfMark);
    mark("Tovin2.tmp", std::to_string(getpid()) + " " + std::to_string(started + 1)); // a reused number
    ASSERT_TRUE(fs::create_directory(folderOf("Tovin3.tmp")));                       // unmarked, new
    ASSERT_TRUE(fs::create_directory(folderOf("Tovin4.tmp")));                       // unmarked, old, empty
    ASSERT_TRUE(fs::create_directory(folderOf("Tovin5.tmp")));                       // unmarked, old, not empty
    std::ofstream(folderOf("Tovin5.tmp") + "/keep") << "k";
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(folderOf("Tovin4.tmp"), old);
    fs::last_write_time(folderOf("Tovin5.tmp"), old);
    mark("Other.tmp", std::to_string(ended) + " 1");                     // another name
    fs::create_directory_symlink(folderOf("Tovin.tmp"), folderOf("Tovin6.tmp")); // a link
    std::ofstream(folderOf("Tovin7.tmp")) << "a file";

    EXPECT_EQ(platform::RemoveStaleTemporaryFolders(ownFolder + "/", "Tovin", ".tmp"), 3u);
    for (const char* gone : {"Tovin.tmp", "Tovin2.tmp", "Tovin4.tmp"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(folderOf(gone)))) << gone;
    for (const char* kept : {"Tovin1.tmp", "Tovin3.tmp", "Tovin5.tmp", "Other.tmp", "Tovin7.tmp"})
        EXPECT_TRUE(fs::exists(folderOf(kept))) << kept;
    EXPECT_TRUE(fs::is_symlink(folderOf("Tovin6.tmp")));
    EXPECT_TRUE(fs::exists(root + "/self.tmp/.owner")) << "the link inside was not followed";
    EXPECT_EQ(platform::RemoveStaleTemporaryFolders(root + "/missing", "Tovin", ".tmp"), 0u);
}

// A process that exits without removing its marked folder has it removed by its exit; a process
// forked from it that exits leaves its parent's folder alone.
TEST_F(TempFolderTest, ExitRemovesTheProcesssOwnFolderOnly)
{
    const std::string own = root + "/Tovin.tmp";
    const pid_t first = fork();
    if (first == 0) {
        const bool made = fs::create_directory(own) && platform::MarkTemporaryFolderOwner(own);
        std::ofstream(own + "/inside") << "x";
        platform::RemoveTemporaryFolderAtExit(own);
        std::exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(own));

    const std::string parents = root + "/Tovin1.tmp";
    const pid_t second = fork();
    if (second == 0) {
        if (!fs::create_directory(parents) || !platform::MarkTemporaryFolderOwner(parents))
            _exit(1);
        platform::RemoveTemporaryFolderAtExit(parents);
        const pid_t child = fork();
        if (child == 0)
            std::exit(0); // runs the inherited exit handler
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        _exit(fs::exists(parents + "/.owner") ? 0 : 2); // without its own exit handler
    }
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forked child removed its parent's folder";
    EXPECT_TRUE(fs::exists(parents));
    EXPECT_TRUE(platform::IsOwnTemporaryFolder(root)) << "a folder without a mark";
    EXPECT_FALSE(platform::IsOwnTemporaryFolder(parents));
}

TEST(PathsTest, EnvironmentTemporaryFolderIsPrivate)
{
    int error = 0;
    std::string folder = platform::UserTemporaryFolder(&error);
    ASSERT_FALSE(folder.empty()) << "errno " << error;
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(platform::CheckPrivateFolder(folder), 0);
}

TEST(PathsTest, ModuleOfAnAddressIsThisTestProgram)
{
    static int marker = 0;
    const std::string self = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(platform::ModuleFilePath(&marker), self);
    EXPECT_EQ(platform::ModuleFilePath(nullptr), self);
    const std::string folder = platform::ModuleFolder(&marker);
    EXPECT_EQ(folder, fs::path(self).parent_path().string() + "/");
}

TEST(PathsTest, ModuleOfALibraryFunctionIsThatLibrary)
{
    // gtest's own code may be linked statically; the C library never is in this build.
    std::string path = platform::ModuleFilePath(reinterpret_cast<const void*>(&::getpid));
    EXPECT_NE(path.find("libc"), std::string::npos) << path;
}

TEST(PathsTest, CurrentFolderFollowsTheProcess)
{
    const fs::path before = fs::current_path();
    EXPECT_EQ(platform::CurrentFolder(), before.string());
    fs::current_path("/");
    EXPECT_EQ(platform::CurrentFolder(), "/");
    fs::current_path(before);
}

} // namespace
