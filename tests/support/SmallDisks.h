// Small tmpfs file systems mounted for a test, so that a write that fills one fails there and a
// fault that writes far past its data never fills the machine's disk. Unmounting detaches each at
// once, busy or not, so that the removal of the test's folder that holds them meets none.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>

namespace testsupport {

class SmallDisks
{
public:
    // A tmpfs of `size` (as mount takes it: "1m", "64m") at `folder`, made when missing.
    std::filesystem::path Mount(const std::filesystem::path& folder, const std::string& size)
    {
        std::filesystem::create_directories(folder);
        EXPECT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()), 0)
            << "a small tmpfs could not be mounted: " << std::strerror(errno);
        mounts.push_back(folder);
        return folder;
    }

    // The tmpfs at `folder` with new options: another size, read only (MS_RDONLY) or writable again.
    static int Remount(const std::filesystem::path& folder, unsigned long flags, const std::string& options)
    {
        return mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, options.c_str());
    }

    void UnmountAll()
    {
        for (const std::filesystem::path& folder : mounts)
            EXPECT_EQ(umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        mounts.clear();
    }

private:
    std::vector<std::filesystem::path> mounts;
};

} // namespace testsupport
