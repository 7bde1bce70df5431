// What a user who may not read an entry meets. Root reads everything, so as root a test runs its
// other half in a child of the same program without the capabilities that pass over permissions:
// the child stays root, so it reaches the program wherever the build tree lies, and is refused like
// any other user. The child prints its report between markers; a test that is not root runs the
// half itself.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace support {

constexpr char kWithoutDacCapabilities[] =
    "setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search";

using PermissionReport = std::function<std::string(const std::string& folder)>;

// The report of `run` over `folder`: in this process when it is not root, else from the test
// `childTest` of this program in a child without the capabilities, which finds `folder` in the
// environment variable `variable`. False, with what went wrong in `report`, when the child failed.
inline bool ReportWithoutPermissionBypass(const std::string& folder, const char* variable, const std::string& childTest,
                                          const PermissionReport& run, std::string& report)
{
    if (geteuid() != 0) {
        report = run(folder);
        return true;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto quote = [](const std::string& text) { return "'" + text + "'"; };
    const std::string command = std::string(kWithoutDacCapabilities) + " env " + variable + "=" + quote(folder) + " " +
                                quote(self) + " --gtest_filter=" + childTest + " 2>&1";
    std::string output;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) {
        report = "cannot start: " + command;
        return false;
    }
    std::array<char, 4096> buffer;
    for (size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), child)) > 0;)
        output.append(buffer.data(), got);
    const int status = pclose(child);
    const size_t begin = output.find("REPORT<<");
    const size_t end = output.find(">>REPORT");
    if (status != 0 || begin == std::string::npos || end == std::string::npos || end < begin) {
        report = "the child without the capabilities failed (is setpriv installed?): " + command + "\n" + output;
        return false;
    }
    report = output.substr(begin + 8, end - begin - 8);
    return true;
}

// The child's half: prints the report of `run` over the folder `variable` names. False when the
// variable is not set, that is when no test of this program started the child.
inline bool PrintChildReport(const char* variable, const PermissionReport& run)
{
    const char* folder = std::getenv(variable);
    if (folder == nullptr)
        return false;
    std::printf("REPORT<<%s>>REPORT\n", run(folder).c_str());
    return true;
}

} // namespace support
