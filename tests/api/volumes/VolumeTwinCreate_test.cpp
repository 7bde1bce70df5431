// Single entries created through the C interface beside names that differ from them only in case:
// the new entry takes exactly its own name (a second entry, never the existing twin), while the
// folders on its way are still found in another case when only one folder can be meant. The image
// is judged by the field's tools and mounted again.

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "VolumeTestSupport.h"

#include "../ApiTestSupport.h"

namespace {

using namespace voltest;

// One parameter row. The test body runs the same steps for each row; the two flags only choose
// which outside tools inspect the finished image.
struct TwinCreateCase
{
    // Becomes the suffix of the generated test name, so it must be unique among the rows and hold
    // only characters gtest accepts there.
    const char* name;
    uint32_t fileSystems;
    bool joliet;
    bool udf;
};

class TwinCreate : public VolumeTest, public ::testing::WithParamInterface<TwinCreateCase>
{
protected:
    // Writes the bytes to a fresh host file and adds that file under volumePath. The host name is
    // a bare number, so the entry's spelling can come only from volumePath, and no later call
    // overwrites the source of an earlier entry.
    int32_t AddHostFile(QS_Volume& volume, const std::string& volumePath, const std::string& bytes,
                        uint32_t flags = 0)
    {
        const fs::path host = root / "host" / std::to_string(hostCount++);
        WriteFile(host, bytes);
        return AddHost(volume, volumePath, host, flags);
    }

    // Adds a file whose bytes are fetched through a callback. The context is the address of the
    // caller's string, not a copy, so that string must outlive the flush; a temporary would leave
    // the callback with a dangling pointer.
    int32_t Stream(QS_Volume& volume, const std::string& volumePath, const std::string& bytes,
                   uint32_t flags = 0)
    {
        QS_String path = Text(volumePath);
        uint64_t size = bytes.size();
        return QS_Volume_CreateFileFromStream(
            &volume, &path, &size,
            [](uint64_t position, void* buffer, uint32_t length, int32_t* read, void* context) {
                const std::string& source = *static_cast<const std::string*>(context);
                // The end test comes first because the unsigned subtraction would wrap for a
                // position past the end. With 5000 bytes, a request for 2048 at position 4096
                // yields 904, and one at 5000 yields 0.
                const size_t count =
                    position >= source.size() ? 0 : std::min<size_t>(length, source.size() - position);
                std::memcpy(buffer, source.data() + position, count);
                *read = static_cast<int32_t>(count);
                return 0;
            },
            const_cast<std::string*>(&bytes), &flags);
    }

