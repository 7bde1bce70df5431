// DDP 2.00 sets made from a finished disc image, as a client makes them: a folder device, a
// format of type 12, the image named as the source, the flush with its verify pass. The image
// comes from genisoimage or xorriso; the set's MAIN.DAT must be the image byte for byte and the
// same tools must read it as the disc. Images that cannot make a whole set, a disk that fills up
// and a set file changed before the verify pass all fail the flush.

#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/PlannerHooks.h"
#include "Planners/premaster/DDP2Planner.h"
#include "core/Tickler.h"
#include "devicemanager/media_rt_stream.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "support/SetTestFiles.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using settest::Text;
using settest::Slurp;
using settest::WriteBytes;
using settest::RunTool;

// A missing folder gives the same empty list as an empty one, so callers can check that nothing
// was written without creating the folder first. Only names directly inside are listed, and they
// are sorted because directory iteration has no fixed order.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The C interface's image volumes, counted on their way through the planners' hooks: which are
// open now, and how many were ever opened.
class CountingHooks : public PlannerHooks
{
public:
    // The wrapped hooks are borrowed, not owned. The calls are passed on unchanged, so the
    // planners behave as before while image volumes are counted.
    explicit CountingHooks(PlannerHooks* inner) : inner(inner) {}

    StreamVolume* GetVolume(Api::VolumeContext& c) override { return inner->GetVolume(c); }
    bool IsVolumeMountedOrCreated(Api::VolumeContext& c) override
    {
        return inner->IsVolumeMountedOrCreated(c);
    }
    std::shared_ptr<void> FindImageDevice(const QS_StorageDevice& r, DeviceManager::MediaInfo*& m) override
    {
        return inner->FindImageDevice(r, m);
    }
    CountedPtr<DeviceManager::media_rt_stream> GetImageDeviceStream(const QS_StorageDevice& r) override
    {
        return inner->GetImageDeviceStream(r);
    }
    std::unique_ptr<TickleImplBase> MakeCloseMediaReporter(TickleImplBase* w) override
    {
        return inner->MakeCloseMediaReporter(w);
    }
    void MarkModified(Api::VolumeContext& c) override { inner->MarkModified(c); }
    int32_t OpenImageVolume(const std::string& path, uint32_t& handle) override
    {
        // The handle is known only after the inner call, and a failed open leaves nothing to
        // close, so it is not counted.
        const int32_t status = inner->OpenImageVolume(path, handle);
        if (status == 0) {
            open.insert(handle);
            ++opened;
        }
        return status;
    }
    void CloseImageVolume(uint32_t handle) override
    {
        open.erase(handle);
        inner->CloseImageVolume(handle);
    }
    StreamVolume* FindHandleVolume(uint32_t h) override { return inner->FindHandleVolume(h); }
    bool RequestNextMedium(TickleImplBase* r, int32_t& a) override { return inner->RequestNextMedium(r, a); }
    void SetVerifying(TickleImplBase* r, bool on) override { inner->SetVerifying(r, on); }

    PlannerHooks* inner;
    std::set<uint32_t> open;
    // Unlike the set of open handles this number does not fall on a close, which shows whether a
    // flush reused a volume or opened another.
    int opened = 0;
};

