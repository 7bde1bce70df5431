// A volume pointed at simulated recorders through the C interface: recorders holding the same
// blank medium become its target, the callback hears the end with no device record; recorders
// holding different media are refused and the volume keeps its old target. The old target is a
// new image whose file does not exist yet.
#include "RecorderVolumeTest.h"

#include "Planners/FileTarget.h"
#include "Planners/PlannerFactory.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Heard
{
    int calls = 0;
    bool recordNull = true;
    uint32_t percent = 0;
};

int32_t Listen(uint32_t* event, uint32_t percent, void* record, void* context)
{
    Heard& heard = *static_cast<Heard*>(context);
    ++heard.calls;
    EXPECT_EQ(*event, static_cast<uint32_t>(QS_ProgressEvent_Progress));
    heard.recordNull = heard.recordNull && record == nullptr;
    heard.percent = percent;
    return 0;
}

struct MediaPair
{
    const char* name;
    uint16_t first;
    uint16_t second;
    int32_t status;
};

void PrintTo(const MediaPair& c, std::ostream* out)
{
    *out << c.name;
}

class SetDevicesOnRecorders : public RecorderVolumeTest, public ::testing::WithParamInterface<MediaPair>
{
protected:
    // A created volume on an image file, as a client has it before it chooses recorders.
    Api::VolumeContext* RegisterVolume()
    {
        auto context = std::make_unique<Api::VolumeContext>();
        auto target = std::make_shared<FileTarget>((folder / "old.iso").string());
        context->planner = std::shared_ptr<Planner>(CreatePlanner(0x2, 1, target.get()));
        context->target = target;
        StreamFS::VolumeParms parms;
        context->volume = std::make_unique<StreamVolume>(40000, 0x1, parms);
        context->state = Api::kVolumeStateCreated;
        context->accessFlags = 0x2;
        context->handleNumber = Api::AllocateHandleId();
        volume.handle = context->handleNumber;
        Api::VolumeContext* registered = context.get();
        Api::RegisterVolumeContext(std::move(context));
        return registered;
    }
};

TEST_P(SetDevicesOnRecorders, SameMediaBecomeTheTargetMixedMediaAreRefused)
{
    const MediaPair& c = GetParam();
    const uint16_t profiles[2] = {c.first, c.second};
    for (uint8_t i = 0; i < 2; ++i)
        AddDrive(sim::RecorderConfig({profiles[i], 0x08}, profiles[i]), sim::BlankDisc(profiles[i], 2295104),
                 "/dev/sr" + std::to_string(i), i);
    ASSERT_NO_FATAL_FAILURE(OpenRecorderDevices(2));

    Api::VolumeContext* context = RegisterVolume();
    const FormatTarget* oldTarget = context->target.get();
    Heard heard;
    EXPECT_EQ(QS_Volume_SetDevices(&volume, 0, 2, records, Listen, &heard), c.status);
    if (c.status != 0) {
        EXPECT_EQ(heard.calls, 0);
        EXPECT_EQ(context->target.get(), oldTarget);
        EXPECT_FALSE(context->modified);
        return;
    }
    EXPECT_EQ(heard.calls, 1);
    EXPECT_TRUE(heard.recordNull);
    EXPECT_EQ(heard.percent, 100u);
    ASSERT_NE(context->target.get(), oldTarget);
    EXPECT_TRUE(context->modified);
    EXPECT_FALSE(context->prepared);
    // The planner and the volume work with the new target: its medium and its tracks.
    EXPECT_EQ(context->planner->GetTarget(), context->target.get());
    EXPECT_TRUE(context->target->IsReadyToWrite());
    EXPECT_EQ(context->volume->GetVolumeParmsPtr()->mediaType, context->target->GetMediaType());
    ASSERT_NE(context->target->GetTrackList(), nullptr);
    EXPECT_EQ(context->volume->GetVolumeParmsPtr()->trackList, *context->target->GetTrackList());
}

INSTANTIATE_TEST_SUITE_P(Recorders, SetDevicesOnRecorders,
                         ::testing::Values(MediaPair{"TwoDvdPlusR", 0x1B, 0x1B, 0},
                                           MediaPair{"TwoDvdMinusR", 0x11, 0x11, 0},
                                           MediaPair{"DvdPlusRAndDvdMinusR", 0x1B, 0x11, -97034},
                                           MediaPair{"DvdPlusRwAndDvdPlusR", 0x1A, 0x1B, -97034}),
                         [](const ::testing::TestParamInfo<MediaPair>& i) { return std::string(i.param.name); });

} // namespace
