// A flush or a prepare whose progress callback answers -97120 ends with -97120 at whichever report
// the client cancelled: the first one (planning has just ended, nothing is written yet), the
// second (the write has begun), or one in the middle of writing; the client hears nothing more.
// A cancel at the end of planning writes nothing, so an image file that held an image keeps it
// byte for byte, and the volume keeps the client's entries and forgets the cancel: the next flush
// writes a complete image that the field's tools accept. A cancel while writing leaves an image
// shorter than the complete one. A cancelled prepare writes nothing and the next prepare plans.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "imagefiles/QorFile.h"
#include "VolumeTestSupport.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::Pattern;
using voltest::RunTool;
using voltest::Text;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t SizeOf(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Bytes that differ from one position to the next.
// Enough data for many reports while the sectors are written: eight files of 1.5 MB.
void MakeTree(const fs::path& top)
{
    fs::create_directories(top / "sub");
    for (uint32_t i = 0; i < 8; ++i)
        std::ofstream(top / (i % 2 == 0 ? fs::path("sub") : fs::path()) / ("f" + std::to_string(i) + ".bin"),
                      std::ios::binary)
            << Pattern(1536 * 1024, i);
    std::ofstream(top / "top.txt") << "top\n";
}

enum class At { Report1, Report2, MidWrite, Never };

// The client: counts its calls and answers -97120 at the chosen one. Every call after that one is
// counted as well: a cancelled operation calls the client no more.
struct Client
{
    At at = At::Never;
    int calls = 0;
    int cancelledAt = 0;
    int callsAfterCancel = 0;
    uint32_t phaseAtCancel = 0;

    static int32_t Callback(uint32_t* event, uint32_t, void* record, void* context)
    {
        auto* self = static_cast<Client*>(context);
        const auto* progress = static_cast<const QS_VolumeProgress*>(record);
        if (self->cancelledAt != 0) {
            ++self->callsAfterCancel;
            return 0;
        }
        if (event == nullptr || *event != QS_ProgressEvent_Progress || progress == nullptr)
            return 0;
        ++self->calls;
        bool cancel = false;
        switch (self->at) {
        case At::Report1:
            cancel = self->calls == 1;
            break;
        case At::Report2:
            cancel = self->calls == 2;
            break;
        case At::MidWrite:
            cancel = progress->phase == 4 && progress->total != 0 && progress->done * 2 >= progress->total &&
                     progress->done < progress->total;
            break;
        case At::Never:
            break;
        }
        if (!cancel)
            return 0;
        self->cancelledAt = self->calls;
        self->phaseAtCancel = progress->phase;
        return QS_StorageError_CancelledByUser;
    }
};

struct CancelCase
{
    const char* name;
    uint32_t fileSystems;
    At at;
    bool prepareFirst; // a prepare cancelled, a prepare that plans, then the flush that only writes
    bool existingImage;
};

class FlushCancel : public ::testing::TestWithParam<CancelCase>
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("qs_flush_cancel");
        top = folder / "tree";
        MakeTree(top);
    }
    void TearDown() override
    {
        if (volume.handle != 0)
            QS_Volume_Close(&volume);
        if (device.handle != 0)
            QS_StorageDevice_Close(&device);
        std::error_code error;
        fs::remove_all(folder, error);
    }

    // Opens the image as a device, and a new volume on it holding the tree.
    void OpenVolume(const std::string& image, uint32_t fileSystems, const std::string& labelText)
    {
        QS_String imageText = Text(image);
        QS_String label = Text(labelText);
        const std::string rootText = "/";
        const std::string hostText = top.string();
        QS_String root = Text(rootText);
        QS_String host = Text(hostText);
        uint32_t found = 0;
        uint32_t access = QS_VolumeAccess_Mode2;
        uint32_t flags = 0;
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        ASSERT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &host, &flags), 0);
    }
    void CloseVolume()
    {
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        volume = QS_Volume{};
        device = QS_StorageDevice{};
    }
    int32_t Flush(Client* client)
    {
        uint32_t closeMode = 1;
        uint32_t flushFlags = 0;
        return QS_Volume_Flush(&volume, client != nullptr ? Client::Callback : nullptr, client, &closeMode,
                               &flushFlags);
    }

    // The field's tools accept the image and find the tree in it.
    void ExpectComplete(const std::string& image, bool iso)
    {
        int status = 0;
        if (iso) {
            const std::string info = RunTool("isoinfo -d -i '" + image + "'", &status);
            ASSERT_EQ(status, 0) << info;
            const size_t at = info.find("Volume size is: ");
            ASSERT_NE(at, std::string::npos) << info;
            EXPECT_EQ(std::atoll(info.c_str() + at + 16) * 2048, static_cast<long long>(SizeOf(image))) << info;
        } else {
            const std::string info = RunTool("udfinfo '" + image + "'", &status);
            EXPECT_EQ(status, 0) << info;
            EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        }
        const std::string test = RunTool("7z t '" + image + "'", &status);
        EXPECT_EQ(status, 0) << test;
        EXPECT_NE(test.find("Everything is Ok"), std::string::npos) << test;
        const fs::path out = folder / "x";
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string extract = RunTool("7z x -y -o'" + out.string() + "' '" + image + "'", &status);
        EXPECT_EQ(status, 0) << extract;
        const std::string diff = RunTool("diff -r '" + top.string() + "' '" + out.string() + "'", &status);
        EXPECT_EQ(status, 0) << diff;
    }

    fs::path folder;
    fs::path top;
    QS_StorageDevice device{};
    QS_Volume volume{};
};