// SetUp writes a small source tree, MakeImage turns it into an image with an outside tool, MakeSet
// opens a device and a format that takes the image as source, and Flush writes the set. The
// strings, devices and formats made on the way are kept in members until TearDown closes the
// handles.
class PreMasterSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        tree = scratch / "tree";
        // The tests rely on these three files: udfinfo must count 3, and xorriso must list the
        // size 1500000. That size and 777 are no multiples of 2048, so both files end inside a
        // sector.
        WriteBytes(tree / "VIDEO_TS" / "VIDEO_TS.IFO", 12288, 1);
        WriteBytes(tree / "VIDEO_TS" / "VTS_01_1.VOB", 1500000, 2);
        WriteBytes(tree / "readme.txt", 777, 3);
    }

    void TearDown() override
    {
        // Formats are closed before the devices they were opened on, and the file layer goes down
        // only after both.
        for (QS_Format& format : formats)
            if (format.handle != 0)
                QS_Format_Close(&format);
        for (QS_StorageDevice& device : devices)
            if (device.handle != 0 && device.handle != 0xFFFFFFFF)
                QS_StorageDevice_Close(&device);
        FileSystem::Shutdown();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // The image of the tree made by the tool's command line (the output path is appended).
    fs::path MakeImage(const std::string& name, const std::string& command)
    {
        const fs::path image = scratch / name;
        int status = 0;
        // The output path comes directly after the command, so the command must end in the option
        // that takes it, -o.
        const std::string out = RunTool(command + " " + image.string() + " " + tree.string(), status);
        EXPECT_EQ(status, 0) << out;
        // The tests count the image in whole sectors of 2048 bytes, which would lose a remainder.
        EXPECT_EQ(fs::file_size(image) % 2048, 0u);
        return image;
    }

    // A DDP 2.00 format on a folder device at `folder`, with `image` as its source.
    QS_Format& MakeSet(const fs::path& folder, const fs::path& image)
    {
        fs::create_directories(folder);
        // The path is kept in a member so that its characters outlive this call. Each string has
        // its own allocation because growing the vector would otherwise move short strings and
        // their characters.
        paths.push_back(std::make_unique<std::string>(folder.string()));
        QS_String name = Text(*paths.back());
        // A deque leaves references to its elements valid when it grows at the end. Thus a format
        // returned from here stays usable after MakeSet is called again.
        devices.emplace_back();
        EXPECT_EQ(QS_OpenStorageDevice(0, &devices.back(), &name), 0);
        formats.push_back(QS_Format{0});
        uint32_t bits = 0;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&devices.back(), &bits, nullptr, nullptr, &formats.back()), 0);
        uint32_t fileSystems = 0x402;
        uint32_t type = 12;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string labelText = "SOURCE";
        QS_String label = Text(labelText);
        EXPECT_EQ(QS_Format_Create(&formats.back(), &fileSystems, &type, &label, &access, nullptr, nullptr),
                  0);
        paths.push_back(std::make_unique<std::string>(image.string()));
        QS_String source = Text(*paths.back());
        // This property names the finished image the set is made from; the value is the string
        // structure itself, so its size is passed and not the text length.
        uint32_t id = 0x70A;
        EXPECT_EQ(QS_Format_SetProperty(&formats.back(), &id, sizeof source, &source, 0, 0, nullptr), 0);
        return formats.back();
    }

    int32_t SetU32(QS_Format& format, uint32_t id, uint32_t value)
    {
        // The interface takes the identifier and the value by address, and the by-value parameters
        // provide the storage for the call.
        return QS_Format_SetProperty(&format, &id, sizeof value, &value, 0, 0, nullptr);
    }

    int32_t Flush(QS_Format& format, uint32_t flags, QS_ProgressCallback callback = nullptr,
                  void* context = nullptr)
    {
        // The volume is addressed through the format's own handle. In the tests flags of 1 ask for
        // the verify pass and 0 leaves it out.
        QS_Volume volume{format.handle};
        uint32_t closeMode = 1;
        return QS_Volume_Flush(&volume, callback, context, &closeMode, &flags);
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("premaster_source");
    fs::path tree;
    std::vector<std::unique_ptr<std::string>> paths;
    std::deque<QS_StorageDevice> devices;
    std::deque<QS_Format> formats;
};

