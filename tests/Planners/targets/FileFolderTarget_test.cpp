/*
 * Checks the two targets that need no recorder, one over an existing image file and one over a
 * folder. Each test works on real files in a temporary folder of its own, which is removed when it
 * ends. The file target is asked before and after its file changes and when the file is absent;
 * the folder target is checked for the path it keeps, the folder it makes and the stream that
 * discards what it is given.
 */
#include "Planners/FileTarget.h"
#include "Planners/FolderTarget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "filesystem/FileSystemStartup.h"
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/rt_stream.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;

class FileAndFolderTargets : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        // The error code form of remove_all does not throw, so a file that cannot be deleted does
        // not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string WriteFile(const std::string& name, size_t bytes)
    {
        const std::string path = (folder / name).string();
        std::ofstream out(path, std::ios::binary);
        // Tests read this byte back to tell that the file still has its first content.
        std::string block(bytes, '\x5A');
        out.write(block.data(), std::streamsize(block.size()));
        return path;
    }

    // GoogleTest builds a new fixture for each test, so this initializer gives each one its own
    // folder.
    fs::path folder = testsupport::MakeUniqueTempFolder("qs_targets");
};

TEST_F(FileAndFolderTargets, FileTargetShowsTheImageAsOneUnlimitedTrack)
{
    const std::string path = WriteFile("five.img", 5000000);
    FileTarget target(path);
    EXPECT_EQ(target.GetTargetKind(), 1u);
    EXPECT_EQ(target.GetPath(), path);
    EXPECT_TRUE(target.IsMediaReady());
    const StreamFS::TrackList* tracks = target.GetTrackList();
    ASSERT_EQ(tracks->size(), 1u);
    const StreamFS::TrackRecord& track = tracks->front();
    EXPECT_EQ(track.trackNumber, 1u);
    EXPECT_EQ(track.session, 1u);
    // The size is a fixed limit that does not depend on the file; only recordedLength follows the
    // file's length.
    EXPECT_EQ(track.size, 0x7FFFFFC0u);
    EXPECT_EQ(track.recordedLength, 2442u); // 5,000,000 / 2048 rounded up
    EXPECT_EQ(track.FirstFragmentLength(), 0x7FFFFFC0u);
    EXPECT_EQ(target.GetTargetCapacity(), 0x7FFFFFC0u);
    EXPECT_EQ(target.GetMediaType(), 3u);
    EXPECT_FALSE(target.IsBlank());
    EXPECT_FALSE(target.IsReadyToWrite());
    // A file has no track or session to close, so the call is refused by number and not by an
    // exception.
    EXPECT_EQ(target.CloseTrackOrSession(1), -97037);
    EXPECT_EQ(target.GetLayerCount(), 1u);
    EXPECT_EQ(target.GetLayerStart(1), 0u);

    // The file grows: the next look at the track list sees it.
    {
        // The inner block closes the file before the list is read again, so the new bytes have
        // reached it. 5,000,000 + 6,144 bytes make 2444.4 sectors, rounded up to 2445.
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << std::string(2048 * 3, 'x');
    }
    EXPECT_EQ(target.GetTrackList()->front().recordedLength, 2445u);
}

TEST_F(FileAndFolderTargets, FileTargetStreamReadsAndRefusesWrites)
{
    const std::string path = WriteFile("small.img", 4096);
    FileTarget target(path);
    const CountedPtr<rt_stream> stream = target.GetOutputStream();
    ASSERT_FALSE(stream.IsNull());
    // The stream is opened once and shared by later calls.
    EXPECT_EQ(target.GetOutputStream().Get(), stream.Get());
    char byte = 0;
    uint64_t got = 0;
    EXPECT_EQ(stream->ReadAt(100, &byte, 1, &got), 0);
    EXPECT_EQ(byte, '\x5A');
    // The file is open for reading only: the file layer's error comes back, the file is unchanged.
    const char data[4] = {1, 2, 3, 4};
    const int32_t status = stream->WriteAt(0, data, sizeof data);
    EXPECT_NE(status, 0);
    // The stream also keeps the failure as its status, the same number that WriteAt returned.
    EXPECT_EQ(stream->GetStatus(), status);
    // The same refusal as the file layer's own for a write to a file opened for reading.
    int32_t fileLayer = 0;
    try {
        // The expected number is taken from the file layer itself, by a write on a channel opened
        // with mode 1 on the same file, so the test does not depend on its value.
        FileSpec(path).OpenFileChannel(1).Write(data, sizeof data);
    } catch (const TovinException& e) {
        fileLayer = e.GetNumber();
    }
    EXPECT_NE(fileLayer, 0);
    EXPECT_EQ(status, fileLayer);
    EXPECT_EQ(fs::file_size(path), 4096u);
    std::ifstream in(path, std::ios::binary);
    // The size alone would not show an overwrite within the file: a write that got through would
    // have left 1 here.
    EXPECT_EQ(in.get(), 0x5A);
}

