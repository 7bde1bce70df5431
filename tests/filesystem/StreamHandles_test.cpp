#include "FakeStreamObjects.h"

#include "core/CommonLog.h"
#include "filesystem/FileException.h"
#include "streams/StreamFileSpec.h"
#include "filesystem/StreamTrace.h"
#include "streams/StreamVolume.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>

namespace {

using fakes::FakeStreamEntry;
using fakes::FakeStreamVolume;

class CapturingLog : public CommonLog
{
public:
    void PrintLine(const char* format, ...) override
    {
        char buffer[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        lines.emplace_back(buffer);
    }
    std::vector<std::string> lines;
};

class StreamHandles : public ::testing::Test
{
protected:
    void SetUp() override { SetStreamTraceLog(&log); }
    void TearDown() override
    {
        SetStreamTraceLog(nullptr);
        EXPECT_EQ(fakes::g_live, 0);
    }

    // The message of the exception the call throws.
    static std::string MessageOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const FileException& e) {
            EXPECT_TRUE(e.GetPath().empty());
            EXPECT_EQ(e.GetObject(), nullptr);
            return e.GetMessage();
        }
        return "no exception";
    }

    CapturingLog log;
};

TEST_F(StreamHandles, EmptyStreamVolumeTracesTheMethodAndNamesLine20)
{
    StreamVolume empty{CountedPtr<StreamFS::StreamVolume_IF>()};
    EXPECT_EQ(MessageOf([&] { empty.GetBootType(); }), "internal software error: StreamVolume, line 20");
    EXPECT_EQ(MessageOf([&] { empty.Mount(nullptr); }), "internal software error: StreamVolume, line 20");
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Exception thrown from StreamVolume::GetBootType StreamVolume 86",
                                        "Exception thrown from StreamVolume::Mount StreamVolume 113"}));
    SetStreamTraceLog(nullptr);
    EXPECT_EQ(MessageOf([&] { empty.CancelWrite(); }), "internal software error: StreamVolume, line 20");
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(MessageOf([&] { Volume().GetRootFolder(); }),
              "internal software error: Private\\Volume, line 48");
}

TEST_F(StreamHandles, StreamVolumeForwardsAndSharesOneObject)
{
    auto* fake = new FakeStreamVolume();
    CountedPtr<StreamFS::StreamVolume_IF> counted(static_cast<StreamFS::StreamVolume_IF*>(fake));
    {
        StreamVolume first(counted);
        counted.Release();
        StreamVolume second = first;
        EXPECT_EQ(first.GetImplementation().Get(), static_cast<FileSystem::Volume_IF*>(fake));
        EXPECT_EQ(second.GetBootType(), 7u);
        uint32_t files = 0, folders = 0;
        first.GetCounts(&files, &folders);
        EXPECT_EQ(files + folders, 11u);
        first.GetCounts(nullptr, nullptr);
        first.Dump(nullptr);
        CountedPtr<rt_stream> stream(new rt_stream());
        first.SetStream(stream);
        EXPECT_GT(fake->streamOwners, 1u);
        EXPECT_EQ(stream.UseCount(), 1u); // the handle kept no share of its own
        EXPECT_EQ(first.WriteToFolder(FileSpec(), nullptr), 3);
        EXPECT_EQ(fake->calls, (std::vector<std::string>{"GetBootType", "GetCounts", "GetCounts", "Dump",
                                                         "SV_SetStream", "WriteToFolder"}));
        EXPECT_EQ(fakes::g_live, 1);
    }
    EXPECT_EQ(fakes::g_live, 0);
}

TEST_F(StreamHandles, EmptyStreamFileSpecTracesAndNamesLine24)
{
    StreamFileSpec empty((FileSpec()));
    EXPECT_TRUE(empty.IsNull());
    EXPECT_EQ(MessageOf([&] { empty.GetLBA(); }), "internal software error: StreamFileSpec, line 24");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "Exception thrown from StreamFileSpec::GetLBA StreamFileSpec 106");
}

