// A bind or unbind by path on one volume while a second volume, on another thread, renames or
// deletes a file it holds open. The bind looks at the open files of every volume, so the two
// threads meet there: ThreadSanitizer sees any read of the other volume's entries that its lock
// does not order, AddressSanitizer a read of an entry the delete freed. Afterwards the bind still
// refuses exactly the paths that an open file of any volume has at that moment.

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

class VolumeBindAcrossVolumes : public VolumeTest
{
protected:
    void SetUp() override
    {
        VolumeTest::SetUp();
        host = root / "host" / "bound.bin";
        WriteFile(host, Pattern(5000, 7));
        binder = &BuildVolume("binder");
        holder = &BuildVolume("holder");
    }

    QS_Volume& BuildVolume(const std::string& name)
    {
        return BuildFlushedVolume(name, {{"a.txt", Pattern(3000, 1)}, {"b.txt", Pattern(2000, 2)}}, "BIND");
    }

    int32_t Bind(const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        const std::string hostText = host.string();
        QS_String hostPath = Text(hostText);
        return QS_Volume_BindFileToPath(binder, &path, &hostPath, nullptr);
    }

    int32_t Unbind(const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_UnbindFile(binder, &path, nullptr);
    }

    int32_t Rename(QS_File& file, const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        uint32_t id = QS_FileProperty_Path;
        return QS_File_SetProperty(&file, &id, sizeof path, &path, 0, 0, nullptr);
    }

    int32_t Delete(const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        uint32_t options = 0;
        return QS_Volume_DeleteEntry(holder, &path, &options);
    }

    // Binds and unbinds `volumePath` on the binder volume kRounds times while another thread runs
    // `change` as often on the holder volume; the statuses of the binds, and in `changeStatuses`
    // those of the changes.
    std::set<int32_t> BindWhile(const std::string& volumePath, std::set<int32_t>& changeStatuses,
                                const std::function<int32_t()>& change)
    {
        std::set<int32_t> statuses;
        std::atomic<bool> started{false};
        std::jthread changer([&] {
            started = true;
            for (int round = 0; round < kRounds; ++round)
                changeStatuses.insert(change());
        });
        while (!started)
            std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            const int32_t bound = Bind(volumePath);
            statuses.insert(bound);
            if (bound == 0)
                statuses.insert(Unbind(volumePath));
        }
        changer.join();
        return statuses;
    }

    static constexpr int kRounds = 2000;
    fs::path host;
    QS_Volume* binder = nullptr;
    QS_Volume* holder = nullptr;
};

const std::set<int32_t> kBindStatuses = {0, QS_StorageError_InvalidOperation};

TEST_F(VolumeBindAcrossVolumes, WhileTheOtherVolumeRenamesItsOpenFile)
{
    QS_File file{0};
    ASSERT_EQ(OpenFile(*holder, "/a.txt", QS_FileMode_Read, file), 0);
    bool moved = false;
    std::set<int32_t> renames;
    const std::set<int32_t> binds = BindWhile("/a.txt", renames, [&] {
        moved = !moved;
        return Rename(file, moved ? "/moved.txt" : "/a.txt");
    });
    EXPECT_EQ(renames, std::set<int32_t>{0});
    for (int32_t status : binds)
        EXPECT_TRUE(kBindStatuses.count(status) != 0) << status;

    // An even number of renames: the holder's open file is /a.txt again, which the binder may not
    // bind; once it is renamed away, the binder may.
    ASSERT_FALSE(moved);
    EXPECT_EQ(Bind("/a.txt"), QS_StorageError_InvalidOperation);
    EXPECT_EQ(Unbind("/a.txt"), QS_StorageError_InvalidOperation);
    ASSERT_EQ(Rename(file, "/moved.txt"), 0);
    EXPECT_EQ(Bind("/a.txt"), 0);
    EXPECT_EQ(Unbind("/a.txt"), 0);
    // The binder's own open file is refused as before, also under the name a rename gave it.
    QS_File own{0};
    ASSERT_EQ(OpenFile(*binder, "/b.txt", QS_FileMode_Read, own), 0);
    ASSERT_EQ(Rename(own, "/c.txt"), 0);
    EXPECT_EQ(Bind("/c.txt"), QS_StorageError_InvalidOperation);
    EXPECT_EQ(QS_File_Close(&own), 0);
    EXPECT_EQ(Bind("/c.txt"), 0);
    EXPECT_EQ(QS_File_Close(&file), 0);
}

TEST_F(VolumeBindAcrossVolumes, WhileTheOtherVolumeDeletesItsOpenFile)
{
    const fs::path source = root / "holder" / "tree" / "b.txt";
    std::set<int32_t> changes;
    const std::set<int32_t> binds = BindWhile("/b.txt", changes, [&]() -> int32_t {
        QS_File file{0};
        if (const int32_t opened = OpenFile(*holder, "/b.txt", QS_FileMode_Read, file))
            return opened;
        const int32_t deleted = Delete("/b.txt");
        const int32_t closed = QS_File_Close(&file);
        const int32_t added = AddHost(*holder, "/b.txt", source);
        return deleted != 0 ? deleted : closed != 0 ? closed : added;
    });
    EXPECT_EQ(changes, std::set<int32_t>{0});
    for (int32_t status : binds)
        EXPECT_TRUE(kBindStatuses.count(status) != 0) << status;

    // A file deleted while open goes on naming the place where it was, so the path stays refused
    // until the file closes.
    QS_File file{0};
    ASSERT_EQ(OpenFile(*holder, "/b.txt", QS_FileMode_Read, file), 0);
    EXPECT_EQ(Bind("/b.txt"), QS_StorageError_InvalidOperation);
    ASSERT_EQ(Delete("/b.txt"), 0);
    EXPECT_EQ(Bind("/b.txt"), QS_StorageError_InvalidOperation);
    EXPECT_EQ(QS_File_Close(&file), 0);
    EXPECT_EQ(Bind("/b.txt"), 0);
    EXPECT_EQ(Unbind("/b.txt"), 0);
}

} // namespace
