/*
 * Starts the file system layer with a temporary folder of its own and checks the folders and names
 * it makes there. The fixture points XDG_RUNTIME_DIR at that folder before Initialize, and
 * afterwards shuts the layer down, starts it again and restores the variable. Tests that shut the
 * layer down or swap ActiveAPI have to put it back before they end, since TearDown and other
 * suites use it.
 */
#include "support/UniqueTempPath.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileException.h"
#include "filesystem/host/HostApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

// A private per-user temporary folder of its own, so that the private temporary folder is made
// where the test can see it.
class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testsupport::MakeUniqueTempFolder("qs_startup");
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied at once, since setenv may invalidate the pointer from getenv. The flag below
        // keeps an unset variable apart from an empty one.
        savedRuntime = old != nullptr ? old : "";
        hadRuntime = old != nullptr;
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        FileSystem::Initialize(nullptr);
    }

    void TearDown() override
    {
        // Shuts down while root still exists, because this step removes the private temporary
        // folder inside it.
        FileSystem::Shutdown();
        FileSystem::Initialize(nullptr); // other suites of this program use the layer too
        if (hadRuntime)
            setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void Touch(const fs::path& path) { std::ofstream(path).put('x'); }

    fs::path root;
    std::string savedRuntime;
    bool hadRuntime = false;
};

TEST_F(Startup, PrivateTempFolderTakesTheFirstFreeNameAndGoesAtShutdown)
{
    fs::create_directory(root / "Tovin.tmp");
    FolderSpec temp = FileSystem::GetPrivateTempFolder();
    EXPECT_EQ(temp.GetPath(), (root / "Tovin1.tmp").string());
    EXPECT_TRUE(temp.IsFolder());
    // A folder with something in it shows that Shutdown removes the contents too.
    Touch(root / "Tovin1.tmp" / "inside");
    // A second request returns the folder already made instead of taking the next number.
    EXPECT_EQ(FileSystem::GetPrivateTempFolder().GetPath(), temp.GetPath());
    FileSystem::Shutdown();
    EXPECT_FALSE(fs::exists(root / "Tovin1.tmp"));
    EXPECT_TRUE(fs::exists(root / "Tovin.tmp"));
    EXPECT_EQ(FileSystem::ActiveAPI, nullptr);
    EXPECT_FALSE(FileSystem::IsInitialized());
    FileSystem::Initialize(nullptr);
}

// Another process of the same user makes the folder between our test of the name and our
// creation of it: the name is passed over instead of failing start-up or sharing the folder.
TEST_F(Startup, PrivateTempFolderPassesOverANameTakenMeanwhile)
{
    struct RacingApi : FileSystem_Win32::API
    {
        bool raced = false;
        bool CreateDirectory(const std::u16string& path) override
        {
            if (!raced) {
                raced = true;
                // The first request creates the folder twice: this call succeeds, so the one below
                // finds the name taken and fails. Later requests go straight through.
                FileSystem_Win32::API::CreateDirectory(path); // the other process wins
            }
            return FileSystem_Win32::API::CreateDirectory(path);
        }
    };
    RacingApi racing;
    FileSystem_Win32::API* const saved = FileSystem::ActiveAPI;
    FileSystem::ActiveAPI = &racing;
    FolderSpec temp;
    // Caught here so that ActiveAPI is restored after such a failure too; otherwise it would still
    // point at racing, a local object, when TearDown runs.
    try {
        temp = FileSystem::GetPrivateTempFolder();
    } catch (const TovinException& e) {
        ADD_FAILURE() << "start-up failed: " << e.GetMessage();
    }
    FileSystem::ActiveAPI = saved;
    EXPECT_TRUE(racing.raced);
    EXPECT_EQ(temp.GetPath(), (root / "Tovin1.tmp").string());
    EXPECT_TRUE(fs::is_directory(root / "Tovin.tmp"));
}

TEST_F(Startup, UniqueNamesFollowThePattern)
{
    Touch(root / "a1b.tmp");
    Touch(root / "plain.dat");
    Touch(root / "plain1.dat");
    const FolderSpec folder(root.string());
    // A star is replaced by a number from 1 up: a1b.tmp is taken, so a2b.tmp results. Without a
    // star the bare name is tried first and numbers are appended after it: plain, plain1, then
    // plain2. The extension may come with or without its dot, and an empty one adds none.
    const struct
    {
        const char* pattern;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"a*b", "tmp", "a2b.tmp"},
        {"plain", "dat", "plain2.dat"},
        {"fresh", ".log", "fresh.log"},
        {"bare", "", "bare"},
        {"*", "x", "1.x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystem::MakeUniqueName(folder, c.pattern, c.extension).GetName(), c.expected)
            << c.pattern;
}

TEST_F(Startup, CreateFolderPathStopsAtAFileInTheWay)
{
    const std::string deep = (root / "one" / "two" / "three").string();
    FileSystem::CreateFolderPath(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_NO_THROW(FileSystem::CreateFolderPath(deep));

    Touch(root / "one" / "file");
    try {
        FileSystem::CreateFolderPath((root / "one" / "file" / "below").string());
        FAIL();
    } catch (const FileException& e) {
        EXPECT_EQ(e.GetNumber(), -10004);
        // The error names the part of the path that is in the way, not the full path asked for.
        EXPECT_EQ(e.GetPath(), (root / "one" / "file").string());
    }
}

TEST_F(Startup, SecondInitializeKeepsTheTable)
{
    FileSystem_Win32::API* table = FileSystem::ActiveAPI;
    FileSystem::Initialize(nullptr);
    FileSystem_Win9x::Initialize(nullptr);
    // SetUp has already initialized the layer, so both calls must leave the same table in place.
    EXPECT_EQ(FileSystem::ActiveAPI, table);
    EXPECT_TRUE(FileSystem::IsInitialized());
    EXPECT_TRUE(FileSystem::GetModuleFileSpec().IsFile());
    EXPECT_EQ(FileSystem::GetCurrentFolderSpec().GetPath(), fs::current_path().string());
}

} // namespace
