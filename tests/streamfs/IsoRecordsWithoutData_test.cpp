// A file whose entry claims more bytes than one directory record can describe but that has no
// recorded sectors: written through a whole volume and listed by isoinfo and xorriso, it keeps its
// one record, location 0 and length 0, in both trees.

#include "IsoMountSupport.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/StreamVolume.h"

#include <gtest/gtest.h>

#include <regex>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using namespace IsoTesting;

class IsoRecordsWithoutData : public HostFilesTest
{
};

TEST_F(IsoRecordsWithoutData, FileWithoutExtentsKeepsOneEmptyRecord)
{
    Scratch scratch("IsoRecordsWithoutData");
    struct Case
    {
        const char* name;
        uint64_t size;
    };
    // Sizes on both sides of the largest one-record length, 4,294,965,248 bytes.
    const Case cases[] = {{"empty", 0}, {"largest one record", 4294965248ull}, {"one byte more", 4294965249ull},
                          {"five gigabytes", 5000000000ull}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = scratch / ("image" + std::to_string(index++) + ".iso");
        {
            VolumeParms parms;
            parms.mediaType = kMediaDvdMinusR;
            parms.zoneSize = 2000;
            ::StreamVolume stream(4000, kVolumeIso9660 | kVolumeIso400 | kVolumeIsoSecondTree, parms);
            auto* volume = dynamic_cast<StreamVolume_Impl*>(stream.GetStreamImplementation().Get());
            ASSERT_NE(volume, nullptr);
            for (const char* path : {"/a.txt", "/nodata.bin", "/z.txt"}) {
                StreamFileInfo description;
                description.path = path;
                description.flag2 = 1;
                description.size = std::string(path) == "/nodata.bin" ? c.size : 0;
                volume->CreateEntry(description, true);
            }
            stream.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
            std::string detail;
            int32_t flushed = -1;
            ASSERT_EQ(Testing::ThrownNumber([&] { flushed = stream.Flush(nullptr); }, &detail), 0) << detail;
            ASSERT_EQ(flushed, 0);
            stream.SetStream(CountedPtr<rt_stream>());
        }
        for (const char* tree : {"", " -J"}) {
            SCOPED_TRACE(tree);
            std::string out;
            ASSERT_TRUE(RunTool("isoinfo -l" + std::string(tree) + " -i " + Quote(image), &out, scratch.Path())) << out;
            // The record lists location 0 and length 0 between its neighbours.
            const std::regex record("\\n-[^\\n]* 0 [A-Z][a-z][a-z] [^\\n]*\\[ +0 00\\] +nodata\\.bin(;1)? *\\n",
                                    std::regex::icase);
            EXPECT_TRUE(std::regex_search(out, record)) << out;
            EXPECT_NE(out.find("a.txt"), std::string::npos) << out;
            EXPECT_NE(out.find("z.txt"), std::string::npos) << out;
        }
        std::string out;
        ASSERT_TRUE(RunTool("xorriso -indev " + Quote(image) + " -find / -name nodata.bin 2>&1", &out, scratch.Path()))
            << out;
        EXPECT_NE(out.find("'/nodata.bin'"), std::string::npos) << out;
    }
}

} // namespace
} // namespace StreamFS
