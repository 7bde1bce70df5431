// Doubles of the integrity writer tests: a folder holding copies of the test integrity libraries
// (the variant asked for, under the library's name) and what they logged; a replication planner
// with the geometry of a BD cutting master that writes its image as one file and meets its
// integrity writers where the pre-master write meets them; and python3's hashlib over file slices.
#pragma once

#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/bdcmf/IntegrityLibraries.h"
#include "Planners/bdcmf/IntegrityPlanner.h"
#include "Planners/bdcmf/SignatureFileList.h"
#include "Planners/bdcmf/IntegrityWriters.h"
#include "support/StandInInnerPlanner.h"
#include "Planners/premaster/PreMasterPlanner.h"
#include "core/DateTime.h"
#include "core/Messages.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamStatusException.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace integritytest {

namespace fs = std::filesystem;

constexpr char kSignatureLibrary[] = "SignatureVerify";
constexpr char kDiscTagLibrary[] = "DiscTagWriterDll";

struct LogLine
{
    std::string call;
    std::map<std::string, std::string> fields;

    std::string operator[](const std::string& key) const
    {
        auto found = fields.find(key);
        return found == fields.end() ? std::string("(absent)") : found->second;
    }
};

inline std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder the writers load from, with the test libraries it was given.
class PluginFolder
{
public:
    explicit PluginFolder(fs::path folder) : folder(std::move(folder)) { fs::create_directories(this->folder); }

    // Copies the built variant ("TestIntegrity", "TestIntegrity_noInitialize", ...) in as the
    // library of that base name.
    void Install(const std::string& variant, const char* baseName) const
    {
        const fs::path built = fs::path(QS_TEST_INTEGRITY_DIR) / (variant + ".so");
        ASSERT_TRUE(fs::exists(built)) << built;
        fs::copy_file(built, Library(baseName), fs::copy_options::overwrite_existing);
    }
    // Hands the folder to the writers made from now on.
    void Use() const { bdcmf::SetIntegrityLibraryFolder(folder.string() + "/"); }
    fs::path Library(const char* baseName) const { return folder / (std::string(baseName) + ".so"); }
    // Lines of the control file that make calls fail.
    void FailOn(const char* baseName, const std::string& lines) const
    {
        std::ofstream(Library(baseName).string() + ".fail") << lines;
    }
    std::vector<LogLine> Log(const char* baseName) const
    {
        std::vector<LogLine> lines;
        std::istringstream in(Slurp(Library(baseName).string() + ".log"));
        std::string text;
        while (std::getline(in, text)) {
            LogLine line;
            std::istringstream fields(text);
            std::string field;
            std::getline(fields, line.call, '\t');
            while (std::getline(fields, field, '\t')) {
                const size_t equals = field.find('=');
                line.fields[field.substr(0, equals)] = equals == std::string::npos ? "" : field.substr(equals + 1);
            }
            lines.push_back(line);
        }
        return lines;
    }
    // Whether the process has the library of that name mapped.
    bool IsLoaded(const char* baseName) const
    {
        const std::string path = fs::weakly_canonical(Library(baseName)).string();
        return Slurp("/proc/self/maps").find(path) != std::string::npos;
    }

    fs::path folder;
};

inline std::vector<LogLine> Calls(const std::vector<LogLine>& log, const std::string& call)
{
    std::vector<LogLine> found;
    for (const LogLine& line : log)
        if (line.call == call)
            found.push_back(line);
    return found;
}

inline size_t CountOf(const std::vector<LogLine>& log, const std::string& call)
{
    return Calls(log, call).size();
}

// A replication planner with the geometry of a BD cutting master: physical sectors from
// 0x100000, layer 1 of a dual-layer disc on the opposite track path from 0x1F00000 - L0. Its
// layer is one file, "UD.DAT", the image's sectors of the layer; it makes its integrity writers
// before its first file, puts their stream in front of each range and saves the signature after
// each pass, as the pre-master write does.
class BdTestPlanner : public premaster::PreMasterPlanner, public bdcmf::IntegrityPlannerQueries
{
public:
    explicit BdTestPlanner(FormatTarget* target) : PreMasterPlanner(target) { texts.fill("None specified"); }

    std::uint32_t formatType = 16;
    std::uint32_t discSizeOverride = 0;
    std::uint32_t trackPathOverride = ~0u;
    bool onePass = true;
    bool signatures = false;
    bool discTags = false;
    // Volume paths listed for signing, in order.
    std::vector<std::string> signedPaths;
    std::array<std::string, 6> texts;
    DateTime date;
    std::unique_ptr<bdcmf::IntegrityWriters> writers;

    std::uint32_t GetFormatType() override { return formatType; }
    std::uint32_t GetDiscSize() override
    {
        return discSizeOverride != 0 ? discSizeOverride : PreMasterPlanner::GetDiscSize();
    }
    std::uint32_t GetTrackPath() override
    {
        if (trackPathOverride != ~0u)
            return trackPathOverride;
        return GetLayerCount() <= 1 ? 1 : 0;
    }
    std::uint32_t GetLayerStartAddress(std::uint32_t layer) override
    {
        if (layer == 1 && GetTrackPath() == 0)
            return 0x1F00000u - GetLayerLength(0);
        return 0x100000;
    }
    std::uint32_t ToPhysicalSector(std::uint32_t sector) override
    {
        if (GetTrackPath() != 0 || sector < GetLayerLength(0))
            return sector + 0x100000;
        return sector - GetLayerLength(0) + GetLayerStartAddress(1);
    }
    std::uint32_t GetLayerCapacity(std::uint32_t) override { return 12219392; }
    void CreateInnerPlanner(FormatTarget* target) override
    {
        SetInnerPlanner(std::make_unique<premaster::StandInInnerPlanner>(target, 0x402, 32));
    }
    bool WritesLayersInOnePass() override { return onePass && GetLayerCount() > 1; }
    bool PositionsRangeWrites() override { return WritesLayersInOnePass(); }
    std::string GetImageFileName(std::uint32_t) override { return "UD.DAT"; }
    std::string GetControlFileName(std::uint32_t) override { return "PIC.DAT"; }

