// DVD-VR and DVD+VR formats made through the C interface on image-file devices: the VRO or VOB
// written through the interface's file calls, the management files added from host files, the
// format flushed; udfinfo and 7z (DVD-VR) or isoinfo and udfinfo (DVD+VR) read the image back, and
// the DVD+VR format answers remapped addresses once it is prepared.
#include "../../streamfs/IsoTestSupport.h"

#include "imagefiles/QorFile.h"
#include "qs_storage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using StreamFS::IsoTesting::Pattern;
using StreamFS::IsoTesting::Quote;
using StreamFS::IsoTesting::ReadBytes;
using StreamFS::IsoTesting::RunTool;
using StreamFS::IsoTesting::WriteBytes;

// `count` bytes of the file from `offset`; fewer when the file ends first.
std::vector<uint8_t> ReadRange(const fs::path& path, uint64_t offset, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

class VrThroughInterface : public ::testing::Test
{
protected:
    void SetUp() override { InstallImageFileMedia(); }

    void TearDown() override
    {
        if (format.handle != 0) {
            EXPECT_EQ(QS_Format_Close(&format), 0);
        }
        if (device.handle != 0) {
            EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        }
    }

    // Opens the image as a device and creates a format of `type` on it; the creation's status.
    int32_t Create(const fs::path& image, uint32_t type, uint32_t fileSystems)
    {
        std::string path = image.string();
        QS_String text = Text(path);
        EXPECT_EQ(QS_OpenStorageDevice(0, &device, &text), 0);
        uint32_t found = 0xFFFFFFFF;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t access = QS_VolumeAccess_Mode4;
        std::string name = "RECORDING";
        QS_String label = Text(name);
        const int32_t status = QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr);
        volume.handle = format.handle;
        return status;
    }

    void MakeFolder(std::string path)
    {
        QS_String text = Text(path);
        uint16_t type = 2;
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntry(&volume, &text, &type, &flags), 0) << path;
    }

    // Creates the file and writes `bytes` through the interface's file calls.
    void Record(std::string path, const std::vector<uint8_t>& bytes)
    {
        QS_String text = Text(path);
        uint16_t type = 1;
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntry(&volume, &text, &type, &flags), 0) << path;
        QS_File file{};
        uint32_t mode = 2;
        ASSERT_EQ(QS_Volume_OpenFile(&volume, &text, &mode, &file), 0) << path;
        uint32_t count = static_cast<uint32_t>(bytes.size()), written = 0;
        EXPECT_EQ(QS_File_Write(&file, &count, bytes.data(), &written), 0);
        EXPECT_EQ(written, bytes.size());
        EXPECT_EQ(QS_File_Close(&file), 0);
    }

    void AddFromHost(std::string path, const std::vector<uint8_t>& bytes)
    {
        const fs::path host = scratch / fs::path(path).filename();
        WriteBytes(host, bytes);
        std::string hostPath = host.string();
        QS_String text = Text(path), hostText = Text(hostPath);
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &text, &hostText, &flags), 0) << path;
    }

    int32_t Flush(uint32_t closeMode)
    {
        uint32_t flushFlags = 0;
        return QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags);
    }

    // Records a DVD+VR title and its management files onto the image, prepares and flushes the
    // format; isoinfo and udfinfo read the result.
    void RecordPlusVr(const fs::path& image, bool blank)
    {
        if (!blank)
            WriteBytes(image, std::vector<uint8_t>(2048 * 64, 0));
        ASSERT_EQ(Create(image, 6, 0x402), 0);
        MakeFolder("/VIDEO_TS");
        MakeFolder("/VIDEO_RM");
        const std::vector<uint8_t> title = Pattern(2048 * 20, 9);
        Record("/VIDEO_TS/VTS_01_1.VOB", title);
        for (const char* path : {"/VIDEO_RM/VIDEO_RM.IFO", "/VIDEO_TS/VIDEO_TS.IFO", "/VIDEO_TS/VIDEO_TS.BUP",
                                 "/VIDEO_TS/VTS_01_0.IFO", "/VIDEO_TS/VTS_01_0.BUP", "/VIDEO_RM/VIDEO_RM.BUP"})
            AddFromHost(path, Pattern(3000, 3));

        // Remapped addresses: refused before the layout is planned, answered after.
        std::string ifo = "/VIDEO_TS/VIDEO_TS.IFO";
        QS_String ifoText = Text(ifo);
        uint32_t id = 2817, address = 0, length = 0;
        EXPECT_EQ(QS_Format_GetProperty(&format, &id, 4, &address, &length, sizeof ifoText, 0, &ifoText, nullptr),
                  -97045);
        uint32_t closeMode = 2, flushFlags = 0;
        ASSERT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
        ASSERT_EQ(QS_Format_GetProperty(&format, &id, 4, &address, &length, sizeof ifoText, 0, &ifoText, nullptr), 0);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(address, 1506u);
        ASSERT_EQ(Flush(2), 0);
        ASSERT_EQ(QS_Format_Close(&format), 0);
        format.handle = 0;

        std::string out;
        ASSERT_TRUE(RunTool("isoinfo -l -i " + Quote(image), &out, scratch.Path())) << out;
        // The title VOB covers the recorded area from its start; the backups follow it, the
        // management files sit at the first file sector.
        std::map<std::string, uint32_t> extents;
        const std::regex line(R"(^-\S*\s.*\[\s*(\d+)\s+\d+\]\s+(\S+?);1\s*$)");
        std::istringstream lines(out);
        for (std::string text; std::getline(lines, text);)
            if (std::smatch match; std::regex_search(text, match, line))
                extents[match[2].str()] = static_cast<uint32_t>(std::stoul(match[1].str()));
        ASSERT_EQ(extents.size(), 7u) << out;
        EXPECT_EQ(extents["VTS_01_1.VOB"], 16384u) << out;
        const uint32_t end = extents["VTS_01_0.BUP"];
        EXPECT_GE(end, 16384u + 20) << out;
        EXPECT_EQ(extents["VIDEO_RM.BUP"], end + 2) << out;
        EXPECT_EQ(extents["VIDEO_RM.IFO"], 1504u) << out;
        EXPECT_EQ(extents["VIDEO_TS.IFO"], 1506u) << out;
        EXPECT_EQ(extents["VIDEO_TS.BUP"], 1508u) << out;
        EXPECT_EQ(extents["VTS_01_0.IFO"], 1510u) << out;
        // What the channel recorded is where the entry says.
        EXPECT_EQ(ReadRange(image, uint64_t{16384} * 2048, title.size()), title);
        ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
        EXPECT_NE(out.find("\nnumfiles=7\n"), std::string::npos) << out;
    }

    static QS_String Text(std::string& text) { return QS_String{QS_StringType_Utf8, 0, text.size(), text.data()}; }

    StreamFS::IsoTesting::Scratch scratch{"vr_interface"};
    QS_StorageDevice device{};
    QS_Format format{};
    QS_Volume volume{};
};

