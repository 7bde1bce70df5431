// The format exports on contexts registered by the test: the refusals in their order, the hand-over
// to the planner, and the answers about projects and layer breaks.

#include "Planners/FileTarget.h"
#include "Planners/Planner.h"
#include "Planners/PlannerFactory.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The tests register hand-built VolumeContext objects under fresh handle numbers and then call the
// QS_ exports with those numbers, so each test picks the state, the access flags and the presence
// of a planner directly, without opening a device. Register notes every number it hands out, and
// TearDown takes those contexts back before the file system layer is shut down.
class FormatOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        // The registry is not part of the fixture, so whatever Register put there has to be
        // removed here or it would outlive the test.
        for (uint32_t number : registered)
            Api::UnregisterVolumeHandle(&number);
        FileSystem::Shutdown();
    }

    // A data-disc format over an image-file target, in the given state.
    QS_Format Register(uint32_t state, uint32_t accessFlags = 0x2, bool withPlanner = true)
    {
        auto context = std::make_unique<Api::VolumeContext>();
        auto target = std::make_shared<FileTarget>("/nonexistent/format.iso");
        if (withPlanner)
            context->planner = std::shared_ptr<Planner>(CreatePlanner(0x2, 1, target.get()));
        // The planner was given just a raw pointer. The shared pointer stored here is what keeps
        // the target alive once this function returns.
        context->target = target;
        context->state = state;
        context->accessFlags = accessFlags;
        context->handleNumber = Api::AllocateHandleId();
        // The number is copied out now because the context is moved into the registry below and
        // must not be used afterwards.
        QS_Format format{context->handleNumber};
        registered.push_back(format.handle);
        Api::RegisterVolumeContext(std::move(context));
        return format;
    }

    std::vector<uint32_t> registered;
};

TEST_F(FormatOperationsTest, PropertyRefusalsInOrder)
{
    // The next test shows that the planner knows property 257, so a refusal here cannot be blamed
    // on the id.
    uint32_t id = 257;
    uint32_t value = 0;
    uint32_t length = 0;
    QS_Format unknown{0x7777};
    QS_Format none = Register(Api::kVolumeStateNone);
    QS_Format readOnly = Register(Api::kVolumeStateMounted, 0x1);
    // A size of 0 or no buffer is refused before the state is looked at.
    EXPECT_EQ(QS_Format_GetProperty(&none, &id, 0, &value, &length, 0, 0, nullptr, nullptr), -97038);
    EXPECT_EQ(QS_Format_GetProperty(&none, &id, 4, nullptr, &length, 0, 0, nullptr, nullptr), -97038);
    EXPECT_EQ(QS_Format_SetProperty(&none, &id, 0, &value, 0, 0, nullptr), -97038);
    // With a good size and buffer, the handle decides: an unregistered number and a null handle
    // pointer give the same code as a bad argument.
    EXPECT_EQ(QS_Format_GetProperty(&unknown, &id, 4, &value, &length, 0, 0, nullptr, nullptr), -97038);
    EXPECT_EQ(QS_Format_GetProperty(nullptr, &id, 4, &value, &length, 0, 0, nullptr, nullptr), -97038);
    EXPECT_EQ(QS_Format_GetProperty(&none, &id, 4, &value, &length, 0, 0, nullptr, nullptr), -97037);
    EXPECT_EQ(QS_Format_SetProperty(&none, &id, 4, &value, 0, 0, nullptr), -97037);
    // A mounted context with access 0x1 has a code of its own, -97017, for reading a property as
    // well as for setting one.
    EXPECT_EQ(QS_Format_GetProperty(&readOnly, &id, 4, &value, &length, 0, 0, nullptr, nullptr), -97017);
    EXPECT_EQ(QS_Format_SetProperty(&readOnly, &id, 4, &value, 0, 0, nullptr), -97017);
    // The context is in state none, which alone would give -97037. Getting -97038 shows that the
    // null id is noticed before the state.
    EXPECT_EQ(QS_Format_GetProperty(&none, nullptr, 4, &value, &length, 0, 0, nullptr, nullptr), -97038);
}

