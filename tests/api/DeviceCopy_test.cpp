// The disc copy over the scripted engine: which devices may take part, what the engine's copy
// job is given (the option words, the companion value), the poll and its progress records, and
// a cancel that aborts the job and keeps polling until it stops.
#include <gtest/gtest.h>

#include <filesystem>

#include "DeviceTestSupport.h"
#include "api/DiscCopy.h"
#include "core/StatusTranslation.h"
#include "api/image/CopyImageWithJob.h"
#include "devicemanager/DriveListManager.h"
#include "support/FakeEngine.h"
#include "support/UniqueTempPath.h"

using devicetest::ProgressLog;

namespace {

void NoPause() {}

struct CopyTest : ::testing::Test
{
    Testing::FakeEngine engine;
    size_t sourceIndex = engine.AddDevice(u"/dev/sr0");
    size_t targetIndex = engine.AddDevice(u"/dev/sr1");
    QS_StorageDevice source{};
    QS_StorageDevice target{};
    Api::CopyPollPause pause = Api::SetCopyPollPause(&NoPause);

    void SetUp() override
    {
        // A written source: 300 blocks used.
        engine.Medium(sourceIndex).SetU64(18, 300 * 2048);
        uint32_t count = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
        ASSERT_EQ(count, 2u);
        ASSERT_EQ(QS_OpenStorageDevice(1, &source, nullptr), 0);
        ASSERT_EQ(QS_OpenStorageDevice(2, &target, nullptr), 0);
        uint32_t state = 0;
        ASSERT_EQ(QS_StorageDevice_GetState(&source, &state), 0);
        ASSERT_EQ(QS_StorageDevice_GetState(&target, &state), 0);
    }
    void TearDown() override
    {
        QS_StorageDevice_Close(&source);
        QS_StorageDevice_Close(&target);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        Api::SetCopyPollPause(pause);
    }

    size_t Count(const std::string& prefix) const { return engine.CountCalls(prefix); }
};

} // namespace

TEST_F(CopyTest, OptionWordsGoToTheJobAndAreConsumed)
{
    const uint32_t words[3] = {5, 0, 7};
    const uint32_t ids[3] = {100, 1000, 1001};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QS_StorageDevice_SetDeviceProperty(&source, ids[i], 4, &words[i], 0, 0, nullptr), 0);
    ProgressLog progress;
    ASSERT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &target, &ProgressLog::Callback, &progress), 0);
    EXPECT_EQ(Count("SetJobProperty(13)=5"), 1u);
    EXPECT_EQ(Count("SetJobProperty(18)=7"), 1u);
    EXPECT_EQ(Count("SetJobProperty(17)"), 0u);
    EXPECT_EQ(Count("SetJobProperty(8)"), 1u);
    EXPECT_EQ(Count("JobCopy("), 1u);
    EXPECT_EQ(Count("JobCopy(0x"), 1u);
    EXPECT_EQ(engine.OpenJobCount(), 0u);
    for (uint32_t id : ids) {
        uint32_t value = 9;
        uint32_t length = 0;
        ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&source, id, 4, &value, &length, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(value, 0u) << id;
    }
    // The poll reported the target by its handle number, 36-byte records.
    ASSERT_FALSE(progress.entries.empty());
    EXPECT_EQ(progress.entries.back().record.size, 36u);
    EXPECT_EQ(progress.entries.back().record.device, target.handle);
    EXPECT_EQ(progress.entries.back().record.total, 100u);

    // A copy option passes the first target's track count (at least 1) beside it.
    ASSERT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 1, 1, &target, nullptr, nullptr), 0);
    EXPECT_EQ(Count("JobCopy(") , 2u);
    EXPECT_EQ(Count("SetJobProperty(13)"), 1u) << "the words were consumed by the first copy";
}

