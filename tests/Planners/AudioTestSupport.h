// Helpers of the audio library tests: the plug-in copied into a private library folder, fixtures
// made by the audio tools of the field, and short ways to call the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Planners/AudioLibraryCalls.h"
#include "api/AudioPlugin.h"
#include "core/Identifiers.h"
#include "support/UniqueTempPath.h"

namespace audiotest {

namespace fs = std::filesystem;

inline const fs::path kPluginDir = QS_PLUGIN_DIR;
inline const fs::path kAudioPlugin = kPluginDir / "TovinAudioPlugin.so";
inline const fs::path kBarePlugin = kPluginDir / "TovinBarePlugin.so";

class TempFolder
{
public:
    TempFolder() : path(testsupport::MakeUniqueTempFolder("qs_audio")) {}
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
    std::string Folder() const { return path.string() + "/"; }

    fs::path path;
};

// Runs a shell command; true when it succeeded. Output is discarded.
inline bool RunTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a command.
inline std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

inline std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

inline std::vector<uint8_t> ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// A UTF-8 string record over its own text.
struct Text
{
    explicit Text(std::string value) : text(std::move(value))
    {
        record.type = QS_StringType_Utf8;
        record.size = text.size() + 1;
        record.buffer = text.data();
    }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    QS_String* Get() { return &record; }

    std::string text;
    QS_String record{};
};

// The audio plug-in copied into a folder of its own and loaded into the holder; unloaded again
// at the end.
class PluginInstalled
{
public:
    PluginInstalled()
    {
        fs::copy_file(kAudioPlugin, folder / "TovinAudioPlugin.so");
        loaded = Api::LoadAudioPlugin(folder.Folder());
    }
    ~PluginInstalled() { Api::ReleaseAudioPlugin(); }
    PluginInstalled(const PluginInstalled&) = delete;
    PluginInstalled& operator=(const PluginInstalled&) = delete;

    TempFolder folder;
    bool loaded = false;
};

class AudioPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kAudioPlugin)) << kAudioPlugin;
        ASSERT_TRUE(plugin.loaded);
        ASSERT_TRUE(AudioLib::IsInitialized());
    }

    fs::path Fixture(const std::string& name) const { return files / name; }

    // A reader opened on the file, with the decoder of `decoderName` unless it is empty.
    CountedPtr<AudioReader_IF> Open(const fs::path& file, const std::string& decoderName = "")
    {
        CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
        EXPECT_TRUE(reader);
        Text path(file.string());
        int32_t status;
        if (decoderName.empty()) {
            status = AudioLib::OpenFile(path.Get(), 1, reader.Get());
        } else {
            Text name("dummy." + decoderName);
            status = AudioLib::SelectDecoderByName(name.Get(), reader.Get(), false);
            if (status == 0)
                status = AudioLib::OpenFileWithDecoder(path.Get(), 1, reader.Get());
        }
        EXPECT_EQ(status, 0) << file << " " << decoderName;
        return status == 0 ? reader : CountedPtr<AudioReader_IF>();
    }

    static int32_t ToCdAudio(AudioReader_IF& reader)
    {
        std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
        return reader.SetOutputFormat(cd.get());
    }

    // Everything the reader delivers, in reads of `step` bytes.
    static std::vector<uint8_t> ReadAll(AudioReader_IF& reader, uint32_t step = 10000)
    {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buffer(step);
        for (bool end = false; !end;) {
            uint32_t got = 0;
            if (reader.Read(buffer.data(), step, &got, &end) != 0)
                break;
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
            if (got == 0)
                break;
        }
        return out;
    }

    // Raw signed 16-bit little-endian audio of a file as sox converts it, without dither.
    std::vector<uint8_t> SoxRaw(const fs::path& input, const std::string& options = "") const
    {
        const fs::path out = files / ("sox_" + std::to_string(counter++) + ".raw");
        EXPECT_TRUE(RunTool("sox -D " + Quote(input) + " -t raw -e signed -b 16 -L " + options + " " + Quote(out)));
        return ReadBytes(out);
    }

    PluginInstalled plugin;
    TempFolder files;
    mutable int counter = 0;
};

} // namespace audiotest
