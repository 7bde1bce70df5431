/*
 * Exercises file channels against real files in a host folder, from opening through reading,
 * writing and resizing to closing. The cases take their paths and files from the HostTree fixture
 * and open channels through FileSpec, so the mode bits, the sharing rules and the error numbers
 * are checked together. Refusals are compared by exception number and, for internal errors, by the
 * line named in the message. Channels that still hold a file can block a later open, so the order
 * of opening and closing matters in several cases.
 */
#include "HostTree.h"

#include "filesystem/FileException.h"
#include "filesystem/FileSpec.h"

#include <cstdio>
#include <functional>

namespace {

using HostChannel = HostTree;
using namespace FileSystem;

TEST_F(HostChannel, CreateOnlyWithTheCreateBit)
{
    FileSpec file(Path("new.bin"));
    // The refused open comes first, while the file is still missing; after the second open the
    // same mode would meet an existing file.
    EXPECT_EQ(NumberOf([&] { file.OpenFileChannel(kOpenWrite); }), -10005);
    EXPECT_FALSE(file.Exists());
    FileChannel channel = file.OpenFileChannel(kOpenWrite | kOpenCreate);
    EXPECT_TRUE(channel.IsOpen());
    EXPECT_TRUE(file.Exists());
}

TEST_F(HostChannel, WrongModesAreRefusedBeforeOpening)
{
    FileSpec file(Path("never"));
    // The first two modes ask for neither reading nor writing, and the third wants to truncate
    // without the right to write. Two of the three carry the create bit, so a file left behind
    // would show that the check came too late.
    for (uint32_t mode : {0u, kOpenCreate, kOpenRead | kOpenTruncate | kOpenCreate}) {
        try {
            file.OpenFileChannel(mode);
            FAIL() << mode;
        } catch (const TovinException& e) {
            EXPECT_EQ(e.GetNumber(), -2);
            EXPECT_NE(e.GetMessage().find("line 31"), std::string::npos);
        }
    }
    EXPECT_FALSE(file.Exists());
}

TEST_F(HostChannel, WriteReadAndShortRead)
{
    FileSpec file(Path("data.bin"));
    FileChannel channel = file.OpenFileChannel(kOpenRead | kOpenWrite | kOpenCreate);
    const std::string payload = "0123456789";
    channel.Write(payload.data(), payload.size());
    EXPECT_EQ(channel.GetPosition(), 10u);
    EXPECT_EQ(channel.GetSize(), 10u);
    channel.Seek(4);
    char buffer[32] = {};
    // Starts at 99 so that a Read which fails to set the count cannot pass for a correct one.
    uint64_t done = 99;
    // Asks for 32 bytes with 10 - 4 = 6 left. A short read reports 6 and is no error, and the next
    // read, at the end, reports 0.
    channel.Read(buffer, sizeof buffer, done);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::string(buffer, done), "456789");
    channel.Read(buffer, sizeof buffer, done);
    EXPECT_EQ(done, 0u);
    channel.Read(buffer, 0, done);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(channel.GetFileSpec().GetPath(), file.GetPath());
}

TEST_F(HostChannel, TruncateOnOpenAndEndOfFileKeepsThePosition)
{
    WriteFile("t.bin", "abcdefgh");
    FileSpec file(Path("t.bin"));
    FileChannel channel = file.OpenFileChannel(kOpenRead | kOpenWrite | kOpenTruncate);
    EXPECT_EQ(channel.GetSize(), 0u);
    channel.Write("12345678", 8);
    channel.SetEndOfFile(3);
    // The end moved back to 3 but the position stays at 8, past the end, so the following read
    // yields 0 bytes.
    EXPECT_EQ(channel.GetPosition(), 8u);
    char buffer[8];
    uint64_t done = 1;
    channel.Read(buffer, sizeof buffer, done);
    EXPECT_EQ(done, 0u);
    // Growing the file again fills the gap with zeros; the old bytes from offset 3 on do not come
    // back.
    channel.SetEndOfFile(6000);
    EXPECT_EQ(channel.GetSize(), 6000u);
    channel.Close();
    EXPECT_EQ(file.GetSize(), 6000u);
    // The length 4 is given because the literal would otherwise end at its NUL and the fourth byte
    // would go unchecked.
    EXPECT_EQ(ReadFile("t.bin").substr(0, 4), std::string("123\0", 4));
}

