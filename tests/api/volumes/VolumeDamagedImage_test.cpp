// Images whose last file lies partly or wholly past the end of the image, made from genisoimage
// and pycdlib images by cutting the file or by patching one field of a directory record, mounted
// through the interface on the tests' image device, as a source image volume and on the library's
// own image-file device. The damaged file's read ends in a read error after the bytes that exist;
// every other file reads back equal; nothing hangs.

#include "VolumeTestSupport.h"

#include "api/VolumeContext.h"
#include "imagefiles/QorFile.h"

#include <regex>
#include <sstream>

namespace {

using namespace voltest;

enum class Damage {
    // The image ends in the middle of the last file's data.
    Cut,
    // The file's extent starts 1,000 sectors past the end of the image.
    ExtentPastEnd,
    // The file's extent starts at sector 2^21 + 17: 32-bit byte offsets would wrap into the
    // volume descriptors.
    ExtentAtWrap,
    // The file claims 0xFFFFFFFF bytes.
    HugeLength,
};

struct DamageCase
{
    const char* name;
    // The command that makes @OUT@ from the folder @IN@.
    const char* command;
    Damage damage;
};

constexpr const char* kGenisoimage = "genisoimage -quiet -o @OUT@ @IN@";
constexpr const char* kGenisoimageUdf = "genisoimage -quiet -udf -o @OUT@ @IN@";
// pycdlib (the system's package, hence the system's interpreter): ISO 9660 and UDF 2.60.
constexpr const char* kPycdlibUdf =
    "/usr/bin/python3 -c \"import pycdlib\n"
    "iso = pycdlib.PyCdlib()\n"
    "iso.new(udf='2.60')\n"
    "for name in ['A.TXT', 'B.BIN', 'TARGET.BIN']:\n"
    "    iso.add_file('@IN@/' + name, iso_path='/' + name + ';1', udf_path='/' + name)\n"
    "iso.write('@OUT@')\n"
    "iso.close()\"";

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr const char* kDamaged = "/TARGET.BIN";

std::map<std::string, std::string> SourceTree(const fs::path& top)
{
    // genisoimage lays the data out in name order: TARGET.BIN's data is recorded last.
    std::map<std::string, std::string> files = {
        {"/A.TXT", Pattern(3000, 21)},
        {"/B.BIN", Pattern(10000, 22)},
        {kDamaged, Pattern(9000, 23)},
    };
    for (const auto& [path, bytes] : files)
        WriteFile(top / path.substr(1), bytes);
    return files;
}

// The start sector of a file's data as xorriso reports it.
uint32_t ReportedLba(const fs::path& image, const std::string& path)
{
    int status = 0;
    const std::string output =
        RunTool("xorriso -indev '" + image.string() + "' -find " + path + " -exec report_lba", &status);
    EXPECT_EQ(status, 0) << output;
    std::smatch match;
    const std::regex line("File data lba: +0 , +([0-9]+) ,");
    EXPECT_TRUE(std::regex_search(output, match, line)) << output;
    return match.empty() ? 0 : static_cast<uint32_t>(std::stoul(match[1]));
}

void PutBoth32(std::string& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<char>(value >> (8 * i));
        image[at + 7 - i] = static_cast<char>(value >> (8 * i));
    }
}

uint32_t Le32(const std::string& image, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(image[at + i]);
    return value;
}

class DamagedImages : public VolumeTest, public ::testing::WithParamInterface<DamageCase>
{
protected:
    // Reads a file in the chunks a copying tool would use; stops at the first failure or at the
    // end, and never reads more than `limit` bytes.
    std::string ReadUntilFailure(QS_Volume& volume, const std::string& path, int32_t& status, size_t limit)
    {
        QS_File file{0};
        status = OpenFile(volume, path, QS_FileMode_Read, file);
        std::string bytes;
        while (status == 0 && bytes.size() < limit) {
            std::vector<char> chunk(64 * 1024);
            uint32_t count = static_cast<uint32_t>(chunk.size());
            uint32_t got = 0;
            status = QS_File_Read(&file, &count, chunk.data(), &got);
            EXPECT_LE(got, count);
            bytes.append(chunk.data(), std::min<uint32_t>(got, count));
            if (status != 0 || got == 0)
                break;
        }
        if (file.handle != 0)
            QS_File_Close(&file);
        return bytes;
    }