TEST_F(FormatOperationsTest, PropertiesGoToThePlanner)
{
    QS_Format created = Register(Api::kVolumeStateCreated);
    uint32_t value = 0;
    uint32_t length = 0;
    uint32_t id = 257;
    // The planner fills in the length even though the call itself ends with -97013.
    EXPECT_EQ(QS_Format_GetProperty(&created, &id, 4, &value, &length, 0, 0, nullptr, nullptr), -97013);
    EXPECT_EQ(length, 4u);
    // Cleared so that the 4 expected below cannot be left over from the call before.
    length = 0;
    // A buffer of 2 bytes is too small for the 4-byte value: the code changes to -97010, and the
    // length still tells the caller the size needed.
    EXPECT_EQ(QS_Format_GetProperty(&created, &id, 2, &value, &length, 0, 0, nullptr, nullptr), -97010);
    EXPECT_EQ(length, 4u);
    // No length pointer is needed by the client.
    EXPECT_EQ(QS_Format_GetProperty(&created, &id, 4, &value, nullptr, 0, 0, nullptr, nullptr), -97013);
    id = 12345;
    EXPECT_EQ(QS_Format_GetProperty(&created, &id, 4, &value, &length, 0, 0, nullptr, nullptr), -97038);
    EXPECT_EQ(QS_Format_SetProperty(&created, &id, 4, &value, 0, 0, nullptr), -97038);

    QS_Format planless = Register(Api::kVolumeStateCreated, 0x2, false);
    // The id is still 12345, which a context with a planner refuses with -97038. The -97037 here
    // shows that the absent planner is noticed before the id is judged.
    EXPECT_EQ(QS_Format_GetProperty(&planless, &id, 4, &value, &length, 0, 0, nullptr, nullptr), -97037);
}

TEST_F(FormatOperationsTest, ProjectsAndLayerBreaks)
{
    // Null strings and well-formed ones get the same answer, so the arguments play no part in it.
    EXPECT_EQ(QS_OpenFormatProject(nullptr, nullptr), -97013);
    char path[] = "/tmp/project.xml";
    // The size counts the terminating zero: 17 for the 16 characters of the path.
    QS_String project{QS_StringType_Utf8, 0, sizeof path, path};
    EXPECT_EQ(QS_OpenFormatProject(&project, &project), -97013);

    QS_Format none = Register(Api::kVolumeStateNone);
    QS_Format created = Register(Api::kVolumeStateCreated);
    QS_Format unknown{0x7777};
    EXPECT_EQ(QS_Format_SaveProject(&none, &project), -97037);
    // The -97013 is reached just for a registered context in the created state; the calls around
    // it show that the state and the handle are refused with their own codes first.
    EXPECT_EQ(QS_Format_SaveProject(&created, &project), -97013);
    EXPECT_EQ(QS_Format_SaveProject(&unknown, &project), -97038);

    char first[64] = {}, last[64] = {};
    QS_String firstFile{QS_StringType_Utf8, 0, sizeof first, first};
    QS_String lastFile{QS_StringType_Utf8, 0, sizeof last, last};
    uint32_t firstOffset = 0, lastOffset = 0;
    // The refusals use the same codes as the property calls: -97038 for the handle, -97037 for the
    // state, -97017 for access 0x1.
    EXPECT_EQ(QS_Format_GetLayerBreakRange(&unknown, &firstFile, &firstOffset, &lastFile, &lastOffset), -97038);
    EXPECT_EQ(QS_Format_GetLayerBreakRange(&none, &firstFile, &firstOffset, &lastFile, &lastOffset), -97037);
    QS_Format readOnly = Register(Api::kVolumeStateMounted, 0x1);
    EXPECT_EQ(QS_Format_GetLayerBreakRange(&readOnly, &firstFile, &firstOffset, &lastFile, &lastOffset), -97017);
    // A data disc has no layer break to place.
    EXPECT_EQ(QS_Format_GetLayerBreakRange(&created, &firstFile, &firstOffset, &lastFile, &lastOffset), -97037);
}

TEST_F(FormatOperationsTest, AudioPlaylistsAreNotBuilt)
{
    QS_Format created = Register(Api::kVolumeStateCreated);
    QS_Format none = Register(Api::kVolumeStateNone);
    QS_Format unknown{0x7777};
    QS_Format zero{0};
    int32_t result = 0;
    // State none is not refused here as it is elsewhere: both contexts get -97013, so only the
    // handle lookup matters.
    for (QS_Format* format : {&created, &none}) {
        EXPECT_EQ(QS_Format_CreateAudioPlaylist(format), -97013);
        EXPECT_EQ(QS_Format_CheckAudioPlaylist(format, 1, &result), -97013);
        EXPECT_EQ(QS_Format_CloseAudioPlaylist(format), -97013);
    }
    // The cast gives the list one element type; a bare nullptr would stop the compiler from
    // deducing it.
    for (QS_Format* format : {&unknown, &zero, static_cast<QS_Format*>(nullptr)}) {
        EXPECT_EQ(QS_Format_CreateAudioPlaylist(format), -97038);
        EXPECT_EQ(QS_Format_CheckAudioPlaylist(format, 1, &result), -97038);
        EXPECT_EQ(QS_Format_CloseAudioPlaylist(format), -97038);
    }
}

} // namespace
