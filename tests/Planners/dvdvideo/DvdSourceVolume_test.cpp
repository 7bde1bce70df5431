// A DVD-Video format with a source disc: an image volume registered with the interface (a
// genisoimage DVD-Video image made at test time) whose files are copied onto the format at their
// own sectors past the first file sector, and a title set of a second dvdauthor tree put in place
// of one of the source's title sets. isoinfo gives the written extents, libdvdread and lsdvd read
// the written title sets back.
#include "AuthoredImage.h"

#include "api/LibraryStartup.h"
#include "api/VolumeContext.h"
#include "filesystem/host/HostApi.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/DvdAuthorTree.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace dvdvideotest;

constexpr uint32_t kFirstFileSector = 1504;

// Two title sets of one title each; `seconds` sets how long (and so how large) the clips are.
const dvdtest::DvdTree& TwoSetTree(const std::string& name, double seconds)
{
    static const char* const xml = R"(<dvdauthor>
  <vmgm/>
  <titleset>
    <titles>
      <pgc>
        <vob file="c.mpg" chapters="0,0.5"/>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <pgc>
        <vob file="c.mpg" chapters="0,0.5"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
)";
    return dvdtest::AuthorDvdTree(name, {{"c.mpg", false, seconds}}, xml);
}

const dvdtest::DvdTree& SourceTree()
{
    return TwoSetTree("source_two_sets", 1.0);
}

// The same structure with longer clips: every title set file of it differs from the source's.
const dvdtest::DvdTree& OtherTree()
{
    return TwoSetTree("other_two_sets", 2.5);
}

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

std::string IsoFile(const fs::path& image, const std::string& path)
{
    return dvdtest::RunCapture("isoinfo -i '" + image.string() + "' -x '" + path + ";1' 2>/dev/null");
}

std::string HostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t DumpValue(const fs::path& root, int number, const std::string& key)
{
    const std::map<std::string, std::string> dump = dvdtest::DvdReadDump(root, number);
    const auto found = dump.find(key);
    EXPECT_NE(found, dump.end()) << key;
    return found == dump.end() ? 0 : static_cast<uint32_t>(std::stoul(found->second));
}

bool NothingWritten(const fs::path& image)
{
    return !fs::exists(image) || fs::file_size(image) == 0;
}

struct Settings
{
    int32_t number = 0;
    std::string folder;
    std::optional<uint32_t> sourceOffset; // property 4098, set before property 2
    int prepares = 0;                     // planning runs before the flush's own
    bool withoutTree = false;             // the client adds no VIDEO_TS
};