TEST_F(VrThroughInterface, DvdVrOnANewImage)
{
    const fs::path image = scratch / "dvdvr.img";
    ASSERT_EQ(Create(image, 7, 0x1000), 0);
    MakeFolder("/DVD_RTAV");
    const std::vector<uint8_t> movie = Pattern(2048 * 20, 7);
    Record("/DVD_RTAV/VR_MOVIE.VRO", movie);
    const std::vector<uint8_t> manager = Pattern(5000, 8);
    AddFromHost("/DVD_RTAV/VR_MANGR.IFO", manager);
    AddFromHost("/DVD_RTAV/VR_MANGR.BUP", manager);
    ASSERT_EQ(Flush(1), 0);
    ASSERT_EQ(QS_Format_Close(&format), 0);
    format.handle = 0;

    std::string out;
    ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
    EXPECT_NE(out.find("\nudfrev=2.00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nnumfiles=3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nlabel=RECORDING\n"), std::string::npos) << out;
    ASSERT_TRUE(RunTool("7z l -slt -tudf " + Quote(image), &out, scratch.Path())) << out;
    for (const char* entry : {"Path = DVD_RTAV/VR_MOVIE.VRO\nFolder = -\nSize = 40960\n",
                              "Path = DVD_RTAV/VR_MANGR.IFO\nFolder = -\nSize = 5000\n",
                              "Path = DVD_RTAV/VR_MANGR.BUP\nFolder = -\nSize = 5000\n"})
        EXPECT_NE(out.find(entry), std::string::npos) << entry << out;
    // 7z extracts the ordinary files; it does not take a real-time file whose last ECC block is
    // allocated but not recorded, so the recording is read where the volume put it: right
    // after the management area.
    const fs::path extracted = scratch / "x";
    ASSERT_TRUE(RunTool("7z x -y -tudf -o" + Quote(extracted) + " " + Quote(image) + " DVD_RTAV/VR_MANGR.IFO" +
                            " DVD_RTAV/VR_MANGR.BUP",
                        &out, scratch.Path()))
        << out;
    EXPECT_EQ(ReadBytes(extracted / "DVD_RTAV" / "VR_MANGR.IFO"), manager);
    EXPECT_EQ(ReadBytes(extracted / "DVD_RTAV" / "VR_MANGR.BUP"), manager);
    EXPECT_EQ(ReadRange(image, uint64_t{784} * 2048, movie.size()), movie);
}

TEST_F(VrThroughInterface, DvdPlusVrOnAnImage)
{
    // A new image is blank: its device writes in place and has no first track to reserve. An
    // image that holds something already is not blank.
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "new image" : "image holding data");
        RecordPlusVr(scratch / (blank ? "new.img" : "used.img"), blank);
        TearDown();
        format = QS_Format{};
        device = QS_StorageDevice{};
        volume = QS_Volume{};
    }
}

