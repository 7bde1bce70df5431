// Facts of the mounted file systems that hold host paths.
#include "platform/HostFiles.h"

#include <cerrno>
#include <fstream>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace platform {
namespace {

// Takes errno as an argument so that a caller can record the code and return false in one
// statement.
bool Fail(int errnoValue)
{
    SetLastHostError(HostErrorFromErrno(errnoValue));
    return false;
}

// Empty when the file cannot be opened, which IsRemovableDevice takes as the attribute not being
// there.
std::string ReadSysfsLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Device 8:1 is asked at /sys/dev/block/8:1/removable. That entry is a link into the device tree,
// so ".." after it leads to the folder of the disk that holds the partition.
bool IsRemovableDevice(dev_t device)
{
    const std::string base =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string value = ReadSysfsLine(base + "/removable");
    if (value.empty())
        value = ReadSysfsLine(base + "/../removable"); // a partition: ask its disk
    return value == "1";
}

struct FileSystemKind
{
    unsigned long magic;
    const char* name;
};

// File-system names by statfs type; the FAT family answers "FAT32" so that its 4 GiB file limit is
// known.
const FileSystemKind kKinds[] = {
    {MSDOS_SUPER_MAGIC, "FAT32"},
    {0x2011BAB0UL, "exFAT"},
    {0x5346544EUL, "NTFS"},
    {0x7366746EUL, "NTFS"}, // the in-kernel ntfs3 driver
    {ISOFS_SUPER_MAGIC, "CDFS"},
    {UDF_SUPER_MAGIC, "UDF"},
    {EXT4_SUPER_MAGIC, "ext"},
    {TMPFS_MAGIC, "tmpfs"},
    {BTRFS_SUPER_MAGIC, "btrfs"},
    {XFS_SUPER_MAGIC, "xfs"},
    {OVERLAYFS_SUPER_MAGIC, "overlay"},
    {NFS_SUPER_MAGIC, "NFS"},
    {SMB_SUPER_MAGIC, "SMB"},
    {0xFF534D42UL, "CIFS"},
    {0xFE534D42UL, "SMB2"},
};

const char* KindName(unsigned long magic)
{
    for (const FileSystemKind& kind : kKinds) {
        if (kind.magic == magic)
            return kind.name;
    }
    return "unknown";
}

// A type that is not named here counts as local.
bool IsRemoteKind(unsigned long magic)
{
    return magic == NFS_SUPER_MAGIC || magic == SMB_SUPER_MAGIC || magic == 0xFF534D42UL ||
           magic == 0xFE534D42UL;
}

// "/a/b" gives "/a"; "/a", a bare name and "/" itself give "/", so repeated calls end at "/".
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

// The facts are filled after the last call that can fail, so a failed query leaves them as they
// were.
bool QueryHostVolume(const std::string& path, HostVolumeFacts& facts)
{
    std::string existing = path.empty() ? std::string("/") : path;
    struct stat info
    {
    };
    // An entry lies on the file system of the folder that holds it, a link included.
    while (lstat(existing.c_str(), &info) != 0) {
        // These errors mean that the path does not exist or cannot be looked up as written, so an
        // ancestor may still answer. Others, such as a refused permission, end the query.
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
            return Fail(errno);
        // The parent of "/" is "/", so without this test the climb would not end.
        if (existing == "/")
            return Fail(ENOENT);
        existing = ParentOf(existing);
    }
    // A file or link gives way to its folder, and info is filled again so that the device compared
    // below is that folder's.
    if (!S_ISDIR(info.st_mode)) {
        existing = ParentOf(existing);
        if (stat(existing.c_str(), &info) != 0)
            return Fail(errno);
    }
    // The mount point: the highest ancestor on the same device.
    std::string root = existing;
    // For /mnt/usb/a, with /mnt on another device, the climb stops at /mnt/usb. A parent that
    // cannot be looked at stops it too.
    while (root != "/") {
        const std::string parent = ParentOf(root);
        struct stat parentInfo
        {
        };
        if (stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != info.st_dev)
            break;
        root = parent;
    }
    struct statfs fs
    {
    };
    struct statvfs vfs
    {
    };
    if (statfs(root.c_str(), &fs) != 0 || statvfs(root.c_str(), &vfs) != 0)
        return Fail(errno);
    const unsigned long magic = static_cast<unsigned long>(fs.f_type);
    facts.mountRoot = root == "/" ? root : root + "/";
    facts.device = static_cast<uint64_t>(info.st_dev);
    facts.flags = static_cast<uint32_t>(vfs.f_flag);
    facts.maxComponentLength = static_cast<uint32_t>(vfs.f_namemax);
    facts.fileSystemName = KindName(magic);
    // No label is looked up here; clearing drops one left in a reused structure.
    facts.label.clear();
    facts.remote = IsRemoteKind(magic);
    facts.optical = magic == ISOFS_SUPER_MAGIC || magic == UDF_SUPER_MAGIC;
    // An optical file system counts as removable without asking sysfs.
    facts.removable = facts.optical || IsRemovableDevice(info.st_dev);
    return true;
}

bool GetHostDiskSpace(const std::string& path, uint64_t* availableToCaller, uint64_t* total,
                      uint64_t* totalFree)
{
    struct statvfs vfs
    {
    };
    if (statvfs(path.c_str(), &vfs) != 0)
        return Fail(errno);
    // Block counts are in units of f_frsize; f_bsize stands in when that is 0. With a unit of
    // 4096, 1000 free blocks make 4096000 bytes.
    const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out the blocks reserved for privileged users, which f_bfree includes.
    if (availableToCaller != nullptr)
        *availableToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    if (total != nullptr)
        *total = static_cast<uint64_t>(vfs.f_blocks) * unit;
    if (totalFree != nullptr)
        *totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return true;
}

bool GetHostDevice(const std::string& path, uint64_t& device)
{
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0)
        return Fail(errno);
    device = static_cast<uint64_t>(info.st_dev);
    return true;
}

} // namespace platform
