// One image file, two volumes: while a volume may write the file, a second mount of it (writable
// or read only, through another device of this process or from another process) is refused with
// -97065, and so is a writable one beside a reader; once the volume is closed, the file is free.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "LibraryImageVolumeTest.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"

namespace {

namespace fs = std::filesystem;
using voltest::Pattern;
using voltest::VolumeTree;

// Exit status of a child that asks whether a write lock on the file would be refused: 1 when it
// would, 0 when not, 2 on failure. The child only opens the file and asks (no library call runs
// in it).
int AskFromAnotherProcess(const fs::path& path)
{
    const pid_t child = fork();
    if (child == 0) {
        const int file = open(path.c_str(), O_RDWR);
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        if (file < 0 || fcntl(file, F_OFD_GETLK, &request) != 0)
            _exit(2);
        _exit(request.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

class TwoMounts : public voltest::LibraryImageVolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    // An image holding /a, flushed and closed.
    void MakeImage()
    {
        image = root / "two.iso";
        QS_Volume& volume = OpenVolume(OpenImageDevice(image));
        ASSERT_EQ(Create(volume, GetParam().bits, "TWO"), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/a", Pattern(5000, 1)), 0);
        ASSERT_EQ(Flush(volume), 0);
        CloseVolume(volume);
    }

    fs::path image;
};

TEST_P(TwoMounts, ASecondMountBesideAWriterIsRefused)
{
    MakeImage();
    QS_Volume& first = OpenVolume(OpenImageDevice(image));
    ASSERT_EQ(Mount(first, 0x2), 0);
    EXPECT_EQ(AskFromAnotherProcess(image), 1) << "another process does not see the writer";

    // Another device of the same file: every mount and create is refused and changes nothing.
    QS_Volume& second = OpenVolume(OpenImageDevice(image));
    for (const uint32_t access : {0x2u, 0x4u, 0x1u})
        EXPECT_EQ(Mount(second, access), QS_StorageError_DeviceLocked) << "mount with access " << access;
    EXPECT_EQ(Create(second, GetParam().bits, "OTHER"), QS_StorageError_DeviceLocked);
    EXPECT_EQ(AddStreamBytes(second, "/b", Pattern(3000, 2)), QS_StorageError_InvalidOperation);

    // The writer goes on as before: its file and the flush are its own.
    ASSERT_EQ(AddStreamBytes(first, "/c", Pattern(4000, 3)), 0);
    ASSERT_EQ(Flush(first), 0);
    EXPECT_EQ(ReadVolumeFile(first, "/a"), Pattern(5000, 1));
    CloseVolume(first);
    EXPECT_EQ(AskFromAnotherProcess(image), 0) << "the closed volume still holds the file";

    // Free again: a writable mount of it finds the writer's files.
    CloseVolume(second);
    QS_Volume& third = OpenVolume(OpenImageDevice(image));
    ASSERT_EQ(Mount(third, 0x2), 0);
    EXPECT_EQ(ReadVolumeFile(third, "/a"), Pattern(5000, 1));
    EXPECT_EQ(ReadVolumeFile(third, "/c"), Pattern(4000, 3));
}

// Two devices of a file that holds no image yet: the first create holds it.
TEST_P(TwoMounts, TwoCreatesOfANewImage)
{
    image = root / "new.iso";
    QS_Volume& first = OpenVolume(OpenImageDevice(image));
    QS_Volume& second = OpenVolume(OpenImageDevice(image));
    ASSERT_EQ(Create(first, GetParam().bits, "FIRST"), 0);
    EXPECT_EQ(Create(second, GetParam().bits, "SECOND"), QS_StorageError_DeviceLocked);
    ASSERT_EQ(AddStreamBytes(first, "/a", Pattern(5000, 1)), 0);
    ASSERT_EQ(Flush(first), 0);
    CloseVolume(first);
    QS_Volume& reader = OpenVolume(OpenImageDevice(image));
    ASSERT_EQ(Mount(reader, 0x1), 0);
    EXPECT_EQ(ReadVolumeFile(reader, "/a"), Pattern(5000, 1));
}

TEST_P(TwoMounts, AWriterBesideAReaderIsRefusedAndReadersShare)
{
    MakeImage();
    QS_Volume& reader = OpenVolume(OpenImageDevice(image));
    ASSERT_EQ(Mount(reader, 0x1), 0);
    QS_Volume& otherReader = OpenVolume(OpenImageDevice(image));
    EXPECT_EQ(Mount(otherReader, 0x1), 0) << "two readers share the file";
    QS_Volume& writer = OpenVolume(OpenImageDevice(image));
    EXPECT_EQ(Mount(writer, 0x2), QS_StorageError_DeviceLocked);
    CloseVolume(reader);
    CloseVolume(otherReader);
    EXPECT_EQ(Mount(writer, 0x2), 0);
}

TEST_P(TwoMounts, AWriterInAnotherProcessHoldsTheFile)
{
    MakeImage();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Another process's writer: it holds the lock as our volumes do, until it is ended.
        const int file = open(image.c_str(), O_RDWR);
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        const char answer = file >= 0 && fcntl(file, F_OFD_SETLK, &request) == 0 ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y');
    QS_Volume& volume = OpenVolume(OpenImageDevice(image));
    EXPECT_EQ(Mount(volume, 0x2), QS_StorageError_DeviceLocked);
    EXPECT_EQ(Mount(volume, 0x1), QS_StorageError_DeviceLocked);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(Mount(volume, 0x2), 0);
}

// A volume that reads the file and is then created anew on it holds the lock alone: its own
// shared lock gives way to the exclusive one.
TEST_P(TwoMounts, AReaderCreatedAnewTakesTheFile)
{
    MakeImage();
    QS_Volume& volume = OpenVolume(OpenImageDevice(image));
    ASSERT_EQ(Mount(volume, 0x1), 0);
    ASSERT_EQ(Create(volume, GetParam().bits, "AGAIN"), 0);
    EXPECT_EQ(AskFromAnotherProcess(image), 1) << "another process does not see the writer";
    QS_Volume& reader = OpenVolume(OpenImageDevice(image));
    EXPECT_EQ(Mount(reader, 0x1), QS_StorageError_DeviceLocked);
}

// The other mounts of an image file: a folder of it mounted read only, and the read-only volume a
// format's job opens over its source image, share the file with readers alone.
TEST_P(TwoMounts, AFolderMountAndAJobSourceAreReaders)
{
    MakeImage();
    const std::string path = image.string();
    QS_String text = voltest::Text(path);
    auto openFolder = [&](QS_Volume& folder) {
        uint32_t found = 0;
        EXPECT_EQ(QS_OpenVolumeImage(&text, &found, &folder.handle), 0);
        QS_String inside = voltest::Text("/");
        return QS_Volume_MountFolder(&folder, &inside, nullptr, nullptr);
    };
    auto openSource = [&](uint32_t& handle) { return Api::OpenImageFileVolume(&text, &handle); };

    QS_Volume& writer = OpenVolume(OpenImageDevice(image));
    ASSERT_EQ(Mount(writer, 0x2), 0);
    QS_Volume& refused = volumes.emplace_back(QS_Volume{0});
    EXPECT_EQ(openFolder(refused), QS_StorageError_DeviceLocked) << "a folder mount beside a writer";
    uint32_t source = 0;
    EXPECT_EQ(openSource(source), QS_StorageError_DeviceLocked) << "a job source beside a writer";
    EXPECT_EQ(source, 0u);
    CloseVolume(writer);

    QS_Volume& folder = volumes.emplace_back(QS_Volume{0});
    ASSERT_EQ(openFolder(folder), 0);
    ASSERT_EQ(openSource(source), 0);
    EXPECT_EQ(AskFromAnotherProcess(image), 1) << "another process does not see the readers";
    QS_Volume& second = OpenVolume(OpenImageDevice(image));
    EXPECT_EQ(Mount(second, 0x2), QS_StorageError_DeviceLocked) << "a writer beside the readers";
    EXPECT_EQ(Mount(second, 0x1), 0) << "readers share the file";
    Api::UnregisterVolumeHandle(&source);
    CloseVolume(second);
    CloseVolume(folder);
    CloseVolume(refused);
    EXPECT_EQ(AskFromAnotherProcess(image), 0) << "the closed readers still hold the file";
}

INSTANTIATE_TEST_SUITE_P(Trees, TwoMounts, ::testing::ValuesIn(voltest::kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
