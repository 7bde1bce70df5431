// A list written into a host file, judged by cmp against the file it should have produced.
#include "ExtentTestSupport.h"

#include "support/UniqueTempPath.h"

#include "filesystem/FileSystemStartup.h"
#include "streams/filter_rt_stream.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace StreamFS;
using namespace StreamFS::Testing;

// The expected file is built by hand rather than by the list, so a placement error and a write
// error both show up as differing bytes.
TEST(ExtentListFile, WrittenImageMatchesTheExpectedFile)
{
    FileSystem::Initialize(nullptr);
    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("ExtentListFile");
    const std::filesystem::path actual = folder / "actual.img";
    const std::filesystem::path expected = folder / "expected.img";

    // 0-3 content 'A', 3-5 skipped free space, 5-7 zeros, 7-8 deferred content 'B', 8-10 'C'.
    ExtentList list(10, 2048);
    list.allocate(new PatternExtent(3, 'A'), 0);
    list.allocate(new ZeroesExtent(0, 2), 5);
    auto* late = new PatternExtent(1, 'B');
    // Deferred content waits for a second pass, so sector 7 is written after 8-10 although it lies
    // before them.
    late->deferred = true;
    list.allocate(late, 7);
    list.allocate(new PatternExtent(2, 'C'), 8);
    ASSERT_EQ(Layout(list), "A0 C0-3 F3-5 Z5-7 C7-8 C8-10 A10");
    {
        // The file starts as 0xEE everywhere, so skipped space keeps its old bytes.
        std::ofstream seed(actual, std::ios::binary);
        // Ten sectors of 2048 bytes give the file its final length of 20480 bytes beforehand.
        const std::string old(10 * 2048, char(0xEE));
        seed.write(old.data(), std::streamsize(old.size()));
    }
    {
        universal_file_rt_stream file(FileSpec(actual.string()), universal_file_rt_stream::kWrite);
        filter_rt_stream filter(&file);
        list.writeFromTo(filter, 0, nullptr, 0, 0xFFFFFFFF);
        // Flush and Close must come before the comparison, because cmp opens the file by path in
        // another process and cannot see bytes still held here.
        ASSERT_EQ(filter.Flush(), 0);
        file.Close();
    }
    {
        // The block ends the life of this stream, which flushes and closes the file before cmp
        // reads it.
        std::ofstream out(expected, std::ios::binary);
        const auto put = [&](char value, int sectors) {
            const std::string run(size_t(sectors) * 2048, value);
            out.write(run.data(), std::streamsize(run.size()));
        };
        put('A', 3);
        put(char(0xEE), 2);
        put('\0', 2);
        put('B', 1);
        put('C', 2);
    }
    const std::string command = "cmp '" + expected.string() + "' '" + actual.string() + "'";
    // cmp exits with 0 when content and length both agree. EXPECT lets the folder still be removed
    // after a mismatch.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove_all(folder);
}