    void CheckVolume(QS_Volume& volume, const std::map<std::string, std::string>& files,
                     const std::string& image, const char* how)
    {
        SCOPED_TRACE(how);
        for (const auto& [path, bytes] : files) {
            if (path == kDamaged)
                continue;
            int32_t status = -1;
            EXPECT_TRUE(ReadVolumeFile(volume, path, &status) == bytes) << path;
            EXPECT_EQ(status, 0) << path;
        }
        int32_t status = 0;
        // More than the whole image: a read that hands out invented bytes goes on past it.
        const std::string got = ReadUntilFailure(volume, kDamaged, status, image.size() + (1u << 20));
        EXPECT_EQ(status, QS_StorageError_ReadWriteError);
        EXPECT_LE(got.size(), image.size());
        const std::string& source = files.at(kDamaged);
        if (GetParam().damage == Damage::Cut) {
            // Every byte of the file that the image still holds, and nothing more.
            const size_t kept = image.size() - reportedStart * 2048;
            EXPECT_TRUE(got == source.substr(0, kept)) << got.size() << " bytes read of " << kept;
        } else if (GetParam().damage == Damage::HugeLength) {
            // What follows the file's start in the image, up to the image's end.
            EXPECT_TRUE(got == image.substr(size_t(reportedStart) * 2048))
                << got.size() << " bytes read of " << image.size() - size_t(reportedStart) * 2048;
        } else {
            EXPECT_EQ(got.size(), 0u);
        }
    }

    uint32_t reportedStart = 0;
};

TEST_P(DamagedImages, TheDamagedFileFailsAndTheOthersReadBack)
{
    const DamageCase& row = GetParam();
    const fs::path tree = root / "in";
    const std::map<std::string, std::string> files = SourceTree(tree);
    const fs::path imagePath = root / "damaged.iso";
    int status = 0;
    const std::string command =
        Replace(Replace(row.command, "@OUT@", imagePath.string()), "@IN@", tree.string());
    const std::string made = RunTool(command, &status);
    ASSERT_EQ(status, 0) << command << "\n" << made;
    reportedStart = ReportedLba(imagePath, kDamaged);
    ASSERT_GT(reportedStart, 16u);

    if (row.damage == Damage::Cut) {
        // Half of the file's data stays; the image is no longer whole sectors.
        const uint64_t cut = uint64_t(reportedStart) * 2048 + files.at(kDamaged).size() / 2;
        const std::string output =
            RunTool("truncate -s " + std::to_string(cut) + " '" + imagePath.string() + "'", &status);
        ASSERT_EQ(status, 0) << output;
    } else {
        // The ISO 9660 directory record of the file: its identifier follows the 33 fixed bytes.
        std::string image = ReadFile(imagePath);
        const size_t name = image.find("TARGET.BIN;1");
        ASSERT_NE(name, std::string::npos);
        ASSERT_EQ(image.find("TARGET.BIN;1", name + 1), std::string::npos);
        const size_t record = name - 33;
        ASSERT_EQ(Le32(image, record + 2), reportedStart);
        if (row.damage == Damage::ExtentPastEnd)
            PutBoth32(image, record + 2, static_cast<uint32_t>(image.size() / 2048 + 1000));
        else if (row.damage == Damage::ExtentAtWrap)
            PutBoth32(image, record + 2, (1u << 21) + 17);
        else
            PutBoth32(image, record + 10, 0xFFFFFFFFu);
        WriteFile(imagePath, image);
    }
    const std::string image = ReadFile(imagePath);

    // On the tests' image device, a file stream over the image.
    QS_StorageDevice& device = OpenDevice(imagePath, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Mount(volume, 0x1), 0);
    CheckVolume(volume, files, image, "image device");
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    // As a source image volume.
    const std::string path = imagePath.string();
    QS_String text = Text(path);
    uint32_t number = 0;
    ASSERT_EQ(Api::OpenImageFileVolume(&text, &number), 0);
    volumes.push_back(QS_Volume{number});
    CheckVolume(volumes.back(), files, image, "source image volume");
    ASSERT_EQ(QS_Volume_Close(&volumes.back()), 0);

    // On the library's own image-file device, whose medium the image-file reader serves.
    SetRecorderDevices({});
    InstallImageFileMedia();
    QS_StorageDevice drive{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &drive, &text), 0);
    uint32_t bits = 0xFFFFFFFF;
    QS_Volume onDrive{0};
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&drive, &bits, nullptr, nullptr, &onDrive), 0);
    volumes.push_back(onDrive);
    ASSERT_EQ(Mount(volumes.back(), 0x1), 0);
    CheckVolume(volumes.back(), files, image, "image-file device");
    EXPECT_EQ(QS_Volume_Close(&volumes.back()), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&drive), 0);
    SetRecorderDevices(devices);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedImages,
                         ::testing::Values(DamageCase{"IsoCutInLastFile", kGenisoimage, Damage::Cut},
                                           // Bridges: a mount reads their files through the UDF tree.
                                           DamageCase{"UdfCutInLastFile", kGenisoimageUdf, Damage::Cut},
                                           DamageCase{"PycdlibUdfCutInLastFile", kPycdlibUdf, Damage::Cut},
                                           DamageCase{"ExtentPastTheEnd", kGenisoimage,
                                                      Damage::ExtentPastEnd},
                                           DamageCase{"ExtentAtTheWrap", kGenisoimage, Damage::ExtentAtWrap},
                                           DamageCase{"LengthAllOnes", kGenisoimage, Damage::HugeLength}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

} // namespace