TEST_F(HostChannel, OffsetsBeyondFourGigabytes)
{
    FileSpec file(Path("sparse.bin"));
    FileChannel channel = file.OpenFileChannel(kOpenRead | kOpenWrite | kOpenCreate);
    // This is 4294967301. Cut to 32 bits it would be 5, and the write would land near the start
    // without changing the size.
    const uint64_t far = 0x100000000ULL + 5;
    channel.SetEndOfFile(0xFFFFFFFFULL);
    EXPECT_EQ(file.GetSize(), 0xFFFFFFFFULL);
    channel.Seek(far);
    channel.Write("tail", 4);
    EXPECT_EQ(channel.GetSize(), far + 4);
    // One byte into "tail", so three bytes remain and the read stops at the end of the file.
    channel.Seek(far + 1);
    char buffer[8] = {};
    uint64_t done = 0;
    channel.Read(buffer, sizeof buffer, done);
    EXPECT_EQ(std::string(buffer, done), "ail");
}

TEST_F(HostChannel, SharingFollowsTheModes)
{
    WriteFile("shared", "x");
    FileSpec file(Path("shared"));
    FileChannel reader1 = file.OpenFileChannel(kOpenRead);
    FileChannel reader2 = file.OpenFileChannel(kOpenRead);
    // Readers that asked for no sharing coexist with each other but keep a writer out, so both are
    // closed before the writer opens.
    EXPECT_EQ(NumberOf([&] { file.OpenFileChannel(kOpenWrite); }), -10000);
    reader1.Close();
    reader2.Close();
    FileChannel writer = file.OpenFileChannel(kOpenWrite);
    EXPECT_EQ(NumberOf([&] { file.OpenFileChannel(kOpenWrite); }), -10000);
    EXPECT_EQ(NumberOf([&] { file.OpenFileChannel(kOpenRead); }), -10000);
    // Gets in beside the open writer because it asks to share both ways, where the plain reader
    // above was refused.
    FileChannel sharing = file.OpenFileChannel(kOpenRead | kOpenShareRead | kOpenShareWrite);
    EXPECT_TRUE(sharing.IsOpen());
}

TEST_F(HostChannel, CopiesShareOneChannel)
{
    WriteFile("c", "x");
    FileChannel first = FileSpec(Path("c")).OpenFileChannel(kOpenRead);
    FileChannel copy = first;
    // Both handles refer to one channel object, so closing through either ends it for the other.
    first.Close();
    EXPECT_FALSE(copy.IsOpen());
}

TEST_F(HostChannel, DetachHandsTheFileToACStream)
{
    WriteFile("d", "abc");
    FileChannel channel = FileSpec(Path("d")).OpenFileChannel(kOpenRead | kOpenWrite);
    channel.Seek(1);
    // The FILE now belongs to the caller, who must close it. It carries on from offset 1, so the
    // first character read is 'b'.
    std::FILE* stream = channel.GetImplementation()->FileChannel_Detach();
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(std::fgetc(stream), 'b');
    EXPECT_EQ(std::fclose(stream), 0);
    try {
        channel.GetImplementation()->FileChannel_Detach();
        FAIL();
    } catch (const TovinException& e) {
        EXPECT_NE(e.GetMessage().find("line 153"), std::string::npos);
    }
    // The lock went with the stream: the file is free again.
    EXPECT_NO_THROW(FileSpec(Path("d")).OpenFileChannel(kOpenWrite));
}

TEST_F(HostChannel, EmptyHandleThrowsAndIsNotOpen)
{
    FileChannel empty;
    EXPECT_FALSE(empty.IsOpen());
    EXPECT_TRUE(empty.IsNull());
    uint64_t done = 0;
    char byte = 0;
    // Pairs an operation with the line its error must name, so a message from the wrong check
    // fails. The lambdas capture the locals by reference, which is sound as the table does not
    // outlive them.
    const struct
    {
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {[&] { empty.Close(); }, "line 48"},
        {[&] { empty.GetSize(); }, "line 60"},
        {[&] { empty.GetFileSpec(); }, "line 66"},
        {[&] { empty.GetPosition(); }, "line 72"},
        {[&] { empty.Read(&byte, 1, done); }, "line 97"},
        {[&] { empty.SetEndOfFile(0); }, "line 110"},
        {[&] { empty.Seek(0); }, "line 117"},
        {[&] { empty.Write(&byte, 1); }, "line 125"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            FAIL() << c.line;
        } catch (const FileException& e) {
            EXPECT_EQ(e.GetMessage(),
                      std::string("internal software error: Private\\FileChannel, ") + c.line);
            EXPECT_TRUE(e.GetPath().empty());
            // There is no path and no system cause, because the call stopped at the empty handle
            // before reaching a file.
            EXPECT_EQ(e.GetObject(), nullptr);
        }
    }
}

} // namespace
