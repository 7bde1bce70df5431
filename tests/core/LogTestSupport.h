// Helpers of the log tests: a private folder per test and whole-file reads.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/CommonLog.h"
#include "core/TextConversion.h"

namespace logtest {

// A fresh folder per test, removed afterwards.
class TempFolder
{
public:
    explicit TempFolder(const std::string& suffix = "")
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string("qs_coreB_") + info->test_suite_name() + "_" + info->name() + suffix;
        for (char& c : leaf)
            if (c == '/')
                c = '_';
        path = std::filesystem::temp_directory_path() / leaf;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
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
