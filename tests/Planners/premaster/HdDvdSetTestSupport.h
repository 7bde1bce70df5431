// The DDP 3.00 and CMF planners on a folder target, driven as the C interface drives them (create,
// add the host files, plan, write), with the real XML plug-in for the disc information file. The
// planners are wrapped so that a test sees the calls of a write in their order.
#pragma once

#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/premaster/CMFPlanner.h"
#include "Planners/premaster/DDP3Planner.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hddvdtest {

namespace fs = std::filesystem;

// A planner of the class that notes, in order, the files it opens, the control and image files it
// writes (with the width of the image's progress range, or -1 without one) and its disc
// information builds.
template <class Base>
class Recording : public Base
{
public:
    using Base::Base;

    std::vector<std::string> calls;
    std::vector<double> imageWidths;
    int builds = 0;
    std::function<void()> beforeVerify;

    CountedPtr<rt_stream> OpenLayerFile(const std::string& name) override
    {
        calls.push_back((this->IsVerifying() ? "verify " : "file ") + name);
        return Base::OpenLayerFile(name);
    }
    void WriteControlFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, std::uint32_t layer) override
    {
        calls.push_back("control " + std::to_string(layer));
        Base::WriteControlFile(setStream, volume, layer);
    }
    void WriteImageFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, Tickler* progress,
                        std::uint32_t layer) override
    {
        calls.push_back("image " + std::to_string(layer));
        if (!this->IsVerifying())
            imageWidths.push_back(progress != nullptr ? progress->GetWidth() : -1.0);
        Base::WriteImageFile(setStream, volume, progress, layer);
    }
    void BuildDiscInformation(StreamVolume& volume) override
    {
        ++builds;
        Base::BuildDiscInformation(volume);
    }
    void VerifyLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> stream) override
    {
        if (beforeVerify)
            beforeVerify();
        Base::VerifyLayer(volume, progress, stream);
    }
};

// The file's bytes, read in one piece (the sets' image files are hundreds of megabytes).
inline std::string Slurp(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

class HdDvdSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The layout starts the file layer anew and shuts it down again; the other tests of the
        // program find it as they left it.
        fileSystemWasUp = FileSystem::IsInitialized();
        layout = std::make_unique<xmltest::PluginLayout>(std::vector<xmltest::PluginCopy>{
            {xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
        source = scratch / "source";
        fs::create_directories(source / "HVDVD_TS");
        std::ofstream(source / "a.bin", std::ios::binary) << std::string(5000, 'a');
        std::string big(400000, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 7 + (i >> 9));
        std::ofstream(source / "HVDVD_TS" / "HV001M01.EVO", std::ios::binary) << big;
        out = scratch / "set";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        ctx.reset();
        layout.reset();
        if (fileSystemWasUp)
            FileSystem::Initialize(nullptr);
    }

    // Creates the volume and adds the source tree at the root.
    void Build(premaster::DDP3Planner& planner, FolderTarget& target)
    {
        ASSERT_EQ(PlannerTesting::BuildVolume(*ctx, planner, target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *ctx->volume, 0, 0), 0);
    }

    int32_t SetU32(premaster::DDP3Planner& planner, uint32_t id, uint32_t value)
    {
        return planner.SetProperty(*ctx, id, sizeof value, &value, 0, 0, 0);
    }

    // Plans and writes; the thrown number (0 when nothing was thrown), the status in `status`.
    int32_t PlanAndWrite(premaster::DDP3Planner& planner, int32_t& status, std::string& detail,
                         Tickler* progress = nullptr, uint32_t flags = 0)
    {
        status = -1;
        const int32_t thrown =
            PlannerTesting::ThrownNumber([&] { status = planner.PlanVolume(*ctx, nullptr, 1, flags); }, &detail);
        if (thrown != 0 || status != 0)
            return thrown;
        return PlannerTesting::ThrownNumber(
            [&] { status = planner.WriteVolume(*ctx->volume, progress, 1, flags, 2); }, &detail);
    }

    bool FolderEmpty() { return !fs::exists(out) || fs::is_empty(out); }

    bool fileSystemWasUp = false;
    std::unique_ptr<xmltest::PluginLayout> layout;
    fs::path scratch = testsupport::MakeUniqueTempFolder("hddvd_set");
    fs::path source;
    fs::path out;
    std::unique_ptr<Api::VolumeContext> ctx = std::make_unique<Api::VolumeContext>();
};

} // namespace hddvdtest