TEST_F(FileAndFolderTargets, FileTargetOverAMissingImageThrowsOnFirstUse)
{
    // Construction does not open the file, so it succeeds and the path can be read; the error
    // comes with the first call that needs the file.
    FileTarget target((folder / "missing.img").string());
    EXPECT_EQ(target.GetPath(), (folder / "missing.img").string());
    // The three calls share one target, so a failed open must not be remembered as done: each
    // later call has to throw again.
    for (int i = 0; i < 3; ++i) {
        try {
            if (i == 0)
                target.GetOutputStream();
            else if (i == 1)
                target.IsMediaReady();
            else
                target.GetTrackList();
            ADD_FAILURE() << "no exception from call " << i;
        } catch (const TovinException& e) {
            EXPECT_NE(e.GetNumber(), 0);
        }
    }
}

TEST_F(FileAndFolderTargets, FolderTargetKeepsThePathWithoutOneTrailingSeparator)
{
    const std::string base = (folder / "out").string();
    const struct
    {
        std::string given, kept;
    } cases[] = {
        {base + "1\\", base + "1"},
        {base + "2/", base + "2"},
        {base + "3", base + "3"},
    };
    for (const auto& c : cases) {
        // The loop passes the path as a client string, while the target after it is built from a
        // std::string; both forms are accepted.
        QS_String client{};
        client.type = 2;
        // The size counts bytes without the closing zero. The buffer points into the case's own
        // string, which lives through the whole loop.
        client.size = c.given.size();
        client.buffer = const_cast<char*>(c.given.c_str());
        FolderTarget target(client);
        EXPECT_EQ(target.GetPath(), c.kept) << c.given;
        // The constructor makes the folder, since nothing before it did.
        EXPECT_TRUE(fs::is_directory(c.kept)) << c.kept;
    }
    // This folder exists already from the loop's last case, which is no error.
    FolderTarget target(base + "3");
    EXPECT_EQ(target.GetTargetKind(), 2u);
    EXPECT_EQ(target.GetMediaType(), 1u);
    EXPECT_TRUE(target.IsBlank());
    EXPECT_FALSE(target.IsReadyToWrite());
    EXPECT_TRUE(target.IsMediaReady());
    EXPECT_EQ(target.CloseTrackOrSession(0), -97037);
    EXPECT_EQ(target.GetTargetCapacity(), 0x7FFFFFC0u);
    ASSERT_EQ(target.GetTrackList()->size(), 1u);
    // Unlike the file target, where the recorded length follows the file, the folder's track
    // counts as recorded to its full size.
    EXPECT_EQ(target.GetTrackList()->front().recordedLength, 0x7FFFFFC0u);
    // The null stream takes everything and keeps nothing.
    const CountedPtr<rt_stream> stream = target.GetOutputStream();
    ASSERT_FALSE(stream.IsNull());
    EXPECT_EQ(stream->Write("abc", 3), 0);
    EXPECT_TRUE(fs::is_empty(base + "3"));
}

TEST_F(FileAndFolderTargets, FolderTargetThatCannotBeMadeThrows)
{
    // A plain file stands where the path needs a folder, so the folder inside it cannot be made.
    const std::string file = WriteFile("plain", 10);
    EXPECT_THROW(FolderTarget target(file + "/inside/"), TovinException);
}

} // namespace
