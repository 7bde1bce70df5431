// The CMF planner's own part of a write: one image file per layer, each with its layer's share of
// the progress range, and a verify pass over them.

#include "HdDvdSetTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace hddvdtest;
using premaster::CMFPlanner;

class CMFPlannerTest : public HdDvdSetTest
{
};

// The two passes differ in the reporter alone: with one, the image widths must follow the layers'
// sizes, and without one the same files must still come out in the same order.
TEST_F(CMFPlannerTest, TwoLayersWriteAnImageFilePerLayerWithItsShareOfProgress)
{
    for (const bool withReporter : {true, false}) {
        SCOPED_TRACE(withReporter);
        // A second run needs a volume of its own, because the first one is already built, planned
        // and written.
        ctx = std::make_unique<Api::VolumeContext>();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        FolderTarget target(out.string());
        Recording<CMFPlanner> planner(&target);
        Build(planner, target);
        uint32_t two = 2;
        ASSERT_EQ(planner.SetProperty(*ctx, 0x702, sizeof two, &two, 0, 0, 0), 0);
        PlannerTesting::FractionRecorder recorder;
        Tickler progress(&recorder);
        int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(planner, status, detail, withReporter ? &progress : nullptr, 1), 0) << detail;
        ASSERT_EQ(status, 0);

        const std::vector<std::string> written{"file CMFID.DAT",    "file DISCINFO.XML", "control 0",
                                               "file CONTROL0.DAT", "control 1",         "file CONTROL1.DAT",
                                               "image 0",           "file IMAGE0.DAT",   "image 1",
                                               "file IMAGE1.DAT",   "file CHECKSUM.CHK"};
        // Guards the iterator arithmetic below. The list may be longer than the expected names, as
        // the calls of the verify pass can follow them, so just the front part is compared.
        ASSERT_GE(planner.calls.size(), written.size());
        EXPECT_EQ(std::vector<std::string>(planner.calls.begin(), planner.calls.begin() + written.size()), written);
        EXPECT_EQ(planner.builds, 1);

        const uint32_t total = planner.GetTotalSectors();
        const uint32_t layer0 = planner.GetLayerLength(0);
        // Layer 1 must hold something, and the unsigned subtraction below must not wrap.
        ASSERT_GT(total, layer0);
        // Widened before multiplying, since a 32-bit product would wrap from 2097152 sectors on.
        EXPECT_EQ(fs::file_size(out / "IMAGE0.DAT"), uint64_t{layer0} * 2048);
        EXPECT_EQ(fs::file_size(out / "IMAGE1.DAT"), uint64_t{total - layer0} * 2048);
        ASSERT_EQ(planner.imageWidths.size(), 2u);
        if (withReporter) {
            // The write's part of the range, split by the layers' sectors.
            const double width = planner.imageWidths[0] + planner.imageWidths[1];
            EXPECT_GT(width, 0.0);
            // With 600 of 1000 sectors in layer 0, its share of the combined width would have to
            // be 0.6.
            EXPECT_NEAR(planner.imageWidths[0] / width, double(layer0) / total, 1e-9);
            ASSERT_FALSE(recorder.fractions.empty());
            EXPECT_LE(recorder.fractions.back(), 1.0);
        } else {
            // The recorder notes -1.0 for an image that is written without a reporter.
            EXPECT_EQ(planner.imageWidths, (std::vector<double>{-1.0, -1.0}));
        }
    }
}

} // namespace