    // gtest builds a new fixture for each test, so numbering restarts at 0 together with the
    // object.
    uint32_t hostCount = 0;
};

TEST_P(TwinCreate, NewEntryTakesExactlyItsName)
{
    const TwinCreateCase& row = GetParam();
    const fs::path image = root / "twins.iso";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, row.fileSystems, "TWINS"), 0);

    // Kept alive for the stream callbacks until the flush has read them.
    const std::string streamedRoot = Pattern(5000, 7);
    const std::string streamedMixed = Pattern(2100, 8);
    // Its 10 bytes differ in length from the 5000 of the entry it is aimed at, so a wrongly
    // accepted stream would show in the size check as well as in the content.
    const std::string streamedRefused = Pattern(10, 9);

    // Shares the name a.txt with the "/Mixed" folder but holds other bytes, so merging the two
    // folders would change a count or a content.
    const fs::path otherFolder = root / "host" / "mixed";
    WriteFile(otherFolder / "a.txt", "a in the other folder\n");
    WriteFile(otherFolder / "only.txt", Pattern(2049, 5));

    // The call is stored rather than made, so building the table touches nothing and the loop
    // below decides when each step runs.
    struct Step
    {
        const char* what;
        std::function<int32_t()> run;
        int32_t status;
    };
    // The order matters. Each refusal needs its exact name created by an earlier step, and the
    // steps that spell the parent in another case must precede "/mixed", after which two folders
    // would match such a spelling.
    const std::vector<Step> steps = {
        {"first file", [&] { return AddHostFile(volume, "/case.txt", "first, soon replaced\n"); }, 0},
        {"first folder", [&] { return AddHostFile(volume, "/Mixed/a.txt", "a\n", QS_Create_MakeParents); },
         0},
        {"twin file from host", [&] { return AddHostFile(volume, "/Case.txt", "title case\n"); }, 0},
        {"twin file from a stream", [&] { return Stream(volume, "/CASE.TXT", streamedRoot); }, 0},
        {"twin file created empty", [&] { return CreateEntry(volume, "/cAse.txt", QS_EntryType_File); }, 0},
        {"exact name from host, no replace", [&] { return AddHostFile(volume, "/case.txt", "refused\n"); },
         QS_StorageError_FileExists},
        {"exact name created, no replace",
         [&] { return CreateEntry(volume, "/Case.txt", QS_EntryType_File); }, QS_StorageError_FileExists},
        {"exact name streamed, no replace", [&] { return Stream(volume, "/CASE.TXT", streamedRefused); },
         QS_StorageError_FileExists},
        {"exact name replaced",
         [&] { return AddHostFile(volume, "/case.txt", "lower case, replaced\n", QS_Create_Replace); }, 0},
        // Only "/Mixed" exists yet: a parent given in another case is that folder.
        {"parent in another case, from host", [&] { return AddHostFile(volume, "/MIXED/b.txt", "b\n"); }, 0},
        {"parent in another case, streamed", [&] { return Stream(volume, "/mIxEd/fed.bin", streamedMixed); },
         0},
        {"parent in another case, created",
         [&] { return CreateEntry(volume, "/MIXED/empty", QS_EntryType_File); }, 0},
        {"parent in another case, existing exact name",
         [&] { return AddHostFile(volume, "/MIXED/a.txt", "refused\n"); }, QS_StorageError_FileExists},
        {"parent in another case, existing twin name",
         [&] { return AddHostFile(volume, "/MIXED/A.txt", "capital a\n"); }, 0},
        {"twin folder from host", [&] { return AddHost(volume, "/mixed", otherFolder); }, 0},
    };
    for (const Step& step : steps)
        EXPECT_EQ(step.run(), step.status) << step.what;

    // The state after all steps: replaced and refused contents appear nowhere. The keys compare
    // byte by byte, so names differing only in case remain separate.
    const std::map<std::string, std::string> files = {
        {"/case.txt", "lower case, replaced\n"},
        {"/Case.txt", "title case\n"},
        {"/CASE.TXT", streamedRoot},
        {"/cAse.txt", ""},
        {"/Mixed/a.txt", "a\n"},
        {"/Mixed/A.txt", "capital a\n"},
        {"/Mixed/b.txt", "b\n"},
        {"/Mixed/fed.bin", streamedMixed},
        {"/Mixed/empty", ""},
        {"/mixed/a.txt", "a in the other folder\n"},
        {"/mixed/only.txt", Pattern(2049, 5)},
    };
    // The tree listing also reports folders, with a trailing slash and empty content. They go into
    // a copy because the loops over files treat each key as a regular file.
    std::map<std::string, std::string> expected = files;
    expected["/Mixed/"] = "";
    expected["/mixed/"] = "";
    // Before the flush (streamed files are read only when the plan is written): every entry is
    // there, of its own size.
    for (const auto& [path, bytes] : files) {
        QS_String text = Text(path);
        uint16_t type = 0;
        uint64_t size = 0;
        EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &text, &type, &size), 0) << path;
        EXPECT_EQ(type, QS_EntryType_File) << path;
        EXPECT_EQ(size, bytes.size()) << path;
    }
    // For a folder the size output carries the number of direct children. The root has 6: four
    // spellings of case.txt and two folders.
    for (const auto& [folder, count] :
         std::map<std::string, uint64_t>{{"/", 6}, {"/Mixed", 5}, {"/mixed", 2}}) {
        QS_String text = Text(folder);
        uint16_t type = 0;
        uint64_t children = 0;
        EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &text, &type, &children), 0) << folder;
        EXPECT_EQ(children, count) << folder;
    }

    // Binding a host file to the name of a twin ("b.txt" is the only other case) makes an entry of
    // its own, which unbinding removes again (its data never reached the medium); the twin it
    // differs from keeps its source.
    {
        const fs::path bound = root / "host" / "bound";
        WriteFile(bound, "bound\n");
        const std::string boundText = bound.string();
        QS_String path = Text("/Mixed/B.txt");
        QS_String hostPath = Text(boundText);
        const auto mixedCount = [&] {
            QS_String folder = Text("/Mixed");
            uint16_t type = 0;
            uint64_t children = 0;
            EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &folder, &type, &children), 0);
            return children;
        };
        // The count tells the outcomes apart: a new entry raises it from 5 to 6, while binding to
        // the existing "b.txt" would leave it at 5.
        EXPECT_EQ(QS_Volume_BindFileToPath(&volume, &path, &hostPath, nullptr), 0);
        EXPECT_EQ(mixedCount(), 6u);
        EXPECT_EQ(QS_Volume_UnbindFile(&volume, &path, nullptr), 0);
        EXPECT_EQ(mixedCount(), 5u);
    }

    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(ListTree(volume, "/"), expected);
    // Closed before the tools and the second device open the same image.
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    const fs::path sources = root / "expected";
    // Dropping the leading slash matters, since joining an absolute path would discard the sources
    // folder. The host file system must be case-sensitive, or the twins would overwrite each other
    // here and in the extraction.
    for (const auto& [path, bytes] : files)
        WriteFile(sources / path.substr(1), bytes);

    int tool = 0;
    if (row.joliet) {
        const std::string find =
            RunTool("xorriso -indev " + image.string() + " -joliet on -find / -type f", &tool);
        EXPECT_EQ(tool, 0) << find;
        std::set<std::string> listed;
        std::istringstream lines(find);
        // Keeps only quoted absolute paths and strips the quotes, skipping other tool output. The
        // 11 characters of '/Case.txt' become the 9 of /Case.txt.
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 2 && line.front() == '\'' && line[1] == '/' && line.back() == '\'')
                listed.insert(line.substr(1, line.size() - 2));
        std::set<std::string> wanted;
        for (const auto& [path, bytes] : files)
            wanted.insert(path);
        EXPECT_EQ(listed, wanted) << find;
    }
    if (row.udf) {
        const std::string info = RunTool("udfinfo " + image.string(), &tool);
        EXPECT_EQ(tool, 0) << info;
        // The newline ends the number, so the expected 11 cannot match the start of 110.
        EXPECT_NE(info.find("numfiles=" + std::to_string(files.size()) + "\n"), std::string::npos) << info;
        // The root counts too, beside "/Mixed" and "/mixed".
        EXPECT_NE(info.find("numdirs=3\n"), std::string::npos) << info;
    }
    // 7z reads the UDF tree where there is one, else the Joliet tree.
    const fs::path extracted = root / "x";
    const std::string sevenZip = RunTool("7z x -y -o" + extracted.string() + " " + image.string(), &tool);
    EXPECT_EQ(tool, 0) << sevenZip;
    for (const auto& [path, bytes] : files) {
        const fs::path source = sources / path.substr(1);
        const fs::path copy = extracted / path.substr(1);
        // cmp prints nothing for equal files; redirecting its errors puts the message for a
        // missing copy into the failure output.
        EXPECT_EQ(RunTool("cmp " + source.string() + " " + copy.string() + " 2>&1", &tool), "") << path;
        EXPECT_EQ(tool, 0) << path;
    }

    // A fresh device and volume, so the listing has to come from the image and not from the state
    // of the volume that wrote it.
    QS_StorageDevice& again = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& remounted = OpenVolume(again);
    ASSERT_EQ(Mount(remounted, 0x1), 0);
    EXPECT_EQ(ListTree(remounted, "/"), expected);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TwinCreate,
                         ::testing::Values(TwinCreateCase{"Joliet", 0x22, true, false},
                                           TwinCreateCase{"Udf201", 0x8000, false, true}),
                         [](const ::testing::TestParamInfo<TwinCreateCase>& info) {
                             return info.param.name;
                         });

} // namespace