TEST_F(CopyTest, RefusalsBeforeAnyJob)
{
    QS_StorageDevice unknown{};
    unknown.handle = 0x999;
    struct Case
    {
        const char* name;
        QS_StorageDevice* from;
        uint32_t kind;
        QS_StorageDevice* to;
        int32_t status;
    };
    for (const Case& c : {Case{"unknown source", &unknown, 1, &target, -97038},
                          Case{"target is the source drive", &source, 1, &source, -97038},
                          Case{"unknown target", &source, 1, &unknown, -97038},
                          Case{"copy kind 11", &source, 11, &target, -97038},
                          Case{"copy kind 0", &source, 0, &target, -97038}}) {
        EXPECT_EQ(QS_StorageDevice_Copy(c.from, 0, c.kind, 0, 1, c.to, nullptr, nullptr), c.status) << c.name;
    }
    EXPECT_EQ(QS_StorageDevice_Copy(nullptr, 0, 1, 0, 1, &target, nullptr, nullptr), -97038);
    EXPECT_EQ(Count("OpenJob"), 0u);
    EXPECT_EQ(Count("JobCopy"), 0u);

    // A blank source has nothing to copy.
    engine.Medium(sourceIndex).SetU64(18, 0);
    engine.SetUnit(sourceIndex, Testing::FakeUnitAnswer{0, 71});
    uint32_t state = 0;
    ASSERT_EQ(QS_StorageDevice_GetState(&source, &state), 0);
    engine.SetUnit(sourceIndex, Testing::FakeUnitAnswer{0, 17});
    ASSERT_EQ(QS_StorageDevice_GetState(&source, &state), 0);
    EXPECT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &target, nullptr, nullptr), -97037);
    EXPECT_EQ(Count("JobCopy"), 0u);
}

TEST_F(CopyTest, NewImageTargetNeedsItsFolder)
{
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("copy_target");
    const std::string missing = (folder / "no" / "such" / "copy.iso").string();
    // An image-file device as an open by path leaves it (the fake engine has no file device).
    QS_StorageDevice image{};
    {
        auto context = std::make_unique<Api::DeviceContext>();
        context->kind = image.kind = Api::DeviceKind::ImageFile;
        context->path = missing;
        context->handleNumber = image.handle = Api::AllocateDeviceHandleId();
        Api::RegisterDeviceContext(std::move(context));
    }
    EXPECT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &image, nullptr, nullptr), -97083);
    QS_StorageDevice_Close(&image);
    EXPECT_EQ(Count("JobCopy"), 0u);
    std::filesystem::remove_all(folder);
}

TEST_F(CopyTest, CancelAbortsTheJobAndPollingGoesOnUntilItStops)
{
    engine.copyStateAfterStart = 1;
    ProgressLog cancelling;
    cancelling.answer = QS_StorageError_CancelledByUser;
    // The aborted job's state is the engine's abort status, translated.
    const int32_t status = QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &target, &ProgressLog::Callback, &cancelling);
    EXPECT_LT(status, 0);
    EXPECT_EQ(Count("AbortJob"), 1u);
    EXPECT_EQ(cancelling.entries.size(), 1u);
    EXPECT_EQ(engine.OpenJobCount(), 0u);

    // A copy the engine refuses to start answers its translated status.
    engine.copyAnswer = 0x20001;
    EXPECT_EQ(QS_StorageDevice_Copy(&source, 0, 1, 0, 1, &target, nullptr, nullptr), Api::TranslateQorError(0x20001));
}

TEST_F(CopyTest, JobDescriptionCopiesGoToTheEngineWithoutOpeningTheSource)
{
    const size_t opened = Count("OpenMedia");
    // The target array goes first, read mode 0 becomes 2 (an image file), the count names the
    // device kind the image copy takes: a drive target without an image or job description
    // is refused as the image copy refuses it.
    for (uint32_t kind : {0x100u, 0x301u, 7u, 8u})
        EXPECT_EQ(QS_StorageDevice_Copy(&source, 0, kind, 0, 1, &target, nullptr, nullptr),
                  CopyImageWithJob(&target, 2, kind, 1, nullptr, nullptr))
            << kind;
    EXPECT_EQ(QS_StorageDevice_Copy(&source, 0, 7, 0, 1, &target, nullptr, nullptr), -97038);
    // Read mode 7 is not a source kind the image copy takes.
    EXPECT_EQ(QS_StorageDevice_Copy(&source, 7, 1, 0, 1, &target, nullptr, nullptr), -97013);
    EXPECT_EQ(QS_StorageDevice_Copy(&source, 2, 7, 0, 2, &target, nullptr, nullptr), -97038);
    EXPECT_EQ(Count("OpenMedia"), opened);
    EXPECT_EQ(Count("OpenJob"), 0u);
}
