#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "streams/sector_rt_stream.h"
#include "streams/universal_file_rt_stream.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The internal-error texts of the streams name the source file by its own name: a build folder in a
// text that reaches a client tells it nothing and discloses the build machine.
TEST(StreamInternalErrors, NameTheSourceFileWithoutItsFolder)
{
    struct Case
    {
        const char* file;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"sector_pad_rt_stream.cpp",
         [] { sector_padding_rt_stream(CountedPtr<rt_stream>(), nullptr, 16, 2048, 16, nullptr); }},
        {"universal_file_rt_stream.cpp", [] { universal_file_rt_stream{FileChannel()}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const TovinException& e) {
            EXPECT_EQ(e.GetNumber(), -2);
            const std::string text = e.what();
            EXPECT_EQ(text.find('/'), std::string::npos) << text;
            EXPECT_EQ(text.rfind(std::string("internal software error: ") + c.file + ", line ", 0), 0u) << text;
        }
    }
}

} // namespace
