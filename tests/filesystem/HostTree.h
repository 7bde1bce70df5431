// A per-test temporary folder on the host, with the host file-system layer started.
#pragma once

#include "support/UniqueTempPath.h"
#include "filesystem/FileSystemStartup.h"

#include <gtest/gtest.h>

#include "core/TovinException.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

// The number of the library exception an action throws; 0 when it throws none.
inline int32_t NumberOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const TovinException& e) {
        return e.GetNumber();
    }
    return 0;
}

class HostTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileSystem::Initialize(nullptr);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = testsupport::MakeUniqueTempFolder(std::string("qs_fs_") + info->name());
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    std::string Path(const std::string& relative = std::string()) const
    {
        return relative.empty() ? root.string() : (root / relative).string();
    }

    void WriteFile(const std::string& relative, const std::string& content) const
    {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream out(root / relative, std::ios::binary);
        out << content;
    }

    std::string ReadFile(const std::string& relative) const
    {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root;
};
