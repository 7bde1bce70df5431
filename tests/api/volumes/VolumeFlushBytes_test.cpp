// Every file keeps its bytes across flushes on the library's own image-file devices: flushes in a
// row with and without changes, a delete followed by new content, appends after a flush, and
// sessions appended to a mounted image. Each case runs on Joliet, UDF 2.01 and the bridge; what
// the volume reads is checked, then what a read-only mount reads, what xorriso extracts from the
// ISO 9660 trees and what libudfread reads from the UDF tree.

#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"
#include "support/BdTreeWriter.h"

namespace {

using namespace voltest;

using Files = std::map<std::string, std::string>;

struct Tree
{
    const char* name;
    uint32_t fileSystems;
    bool iso;
    bool udf;
};

const Tree kTrees[] = {{"joliet", 0x22, true, false}, {"udf201", 0x8000, false, true}, {"bridge", 0x422, true, true}};

class FlushBytesTest : public VolumeTest
{
protected:
    void SetUp() override
    {
        VolumeTest::SetUp();
        // The library's own image-file devices, as a client opens them by path: their media
        // stream writes in units, which a plain file stream does not.
        SetRecorderDevices({});
        InstallImageFileMedia();
    }
    void TearDown() override
    {
        for (QS_Volume& volume : volumes)
            if (volume.handle != 0)
                QS_Volume_Close(&volume);
        for (QS_StorageDevice& device : imageDevices)
            if (device.handle != 0)
                QS_StorageDevice_Close(&device);
        VolumeTest::TearDown();
    }

    QS_StorageDevice& OpenImage(const fs::path& image)
    {
        imagePaths.push_back(std::make_unique<std::string>(image.string()));
        QS_String path = Text(*imagePaths.back());
        imageDevices.push_back(QS_StorageDevice{});
        EXPECT_EQ(QS_OpenStorageDevice(0, &imageDevices.back(), &path), 0);
        return imageDevices.back();
    }

    // A new volume of the tree on a new image, or the image's volume mounted.
    QS_Volume& NewVolume(const fs::path& image, const Tree& tree, uint32_t access)
    {
        QS_Volume& volume = OpenVolume(OpenImage(image));
        EXPECT_EQ(Create(volume, tree.fileSystems, "BYTES", access), 0);
        return volume;
    }
    QS_Volume& MountVolume(const fs::path& image, uint32_t access)
    {
        QS_Volume& volume = OpenVolume(OpenImage(image));
        EXPECT_EQ(Mount(volume, access), 0);
        return volume;
    }
    // Closes the newest volume and its device.
    void CloseNewest()
    {
        EXPECT_EQ(QS_Volume_Close(&volumes.back()), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&imageDevices.back()), 0);
    }

    // Opens the file for writing (a new one, or an existing one to append to) and writes the bytes.
    int32_t WriteThroughHandle(QS_Volume& volume, const std::string& volumePath, const std::string& bytes)
    {
        QS_File file{0};
        if (const int32_t status = OpenFile(volume, volumePath, QS_FileMode_Write, file))
            return status;
        uint32_t count = static_cast<uint32_t>(bytes.size());
        uint32_t done = 0;
        int32_t status = QS_File_Write(&file, &count, bytes.data(), &done);
        if (status == 0 && done != count)
            status = -1;
        const int32_t closed = QS_File_Close(&file);
        return status != 0 ? status : closed;
    }

    // Each file reads back whole through the volume.
    void ExpectVolumeFiles(QS_Volume& volume, const Files& files, const std::string& when)
    {
        for (const auto& [path, bytes] : files) {
            int32_t status = 0;
            const std::string got = ReadVolumeFile(volume, path, &status);
            EXPECT_EQ(status, 0) << path << " " << when;
            EXPECT_TRUE(got == bytes) << path << " " << when << ": " << got.size() << " bytes, first "
                                      << (got.empty() ? -1 : int(uint8_t(got[0])));
        }
    }

