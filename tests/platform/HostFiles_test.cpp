#include "support/UniqueTempPath.h"
#include "platform/HostFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace platform;

class HostFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testsupport::MakeUniqueTempFolder("qs_hostfiles");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string P(const char* name) const { return (root / name).string(); }

    fs::path root;
};

TEST_F(HostFiles, ErrnoValuesBecomeWin32Codes)
{
    const struct
    {
        int errnoValue;
        uint32_t code;
    } cases[] = {
        {ENOENT, Win32Error::FileNotFound}, {ENOTDIR, Win32Error::PathNotFound},
        {EACCES, Win32Error::AccessDenied}, {EEXIST, Win32Error::AlreadyExists},
        {ENOSPC, Win32Error::DiskFull},     {ENOTEMPTY, Win32Error::DirNotEmpty},
        {EROFS, Win32Error::WriteProtect},  {EWOULDBLOCK, Win32Error::SharingViolation},
        {ENOMEDIUM, Win32Error::NotReady},  {ENAMETOOLONG, Win32Error::FilenameExcedRange},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostErrorFromErrno(c.errnoValue), c.code) << c.errnoValue;
}

TEST_F(HostFiles, FoldersOpenOnlyWhenAllowed)
{
    EXPECT_EQ(OpenHostFile(root.string(), 0, 0, HostDisposition::OpenExisting, false), kInvalidHostFile);
    EXPECT_EQ(LastHostError(), Win32Error::AccessDenied);
    const HostFile folder =
        OpenHostFile(root.string(), kHostAccessWrite, 0, HostDisposition::OpenExisting, true);
    ASSERT_NE(folder, kInvalidHostFile);
    EXPECT_TRUE(CloseHostFile(folder));
}

TEST_F(HostFiles, MovesNeverReplace)
{
    std::ofstream(P("a")) << "a";
    std::ofstream(P("b")) << "b";
    EXPECT_FALSE(MoveHostEntry(P("a"), P("b")));
    EXPECT_EQ(LastHostError(), Win32Error::AlreadyExists);
    EXPECT_TRUE(MoveHostEntry(P("a"), P("c")));
    EXPECT_TRUE(fs::exists(P("c")));
}

TEST_F(HostFiles, LinksAreDescribedAndRemovedAsThemselves)
{
    fs::create_directory(P("target"));
    std::ofstream(root / "target" / "kept") << "x";
    fs::create_directory_symlink(P("target"), P("link"));
    HostAttributeData data;
    ASSERT_TRUE(GetHostAttributes(P("link"), data));
    EXPECT_EQ(data.attributes & (kHostAttributeReparsePoint | kHostAttributeDirectory),
              kHostAttributeReparsePoint | kHostAttributeDirectory);
    EXPECT_TRUE(RemoveHostFolder(P("link")));
    EXPECT_TRUE(fs::exists(root / "target" / "kept"));
    EXPECT_FALSE(RemoveHostFolder(P("target")));
    EXPECT_EQ(LastHostError(), Win32Error::DirNotEmpty);
}

TEST_F(HostFiles, VolumeFactsNameTheMountPoint)
{
    HostVolumeFacts facts;
    ASSERT_TRUE(QueryHostVolume(P("missing/deeper"), facts));
    ASSERT_FALSE(facts.mountRoot.empty());
    EXPECT_EQ(facts.mountRoot.back(), '/');
    EXPECT_EQ(root.string().rfind(facts.mountRoot.substr(0, facts.mountRoot.size() - 1), 0), 0u);
    EXPECT_GT(facts.maxComponentLength, 0u);
    uint64_t device = 0;
    ASSERT_TRUE(GetHostDevice(root.string(), device));
    EXPECT_EQ(device, facts.device);
}

} // namespace