class DvdSourceVolume : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        // Source volumes are opened below the exported calls, which would bring the library up.
        ASSERT_TRUE(Api::IsLibraryReady() || Api::StorageInit());
        root = testsupport::MakeUniqueTempFolder("dvd_source_volume");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A read-only image volume registered with the interface.
    uint32_t OpenSource(const fs::path& image)
    {
        // The image was just made: the host layer looks again, as every exported call makes it.
        FileSystem::NoteHostChange();
        const std::string path = image.string();
        QS_String text = Text(path);
        uint32_t number = 0;
        EXPECT_EQ(Api::OpenImageFileVolume(&text, &number), 0);
        return number;
    }
    void CloseSource(uint32_t number)
    {
        QS_Volume volume{number};
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
    }

    // The source tree's VIDEO_TS added to a new DVD-Video format on `image`; `source`: property 2
    // (0xFFFFFFFF: the format's own handle); the flush's status is returned.
    int32_t Flush(const fs::path& image, std::optional<uint32_t> source, const Settings& settings = {},
                  uint32_t* offsetRead = nullptr)
    {
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        EXPECT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        QS_Format format{};
        uint32_t found = 0xFFFFFFFF;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t fileSystems = 0x402, type = 5, access = QS_VolumeAccess_Mode2;
        const std::string name = "DVDVIDEO";
        QS_String label = Text(name);
        EXPECT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        QS_Volume volume{format.handle};
        const std::string folder = "/VIDEO_TS", host = SourceTree().videoTs.string();
        QS_String folderText = Text(folder), hostText = Text(host);
        uint32_t flags = 0;
        if (!settings.withoutTree) {
            EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &folderText, &hostText, &flags), 0);
        }
        if (settings.sourceOffset) {
            uint32_t id = 4098, value = *settings.sourceOffset;
            EXPECT_EQ(QS_Format_SetProperty(&format, &id, sizeof value, &value, 0, 0, 0), 0);
        }
        if (source) {
            uint32_t id = 2;
            uint32_t handle = *source == 0xFFFFFFFF ? format.handle : *source;
            EXPECT_EQ(QS_Format_SetProperty(&format, &id, sizeof handle, &handle, 0, 0, 0), 0);
            if (offsetRead != nullptr) {
                id = 4098;
                uint32_t length = 0;
                EXPECT_EQ(QS_Format_GetProperty(&format, &id, 4, offsetRead, &length, 0, 0, nullptr, nullptr),
                          0);
            }
        }
        if (settings.number != 0 || !settings.folder.empty()) {
            uint8_t record[32] = {};
            std::memcpy(record, &settings.number, 4);
            QS_String hostFolder = Text(settings.folder);
            std::memcpy(record + 8, &hostFolder, sizeof hostFolder);
            uint32_t id = 4097;
            EXPECT_EQ(QS_Format_SetProperty(&format, &id, sizeof record, record, 0, 0, 0), 0);
        }
        uint32_t closeMode = 1, flushFlags = 0;
        for (int run = 0; run < settings.prepares; ++run)
            EXPECT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0) << run;
        const int32_t status = QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags);
        EXPECT_EQ(QS_Format_Close(&format), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        return status;
    }

    // A host folder with the other tree's files of title set 2, named in lower case.
    fs::path LowerCaseTitleSet(const std::string& name, bool withBackup = true)
    {
        const fs::path folder = root / name;
        fs::create_directories(folder);
        for (const char* file : {"VTS_02_0.IFO", "VTS_02_0.BUP", "VTS_02_1.VOB"}) {
            if (!withBackup && std::string(file) == "VTS_02_0.BUP")
                continue;
            std::string lower = file;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            fs::copy_file(OtherTree().videoTs / file, folder / lower);
        }
        return folder;
    }

    fs::path root;
};

