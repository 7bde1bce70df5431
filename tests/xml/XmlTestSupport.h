// Plug-in layouts for the document model's tests. The loader looks beside the module file the
// host file-system layer records, so each layout loads an anchor library from a temporary folder
// and starts the layer with an address inside it; the plug-ins under test are copied around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filesystem/FileSystemStartup.h"
#include "platform/DynamicLibrary.h"
#include "support/UniqueTempPath.h"
#include "xml/DOMImplementation.h"
#include "xml/Document.h"
#include "xml/DomException.h"
#include "xml/OtherNodes.h"
#include "xml/XmlPlugin.h"

namespace xmltest {

namespace fs = std::filesystem;

inline const fs::path kPluginDir = QS_PLUGIN_DIR;
inline const fs::path kRealPlugin = kPluginDir / "TovinWinPlugin.so";
inline const fs::path kTestPlugin = kPluginDir / "TovinTestPlugin.so";
inline const fs::path kBarePlugin = kPluginDir / "TovinBarePlugin.so";

struct TestPluginCounters
{
    uint32_t releasedRefs;
    uint32_t releasedStrings;
    uint32_t createdImplementations;
    uint32_t releasedImplementations;
    uint32_t liveObjects;
};

class TempFolder
{
public:
    TempFolder() : path(testsupport::MakeUniqueTempFolder("qs_xml")) {}
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    fs::path Write(const std::string& name, const std::string& content) const
    {
        const fs::path file = path / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    fs::path path;
};

// Where a plug-in goes relative to the anchor's folder "lib/bin".
enum class Place { Beside, Parent };

struct PluginCopy
{
    fs::path source;
    std::u16string baseName;
    Place place;
};

// An anchor in <temp>/lib/bin, the given plug-in copies, and the host layer started with the
// anchor as module file. Everything is released again on destruction.
class PluginLayout
{
public:
    explicit PluginLayout(const std::vector<PluginCopy>& copies)
    {
        const fs::path bin = folder.path / "lib" / "bin";
        fs::create_directories(bin);
        for (const PluginCopy& copy : copies) {
            const fs::path target = (copy.place == Place::Beside ? bin : bin.parent_path()) /
                                    (std::string(copy.baseName.begin(), copy.baseName.end()) + ".so");
            fs::copy_file(copy.source, target, fs::copy_options::overwrite_existing);
            copied.push_back(target);
        }
        const fs::path anchorPath = bin / "anchor.so";
        fs::copy_file(kBarePlugin, anchorPath);
        anchor = platform::LoadLibraryFile(anchorPath.string());
        if (anchor == nullptr)
            throw std::runtime_error("anchor library did not load");
        FileSystem::Initialize(platform::FindLibrarySymbol(anchor, "TestPlugin_Counters"));
    }
    ~PluginLayout()
    {
        XmlPlugin::Release(XmlPluginKind::None);
        for (platform::LibraryHandle handle : pinned)
            platform::FreeLibrary(handle);
        FileSystem::Shutdown();
        platform::FreeLibrary(anchor);
    }
    PluginLayout(const PluginLayout&) = delete;
    PluginLayout& operator=(const PluginLayout&) = delete;

    // Keeps the copied test plug-in mapped after the loader unloads it, and returns its counters.
    TestPluginCounters* PinCounters(size_t copyIndex)
    {
        platform::LibraryHandle handle = platform::LoadLibraryFile(copied.at(copyIndex).string());
        pinned.push_back(handle);
        using Getter = void* (*)();
        auto getter = reinterpret_cast<Getter>(platform::FindLibrarySymbol(handle, "TestPlugin_Counters"));
        return getter != nullptr ? static_cast<TestPluginCounters*>(getter()) : nullptr;
    }

    TempFolder folder;

private:
    platform::LibraryHandle anchor = nullptr;
    std::vector<fs::path> copied;
    std::vector<platform::LibraryHandle> pinned;
};

// The real plug-in beside the anchor, loaded for the automatic kind.
class RealPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kRealPlugin)) << kRealPlugin;
        ASSERT_TRUE(XmlPlugin::Load(implementation, XmlPluginKind::Automatic));
        ASSERT_TRUE(implementation);
        document = implementation->createDocument(u"", u"", CountedPtr<DOM::DocumentType>());
        ASSERT_TRUE(document);
    }
    void TearDown() override
    {
        document.Release();
        implementation.Release();
    }

    // Parses UTF-8 markup into the test's document.
    bool Parse(const std::string& markup)
    {
        return document->loadFromBuffer(reinterpret_cast<const uint8_t*>(markup.data()),
                                        static_cast<uint32_t>(markup.size()));
    }

    PluginLayout layout{{{kRealPlugin, XmlPlugin::kSystemParserName, Place::Beside}}};
    CountedPtr<DOM::DOMImplementation> implementation;
    CountedPtr<DOM::Document> document;
};

inline std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// Runs a command and returns its standard output; the exit status is stored.
inline std::string RunCommand(const std::string& command, int& status)
{
    TempFolder out;
    const fs::path capture = out.path / "out.txt";
    status = std::system((command + " > '" + capture.string() + "' 2>&1").c_str());
    std::ifstream in(capture);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Expects the call to raise a DOM exception with that number and code.
template <typename Call> void ExpectDomError(Call&& call, int32_t number, int32_t code)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << number;
    } catch (const DOM::IDOMException& exception) {
        EXPECT_EQ(exception.GetNumber(), number);
        EXPECT_EQ(exception.code, code);
    }
}

} // namespace xmltest