TEST_F(StreamHandles, StreamFileSpecForwardsWithItsOwnReferenceAsSelf)
{
    auto* fake = new FakeStreamEntry();
    FileSpec spec{CountedPtr<FileSystem::FileSpec_IF>(static_cast<FileSystem::FileSpec_IF*>(fake))};
    {
        StreamFileSpec entry(spec);
        ASSERT_FALSE(entry.IsNull());
        EXPECT_EQ(entry.GetLBA(), 7u);
        entry.OpenFileChannelEx(1, 2, 3, true);
        EXPECT_EQ(fake->lastSelf.Get(), static_cast<FileSystem::FileSpec_IF*>(fake));
        EXPECT_EQ(fake->lastSelf.UseCount(), 4u); // spec, entry (two views) and the kept self
        fake->lastSelf.Release();
        CountedPtr<rt_stream> source(new rt_stream());
        entry.CreateFromStream(source, 1, 2, 2048, 0);
        EXPECT_EQ(source.UseCount(), 1u);
    }
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"GetLBA", "OpenFileChannelEx", "CreateFromStream"}));
    spec = FileSpec();
    EXPECT_EQ(fakes::g_live, 0);
}

TEST_F(StreamHandles, FolderSpecForwardsWithItsFolderView)
{
    auto* fake = new FakeStreamEntry();
    FolderSpec folder(
        FileSpec(CountedPtr<FileSystem::FileSpec_IF>(static_cast<FileSystem::FileSpec_IF*>(fake))));
    folder.DeleteContents(true);
    folder.DeleteTree();
    FolderSpec::Iterator first = folder.Begin(); // the fake gives no iterator: the end at once
    EXPECT_FALSE(first != folder.End());
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"FolderSpec_DeleteContents", "FolderSpec_DeleteTree",
                                                     "FolderSpec_GetIterator"}));
}

TEST_F(StreamHandles, EmptyFileSpecIsLenientOnlyInItsQueries)
{
    FileSpec empty;
    EXPECT_FALSE(empty.Exists() || empty.IsFile() || empty.IsFolder() || empty.IsRoot() || empty.IsAlias() ||
                 empty.TestEntryFlag());
    EXPECT_TRUE(empty.GetPath().empty() && empty.GetName().empty() && empty.GetExtension().empty());
    DateTime time;
    const struct
    {
        std::function<void()> call;
        int line;
    } cases[] = {
        {[&] { empty.CreateFile(); }, 57},
        {[&] { empty.CreateFolder(); }, 81},
        {[&] { empty.Delete(); }, 87},
        {[&] { empty.GetAttributes(); }, 99},
        {[&] { empty.GetCreateTime(time); }, 115},
        {[&] { empty.GetSize(); }, 126},
        {[&] { empty.GetModifyTime(time); }, 132},
        {[&] { empty.GetChild("x"); }, 208},
        {[&] { empty.OpenFileChannel(1); }, 215},
        {[&] { empty.GetParent(); }, 221},
        {[&] { empty.Rename(FileSpec()); }, 228},
        {[&] { empty.SetAttributes(0); }, 249},
        {[&] { empty.SetCreateTime(time); }, 256},
        {[&] { empty.SetModifyTime(time); }, 263},
        {[&] { empty.SetSize(0); }, 270},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf(c.call),
                  "internal software error: Private\\FileSpec, line " + std::to_string(c.line));
    FolderSpec emptyFolder;
    EXPECT_EQ(MessageOf([&] { emptyFolder.End(); }), "internal software error: Private\\FolderSpec, line 83");
    EXPECT_EQ(MessageOf([&] { emptyFolder.Begin(); }),
              "internal software error: Private\\FolderSpec, line 64");
}

TEST_F(StreamHandles, RenameChecksTheTargetAfterItself)
{
    auto* fake = new FakeStreamEntry();
    FileSpec spec{CountedPtr<FileSystem::FileSpec_IF>(static_cast<FileSystem::FileSpec_IF*>(fake))};
    EXPECT_EQ(MessageOf([&] { spec.Rename(FileSpec()); }),
              "internal software error: Private\\FileSpec, line 229");
    EXPECT_TRUE(fake->calls.empty());
}

} // namespace