// Files the client did not add come from the source at their own sector plus the first file
// sector (property 4098 left alone); the client's VIDEO_TS files keep their own content and
// place, so the disc plays as the client's tree.
TEST_F(DvdSourceVolume, SourceFilesLandPastTheFirstFileSectorAndTheClientsStay)
{
    const fs::path tree = root / "with_extras";
    fs::create_directories(tree / "EXTRA" / "SUB");
    fs::copy(SourceTree().root, tree, fs::copy_options::recursive);
    std::ofstream(tree / "EXTRA" / "notes.txt") << "source notes\n";
    std::ofstream(tree / "EXTRA" / "SUB" / "deep.txt") << std::string(5000, 'd');
    const fs::path sourceImage = AuthoredImage(tree);
    const std::map<std::string, uint32_t> source = dvdtest::IsoPathExtents(sourceImage);
    ASSERT_TRUE(source.count("/EXTRA/NOTES.TXT") && source.count("/EXTRA/SUB/DEEP.TXT")) << source.size();

    // Property 4098 left alone takes the first file sector when property 2 is set; one set first
    // is kept.
    const struct
    {
        std::optional<uint32_t> set;
        uint32_t offset;
    } rows[] = {{std::nullopt, kFirstFileSector}, {3000, 3000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        const uint32_t handle = OpenSource(sourceImage);
        const fs::path image = root / ("out_" + std::to_string(row.offset) + ".iso");
        Settings settings;
        settings.sourceOffset = row.set;
        uint32_t offset = 0;
        ASSERT_EQ(Flush(image, handle, settings, &offset), 0);
        CloseSource(handle);
        EXPECT_EQ(offset, row.offset);

        const std::map<std::string, uint32_t> written = dvdtest::IsoPathExtents(image);
        for (const std::string path : {"/EXTRA/NOTES.TXT", "/EXTRA/SUB/DEEP.TXT"}) {
            ASSERT_TRUE(written.count(path)) << path;
            EXPECT_EQ(written.at(path), source.at(path) + row.offset) << path;
        }
        EXPECT_EQ(IsoFile(image, "/EXTRA/NOTES.TXT"), "source notes\n");
        EXPECT_EQ(IsoFile(image, "/EXTRA/SUB/DEEP.TXT"), std::string(5000, 'd'));
        // The empty AUDIO_TS folder of the source is on the copy too.
        EXPECT_NE(dvdtest::RunCapture("isoinfo -l -i '" + image.string() + "' 2>&1").find("/AUDIO_TS/"),
                  std::string::npos);
        // The client's video manager is at the first file sector, not where the source's copy
        // would have gone, and the disc plays as the client's tree.
        EXPECT_EQ(written.at("/VIDEO_TS/VIDEO_TS.IFO"), kFirstFileSector);
        EXPECT_EQ(dvdtest::Titles(image), dvdtest::Titles(SourceTree().root));
    }
}

// The other tree's title set 2, in lower-case file names, takes the place of the source's last
// title set: its files lie from the source's sector of VTS_02_0.IFO plus the first file sector,
// where its own information file puts them, and the players read its titles and cells. Numbers
// that name no title set of the source are refused and nothing is written.
TEST_F(DvdSourceVolume, TitleSetOfAnotherTreeTakesThePlaceOfTheSourcesOne)
{
    const fs::path sourceImage = AuthoredImage(SourceTree().root);
    const uint32_t sourceIfo = dvdtest::IsoPathExtents(sourceImage).at("/VIDEO_TS/VTS_02_0.IFO");
    const fs::path folder = LowerCaseTitleSet("lower");
    // What the disc should read as: the source tree with the other tree's title set 2.
    dvdtest::DvdTree expected =
        dvdtest::CopyDvdTreeWith(SourceTree(), {{"VTS_02_0.IFO", OtherTree().ReadFile("VTS_02_0.IFO")},
                                                {"VTS_02_0.BUP", OtherTree().ReadFile("VTS_02_0.BUP")},
                                                {"VTS_02_1.VOB", OtherTree().ReadFile("VTS_02_1.VOB")}});
    const std::string expectedTitles = dvdtest::Titles(expected.root);
    ASSERT_NE(expectedTitles, dvdtest::Titles(SourceTree().root)) << "the trees' title sets must differ";

    const uint32_t titleVobs = DumpValue(OtherTree().root, 2, "vtstt_vobs");
    const uint32_t end = DumpValue(OtherTree().root, 2, "vts_last_sector");
    const auto sectors = [](const std::vector<uint8_t>& bytes) { return (bytes.size() + 2047) / 2048; };
    const uint32_t start = sourceIfo + kFirstFileSector;

    const struct
    {
        int32_t number;
        int32_t status;
        int prepares;
    } rows[] = {{-1, 0, 0}, {2, 0, 0}, {-1, 0, 2}, {3, -97038, 0}, {-3, -97038, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.number) + " after " + std::to_string(row.prepares) + " plans");
        const fs::path image =
            root / ("out_" + std::to_string(row.number + 10) + "_" + std::to_string(row.prepares) + ".iso");
        const uint32_t handle = OpenSource(sourceImage);
        EXPECT_EQ(Flush(image, handle, {row.number, folder.string(), {}, row.prepares, false}), row.status);
        CloseSource(handle);
        if (row.status != 0) {
            EXPECT_TRUE(NothingWritten(image));
            continue;
        }
        const std::map<std::string, uint32_t> written = dvdtest::IsoPathExtents(image);
        EXPECT_EQ(written.at("/VIDEO_TS/VTS_02_0.IFO"), start);
        EXPECT_EQ(written.at("/VIDEO_TS/VTS_02_1.VOB"), start + titleVobs);
        EXPECT_EQ(written.at("/VIDEO_TS/VTS_02_0.BUP"),
                  start + end + 1 - sectors(OtherTree().ReadFile("VTS_02_0.BUP")));
        EXPECT_EQ(IsoFile(image, "/VIDEO_TS/VTS_02_1.VOB"), HostFile(OtherTree().videoTs / "VTS_02_1.VOB"));
        // The UDF side agrees, and the players' view is the expected tree's.
        const std::string udf = dvdtest::RunCapture("'" + dvdtest::DvdReadDumpProgram() + "' '" +
                                                    image.string() + "' udf /VIDEO_TS/VTS_02_1.VOB");
        EXPECT_NE(udf.find("sector=" + std::to_string(start + titleVobs)), std::string::npos) << udf;
        EXPECT_EQ(DumpValue(image, 2, "vtstt_vobs"), titleVobs);
        const std::string titles = dvdtest::Titles(image);
        EXPECT_NE(titles.find("'cell'"), std::string::npos) << titles;
        EXPECT_EQ(titles, expectedTitles);
    }
}

