// A format's project properties from job descriptions written at test time: the planner sees the
// volume's size value, the job's options and the handle of a volume mounted over the job's source,
// in that order; the refusals come in the order of the steps, and the source volume is closed when
// it is replaced, when handing it over fails and when the format's project ends.

#include "Planners/DataPlanner.h"
#include "Planners/FileTarget.h"
#include "api/Format.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace xmltest;

// Records every property set; answers a chosen status for one identifier.
class RecordingPlanner : public DataPlanner
{
public:
    explicit RecordingPlanner(FormatTarget* target) : DataPlanner(target, 0x2) {}
    int32_t SetProperty(Api::VolumeContext&, uint32_t id, uint32_t size, const void* value, uint32_t, uint32_t,
                        uint64_t) override
    {
        uint32_t word = 0;
        if (size == 4 && value != nullptr)
            word = *static_cast<const uint32_t*>(value);
        seen.emplace_back(id, word);
        return id == failingId ? failure : 0;
    }
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t failingId = 0xFFFFFFFF;
    int32_t failure = 0;
};

class ProjectPropertiesTest : public ::testing::Test
{
protected:
    ProjectPropertiesTest()
    {
        auto context = std::make_unique<Api::VolumeContext>();
        auto target = std::make_shared<FileTarget>((files.path / "format.iso").string());
        auto planner = std::make_shared<RecordingPlanner>(target.get());
        recorder = planner.get();
        StreamFS::VolumeParms parms;
        parms.zoneSize = 4321;
        context->volume = std::make_unique<StreamVolume>(40000, 0x1, parms);
        context->target = target;
        context->planner = planner;
        context->state = Api::kVolumeStateCreated;
        context->accessFlags = 0x2;
        context->handleNumber = Api::AllocateHandleId();
        format.handle = context->handleNumber;
        this->context = context.get();
        Api::RegisterVolumeContext(std::move(context));
        const std::string command = "mkdir -p '" + (files.path / "tree").string() + "' && echo x > '" +
                                    (files.path / "tree" / "a.txt").string() + "' && genisoimage -quiet -o '" +
                                    (files.path / "source.iso").string() + "' '" + (files.path / "tree").string() +
                                    "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    ~ProjectPropertiesTest() override
    {
        Api::CloseProjectImageVolume(format.handle);
        uint32_t number = format.handle;
        Api::UnregisterVolumeHandle(&number);
    }

    int32_t Apply(const std::string& source, const std::string& method = "")
    {
        const std::string xml = "<?xml version=\"1.0\"?>\n<job>\n  <source><source_path>" + source +
                                "</source_path></source>\n  <ISO/>\n  <output>" +
                                (method.empty() ? "" : "<burn_method>" + method + "</burn_method>") +
                                "</output>\n</job>\n";
        jobPath = files.Write("job.xml", xml).string();
        QS_String path{QS_StringType_Utf8, 0, jobPath.size() + 1, jobPath.data()};
        return QS_Format_SetProjectProperties(&format, &path);
    }

    size_t Volumes() { return Api::GetHandleRegistries().VolumeCount(); }

    PluginLayout layout{{{kRealPlugin, XmlPlugin::kSystemParserName, Place::Beside}}};
    TempFolder files;
    QS_Format format{0};
    Api::VolumeContext* context = nullptr;
    RecordingPlanner* recorder = nullptr;
    std::string jobPath;
};

TEST_F(ProjectPropertiesTest, PlannerSeesSizeOptionsAndSourceVolumeInOrder)
{
    const size_t before = Volumes();
    ASSERT_EQ(Apply((files.path / "source.iso").string(), "production"), 0);
    ASSERT_EQ(recorder->seen.size(), 3u);
    EXPECT_EQ(recorder->seen[0], std::make_pair(0x1002u, 4321u));
    EXPECT_EQ(recorder->seen[1], std::make_pair(0x1003u, 0x2u));
    EXPECT_EQ(recorder->seen[2].first, 2u);
    const uint32_t image = recorder->seen[2].second;
    Api::VolumeContext* source = Api::FindVolumeContext(static_cast<int32_t>(image));
    ASSERT_NE(source, nullptr);
    // A mounted, read-only volume over the job's source.
    EXPECT_EQ(source->state, Api::kVolumeStateMounted);
    EXPECT_EQ(source->accessFlags & 0x1, 0x1u);
    EXPECT_EQ(Volumes(), before + 1);

    // Without options the 0x1003 step is left out; the earlier source volume is replaced.
    recorder->seen.clear();
    ASSERT_EQ(Apply((files.path / "source.iso").string()), 0);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].first, 0x1002u);
    EXPECT_EQ(recorder->seen[1].first, 2u);
    EXPECT_EQ(Api::FindVolumeContext(static_cast<int32_t>(image)), nullptr);
    EXPECT_EQ(Volumes(), before + 1);

    // Closing the format closes it, and the format's own record goes too.
    ASSERT_EQ(QS_Format_Close(&format), 0);
    EXPECT_EQ(Volumes(), before - 1);
}

TEST_F(ProjectPropertiesTest, RefusalsStopAtTheirStep)
{
    const size_t before = Volumes();
    // A missing source: the size and options were set, no volume was opened.
    EXPECT_EQ(Apply((files.path / "missing.iso").string(), "production"), -97038);
    EXPECT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(Volumes(), before);

    // A source path of 256 bytes that exists.
    std::string longPath = files.path.string() + "/";
    while (longPath.size() < 256 - 4)
        longPath += "d";
    longPath.resize(256 - 4);
    longPath += ".iso";
    ASSERT_EQ(longPath.size(), 256u);
    std::filesystem::copy_file(files.path / "source.iso", longPath);
    recorder->seen.clear();
    EXPECT_EQ(Apply(longPath), -97010);
    EXPECT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(Volumes(), before);
    // One byte shorter fits.
    const std::string fits = longPath.substr(0, 251) + ".iso";
    std::filesystem::copy_file(files.path / "source.iso", fits);
    EXPECT_EQ(Apply(fits), 0);
    Api::CloseProjectImageVolume(format.handle);

    // The planner refusing the handle closes the volume it would have taken.
    recorder->seen.clear();
    recorder->failingId = 2;
    recorder->failure = -97037;
    EXPECT_EQ(Apply((files.path / "source.iso").string()), -97037);
    EXPECT_EQ(Volumes(), before);
    // The planner refusing the size stops at once.
    recorder->seen.clear();
    recorder->failingId = 0x1002;
    EXPECT_EQ(Apply((files.path / "source.iso").string(), "production"), -97037);
    EXPECT_EQ(recorder->seen.size(), 1u);

    // State and access come first; a missing job file is the reader's failure.
    context->accessFlags = 0x1;
    EXPECT_EQ(Apply((files.path / "source.iso").string()), -97017);
    context->state = Api::kVolumeStateNone;
    EXPECT_EQ(Apply((files.path / "source.iso").string()), -97037);
    context->state = Api::kVolumeStateCreated;
    context->accessFlags = 0x2;
    recorder->failingId = 0xFFFFFFFF;
    std::string missingJob = (files.path / "nojob.xml").string();
    QS_String missing{QS_StringType_Utf8, 0, missingJob.size() + 1, missingJob.data()};
    EXPECT_NE(QS_Format_SetProjectProperties(&format, &missing), 0);
    QS_Format unknown{0x7777};
    EXPECT_EQ(QS_Format_SetProjectProperties(&unknown, &missing), -97038);
    EXPECT_EQ(QS_Format_SetProjectProperties(&format, nullptr), -97038);
}

} // namespace
