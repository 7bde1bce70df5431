// Helpers of the log tests: a private folder per test and whole-file reads.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/CommonLog.h"
#include "core/TextConversion.h"
#include "support/UniqueTempPath.h"

namespace logtest {

// A fresh folder per test, removed afterwards.
class TempFolder
{
public:
    explicit TempFolder(const std::string& suffix = "")
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path = testsupport::MakeUniqueTempFolder(std::string("qs_log_") + info->test_suite_name() + "_" +
                                                 info->name() + suffix);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::u16string Wide() const { return Utf8ToWide(path.string()); }

    std::filesystem::path path;
};

// Points the per-user temporary folder at a private folder of the test, and the current folder
// at another, so that the fallbacks of an unfixed log folder search only the test's own folders.
class IsolatedFolders
{
public:
    IsolatedFolders() : runtime("_runtime"), current("_current")
    {
        std::filesystem::permissions(runtime.path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadRuntime = old != nullptr;
        if (hadRuntime)
            oldRuntime = old;
        setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
        oldCurrent = std::filesystem::current_path();
        std::filesystem::current_path(current.path);
    }
    ~IsolatedFolders()
    {
        std::filesystem::current_path(oldCurrent);
        if (hadRuntime)
            setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    // The temporary fallback folder, made on first use.
    std::filesystem::path Temporary() const
    {
        const std::filesystem::path folder = runtime.path / "RyxStorageEngine";
        std::filesystem::create_directories(folder);
        return folder;
    }

    TempFolder runtime;
    TempFolder current;

private:
    bool hadRuntime = false;
    std::string oldRuntime;
    std::filesystem::path oldCurrent;
};

inline void Touch(const std::filesystem::path& file, const std::string& content = "")
{
    std::ofstream out(file, std::ios::binary);
    out << content;
}

inline std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file as it was before scrambling.
inline std::string ReadUnscrambled(const std::filesystem::path& file)
{
    std::string bytes = ReadAll(file);
    uint8_t table[CommonLog::kScrambleTableSize];
    CommonLog::BuildScrambleTable(table);
    CommonLog::UnscrambleLogBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0, table);
    return bytes;
}

// Drops the "hh:mm:ss.cc " time stamps at the start of each line, so that texts compare exactly.
inline std::string WithoutTimeStamps(const std::string& text)
{
    static const std::regex stamp("(^|\n)[0-9]{2,}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} ");
    return std::regex_replace(text, stamp, "$1");
}

// The text after the start header ("... started <time> ----- \r\n\r\n").
inline std::string AfterHeader(const std::string& text)
{
    const std::string marker = " ----- \r\n\r\n";
    size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

} // namespace logtest