// A source that names nothing, or the format itself, and a title set that cannot take its place
// end the planning with their status before anything is written.
TEST_F(DvdSourceVolume, RefusedSourcesAndTitleSetsWriteNothing)
{
    const fs::path sourceImage = AuthoredImage(SourceTree().root);
    const uint32_t stale = OpenSource(sourceImage);
    CloseSource(stale);
    const fs::path withoutBackup = LowerCaseTitleSet("no_backup", false);
    // A source whose extra file, moved by the offset, would land on the client's video manager.
    const fs::path tree = root / "with_extra";
    fs::create_directories(tree / "EXTRA");
    fs::copy(SourceTree().root, tree, fs::copy_options::recursive);
    std::ofstream(tree / "EXTRA" / "notes.txt") << "notes\n";
    const fs::path extraImage = AuthoredImage(tree);
    const uint32_t extraSector = dvdtest::IsoPathExtents(extraImage).at("/EXTRA/NOTES.TXT");
    ASSERT_LT(extraSector, kFirstFileSector);
    Settings onTheVideoManager;
    onTheVideoManager.sourceOffset = kFirstFileSector - extraSector;
    Settings noTree;
    noTree.withoutTree = true;
    // A title set whose information file ends inside its management table.
    const fs::path truncated = LowerCaseTitleSet("truncated");
    fs::resize_file(truncated / "vts_02_0.ifo", 100);
    // Title sets whose video object is a link out of their folder, or a FIFO.
    const fs::path linked = LowerCaseTitleSet("linked");
    fs::create_directories(root / "elsewhere");
    fs::rename(linked / "vts_02_1.vob", root / "elsewhere" / "vts_02_1.vob");
    fs::create_symlink(root / "elsewhere" / "vts_02_1.vob", linked / "vts_02_1.vob");
    const fs::path fifo = LowerCaseTitleSet("fifo");
    fs::remove(fifo / "vts_02_1.vob");
    ASSERT_EQ(mkfifo((fifo / "vts_02_1.vob").c_str(), 0644), 0);

    const struct
    {
        const char* what;
        bool openSource;
        const fs::path* image;
        std::optional<uint32_t> handle;
        Settings settings;
        int32_t status;
    } rows[] = {
        {"closed handle", false, &sourceImage, stale, {}, -97038},
        {"the format itself", false, &sourceImage, 0xFFFFFFFF, {}, -97038},
        {"title set without its backup",
         true,
         &sourceImage,
         {},
         {-1, withoutBackup.string(), {}, 0, false},
         -97081},
        {"missing host folder",
         true,
         &sourceImage,
         {},
         {-1, (root / "missing").string(), {}, 0, false},
         -97081},
        {"title set without a source disc",
         false,
         &sourceImage,
         {},
         {-1, LowerCaseTitleSet("lone").string(), {}, 0, false},
         -97038},
        {"source file onto the client's", true, &extraImage, {}, onTheVideoManager, -97064},
        {"no video manager added", true, &extraImage, {}, noTree, -97030},
        {"truncated information file",
         true,
         &sourceImage,
         {},
         {-1, truncated.string(), {}, 0, false},
         -97030},
        {"title video object linked out of its folder", true, &sourceImage, {}, {-1, linked.string(), {}, 0, false},
         -97030},
        {"title video object a FIFO", true, &sourceImage, {}, {-1, fifo.string(), {}, 0, false}, -97030},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path image = root / ("refused_" + std::to_string(index++) + ".iso");
        const uint32_t handle = row.openSource ? OpenSource(*row.image) : 0;
        EXPECT_EQ(Flush(image, row.openSource ? std::optional<uint32_t>(handle) : row.handle, row.settings),
                  row.status);
        if (row.openSource)
            CloseSource(handle);
        EXPECT_TRUE(NothingWritten(image));
    }
}

} // namespace
