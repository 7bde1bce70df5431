// The document model inside a shared object whose own symbols are all hidden, as they are in the
// library: class tests on the plug-in's objects must still find their interfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "XmlTestSupport.h"
#include "core/TextConversion.h"
#include "platform/DynamicLibrary.h"

namespace {

using namespace xmltest;

const fs::path kProbe = kPluginDir / "XmlBoundaryProbe.so";

class ModuleBoundaryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kRealPlugin)) << kRealPlugin;
        // Loaded once and kept, as a client keeps the library: the plug-in table and its lock
        // are built once per module and outlive every other static, so unloading would drop them.
        static platform::LibraryHandle loaded = platform::LoadLibraryFile(kProbe.string());
        probe = loaded;
        ASSERT_NE(probe, nullptr) << kProbe;
    }

    template <typename Fn> Fn Entry(const char* name)
    {
        return reinterpret_cast<Fn>(platform::FindLibrarySymbol(probe, name));
    }

    platform::LibraryHandle probe = nullptr;
};

TEST_F(ModuleBoundaryTest, HiddenTypeInformationStillFindsThePluginsInterfaces)
{
    // Nothing of the document model is visible from outside the probe, as from outside the library.
    for (const char* hidden : {"_ZTIN3DOM7ImpNodeE", "_ZTIN3DOM10ImpElementE", "_ZN9XmlPlugin7ReleaseEi"})
        EXPECT_EQ(platform::FindLibrarySymbol(probe, hidden), nullptr) << hidden;

    using Describe = int32_t (*)(const char*, char*, size_t);
    auto describe = Entry<Describe>("XmlProbe_DescribeChildren");
    ASSERT_NE(describe, nullptr);
    char out[64] = {};
    ASSERT_EQ(describe("<r><e/>text<!--c--><![CDATA[x]]><?pi d?></r>", out, sizeof out), 0) << out;
    // Upper case: each wrapper's own operation reached its plug-in object.
    EXPECT_STREQ(out, "ETMCP");
}

TEST_F(ModuleBoundaryTest, JobDescriptionReadsThroughThePluginBesideTheObject)
{
    TempFolder folder;
    const fs::path job = folder.Write("job.xml", "<job><source><source_path>/img/a.iso</source_path></source>"
                                                 "<ISO><burn_method>simulate_write</burn_method></ISO>"
                                                 "<output/></job>");
    using ReadJob = int32_t (*)(const char16_t*, uint32_t*, char*, size_t);
    auto readJob = Entry<ReadJob>("XmlProbe_ReadJob");
    ASSERT_NE(readJob, nullptr);
    uint32_t flags = 0;
    char source[64] = {};
    EXPECT_EQ(readJob(Utf8ToWide(job.string()).c_str(), &flags, source, sizeof source), 0);
    EXPECT_EQ(flags, 0x22u);
    EXPECT_STREQ(source, "/img/a.iso");
}

} // namespace