    // The closed image holds exactly these files, as a read-only mount, xorriso (ISO 9660 trees)
    // and libudfread (UDF) read them.
    void ExpectImageFiles(const fs::path& image, const Tree& tree, const Files& files, const std::string& when)
    {
        {
            QS_Volume& volume = MountVolume(image, QS_VolumeAccess_ReadOnly);
            Files listed = ListTree(volume, "/");
            EXPECT_TRUE(listed == files) << "read-only mount " << when;
            CloseNewest();
        }
        if (tree.iso) {
            const fs::path out = root / ("x" + std::to_string(extractCount++));
            int status = 0;
            const std::string log = RunTool(
                "xorriso -osirrox on -indev '" + image.string() + "' -extract / '" + out.string() + "'", &status);
            ASSERT_EQ(status, 0) << log;
            for (const auto& [path, bytes] : files)
                EXPECT_TRUE(ReadFile(out / path.substr(1)) == bytes) << "xorriso " << path << " " << when;
        }
        if (tree.udf) {
            for (const auto& [path, bytes] : files) {
                const bdtest::Bytes got = bdtest::UdfFileContent(image, path);
                EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes) << "libudfread " << path << " " << when;
            }
        }
    }

    std::deque<QS_StorageDevice> imageDevices;
    std::deque<std::unique_ptr<std::string>> imagePaths;
    int extractCount = 0;
};

// A stream file in front of a host file: flushes with nothing changed between them rewrote the
// stream's sector and zeroed the host file's behind it. Then the same on the mounted image.
TEST_F(FlushBytesTest, FlushesInARowKeepEveryFile)
{
    for (const Tree& tree : kTrees) {
        SCOPED_TRACE(tree.name);
        const fs::path image = root / (std::string(tree.name) + ".iso");
        Files files{{"/s", "S"}, {"/h", "HOST"}};
        QS_Volume& volume = NewVolume(image, tree, QS_VolumeAccess_Mode2);
        ASSERT_EQ(AddStreamBytes(volume, "/s", files["/s"]), 0);
        ASSERT_EQ(AddHostBytes(volume, "/h", files["/h"]), 0);
        for (int flush = 1; flush <= 3; ++flush) {
            ASSERT_EQ(Flush(volume), 0);
            ExpectVolumeFiles(volume, files, "after flush " + std::to_string(flush));
        }
        CloseNewest();
        ExpectImageFiles(image, tree, files, "created");

        // An appended session: flushes with and without changes.
        QS_Volume& mounted = MountVolume(image, QS_VolumeAccess_Mode2);
        ASSERT_EQ(Flush(mounted), 0);
        files["/t"] = Pattern(3000, 1);
        ASSERT_EQ(AddStreamBytes(mounted, "/t", files["/t"]), 0);
        files["/g"] = "GUEST";
        ASSERT_EQ(AddHostBytes(mounted, "/g", files["/g"]), 0);
        ASSERT_EQ(Flush(mounted), 0);
        ASSERT_EQ(Flush(mounted), 0);
        ExpectVolumeFiles(mounted, files, "after the appended session");
        CloseNewest();
        ExpectImageFiles(image, tree, files, "appended");
    }
}

enum class Content { Stream, HostFile, Handle };

struct DeleteCase
{
    Content content;
    uint32_t access;
    bool acrossMount;
    bool victimFromStream;
    // A flush between the delete and the new content.
    bool flushBetween = false;
};

std::string Describe(const DeleteCase& row)
{
    const char* content = row.content == Content::Stream     ? "stream"
                          : row.content == Content::HostFile ? "host"
                                                             : "handle";
    return std::string(content) + " access " + std::to_string(row.access) + (row.acrossMount ? " mounted" : "") +
           (row.victimFromStream ? " stream victim" : "") + (row.flushBetween ? " flush between" : "");
}