TEST_F(PreMasterSource, SetsFromToolImagesHoldTheImageAndSplitIt)
{
    struct Case
    {
        const char* name;
        const char* command;
        bool udf;
    };
    // Only the genisoimage command writes UDF, so the udfinfo check is limited to that image.
    for (const Case& c : {Case{"genisoimage.iso", "genisoimage -quiet -udf -V TOOLDISC -o", true},
                          Case{"xorriso.iso", "xorriso -as mkisofs -quiet -V TOOLDISC -o", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path image = MakeImage(c.name, c.command);
        const std::string bytes = Slurp(image);
        const uint32_t sectors = static_cast<uint32_t>(bytes.size() / 2048);

        // One layer, verified: the image is MAIN.DAT and the description lists its sectors.
        const fs::path one = scratch / (std::string(c.name) + ".one");
        QS_Format& set = MakeSet(one, image);
        ASSERT_EQ(Flush(set, 1), 0);
        EXPECT_EQ(Listing(one),
                  (std::vector<std::string>{"CHECKSUM.CHK", "CONTROL.DAT", "DDPID", "MAIN.DAT"}));
        const fs::path main = one / "MAIN.DAT";
        int status = 0;
        // cmp prints nothing and exits with 0 when the files are equal; a difference shows up in
        // the compared output.
        EXPECT_EQ(RunTool("cmp " + main.string() + " " + image.string(), status), "");
        EXPECT_EQ(status, 0);
        const std::string ddpid = Slurp(one / "DDPID");
        // The description is three records of 128 bytes, and the checks below read the third,
        // which starts at byte 256. It holds the sector count as eight digits with leading zeros
        // at offset 14 and the file name at offset 74.
        ASSERT_EQ(ddpid.size(), 3u * 128);
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08u", sectors);
        EXPECT_EQ(ddpid.substr(256 + 14, 8), digits);
        EXPECT_EQ(ddpid.substr(256 + 74, 8), "MAIN.DAT");

        // The tools are pointed at MAIN.DAT itself, which works because it is the plain image.
        std::string out = RunTool("isoinfo -d -i " + main.string(), status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("Volume id: TOOLDISC"), std::string::npos) << out;
        out = RunTool("isoinfo -l -i " + main.string(), status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("VTS_01_1.VOB"), std::string::npos) << out;
        out = RunTool("xorriso -indev " + main.string() + " -lsl /VIDEO_TS", status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("1500000"), std::string::npos) << out;
        if (c.udf) {
            out = RunTool("udfinfo " + main.string(), status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("numfiles=3"), std::string::npos) << out;
        }

        // Two layers: the even split divides the image's sectors on 16-sector blocks.
        const fs::path two = scratch / (std::string(c.name) + ".two");
        QS_Format& split = MakeSet(two, image);
        ASSERT_EQ(SetU32(split, 0x702, 2), 0);
        ASSERT_EQ(Flush(split, 1), 0);
        // Half the sectors, rounded up to a multiple of 16. For 1000 sectors this is (500 + 15) /
        // 16 * 16 = 512, which leaves 488 for the second layer.
        const uint32_t layer0 = (sectors / 2 + 15) / 16 * 16;
        const std::string main0 = Slurp(two / "layer0" / "MAIN.DAT");
        const std::string main1 = Slurp(two / "layer1" / "MAIN.DAT");
        EXPECT_EQ(main0.size(), uint64_t{layer0} * 2048);
        // A boolean check with the sizes as message keeps a mismatch from printing both binary
        // files.
        EXPECT_TRUE(main0 + main1 == bytes)
            << main0.size() << " + " << main1.size() << " of " << bytes.size();
    }
}

TEST_F(PreMasterSource, ImagesThatCannotMakeAWholeSetFailBeforeAnyFile)
{
    const fs::path good = MakeImage("good.iso", "genisoimage -quiet -udf -o");
    const fs::path partial = scratch / "partial.iso";
    fs::copy_file(good, partial);
    // Cutting 100 bytes leaves a last sector of 1948 bytes, so the file no longer consists of
    // whole sectors.
    fs::resize_file(partial, fs::file_size(good) - 100);
    struct Case
    {
        const char* name;
        fs::path image;
    };
    for (const Case& c : {Case{"missing", scratch / "nothing.iso"}, Case{"partial sector", partial},
                          Case{"a folder", tree}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = scratch / (std::string("set-") + c.name);
        // Both layer counts use the same folder, and neither may leave anything in it, not even a
        // layer folder.
        for (const uint32_t layers : {1u, 2u}) {
            SCOPED_TRACE(layers);
            QS_Format& set = MakeSet(folder, c.image);
            ASSERT_EQ(SetU32(set, 0x702, layers), 0);
            EXPECT_NE(Flush(set, 1), 0);
            EXPECT_EQ(Listing(folder), std::vector<std::string>{});
        }
    }
}

// Flips the last byte of the set's MAIN.DAT once the verify pass has begun (past the write
// pass's share of the progress), before the compare reaches it.
struct Flipper
{
    fs::path file;
    // The length of the finished MAIN.DAT; the callback leaves a file of another size alone.
    uint64_t size = 0;
    bool flipped = false;
};

int32_t FlipDuringVerify(uint32_t*, uint32_t percent, void*, void* context)
{
    auto* flipper = static_cast<Flipper*>(context);
    // The value 0xFFFFFFFF is excluded by name because it would pass as more than 60. The size
    // check makes sure the file is complete, and the flag limits the change to one, since a second
    // XOR would restore the byte.
    if (!flipper->flipped && percent != 0xFFFFFFFF && percent > 60 && fs::exists(flipper->file) &&
        fs::file_size(flipper->file) == flipper->size) {
        // Opening for both reading and writing keeps the contents; output mode alone would
        // truncate the file.
        std::fstream file(flipper->file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(flipper->size - 1));
        const char old = static_cast<char>(file.get());
        // Reading moved the position past the byte, and a file stream needs a seek between a read
        // and a write.
        file.seekp(static_cast<std::streamoff>(flipper->size - 1));
        file.put(static_cast<char>(old ^ 0x5A));
        flipper->flipped = true;
    }
    return 0;
}

TEST_F(PreMasterSource, AFileChangedBeforeTheVerifyFailsTheFlush)
{
    const fs::path image = MakeImage("flip.iso", "genisoimage -quiet -udf -o");
    const fs::path folder = scratch / "set";
    QS_Format& set = MakeSet(folder, image);
    // MAIN.DAT must equal the image, so the image's size tells when it is complete.
    Flipper flipper{folder / "MAIN.DAT", fs::file_size(image)};
    EXPECT_EQ(Flush(set, 1, FlipDuringVerify, &flipper), QS_StorageError_CompareError);
    // Shows that the compare error came from the changed byte and that the callback's conditions
    // were met at all.
    EXPECT_TRUE(flipper.flipped);
}

TEST_F(PreMasterSource, AFullDiskFailsTheFlush)
{
    const fs::path image = MakeImage("full.iso", "genisoimage -quiet -udf -o");
    const fs::path folder = scratch / "set";
    QS_Format& set = MakeSet(folder, image);
    // No file of this process may grow past half the image: MAIN.DAT cannot be completed.
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit bound = saved;
    // Only the soft limit is lowered, because a process without privileges could not raise a
    // lowered hard limit again. The image and the set's folder are made beforehand, while the old
    // limit still holds.
    bound.rlim_cur = fs::file_size(image) / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bound), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error that the flush can report.
    auto* savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    // No verify pass is asked for, so the failure has to come from writing. The limit and the
    // signal handler are put back before the checks, because they hold for the whole process.
    const int32_t status = Flush(set, 0);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_NE(status, 0);
    EXPECT_LE(fs::file_size(folder / "MAIN.DAT"), fs::file_size(image) / 2);
}

TEST_F(PreMasterSource, OneSourceVolumeIsOpenAtATimeAndNoneOutlivesTheFormat)
{
    CountingHooks hooks(GetPlannerHooks());
    ASSERT_NE(hooks.inner, nullptr);
    // The hooks are global and this object is local. From here to the restoring call the body uses
    // only EXPECT checks, since an ASSERT that returned early would leave the planners with a
    // pointer to a destroyed object.
    SetPlannerHooks(&hooks);
    const fs::path image = MakeImage("count.iso", "genisoimage -quiet -udf -o");
    const fs::path folder = scratch / "set";
    QS_Format& set = MakeSet(folder, image);
    // Each flush opens the source once more, so the total equals the flush number, while one open
    // handle shows that the volume of the flush before was closed. The last one stays open until
    // the format is closed.
    for (int flush = 1; flush <= 3; ++flush) {
        EXPECT_EQ(Flush(set, 0), 0);
        EXPECT_EQ(hooks.opened, flush);
        EXPECT_EQ(hooks.open.size(), 1u);
    }
    EXPECT_EQ(QS_Format_Close(&set), 0);
    EXPECT_TRUE(hooks.open.empty());
    SetPlannerHooks(hooks.inner);
}

// An inner planner that names its break files, as the video planner does.
class BreakFilePlanner : public DataPlanner, public premaster::InnerPlannerQueries
{
public:
    // The list is returned as given, so a test chooses the break file and its offset freely. No
    // cached file copies are offered: FindFileDataSource answers null for every name.
    BreakFilePlanner(FormatTarget* target, std::vector<premaster::LayerBreakFile> list)
        : DataPlanner(target, 0x402), list(std::move(list))
    {
    }
    std::vector<premaster::LayerBreakFile> GetLayerBreakList() override { return list; }
    std::uint32_t GetEccBlockLength() override { return 16; }
    DataSource* FindFileDataSource(const std::string&) override { return nullptr; }

    std::vector<premaster::LayerBreakFile> list;
};

TEST_F(PreMasterSource, BreakFilesAreLookedUpInTheSourceImage)
{
    const fs::path image = MakeImage("breaks.iso", "genisoimage -quiet -udf -o");
    // Where the image holds the file, as isoinfo lists it: "[ extent flags]" before the name.
    int status = 0;
    const std::string listing = RunTool("isoinfo -l -i " + image.string(), status);
    ASSERT_EQ(status, 0) << listing;
    std::smatch match;
    // The first number in the brackets is captured as the file's first sector; the second must be
    // present but is not used.
    ASSERT_TRUE(std::regex_search(listing, match, std::regex(R"(\[\s*(\d+)\s+\d+\]\s+VTS_01_1\.VOB)")))
        << listing;
    const uint32_t vob = static_cast<uint32_t>(std::stoul(match[1]));

    struct Case
    {
        const char* path;
        int32_t thrown;
    };
    // The first path exists in the image. The second does not, so planning must throw instead of
    // choosing another break.
    for (const Case& c : {Case{"/VIDEO_TS/VTS_01_1.VOB", 0}, Case{"/VIDEO_TS/VTS_09_1.VOB", -69007}}) {
        SCOPED_TRACE(c.path);
        const fs::path folder = scratch / "direct";
        // Both cases share the folder, so it is emptied to keep one from seeing the other's files.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
        Api::VolumeContext context;
        FolderTarget target(folder.string());
        premaster::DDP2Planner planner(&target);
        // The offset counts sectors from the start of the file. The 1500000-byte VOB covers 733
        // sectors, so 600 lies inside it.
        planner.SetInnerPlanner(
            std::make_unique<BreakFilePlanner>(&target, std::vector<premaster::LayerBreakFile>{{c.path, 600}}));
        // The planned volume stays empty: the breaks can only come from the image.
        ASSERT_EQ(PlannerTesting::BuildVolume(context, planner, target, 2), 0);
        const std::string path = image.string();
        QS_String source = Text(path);
        ASSERT_EQ(planner.SetProperty(context, 0x70A, sizeof source, &source, 0, 0, 0), 0);
        const uint32_t layers = 2;
        ASSERT_EQ(planner.SetProperty(context, 0x702, sizeof layers, &layers, 0, 0, 0), 0);
        std::string detail;
        // The start value differs from success, so a call that throws before returning cannot pass
        // for a finished plan.
        int32_t planned = -1;
        EXPECT_EQ(PlannerTesting::ThrownNumber([&] { planned = planner.PlanVolume(context, nullptr, 1, 0); },
                                               &detail),
                  c.thrown)
            << detail;
        if (c.thrown != 0) {
            EXPECT_EQ(detail, "Layer break file not found");
            continue;
        }
        ASSERT_EQ(planned, 0);
        // The break is the file's first sector plus the offset: a VOB at sector 300 would give
        // 900.
        ASSERT_EQ(planner.GetLayerBreaks(), std::vector<uint32_t>{vob + 600});
        // The set's files are read from the image too.
        CountedPtr<rt_stream> vobStream = planner.OpenSourceFile(*context.volume, "/VIDEO_TS/VTS_01_1.VOB");
        ASSERT_FALSE(vobStream.IsNull());
        const std::string hostVob = Slurp(tree / "VIDEO_TS" / "VTS_01_1.VOB");
        // The buffer is one byte longer than the host file, so a stream that runs past the file's
        // end gives a longer result and fails the comparison.
        std::string readVob(hostVob.size() + 1, '\0');
        uint64_t got = 0;
        vobStream->Read(readVob.data(), readVob.size(), &got);
        readVob.resize(size_t(got));
        EXPECT_TRUE(readVob == hostVob);
        // An absent file gives a null stream here, without the exception that planning throws, and
        // so does the path of a folder.
        EXPECT_TRUE(planner.OpenSourceFile(*context.volume, "/VIDEO_TS/VTS_09_1.VOB").IsNull());
        EXPECT_TRUE(planner.OpenSourceFile(*context.volume, "/VIDEO_TS").IsNull());
        int32_t written = -1;
        ASSERT_EQ(PlannerTesting::ThrownNumber(
                      [&] { written = planner.WriteVolume(*context.volume, nullptr, 1, 0, 2); }, &detail),
                  0)
            << detail;
        ASSERT_EQ(written, 0);
        const std::string bytes = Slurp(image);
        // Layer 0 holds the sectors before the break and layer 1 starts with the break sector
        // itself, so the two slices cover the image without gap or overlap.
        EXPECT_TRUE(Slurp(folder / "layer0" / "MAIN.DAT") == bytes.substr(0, size_t(vob + 600) * 2048));
        EXPECT_TRUE(Slurp(folder / "layer1" / "MAIN.DAT") == bytes.substr(size_t(vob + 600) * 2048));
    }
}

// An image of a few MiB is copied in pieces larger than the smallest and of no power-of-two
// size, so that the layer boundary and the image's end fall inside pieces. The layers still add
// up to the image, the verify pass passes, and each CHECKSUM.CHK holds the register of its
// MAIN.DAT as the bit-serial reference computes it.
TEST_F(PreMasterSource, LargeImagesAreCopiedWholeAcrossPiecesAndChecksummed)
{
    // The extra file must be in the tree before the image is made; it brings the contents to about
    // 5 MB.
    WriteBytes(tree / "VIDEO_TS" / "VTS_01_2.VOB", 3500000, 4);
    const fs::path image = MakeImage("large.iso", "genisoimage -quiet -udf -o");
    const std::string bytes = Slurp(image);
    const size_t sectors = bytes.size() / 2048;
    const fs::path folder = scratch / "large";
    QS_Format& set = MakeSet(folder, image);
    ASSERT_EQ(SetU32(set, 0x702, 2), 0);
    ASSERT_EQ(Flush(set, 1), 0);
    // The same even split as for the small images, but in bytes: the sector count is rounded up to
    // a multiple of 16 and then multiplied by 2048.
    const size_t layer0 = (sectors / 2 + 15) / 16 * 16 * 2048;
    const std::string main0 = Slurp(folder / "layer0" / "MAIN.DAT");
    const std::string main1 = Slurp(folder / "layer1" / "MAIN.DAT");
    EXPECT_EQ(main0.size(), layer0);
    EXPECT_TRUE(main0 + main1 == bytes) << main0.size() << " + " << main1.size() << " of " << bytes.size();

    for (const char* layer : {"layer0", "layer1"}) {
        SCOPED_TRACE(layer);
        const fs::path main = folder / layer / "MAIN.DAT";
        int status = 0;
        // The script gets the name to print and the file to read, and its output must contain the
        // name, an equals sign and eight uppercase hexadecimal digits.
        const std::string reference = RunTool(std::string(QS_PYTHON3) + " " + QS_PREMASTER_TEST_DIR +
                                                  "/crc_reference.py MAIN.DAT '" + main.string() + "'",
                                              status);
        ASSERT_EQ(status, 0) << reference;
        std::smatch expected;
        ASSERT_TRUE(std::regex_search(reference, expected, std::regex("MAIN\\.DAT=[0-9A-F]{8}"))) << reference;
        const std::string checksums = Slurp(folder / layer / "CHECKSUM.CHK");
        // The line end is part of the search, so the eight digits must be the last on their line
        // in CHECKSUM.CHK.
        EXPECT_NE(checksums.find(expected.str() + "\r\n"), std::string::npos) << checksums;
    }
}

} // namespace
