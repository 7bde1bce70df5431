// Names longer than a tree can record, through the C interface: a host folder with names at each
// tree's limits imaged as Joliet, bridge and UDF with name truncation on (volume property 14),
// judged by the field's tools; the same folder refused by name with truncation off; and the
// property itself.

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "VolumeTestSupport.h"
#include "core/TextConversion.h"

#include "../ApiTestSupport.h"

namespace {

using namespace voltest;

constexpr uint32_t kTruncateNames = 14;

std::string Repeat(const std::string& unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// A name of `units` characters (UTF-16 units; every character here is one) ending in ".txt".
std::string NameOf(const std::string& tag, size_t units)
{
    return tag + std::string(units - tag.size() - 4, 'x') + ".txt";
}

size_t Units(const std::string& utf8)
{
    return Utf8ToWide(utf8).size();
}

// Bytes an OSTA CS0 identifier takes, its compression byte included.
size_t UdfBytes(const std::string& utf8)
{
    const std::u16string wide = Utf8ToWide(utf8);
    const bool narrow = std::all_of(wide.begin(), wide.end(), [](char16_t unit) { return unit < 256; });
    return (narrow ? wide.size() : 2 * wide.size()) + 1;
}

// Host path (relative, "/" separated) -> content. Every file has bytes of its own, so that a listed
// file is known by its content whatever name it was given.
std::map<std::string, std::string> MakeLongNameTree(const fs::path& top)
{
    std::map<std::string, std::string> files;
    // At and around the limits: 64 (Joliet as first written), 103 (the longest Joliet name most
    // readers take), 110 (a Joliet record's longest identifier), 127 (a UDF name in 16-bit
    // characters), 254 (a UDF name in 8-bit characters), 255 (the longest Linux name).
    for (const size_t units : {64, 103, 108, 109, 110, 127, 254, 255})
        files[NameOf("n" + std::to_string(units), units)] = "length " + std::to_string(units) + "\n";
    // Equal once cut, in both trees.
    files[std::string(251, 'u') + ".txt"] = "first twin\n";
    files[std::string(250, 'u') + "v.txt"] = "second twin\n";
    // A character above 255 makes UDF use 16 bits a character; Latin-1 ones stay at 8.
    files[std::string(200, 'm') + "\xE2\x82\xAC.txt"] = "euro\n";
    files[Repeat("\xC3\xA9", 125) + ".txt"] = "latin-1\n";
    // Folders: one whose name a Joliet record just holds, two of 255 that are equal once cut.
    files[std::string(110, 'd') + "/a.txt"] = "in the 110 folder\n";
    files[std::string(255, 'e') + "/b.txt"] = "in the first 255 folder\n";
    files[std::string(254, 'e') + "f/c.txt"] = "in the second 255 folder\n";
    for (const auto& [path, bytes] : files)
        WriteFile(top / path, bytes);
    return files;
}

std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// True when `recorded` is the host name itself, or a shortened form of it: the host's extension,
// and a base that, without the digits that number it, begins the host's base.
bool IsFormOf(const std::string& recorded, const std::string& host)
{
    if (recorded == host)
        return true;
    std::u16string shortName = Utf8ToWide(recorded);
    std::u16string longName = Utf8ToWide(host);
    const size_t dot = longName.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0 && longName.size() - dot <= 33) {
        const std::u16string extension = longName.substr(dot);
        if (shortName.size() < extension.size() || shortName.compare(shortName.size() - extension.size(),
                                                                     extension.size(), extension) != 0)
            return false;
        shortName.resize(shortName.size() - extension.size());
        longName.resize(dot);
    }
    if (shortName.size() >= longName.size())
        return false;
    while (!shortName.empty() && shortName.back() >= u'0' && shortName.back() <= u'9' &&
           longName.compare(0, shortName.size(), shortName) != 0)
        shortName.pop_back();
    return longName.compare(0, shortName.size(), shortName) == 0;
}

// A tree as a tool or our mount lists it (path -> content) judged against the host tree: every
// host file once, each name kept whole when `fits` takes it and otherwise a shortened form of it
// that `fits` takes, and no two names of a folder alike.
void ExpectFormsOf(const std::map<std::string, std::string>& listed, const std::map<std::string, std::string>& host,
                   const std::function<bool(const std::string&, bool)>& fits, const std::string& what)
{
    SCOPED_TRACE(what);
    std::map<std::string, std::string> byContent;
    for (const auto& [path, bytes] : host)
        byContent[bytes] = path;
    std::set<std::string> seen;
    std::map<std::string, std::set<std::string>> namesOfFolder;
    for (const auto& [path, bytes] : listed) {
        auto it = byContent.find(bytes);
        ASSERT_NE(it, byContent.end()) << path;
        EXPECT_TRUE(seen.insert(it->second).second) << path;
        const std::vector<std::string> recorded = Components(path);
        const std::vector<std::string> original = Components(it->second);
        ASSERT_EQ(recorded.size(), original.size()) << path;
        std::string folder = "/";
        for (size_t i = 0; i < recorded.size(); ++i) {
            const bool isFolder = i + 1 < recorded.size();
            const bool whole = fits(original[i], isFolder);
            EXPECT_TRUE(whole ? recorded[i] == original[i] : IsFormOf(recorded[i], original[i]) && fits(recorded[i], isFolder))
                << recorded[i] << " for " << original[i];
            namesOfFolder[folder].insert(recorded[i]);
            folder += original[i] + "/";
        }
    }
    EXPECT_EQ(seen.size(), host.size());
    // Distinct: as many names in each folder as the host has.
    std::map<std::string, std::set<std::string>> hostNames;
    for (const auto& [path, bytes] : host) {
        std::string folder = "/";
        for (const std::string& part : Components(path)) {
            hostNames[folder].insert(part);
            folder += part + "/";
        }
    }
    for (const auto& [folder, names] : hostNames)
        EXPECT_EQ(namesOfFolder[folder].size(), names.size()) << folder;
}

// Files of an extracted tree, relative path -> content.
std::map<std::string, std::string> FilesBelow(const fs::path& top)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), top).string()] = ReadFile(entry.path());
    return files;
}

