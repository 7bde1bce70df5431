/*
 * Builds small UDF images with command line tools, mounts them from memory and reads them back, so
 * that tests can compare the result with the source files or with udfinfo. MountFixture gives a
 * test its own folder, where MakeTreeImage makes an image, loads it and mounts it once undamaged
 * to learn where its structures lie. Tests then patch a copy of the bytes with the little-endian
 * helpers and hand it to Mounted, which wraps it as a volume; Mount must run before the tree is
 * looked at. Thrown turns a refusal into a number and a text that can be compared.
 */
#pragma once

// Helpers of the UDF mount tests: images made by the tools at test time, what udfinfo says of
// them, and a read-only stream volume over an image's bytes with its files read back through the
// volume's own file specs and channels.

#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/FileSystemTranslator.h"
#include "streamfs/Translators/UdfTranslator.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace StreamFS::UdfMountTesting {

// A tool that is not installed gives false like one that fails, because the shell then ends with a
// status other than 0.
inline bool RunTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<uint8_t> Load(const std::filesystem::path& file)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(std::filesystem::file_size(file)));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The key=value lines udfinfo prints; empty when it cannot run.
inline std::map<std::string, std::string> Udfinfo(const std::filesystem::path& image)
{
    // The output goes through a file beside the image, which disappears with the test's folder.
    const std::filesystem::path out = image.string() + ".udfinfo";
    std::map<std::string, std::string> values;
    if (std::system(("udfinfo '" + image.string() + "' >'" + out.string() + "' 2>/dev/null").c_str()) != 0)
        return values;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The first equals sign splits the line, so a value may hold more of them. Lines beginning
        // with start= are left out: they would overwrite one another under the one key "start".
        const size_t equals = line.find('=');
        if (equals != std::string::npos && line.compare(0, 6, "start=") != 0)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// "2.01" for 0x201.
inline std::string RevisionText(uint32_t revision)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x.%02x", revision >> 8, revision & 0xFF);
    return text;
}

// The four bytes from at on must exist, as nothing is checked here. Masking the result with 0xFFFF
// gives a descriptor's 16-bit tag.
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutLe64(std::vector<uint8_t>& b, size_t at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A read-only volume of one track over the image's bytes, selecting UDF.
struct Mounted
{
    explicit Mounted(std::vector<uint8_t> bytes, uint32_t volumeFlags = kVolumeUdf102)
    {
        VolumeParms parms;
        parms.mediaType = kMediaDvdRom;
        parms.readOnly = 1;
        // Counted before the bytes are moved into the stream below, which may leave the vector
        // empty.
        const auto sectors = static_cast<uint32_t>(bytes.size() / 2048);
        MakeSingleTrackList(parms.trackList, sectors);
        volume = CountedPtr<StreamVolume_Impl>(new StreamVolume_Impl(sectors, volumeFlags, parms));
        volume->SV_SetStream(CountedPtr<rt_stream>(new MemoryStream(std::move(bytes))));
    }

    void Mount() { volume->SV_Mount(nullptr); }

    UdfTranslator& Translator() const
    {
        for (const auto& translator : volume->GetTranslators())
            if (translator->GetKind() == TranslatorKind::Udf)
                return static_cast<UdfTranslator&>(*translator);
        throw std::runtime_error("no UDF translator");
    }

    FileSpec Root() const { return Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder(); }

    std::vector<std::string> Children(const std::string& path) const
    {
        const FileSpec root = Root();
        const FolderSpec folder(path == "/" ? root : root.GetChild(path));
        std::vector<std::string> names;
        for (FolderSpec::Iterator it = folder.Begin(); it != folder.End(); ++it)
            names.push_back(it->GetName());
        // Makes the result independent of the order on the medium. Names compare by bytes, so "Gr"
        // comes before "big".
        std::sort(names.begin(), names.end());
        return names;
    }

    // A short read shows as a shorter result, since the vector is cut to what the channel
    // delivered. An empty file returns without a channel being opened.
    std::vector<uint8_t> ReadFile(const std::string& path) const
    {
        const FileSpec file = Root().GetChild(path);
        EXPECT_TRUE(file.IsFile()) << path;
        std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
        if (bytes.empty())
            return bytes;
        FileChannel channel = file.OpenFileChannel(FileSystem::kOpenRead);
        uint64_t done = 0;
        channel.Read(bytes.data(), bytes.size(), done);
        channel.Close();
        bytes.resize(static_cast<size_t>(done));
        return bytes;
    }

    // Gives null when the path is not in the mounted tree; callers do not free the entry.
    DirEntry* Entry(const std::string& path) const
    {
        DirEntry* entry = nullptr;
        volume->FindEntryByPath(entry, path);
        return entry;
    }

    CountedPtr<StreamVolume_Impl> volume;
};

// Returns 0 when the call succeeds and then leaves detail untouched; exceptions of other types
// pass through to the caller.
inline int32_t Thrown(const std::function<void()>& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const TovinException& e) {
        if (detail != nullptr)
            *detail = e.GetDetail();
        return e.GetNumber();
    }
    return 0;
}