// /x, then /a; a flush; /x deleted and new content made where /x was: the last flush wrote the new
// content's unit whole and zeroed /a behind it.
TEST_F(FlushBytesTest, DeleteThenNewContentKeepsTheOtherFiles)
{
    std::vector<DeleteCase> rows;
    for (const uint32_t access : {QS_VolumeAccess_Mode2, QS_VolumeAccess_Mode4, QS_VolumeAccess_Mode8})
        for (const bool acrossMount : {false, true})
            for (const Content content : {Content::Stream, Content::HostFile, Content::Handle})
                if (content != Content::Handle || access != QS_VolumeAccess_Mode2)
                    rows.push_back({content, access, acrossMount, false});
    rows.push_back({Content::Stream, QS_VolumeAccess_Mode2, false, true});
    rows.push_back({Content::HostFile, QS_VolumeAccess_Mode4, true, true});
    rows.push_back({Content::Stream, QS_VolumeAccess_Mode2, false, false, true});
    rows.push_back({Content::Handle, QS_VolumeAccess_Mode8, true, false, true});

    int number = 0;
    for (const Tree& tree : kTrees)
        for (const DeleteCase& row : rows) {
            SCOPED_TRACE(std::string(tree.name) + " " + Describe(row));
            const fs::path image = root / (std::string(tree.name) + std::to_string(number++) + ".iso");
            Files files{{"/a", "A"}};
            QS_Volume* volume = &NewVolume(image, tree, row.access);
            ASSERT_EQ(AddHostBytes(*volume, "/x", Pattern(700, 2)), 0);
            if (row.victimFromStream)
                ASSERT_EQ(AddStreamBytes(*volume, "/a", files["/a"]), 0);
            else
                ASSERT_EQ(AddHostBytes(*volume, "/a", files["/a"]), 0);
            ASSERT_EQ(Flush(*volume), 0);
            if (row.acrossMount) {
                CloseNewest();
                volume = &MountVolume(image, row.access);
            }
            ASSERT_EQ(DeletePath(*volume, "/x"), 0);
            if (row.flushBetween) {
                ASSERT_EQ(Flush(*volume), 0);
            }
            files["/n"] = Pattern(100, 3);
            if (row.content == Content::Stream)
                ASSERT_EQ(AddStreamBytes(*volume, "/n", files["/n"]), 0);
            else if (row.content == Content::HostFile)
                ASSERT_EQ(AddHostBytes(*volume, "/n", files["/n"]), 0);
            else
                ASSERT_EQ(WriteThroughHandle(*volume, "/n", files["/n"]), 0);
            ASSERT_EQ(Flush(*volume), 0);
            ExpectVolumeFiles(*volume, files, "after the flush");
            CloseNewest();
            ExpectImageFiles(image, tree, files, "closed");
        }
}