// A recording tree whose management or video files are links, a FIFO or folders is refused when
// it is added, before anything of it enters the volume, and a folder made in a file's place
// afterwards is refused by the flush: nothing is written. A file the client names itself is what
// its link names, so only a link to nothing or a FIFO is refused there.
TEST_F(VrThroughInterface, UnusableSourceEntriesWriteNothing)
{
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside);
    const struct
    {
        const char* format;
        uint32_t type, fileSystems;
        const char* folder;
        std::vector<const char*> files;
        const char* victim; // the file each row makes into something else
    } trees[] = {
        {"DVD-VR", 7, 0x1000, "/DVD_RTAV", {"VR_MANGR.IFO", "VR_MANGR.BUP", "VR_MOVIE.VRO"}, "VR_MOVIE.VRO"},
        {"DVD+VR", 6, 0x402, "/VIDEO_TS", {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"},
         "VTS_01_0.IFO"},
        {"DVD+VR remap files", 6, 0x402, "/VIDEO_RM", {"VIDEO_RM.IFO", "VIDEO_RM.BUP"}, "VIDEO_RM.IFO"},
    };
    const struct
    {
        const char* what;
        std::function<void(const fs::path& file)> make;
        bool wholeFolder; // added with its folder, else on its own
        int32_t added;
        bool madeFolder; // a folder created through the C interface in the file's place after the add
    } rows[] = {
        {"linked out of the tree",
         [&](const fs::path& file) {
             fs::rename(file, outside / file.filename());
             fs::create_symlink(outside / file.filename(), file);
         },
         true, QS_StorageError_InvalidFile, false},
        {"linked inside the tree",
         [](const fs::path& file) {
             fs::rename(file, file.parent_path() / "title.bin");
             fs::create_symlink("title.bin", file);
         },
         true, QS_StorageError_InvalidFile, false},
        {"linked to nothing",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("gone.bin", file);
         },
         true, QS_StorageError_FileNotFound, false},
        {"a FIFO",
         [](const fs::path& file) {
             fs::remove(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
         },
         true, QS_StorageError_InvalidFile, false},
        {"a folder",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
             WriteBytes(file / "part.bin", Pattern(100, 1));
         },
         true, QS_StorageError_InvalidFile, false},
        {"added on its own, linked to nothing",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("gone.bin", file);
         },
         false, QS_StorageError_FileNotFound, false},
        {"added on its own, a FIFO",
         [](const fs::path& file) {
             fs::remove(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
         },
         false, QS_StorageError_InvalidFile, false},
        {"made a folder in the volume", [](const fs::path&) {}, true, 0, true},
    };
    int n = 0;
    for (const auto& tree : trees)
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(tree.format) + ": " + tree.victim + " " + row.what);
            const fs::path host = scratch / ("tree" + std::to_string(n)) / (tree.folder + 1);
            fs::create_directories(host);
            for (const char* name : tree.files)
                WriteBytes(host / name, Pattern(5000, 4));
            ASSERT_NO_FATAL_FAILURE(row.make(host / tree.victim));
            const fs::path image = scratch / ("unusable" + std::to_string(n++) + ".img");
            ASSERT_EQ(Create(image, tree.type, tree.fileSystems), 0);
            // A DVD+VR format sizes its image when it is created; nothing more may reach it: its
            // size stays, and so do the sectors a flush writes first (descriptors, management
            // files, the start of the VOB area).
            const auto written = [&image] {
                return fs::exists(image) ? std::make_pair(fs::file_size(image), ReadRange(image, 0, 2048 * 20000))
                                         : std::make_pair(uintmax_t{0}, std::vector<uint8_t>{});
            };
            const auto created = written();
            const std::string victim = std::string(tree.folder) + "/" + tree.victim;
            std::string target = row.wholeFolder ? std::string(tree.folder) : victim;
            std::string source = (row.wholeFolder ? host : host / tree.victim).string();
            if (!row.wholeFolder)
                MakeFolder(tree.folder);
            QS_String targetText = Text(target), sourceText = Text(source);
            uint32_t flags = 0;
            EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &targetText, &sourceText, &flags), row.added);
            uint16_t entryType = 0;
            uint64_t count = 0;
            if (row.added != 0) {
                EXPECT_NE(QS_Volume_GetEntryInfo(&volume, &targetText, &entryType, &count), 0) << "nothing entered";
            } else {
                std::string made = victim;
                QS_String madeText = Text(made);
                uint32_t options = 0;
                ASSERT_EQ(QS_Volume_DeleteEntry(&volume, &madeText, &options), 0);
                uint16_t folder = QS_EntryType_Folder;
                ASSERT_EQ(QS_Volume_CreateEntry(&volume, &madeText, &folder, &flags), 0);
                EXPECT_EQ(Flush(2), QS_StorageError_InvalidFile);
            }
            TearDown();
            format = QS_Format{};
            device = QS_StorageDevice{};
            volume = QS_Volume{};
            EXPECT_TRUE(written() == created) << "nothing written";
        }
}

} // namespace
