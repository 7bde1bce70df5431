/*
 * Loads a settings file through Storage::StorageConfig and checks what reaches the API log, the
 * engine properties and the globals Storage::configFolder and Storage::logFolder. A test puts its
 * file into one of the fixture's folders with WriteConfig and then calls Load, which records in
 * the map `engine` what would go to the engine. The fixture changes an environment variable and
 * the current folder, which belong to the whole process, so these tests must not run side by side
 * in one process.
 */
#include "support/UniqueTempPath.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/LogSettings.h"
#include "core/StorageLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;

// Three candidate folders of its own: module, per-user temporary and current.
class LogSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testsupport::MakeUniqueTempFolder("qs_config");
        for (const char* sub : {"module", "runtime", "current"})
            fs::create_directories(root / sub);
        // The XDG rules ask that the runtime folder be open to its owner only.
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadRuntime = old != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer. The flag keeps an
        // unset variable apart from an empty one, so that TearDown can restore either.
        savedRuntime = old != nullptr ? old : "";
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        savedCurrent = fs::current_path();
        fs::current_path(root / "current");
        // Runs after the variable and the current folder are changed, so anything the start-up
        // reads from them already belongs to the test.
        FileSystem::Initialize(nullptr);
        Storage::configFolder = (root / "module").string();
        Storage::logFolder.clear();
    }

    void TearDown() override
    {
        FileSystem::Shutdown();
        FileSystem::Initialize(nullptr);
        // The process leaves the test's folder before that folder is deleted.
        fs::current_path(savedCurrent);
        if (hadRuntime)
            setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        // With an error code, a failed removal is ignored instead of throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void WriteConfig(const fs::path& folder, const std::string& body)
    {
        fs::create_directories(folder);
        // The section before [QSAD] is a decoy: a loader that ignored section names would pick up
        // its level 9. The body given by the test lands in [QSAD].
        std::ofstream(folder / Storage::kConfigFileName) << "; settings\n[OTHER]\nLOG_LEVEL=9\n[QSAD]\n"
                                                         << body;
    }

    // Loads with a recording engine-property setter.
    bool Load(Storage::StorageLog& log)
    {
        Storage::StorageConfig config(log, [this](uint32_t id, uint32_t size, const void* data) {
            // The value is copied as raw bytes with its given size, so embedded zeros survive and
            // the caller's buffer is not needed afterwards.
            engine[id] = std::string(static_cast<const char*>(data), size);
            return 0u;
        });
        return config.Load();
    }

    fs::path root;
    fs::path savedCurrent;
    std::string savedRuntime;
    bool hadRuntime = false;
    std::map<uint32_t, std::string> engine;
};

TEST_F(LogSettings, NoFileLeavesTheDefaults)
{
    Storage::StorageLog log;
    EXPECT_FALSE(Load(log));
    EXPECT_EQ(log.GetLevel(), 0x200u);
    EXPECT_TRUE(log.GetWrap());
    EXPECT_EQ(Storage::configFolder, (root / "module").string());
    EXPECT_TRUE(engine.empty());
}

TEST_F(LogSettings, SettingsApplyToTheApiLogAndTheEngine)
{
    // The logs folder is not created beforehand, and the path is still accepted; compare the
    // last-but-one test, where the path names an existing file.
    WriteConfig(root / "module", "LOG_LEVEL=4\nLOG_WRAP=0\nLOG_MAXFILESIZE=100\nLOG_FILEPATH=" +
                                     (root / "logs").string() + "\n");
    Storage::StorageLog log;
    ASSERT_TRUE(Load(log));
    EXPECT_EQ(log.GetLevel(), 4u);
    EXPECT_FALSE(log.GetWrap());
    EXPECT_EQ(log.GetConfiguredMaxFileSize(), 100u);
    uint64_t engineMaximum = 0;
    // If the property was never set, [] inserts an empty entry and the size check stops the test
    // before the copy.
    ASSERT_EQ(engine[9].size(), sizeof engineMaximum);
    std::memcpy(&engineMaximum, engine[9].data(), sizeof engineMaximum);
    EXPECT_EQ(engineMaximum, 100u);
    EXPECT_EQ(Storage::logFolder, (root / "logs").string());
    EXPECT_TRUE(log.IsFolderFixed());
    // The property is UTF-16 text including its terminator: a folder name of 10 units arrives as
    // 22 bytes, read here as 11 units.
    const std::u16string folder(reinterpret_cast<const char16_t*>(engine[8].data()), engine[8].size() / 2);
    EXPECT_EQ(folder, log.GetLogFolder() + u'\0');
}