bool JolietFits(const std::string& name, bool isFolder)
{
    // A record holds 220 bytes of identifier: 110 characters, a file's ";1" among them.
    return Units(name) <= (isFolder ? 110u : 108u);
}

bool UdfFits(const std::string& name, bool)
{
    return UdfBytes(name) <= 255;
}

struct FormCase
{
    const char* name;
    uint32_t fileSystems;
    bool iso;
    bool joliet;
    bool udf;
};

class LongNames : public VolumeTest, public ::testing::WithParamInterface<FormCase>
{
protected:
    int32_t SetTruncation(QS_Volume& volume, uint32_t value)
    {
        uint32_t id = kTruncateNames;
        return QS_Volume_SetProperty(&volume, &id, 4, &value, 0, 0, nullptr);
    }
};

TEST_P(LongNames, EveryTreeRecordsAFormItHolds)
{
    const FormCase& row = GetParam();
    const fs::path tree = root / "tree";
    const std::map<std::string, std::string> files = MakeLongNameTree(tree);
    const fs::path image = root / "long.iso";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems, "LONG"), 0);
    ASSERT_EQ(SetTruncation(volume, 1), 0);
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    // The volume keeps the host's names; only the trees record shorter ones.
    for (const std::string& folder : {std::string("/"), "/" + std::string(255, 'e')}) {
        QS_String path = Text(folder);
        uint16_t type = 0;
        uint64_t children = 0;
        EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &path, &type, &children), 0) << folder;
        EXPECT_EQ(children, folder == "/" ? 15u : 1u) << folder;
    }
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    int tool = 0;
    if (row.iso) {
        // xorriso reads the Joliet tree where there is one, else the ISO 9660 tree: one path per
        // file.
        const std::string find =
            RunTool("xorriso -indev " + image.string() + (row.joliet ? " -joliet on" : "") + " -find / -type f", &tool);
        EXPECT_EQ(tool, 0) << find;
        std::set<std::string> listed;
        std::istringstream lines(find);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 2 && line.front() == '\'' && line[1] == '/' && line.back() == '\'')
                listed.insert(line.substr(1, line.size() - 2));
        EXPECT_EQ(listed.size(), files.size()) << find;
        if (row.joliet) {
            // isoinfo lists the same names from the same records (in Latin-1, which holds every name
            // this Joliet tree records).
            const std::string listing = RunTool("isoinfo -J -l -i " + image.string(), &tool);
            EXPECT_EQ(tool, 0) << listing;
            for (const std::string& path : listed) {
                const size_t slash = path.rfind('/');
                if (slash > 0) {
                    EXPECT_NE(listing.find("Directory listing of " + path.substr(0, slash + 1) + "\n"),
                              std::string::npos)
                        << path << "\n" << listing;
                }
                const std::u16string leaf = Utf8ToWide(path.substr(slash + 1));
                ASSERT_TRUE(IsLatin1Text(leaf)) << path;
                EXPECT_NE(listing.find("]  " + WideToLatin1(leaf) + ";1 \n"), std::string::npos)
                    << path << "\n" << listing;
            }
            // The path table names each folder as its record does.
            const std::string table = RunTool("isoinfo -J -p -i " + image.string(), &tool);
            EXPECT_EQ(tool, 0) << table;
            for (const std::string& path : listed) {
                const size_t slash = path.rfind('/');
                if (slash > 0) {
                    EXPECT_NE(table.find(" " + path.substr(1, slash - 1) + "\n"), std::string::npos)
                        << path << "\n" << table;
                }
            }
        }
    }
    if (row.udf) {
        const std::string info = RunTool("udfinfo " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << info;
        EXPECT_NE(info.find("numfiles=" + std::to_string(files.size()) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("numdirs=4\n"), std::string::npos) << info;
    }
    // 7z reads the UDF tree where there is one, else the Joliet tree; its files, by content, are
    // the host's under names the tree holds.
    const fs::path extracted = root / "x";
    const std::string sevenZip = RunTool("7z x -y -o" + extracted.string() + " " + image.string(), &tool);
    EXPECT_EQ(tool, 0) << sevenZip;
    std::map<std::string, std::string> unpacked = FilesBelow(extracted);
    ExpectFormsOf(unpacked, files, row.udf ? UdfFits : JolietFits, "7z");

    // Mounted again through the interface, which reads the UDF or else the Joliet tree.
    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& remounted = OpenVolume(again);
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    std::map<std::string, std::string> mounted;
    for (const auto& [path, bytes] : ListTree(remounted, "/"))
        if (path.back() != '/')
            mounted[path.substr(1)] = bytes;
    ExpectFormsOf(mounted, files, row.udf ? UdfFits : JolietFits, "mounted");
}

TEST_P(LongNames, WithoutTruncationTheAddNamesTheEntry)
{
    const FormCase& row = GetParam();
    const fs::path tree = root / "tree";
    const std::string longName = row.udf && !row.joliet ? std::string(255, 'z') : std::string(109, 'z');
    WriteFile(tree / "ok.txt", "fits\n");
    WriteFile(tree / "sub" / longName, "too long\n");
    logtest::TempFolder logFolder;
    logtest::Touch(logFolder / "QS_Storage_api.log");
    apitest::ResetLibrary(logFolder.path);
    ASSERT_TRUE(Api::StorageInit());
    QS_StorageDevice& device = OpenDevice(root / "refused.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems, "REFUSED"), 0);
    EXPECT_EQ(AddHost(volume, "/", tree), QS_StorageError_InvalidFile);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    Api::StorageShutdown();
    const std::string log = apitest::LogBody(logFolder / "QS_Storage_api.log", true);
    EXPECT_NE(log.find("Filename too long: /sub/" + longName), std::string::npos) << log;
}

TEST_P(LongNames, AnEntryTheClientNamesIsStillRefused)
{
    const FormCase& row = GetParam();
    QS_StorageDevice& device = OpenDevice(root / "client.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems, "CLIENT"), 0);
    ASSERT_EQ(SetTruncation(volume, 1), 0);
    const std::string longName = row.udf && !row.joliet ? std::string(255, 'z') : std::string(109, 'z');
    EXPECT_EQ(CreateEntry(volume, "/" + longName, QS_EntryType_File), QS_StorageError_InvalidFile);
    EXPECT_EQ(CreateEntry(volume, "/" + longName.substr(1), QS_EntryType_File), 0);
    const fs::path host = root / "host" / longName;
    WriteFile(host, "named by the client\n");
    EXPECT_EQ(AddHost(volume, "/" + longName, host), QS_StorageError_InvalidFile);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LongNames,
                         ::testing::Values(FormCase{"Joliet", 0x22, true, true, false},
                                           FormCase{"IsoUdfBridge", 0x402, true, false, true},
                                           FormCase{"IsoJolietUdfBridge", 0x422, true, true, true},
                                           FormCase{"Udf201", 0x8000, false, false, true}),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST_F(VolumeTest, NameTruncationIsAVolumeProperty)
{
    QS_StorageDevice& device = OpenDevice(root / "property.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    uint32_t id = kTruncateNames;
    uint32_t value = 1;
    uint32_t got = 7;
    uint32_t length = 0;
    // It belongs to a volume that is created or mounted.
    EXPECT_EQ(QS_Volume_SetProperty(&volume, &id, 4, &value, 0, 0, nullptr), QS_StorageError_InvalidOperation);
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, 4, &got, &length, 0, 0, nullptr, nullptr),
              QS_StorageError_InvalidOperation);
    ASSERT_EQ(Create(volume, 0x22, "PROPERTY"), 0);
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, 4, &got, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(got, 0u) << "off unless the client turns it on";
    EXPECT_EQ(length, 4u);
    struct Case
    {
        uint32_t size;
        uint32_t value;
        int32_t status;
        uint32_t after;
    };
    const Case cases[] = {
        {4, 1, 0, 1},
        {4, 2, QS_StorageError_InvalidParameter, 1},
        {2, 0, QS_StorageError_InvalidParameter, 1},
        {4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        value = c.value;
        EXPECT_EQ(QS_Volume_SetProperty(&volume, &id, c.size, &value, 0, 0, nullptr), c.status) << c.value;
        EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, 4, &got, &length, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(got, c.after) << c.value;
    }
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, 2, &got, &length, 0, 0, nullptr, nullptr),
              QS_StorageError_BufferOverflow);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    // A volume mounted read-only refuses it.
    QS_StorageDevice& again = OpenDevice(root / "property.iso", QS_DeviceKind_ImageFile);
    QS_Volume& mounted = OpenVolume(again);
    ASSERT_EQ(Mount(mounted, 0x1), 0);
    value = 1;
    EXPECT_EQ(QS_Volume_SetProperty(&mounted, &id, 4, &value, 0, 0, nullptr), QS_StorageError_InvalidAccess);
}

} // namespace