TEST_P(FlushCancel, EndsWithTheCancelAndKeepsWhatWasThere)
{
    const CancelCase& row = GetParam();
    const bool iso = (row.fileSystems & QS_FileSystem_Iso9660) != 0;
    const std::string image = (folder / "out.iso").string();

    // A complete image of the same tree, for its length and, as the existing image, its bytes.
    OpenVolume(image, row.fileSystems, "FIRST");
    ASSERT_EQ(Flush(nullptr), 0);
    CloseVolume();
    const uint64_t completeSize = SizeOf(image);
    ASSERT_GT(completeSize, 12u * 1024 * 1024);
    const std::string before = ReadAll(image);
    if (!row.existingImage)
        fs::remove(image);

    OpenVolume(image, row.fileSystems, "SECOND");
    if (row.prepareFirst) {
        // A prepare cancelled at its one report (planning ended) ends with the cancel and writes
        // nothing; a second prepare plans, and the flush then only writes.
        uint32_t closeMode = 1;
        uint32_t flushFlags = 0;
        Client prepare{At::Report1};
        EXPECT_EQ(QS_Volume_Prepare(&volume, Client::Callback, &prepare, &closeMode, &flushFlags),
                  QS_StorageError_CancelledByUser);
        EXPECT_EQ(prepare.cancelledAt, 1);
        EXPECT_EQ(prepare.callsAfterCancel, 0);
        EXPECT_EQ(SizeOf(image), row.existingImage ? completeSize : 0u) << "a prepare writes nothing";
        Client plain{At::Never};
        EXPECT_EQ(QS_Volume_Prepare(&volume, Client::Callback, &plain, &closeMode, &flushFlags), 0);
        EXPECT_GT(plain.calls, 0);
    }
    Client client{row.at};
    EXPECT_EQ(Flush(&client), QS_StorageError_CancelledByUser);
    ASSERT_NE(client.cancelledAt, 0) << "the client was never asked at the chosen report";
    EXPECT_EQ(client.callsAfterCancel, 0);
    if (row.at == At::Report1 && !row.prepareFirst) {
        // Planning has just ended: nothing was written.
        EXPECT_EQ(client.phaseAtCancel, 3u);
        if (row.existingImage) {
            EXPECT_TRUE(ReadAll(image) == before) << "the existing image changed";
        } else {
            EXPECT_EQ(SizeOf(image), 0u);
        }
        // The entries are still in the volume and the cancel is forgotten: the next flush writes
        // them all.
        Client again{At::Never};
        EXPECT_EQ(Flush(&again), 0);
        EXPECT_EQ(again.cancelledAt, 0);
        EXPECT_GT(again.calls, 1);
        CloseVolume();
        ExpectComplete(image, iso);
        return;
    }
    // The cancel came while the sectors were written: the write stopped there.
    EXPECT_EQ(client.phaseAtCancel, 4u);
    CloseVolume();
    EXPECT_LT(SizeOf(image), completeSize) << "the write went on after the cancel";
}

const CancelCase kCases[] = {
    {"JolietAtReport1", QS_FileSystem_IsoJoliet, At::Report1, false, false},
    {"JolietAtReport2", QS_FileSystem_IsoJoliet, At::Report2, false, false},
    {"JolietMidWrite", QS_FileSystem_IsoJoliet, At::MidWrite, false, false},
    {"JolietOverImageAtReport1", QS_FileSystem_IsoJoliet, At::Report1, false, true},
    {"JolietPreparedAtReport1", QS_FileSystem_IsoJoliet, At::Report1, true, false},
    {"Udf201AtReport1", QS_FileSystem_Udf201, At::Report1, false, false},
    {"Udf201AtReport2", QS_FileSystem_Udf201, At::Report2, false, false},
    {"Udf201MidWrite", QS_FileSystem_Udf201, At::MidWrite, false, false},
    {"Udf201OverImageAtReport1", QS_FileSystem_Udf201, At::Report1, false, true},
    {"Udf201PreparedAtReport1", QS_FileSystem_Udf201, At::Report1, true, false},
    {"Udf201PreparedMidWrite", QS_FileSystem_Udf201, At::MidWrite, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cancels, FlushCancel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

} // namespace