TEST_F(LogSettings, ZeroAndNonNumbersLeaveValuesButWrapFollowsItsNumber)
{
    // A level of 0 and a size that is no number are passed over, but "off" counts as the number 0
    // and so turns wrapping off.
    WriteConfig(root / "module", "LOG_LEVEL=0\nLOG_MAXFILESIZE=lots\nLOG_WRAP=off\n");
    Storage::StorageLog log;
    ASSERT_TRUE(Load(log));
    EXPECT_EQ(log.GetLevel(), 0x200u);
    EXPECT_EQ(log.GetConfiguredMaxFileSize(), Storage::StorageLog::kDefaultMaxFileSize);
    EXPECT_FALSE(log.GetWrap());
    // Uses count because [] would insert the very entry whose absence is being checked.
    EXPECT_EQ(engine.count(9), 0u);
}

TEST_F(LogSettings, FoldersAreSearchedInOrder)
{
    WriteConfig(root / "current", "LOG_LEVEL=3\n");
    Storage::StorageLog log;
    ASSERT_TRUE(Load(log));
    EXPECT_EQ(Storage::configFolder, (root / "current").string());
    EXPECT_EQ(log.GetLevel(), 3u);

    // Beside the private temporary folder comes before the current folder.
    WriteConfig(root / "runtime" / "RyxStorageEngine", "LOG_LEVEL=5\n");
    // The first load moved configFolder to the folder where it found the file, so it is set back
    // to give the second search the same start.
    Storage::configFolder = (root / "module").string();
    Storage::StorageLog second;
    // The file with level 3 is still in the current folder, so reading 5 proves the order.
    ASSERT_TRUE(Load(second));
    EXPECT_EQ(Storage::configFolder, (root / "runtime" / "RyxStorageEngine").string());
    EXPECT_EQ(second.GetLevel(), 5u);
}

TEST_F(LogSettings, LogPathMustBeAFolder)
{
    std::ofstream(root / "afile") << "x";
    fs::create_symlink(root / "afile", root / "linktofile");
    fs::create_directories(root / "dir");
    std::ofstream(root / "dir" / "afile") << "x";
    // A file, a link to one, and a file named through a doubled separator, which the system
    // takes as one.
    for (const char* target : {"afile", "linktofile", "dir//afile"}) {
        SCOPED_TRACE(target);
        WriteConfig(root / "module", "LOG_FILEPATH=" + (root / target).string() + "\n");
        Storage::StorageLog log;
        // The map lives as long as the fixture, so it is emptied to keep one target's properties
        // out of the next check.
        engine.clear();
        // A refused path drops that one setting; the load as a whole still succeeds.
        ASSERT_TRUE(Load(log));
        EXPECT_TRUE(Storage::logFolder.empty());
        EXPECT_FALSE(log.IsFolderFixed());
        EXPECT_EQ(engine.count(8), 0u);
    }
}

TEST_F(LogSettings, ParseKeepsSectionsApart)
{
    const auto sections =
        Storage::StorageConfig::Parse("# c\r\n[A]\r\n K = v \r\n\r\nnoequals\n[B]\nK=w\n=x\n");
    EXPECT_EQ(sections.at("A").at("K"), "v");
    EXPECT_EQ(sections.at("B").at("K"), "w");
    // Only K is left in A: neither the blank line nor the line without an equals sign made an
    // entry. The values above also show that line ends and the spaces around key and value are cut
    // off.
    EXPECT_EQ(sections.at("A").size(), 1u);
}

} // namespace