    void WriteLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream>) override
    {
        if (!IsVerifying() && !writers)
            writers = std::make_unique<bdcmf::IntegrityWriters>(*this, volume, signatures, discTags);
        CountedPtr<rt_stream> file = OpenLayerFile("UD.DAT");
        const bool whole = WritesLayersInOnePass() || GetLayerCount() == 1;
        const std::uint32_t layer = GetCurrentLayer();
        WriteRange(volume, whole ? 0 : GetLayerStart(layer), whole ? GetTotalSectors() : GetLayerLength(layer),
                   progress, file);
        if (file->Flush() != 0)
            throw MakeStreamStatusException(*file);
        if (writers)
            writers->LayerWritten(GetLayerFolder());
    }

    void WriteRange(StreamVolume& volume, std::uint32_t first, std::uint32_t count, Tickler* progress,
                    CountedPtr<rt_stream> stream) override
    {
        CountedPtr<bdcmf::integrity_rt_stream> integrity;
        if (writers)
            integrity = writers->MakeRangeStream(*stream, first);
        if (integrity.IsNull()) {
            PreMasterPlanner::WriteRange(volume, first, count, progress, stream);
            return;
        }
        try {
            PreMasterPlanner::WriteRange(volume, first, count, progress, CountedPtr<rt_stream>(integrity));
        } catch (...) {
            volume.SetStream(stream);
            integrity->RethrowFailure();
            throw;
        }
        volume.SetStream(stream);
        ++integrityRanges;
    }

    std::vector<bdcmf::SignatureFile> GetSignatureFiles(StreamVolume& volume) override
    {
        std::vector<StreamFileSpec> specs;
        for (const std::string& path : signedPaths) {
            StreamFileSpec spec;
            StreamFS::GetVolumeFileSpec(spec, path, volume);
            if (!spec.Exists())
                throw TovinException(Messages::VolFileNotFound).SetDetail(path);
            specs.push_back(spec);
        }
        listed = bdcmf::DescribeSignatureFiles(specs);
        return listed;
    }
    std::uint32_t GetIntegrityDiscType() override { return 4; }

    // The write with its writers, as the pre-master write runs it: after the last layer the disc
    // tags; the writers end with the write however it ends.
    std::int32_t Write(StreamVolume& volume, std::uint32_t writeFlags = 0)
    {
        try {
            const std::int32_t status = WriteVolume(volume, nullptr, 1, writeFlags, 2);
            if (status == 0 && writers)
                writers->Finish(GetControlFileName(0), GetLayerCount() == 2 ? GetControlFileName(1) : "", texts,
                                date);
            writers.reset();
            return status;
        } catch (...) {
            writers.reset();
            throw;
        }
    }

    std::vector<bdcmf::SignatureFile> listed;
    int integrityRanges = 0;
};

// The lower-case SHA-1 of bytes [from, from + length) of a file, by python3's hashlib.
inline std::string PythonSha1(const fs::path& file, std::uint64_t from, std::uint64_t length)
{
    const std::string command = std::string(QS_PYTHON3) +
                                " -c 'import hashlib,sys; f=open(sys.argv[1],\"rb\"); f.seek(int(sys.argv[2])); "
                                "print(hashlib.sha1(f.read(int(sys.argv[3]))).hexdigest())' '" +
                                file.string() + "' " + std::to_string(from) + " " + std::to_string(length);
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[128];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        if (pclose(pipe) != 0)
            return "python3 failed";
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

// A BD-like tree under a scratch folder of its own, written by the writers' test planner with the
// test libraries in place of the outside ones.
class WriterFixture : public ::testing::Test
{
protected:
    explicit WriterFixture(const char* name) : scratch(testsupport::MakeUniqueTempFolder(name)) {}

    void TearDown() override
    {
        bdcmf::SetIntegrityLibraryFolder("");
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // The tree planned on `target` as a set of `layers` layers.
    void Plan(BdTestPlanner& planner, FormatTarget& target, std::uint32_t layers)
    {
        const std::uint32_t value = layers;
        ASSERT_EQ(planner.SetProperty(*ctx, premaster::Property::kLayerCount, 4, &value, 0, 0, 0), 0);
        ASSERT_EQ(PlannerTesting::BuildVolume(*ctx, planner, target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *ctx->volume, 0, 0), 0);
        ASSERT_EQ(planner.PlanVolume(*ctx, nullptr, 1, 0), 0);
    }

    fs::path scratch;
    fs::path source = scratch / "source";
    fs::path out = scratch / "set";
    PluginFolder plugins{scratch / "plugins"};
    std::unique_ptr<Api::VolumeContext> ctx = std::make_unique<Api::VolumeContext>();
};

} // namespace integritytest
