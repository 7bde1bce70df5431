/*
 * Checks that an owner of a host file descriptor closes it exactly once, or hands it out still
 * open. Descriptors are opened raw, passed to owners and then moved, released, reset or closed.
 * After each step the tests ask the system, not only the owner, whether the number is still open.
 */
#include "platform/HostFiles.h"
#include "platform/OwnedHostFile.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::HostFile;
using platform::kInvalidHostFile;
using platform::OwnedHostFile;

// `fcntl` fails on a closed number. Numbers are reused, so the answer holds only while nothing
// else has been opened since.
bool IsOpen(HostFile file)
{
    return fcntl(file, F_GETFD) != -1;
}

class OwnedHostFileTest : public ::testing::Test
{
protected:
    void SetUp() override { root = testsupport::MakeUniqueTempFolder("qs_ownedfile"); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Creates the file if it is missing. The descriptor comes back without an owner, so the caller
    // has to wrap or close it.
    HostFile Open(const char* name) const
    {
        const HostFile file = platform::OpenHostFile((root / name).string(),
                                                     platform::kHostAccessRead | platform::kHostAccessWrite,
                                                     platform::kHostShareRead | platform::kHostShareWrite,
                                                     platform::HostDisposition::OpenAlways, false);
        EXPECT_NE(file, kInvalidHostFile);
        return file;
    }

    fs::path root;
};

// Each way a descriptor leaves an owner: closed exactly once by the last owner, or handed out.
TEST_F(OwnedHostFileTest, TheLastOwnerClosesTheDescriptorOnce)
{
    HostFile a = Open("a");
    {
        OwnedHostFile owner(a);
        EXPECT_TRUE(owner.IsOpen());
        EXPECT_EQ(owner.Get(), a);
    }
    EXPECT_FALSE(IsOpen(a)) << "the owner's end closes it";

    a = Open("a");
    HostFile b = Open("b");
    {
        OwnedHostFile first(a);
        OwnedHostFile moved(std::move(first));
        EXPECT_FALSE(first.IsOpen());
        EXPECT_EQ(moved.Get(), a);
        OwnedHostFile target(b);
        target = std::move(moved);
        EXPECT_FALSE(IsOpen(b)) << "an owner given another descriptor closes its own";
        EXPECT_TRUE(IsOpen(a));
        // The alias makes this a self-move. An assignment that closed its own descriptor first
        // would be left holding a dead number.
        OwnedHostFile& same = target;
        target = std::move(same);
        EXPECT_TRUE(IsOpen(a)) << "a move onto itself keeps the descriptor";
        EXPECT_EQ(target.Get(), a);
    }
    EXPECT_FALSE(IsOpen(a)) << "only the last owner closes it";

    a = Open("a");
    {
        OwnedHostFile owner(a);
        EXPECT_EQ(owner.Release(), a);
        EXPECT_FALSE(owner.IsOpen());
        EXPECT_EQ(owner.Release(), kInvalidHostFile);
    }
    EXPECT_TRUE(IsOpen(a)) << "a released descriptor is the caller's";

    {
        // The descriptor released above is still open, so a new owner can take it.
        OwnedHostFile owner(a);
        owner.Reset(a);
        EXPECT_TRUE(IsOpen(a)) << "a reset to the descriptor it holds keeps it";
        EXPECT_TRUE(owner.Close());
        EXPECT_FALSE(IsOpen(a));
        EXPECT_FALSE(owner.IsOpen());
        EXPECT_TRUE(owner.Close()) << "nothing left to close";
    }
}

TEST_F(OwnedHostFileTest, AFailedCloseGivesTheDescriptorUpAndSaysWhy)
{
    const HostFile a = Open("a");
    OwnedHostFile owner(a);
    ASSERT_EQ(close(a), 0); // closed behind the owner's back
    // Cleared so that the code checked below must come from this `Close`.
    platform::SetLastHostError(0);
    EXPECT_FALSE(owner.Close());
    EXPECT_EQ(platform::LastHostError(), platform::HostErrorFromErrno(EBADF));
    // Had the owner kept the number, its destructor would close it again, and by then it could
    // belong to another file.
    EXPECT_FALSE(owner.IsOpen()) << "a descriptor is never closed a second time";
}

} // namespace
