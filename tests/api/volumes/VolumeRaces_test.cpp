// A close on one thread while another calls on the same volume and its files, a device closed
// before its volume, and a file deleted while open: statuses, never freed memory (the suite runs
// under AddressSanitizer).

#include <atomic>
#include <set>
#include <thread>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

// Checks the statuses that calls give when a volume, its device or one of its files goes away
// while still in use. Each test starts from BuildVolume, which returns a flushed volume holding a
// 9000-byte /a.txt and a three-byte /d/b.txt. Two tests run a second thread that works on its own
// copies of the handle structs, with an atomic flag that holds back the close until that thread
// has entered its loop. The other two run on one thread and fix the order of the close or delete
// themselves.
class VolumeRaces : public VolumeTest
{
protected:
    QS_Volume& BuildVolume(const std::string& name)
    {
        return BuildFlushedVolume(name, {{"a.txt", Pattern(9000, 4)}, {"d/b.txt", "bee"}}, "RACE");
    }
};

TEST_F(VolumeRaces, CloseWhileCallsRun)
{
    for (int round = 0; round < 20; ++round) {
        QS_Volume& volume = BuildVolume("r" + std::to_string(round));
        // The close below is given `volume`, so the thread and the later checks use this copy,
        // which keeps the handle value whatever the close does to its argument.
        QS_Volume shared = volume;
        QS_File file{0};
        ASSERT_EQ(OpenFile(volume, "/a.txt", QS_FileMode_Read, file), 0);
        std::atomic<bool> started{false};
        // Only the caller thread inserts, and the main thread reads after the join, so the set
        // needs no lock.
        std::set<int32_t> seen;
        std::thread caller([&] {
            QS_Volume mine = shared;
            QS_File handle = file;
            for (int i = 0; i < 200; ++i) {
                // Set before the first call, so the close can fall before, between or inside the
                // calls of any later pass.
                started = true;
                QS_String path = Text("/d/b.txt");
                uint16_t type = 0;
                uint64_t size = 0;
                seen.insert(QS_Volume_GetEntryInfo(&mine, &path, &type, &size));
                char buffer[512];
                uint32_t count = sizeof buffer;
                uint32_t got = 0;
                seen.insert(QS_File_Read(&handle, &count, buffer, &got));
                // Going back to the start keeps the reads on data: at 512 bytes each, 18 reads
                // would otherwise use up the 9000 bytes.
                uint64_t position = 0;
                seen.insert(QS_File_Seek(&handle, &position));
                uint32_t id = 12;
                uint32_t value = 0;
                uint32_t length = 0;
                seen.insert(QS_Volume_GetProperty(&mine, &id, 4, &value, &length, 0, 0, nullptr, nullptr));
            }
        });
        while (!started)
            std::this_thread::yield();
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        caller.join();
        for (int32_t status : seen)
            EXPECT_TRUE(status == 0 || status == QS_StorageError_InvalidParameter) << status;
        // Afterwards the volume and its file name nothing.
        QS_String path = Text("/d/b.txt");
        uint16_t type = 0;
        uint64_t size = 0;
        EXPECT_EQ(QS_Volume_GetEntryInfo(&shared, &path, &type, &size), QS_StorageError_InvalidParameter);
        char buffer[8];
        uint32_t count = sizeof buffer;
        uint32_t got = 0;
        EXPECT_EQ(QS_File_Read(&file, &count, buffer, &got), QS_StorageError_InvalidParameter);
        // The file was never closed by itself; closing its volume already ended the handle.
        EXPECT_EQ(QS_File_Close(&file), QS_StorageError_InvalidParameter);
    }
}

TEST_F(VolumeRaces, FileClosedWhileItIsRead)
{
    QS_Volume& volume = BuildVolume("f");
    // The volume stays open for all rounds; only the file handle is opened and closed again.
    for (int round = 0; round < 50; ++round) {
        QS_File file{0};
        ASSERT_EQ(OpenFile(volume, "/a.txt", QS_FileMode_Read, file), 0);
        uint64_t start = 0;
        ASSERT_EQ(QS_File_Seek(&file, &start), 0);
        QS_File copy = file;
        std::atomic<bool> started{false};
        std::thread reader([&] {
            // 50 reads of 100 bytes take at most 5000 of the 9000 bytes, so the reader does not
            // reach the end of the file.
            for (int i = 0; i < 50; ++i) {
                started = true;
                char buffer[100];
                uint32_t count = sizeof buffer;
                uint32_t got = 0;
                const int32_t status = QS_File_Read(&copy, &count, buffer, &got);
                EXPECT_TRUE(status == 0 || status == QS_StorageError_InvalidParameter) << status;
            }
        });
        while (!started)
            std::this_thread::yield();
        EXPECT_EQ(QS_File_Close(&file), 0);
        reader.join();
    }
}

TEST_F(VolumeRaces, DeviceClosedBeforeItsVolume)
{
    QS_Volume& volume = BuildVolume("d");
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/a.txt", QS_FileMode_Read, file), 0);
    QS_StorageDevice& device = deviceRecords.back();
    // Unregistering comes before the pop, because `device` refers to the record that the pop
    // destroys.
    ASSERT_TRUE(Api::UnregisterHandle(&device));
    deviceRecords.pop_back();
    // Whatever the calls answer, they answer; the closes succeed.
    uint32_t mode = 1;
    uint32_t flags = 0;
    (void)QS_Volume_Flush(&volume, nullptr, nullptr, &mode, &flags);
    (void)ReadVolumeFile(volume, "/d/b.txt");
    EXPECT_EQ(QS_File_Close(&file), 0);
    EXPECT_EQ(QS_Volume_Close(&volume), 0);
}

TEST_F(VolumeRaces, OpenFileDeleted)
{
    QS_Volume& volume = BuildVolume("o");
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/d/b.txt", QS_FileMode_Read, file), 0);
    QS_File second{0};
    // This handle is on a file outside /d and stays open through both deletes, so its close at the
    // end must still give 0.
    ASSERT_EQ(OpenFile(volume, "/a.txt", QS_FileMode_Read, second), 0);
    QS_String path = Text("/d/b.txt");
    uint32_t options = 0;
    ASSERT_EQ(QS_Volume_DeleteEntry(&volume, &path, &options), 0);
    char buffer[16];
    uint32_t count = sizeof buffer;
    uint32_t got = 0;
    (void)QS_File_Read(&file, &count, buffer, &got);
    uint32_t id = 1;
    char name[64];
    uint32_t length = 0;
    (void)QS_File_GetProperty(&file, &id, sizeof name, name, &length, 0, 0, nullptr, nullptr);
    EXPECT_EQ(QS_File_Close(&file), 0);
    // A folder deleted with its contents closes the files below it.
    QS_String top = Text("/d");
    options = 1;
    ASSERT_EQ(OpenFile(volume, "/a.txt", QS_FileMode_Read, file), 0);
    EXPECT_EQ(QS_Volume_DeleteEntry(&volume, &top, &options), 0);
    EXPECT_EQ(QS_File_Close(&second), 0);
    EXPECT_EQ(QS_File_Close(&file), 0);
    uint16_t type = 0;
    uint64_t size = 0;
    // The volume handle is still valid, so the answer is about the missing path and not
    // InvalidParameter.
    EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &top, &type, &size), QS_StorageError_FileNotFound);
}

} // namespace