// A small genisoimage tree and where its structures lie, as a good mount of it reports them.
struct Image
{
    std::vector<uint8_t> bytes;
    // The locations are counted from the start of the image, so a sector times 2048 is an offset
    // into bytes.
    uint32_t mainSequence = 0;
    uint32_t mainSequenceSectors = 0;
    uint32_t reserveSequence = 0;
    uint32_t reserveSequenceSectors = 0;
    uint32_t fileSetSector = 0;
    uint32_t rootSector = 0;
    uint32_t fileSector = 0;   // "/a.txt"
    uint32_t folderSector = 0; // "/sub/deeper"
    uint32_t integritySector = 0;
};

class MountFixture : public ::testing::Test
{
protected:
    void SetUp() override { folder = testsupport::MakeUniqueTempFolder("qs_udf_mount"); }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    Image MakeTreeImage()
    {
        const std::filesystem::path tree = folder / "small";
        std::filesystem::create_directories(tree / "sub" / "deeper");
        std::ofstream(tree / "a.txt") << "hi\n";
        std::ofstream(tree / "sub" / "deeper" / "b.txt") << "bee";
        const std::filesystem::path image = folder / "small.iso";
        EXPECT_TRUE(RunTool("genisoimage -quiet -udf -V Small -o '" + image.string() + "' '" + tree.string() + "'"))
            << "genisoimage is needed";
        Image out;
        out.bytes = Load(image);
        Mounted good(out.bytes);
        good.Mount();
        const UdfTranslator& udf = good.Translator();
        out.mainSequence = udf.GetMainSequenceLocation();
        out.reserveSequence = udf.GetReserveSequenceLocation();
        // The anchor at sector 256 gives the two lengths in bytes, at 16 and 24; they are rounded
        // up to sectors, so 32768 gives 16.
        out.mainSequenceSectors = (Le32(out.bytes, 256 * 2048 + 16) + 2047) / 2048;
        out.reserveSequenceSectors = (Le32(out.bytes, 256 * 2048 + 24) + 2047) / 2048;
        // The translator gives the file set's block within the partition, so the partition's start
        // is added.
        out.fileSetSector = good.volume->GetVolumeInfoPtr()->partitionStart + udf.GetFileSetLocation();
        out.rootSector = good.Entry("/")->UserValue32;
        out.fileSector = good.Entry("/a.txt")->UserValue32;
        out.folderSector = good.Entry("/sub/deeper")->UserValue32;
        // The integrity descriptor is known by tag 9 and by naming its own sector at byte 12,
        // which keeps out file data that merely begins with 9. With several matches the last
        // stays.
        for (uint32_t s = 0; s < out.bytes.size() / 2048; ++s)
            if ((Le32(out.bytes, s * 2048) & 0xFFFF) == 9 && Le32(out.bytes, s * 2048 + 12) == s)
                out.integritySector = s;
        return out;
    }

    std::filesystem::path folder;
};

} // namespace StreamFS::UdfMountTesting
