// Keeps a whole test program away from the machine's own folders.
//
// The library falls back on the current folder and on the per-user temporary folder when it looks
// for log and configuration files, and it makes its private temporary folder in the latter. Under
// ctest every test is its own process and many run at once, so those folders would be shared by
// all of them (and by whatever the machine already holds there). This environment gives the
// process a private runtime folder (XDG_RUNTIME_DIR) and a private current folder for its whole
// life, and removes both at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/UniqueTempPath.h"

namespace testsupport {

class ProcessIsolation : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // A death-test child inherits its parent's folders, and may end without tearing down.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            return;
        root = MakeUniqueTempFolder("qs_process");
        std::filesystem::create_directory(root / "runtime");
        std::filesystem::create_directory(root / "current");
        // The library accepts a runtime folder only when it is private to the user.
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadRuntime = old != nullptr;
        if (hadRuntime)
            oldRuntime = old;
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        oldCurrent = std::filesystem::current_path();
        std::filesystem::current_path(root / "current");
    }

    void TearDown() override
    {
        if (root.empty())
            return;
        std::error_code ignored;
        std::filesystem::current_path(oldCurrent, ignored);
        if (hadRuntime)
            setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(root, ignored);
    }

private:
    std::filesystem::path root;
    std::filesystem::path oldCurrent;
    std::string oldRuntime;
    bool hadRuntime = false;
};

} // namespace testsupport