namespace {

using namespace voltest;

TEST_F(VolumeTest, RawAccessPastTheImageEndFailsToReadAndMergesWritesWithNothing)
{
    // An image of 18 sectors on the library's own image-file device.
    const fs::path imagePath = root / "short.iso";
    const std::string original = Pattern(18 * 2048, 31);
    WriteFile(imagePath, original);
    SetRecorderDevices({});
    InstallImageFileMedia();
    const std::string path = imagePath.string();
    QS_String text = Text(path);
    QS_StorageDevice drive{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &drive, &text), 0);
    ASSERT_EQ(QS_StorageDevice_OpenRawAccess(&drive, 1, 0), 0);

    // Its sectors read; sectors past its end are a failure of the medium, not zeros.
    std::vector<char> buffer(8 * 2048, '\x55');
    uint32_t done = 0;
    EXPECT_EQ(QS_StorageDevice_Read(&drive, 14, 4, buffer.data(), &done), 0);
    EXPECT_EQ(done, 4u);
    EXPECT_TRUE(std::string(buffer.data(), 4 * 2048) == original.substr(14 * 2048));
    for (const uint32_t first : {16u, 18u, 1018u, (1u << 21) + 17}) {
        done = 99;
        EXPECT_EQ(QS_StorageDevice_Read(&drive, first, 4, buffer.data(), &done), QS_StorageError_DeviceError)
            << first;
        EXPECT_LT(done, 4u) << first;
    }

    // A write a little past the end merges with the write unit's sectors before it: those that
    // were there keep their bytes, the missing ones are empty.
    const std::string data = Pattern(3 * 2048, 32);
    ASSERT_EQ(QS_StorageDevice_WriteAsync(&drive, 21, 3, data.data(), &done, nullptr), 0);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(QS_StorageDevice_Flush(&drive), 0);
    EXPECT_EQ(QS_StorageDevice_CloseRawAccess(&drive, nullptr, nullptr), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&drive), 0);
    SetRecorderDevices(devices);

    const std::string written = ReadFile(imagePath);
    ASSERT_GE(written.size(), 24u * 2048);
    EXPECT_TRUE(written.substr(0, 18 * 2048) == original);
    EXPECT_EQ(written.substr(18 * 2048, 3 * 2048), std::string(3 * 2048, '\0'));
    EXPECT_TRUE(written.substr(21 * 2048, 3 * 2048) == data);
    EXPECT_EQ(written.substr(24 * 2048), std::string(written.size() - 24 * 2048, '\0'));
}

} // namespace
