/*
 * Checks that OpenRegularFileNoFollow opens regular files in the usual binary modes and returns
 * null for links, FIFOs, folders and an unknown mode. The fixture gives each test its own folder
 * with a seven-byte file, whose size afterwards shows whether an open truncated it.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/StdioFile.h"
#include "support/UniqueTempPath.h"

namespace {

class StdioFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::MakeUniqueTempFolder(
            std::string("qs_stdio_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ofstream(folder / "plain", std::ios::binary) << "content";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string P(const char* name) { return (folder / name).string(); }

    std::filesystem::path folder;
};

TEST_F(StdioFileTest, RegularFilesOpenInEveryMode)
{
    struct Case
    {
        const char* mode;
        std::size_t sizeAfter;
    };
    // Only w+b empties the file; the other modes must leave all seven bytes of "content".
    const Case cases[] = {{"rb", 7}, {"r+b", 7}, {"a+b", 7}, {"w+b", 0}};
    for (const auto& c : cases) {
        // Written anew for each mode, so that no case depends on what the one before left.
        std::ofstream(folder / "plain", std::ios::binary) << "content";
        std::FILE* f = platform::OpenRegularFileNoFollow(P("plain"), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        std::fclose(f);
        EXPECT_EQ(std::filesystem::file_size(folder / "plain"), c.sizeAfter) << c.mode;
    }
    std::FILE* created = platform::OpenRegularFileNoFollow(P("new"), "w+b");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    EXPECT_EQ(platform::OpenRegularFileNoFollow(P("plain"), "x"), nullptr);
}

TEST_F(StdioFileTest, LinksFifosAndFoldersAreRefusedWithoutBlocking)
{
    std::filesystem::create_symlink(folder / "plain", folder / "link");
    // No process holds the other end, so an ordinary blocking open for reading would wait here
    // forever; the test finishing is part of the check.
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "dir");
    for (const char* name : {"link", "fifo", "dir"}) {
        for (const char* mode : {"rb", "r+b", "w+b"}) {
            EXPECT_EQ(platform::OpenRegularFileNoFollow(P(name), mode), nullptr) << name << " " << mode;
        }
    }
    EXPECT_EQ(std::filesystem::file_size(folder / "plain"), 7u); // truncation never reached the target
}

} // namespace