// A file written through a handle after a flush of a volume with a stream file: the next flush
// rewrote the stream's unit and zeroed the handle's file behind it.
TEST_F(FlushBytesTest, HandleFileAfterAStreamFileKeepsItsBytes)
{
    for (const Tree& tree : kTrees) {
        SCOPED_TRACE(tree.name);
        const fs::path image = root / (std::string(tree.name) + ".iso");
        Files files{{"/s", Pattern(10, 4)}, {"/w", Pattern(5000, 5)}};
        QS_Volume& volume = NewVolume(image, tree, QS_VolumeAccess_Mode4);
        ASSERT_EQ(AddStreamBytes(volume, "/s", files["/s"]), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(WriteThroughHandle(volume, "/w", files["/w"]), 0);
        ExpectVolumeFiles(volume, files, "before the flush");
        ASSERT_EQ(Flush(volume), 0);
        ExpectVolumeFiles(volume, files, "after the flush");
        CloseNewest();
        ExpectImageFiles(image, tree, files, "closed");
    }
}

// A stream file of two blocks, flushed once or twice, then appended to through a handle: the
// appended bytes read back before the next flush, after it, after a mount and after a session
// appended to the image.
TEST_F(FlushBytesTest, AppendAfterAFlushReadsBackAsWritten)
{
    for (const Tree& tree : kTrees)
        for (const int flushes : {1, 2}) {
            SCOPED_TRACE(std::string(tree.name) + " flushes " + std::to_string(flushes));
            const fs::path image = root / (std::string(tree.name) + std::to_string(flushes) + ".iso");
            const std::string first = Pattern(4096, 6);
            const std::string more = Pattern(100, 7);
            Files files{{"/s", first}};
            QS_Volume& volume = NewVolume(image, tree, QS_VolumeAccess_Mode4);
            ASSERT_EQ(AddStreamBytes(volume, "/s", first), 0);
            for (int flush = 0; flush < flushes; ++flush)
                ASSERT_EQ(Flush(volume), 0);
            ASSERT_EQ(WriteThroughHandle(volume, "/s", more), 0);
            files["/s"] = first + more;
            ExpectVolumeFiles(volume, files, "before the flush");
            ASSERT_EQ(Flush(volume), 0);
            ExpectVolumeFiles(volume, files, "after the flush");
            CloseNewest();
            ExpectImageFiles(image, tree, files, "closed");

            // A session appended to the image, with a new file written through a handle.
            QS_Volume& mounted = MountVolume(image, QS_VolumeAccess_Mode4);
            files["/m"] = Pattern(300, 8);
            ASSERT_EQ(WriteThroughHandle(mounted, "/m", files["/m"]), 0);
            ASSERT_EQ(Flush(mounted), 0);
            ExpectVolumeFiles(mounted, files, "after the mounted flush");
            CloseNewest();
            ExpectImageFiles(image, tree, files, "mounted and closed");
        }
}

// A read before the flush gives the file's own bytes or a status, never what the medium holds at
// the sectors planned for it: on new volumes (over a blank image or one that held another
// volume), on volumes flushed or mounted for writing that gave a deleted file's sectors to the
// new files, after a prepare, and through a handle opened before a flush.
enum class Stage { New, OverAnOldImage, Flushed, Mounted };
enum class Before { Nothing, Prepare, HandleAcrossFlush };

TEST_F(FlushBytesTest, ReadBeforeTheFlushGivesTheFilesOwnBytes)
{
    const auto expectOwnOrStatus = [this](QS_Volume& volume, const std::string& path, const std::string& bytes,
                                          const std::string& when) {
        int32_t status = 0;
        const std::string got = ReadVolumeFile(volume, path, &status);
        EXPECT_TRUE(got == bytes || (status != 0 && got.empty()))
            << path << " " << when << ": status " << status << ", " << got.size() << " bytes";
    };
    int number = 0;
    for (const Tree& tree : kTrees)
        for (const uint32_t access : {QS_VolumeAccess_Mode2, QS_VolumeAccess_Mode4})
            for (const Stage stage : {Stage::New, Stage::OverAnOldImage, Stage::Flushed, Stage::Mounted})
                for (const Before before : {Before::Nothing, Before::Prepare, Before::HandleAcrossFlush}) {
                    SCOPED_TRACE(std::string(tree.name) + " access " + std::to_string(access) + " stage " +
                                 std::to_string(int(stage)) + " before " + std::to_string(int(before)));
                    const fs::path image = root / ("r" + std::to_string(number++) + ".iso");
                    if (stage == Stage::OverAnOldImage) {
                        QS_Volume& old = NewVolume(image, tree, access);
                        ASSERT_EQ(AddHostBytes(old, "/old", Pattern(40000, 12)), 0);
                        ASSERT_EQ(Flush(old), 0);
                        CloseNewest();
                    }
                    QS_Volume* volume = &NewVolume(image, tree, access);
                    Files files;
                    if (stage == Stage::Flushed || stage == Stage::Mounted) {
                        // Files whose sectors the next files may be given once one is deleted.
                        for (const char* name : {"/old1", "/old2"})
                            ASSERT_EQ(AddHostBytes(*volume, name, Pattern(9000, 9)), 0);
                        ASSERT_EQ(Flush(*volume), 0);
                        if (stage == Stage::Mounted) {
                            CloseNewest();
                            volume = &MountVolume(image, access);
                        }
                        ASSERT_EQ(DeletePath(*volume, "/old1"), 0);
                        files["/old2"] = Pattern(9000, 9);
                    }
                    files["/h"] = Pattern(3000, 10);
                    files["/s"] = Pattern(2500, 11);
                    ASSERT_EQ(AddHostBytes(*volume, "/h", files["/h"]), 0);
                    ASSERT_EQ(AddStreamBytes(*volume, "/s", files["/s"]), 0);
                    if (before == Before::Prepare) {
                        uint32_t closeMode = 1;
                        uint32_t flags = 0;
                        ASSERT_EQ(QS_Volume_Prepare(volume, nullptr, nullptr, &closeMode, &flags), 0);
                    }
                    if (before == Before::HandleAcrossFlush) {
                        QS_File file{0};
                        ASSERT_EQ(OpenFile(*volume, "/h", QS_FileMode_Read, file), 0);
                        ASSERT_EQ(Flush(*volume), 0);
                        std::string got(4000, '\0');
                        uint32_t count = static_cast<uint32_t>(got.size());
                        uint32_t done = 0;
                        const int32_t status = QS_File_Read(&file, &count, got.data(), &done);
                        got.resize(done);
                        EXPECT_TRUE(got == files["/h"] || (status != 0 && done == 0))
                            << "a handle opened before the flush: status " << status << ", " << done << " bytes";
                        EXPECT_EQ(QS_File_Close(&file), 0);
                    }
                    for (const auto& [path, bytes] : files)
                        expectOwnOrStatus(*volume, path, bytes, "before the flush");
                    ASSERT_EQ(Flush(*volume), 0);
                    ExpectVolumeFiles(*volume, files, "after the flush");
                    CloseNewest();
                }
}

} // namespace
