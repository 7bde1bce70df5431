#pragma once

// A fresh folder under the system's temporary folder for one test, removed with the object.

#include "support/UniqueTempPath.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class TempFolder
{
public:
    TempFolder() : path(testsupport::MakeUniqueTempFolder("qs_streams")) {}
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string File(const std::string& name) const { return (path / name).string(); }

    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        const std::string file = File(name);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }

    static std::vector<std::uint8_t> Read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    }

    // Runs a shell command with its standard output sent to a file; empty when it failed.
    std::string Run(const std::string& command) const
    {
        const std::string out = File("command.out");
        if (std::system((command + " > '" + out + "' 2>/dev/null").c_str()) != 0) {
            return {};
        }
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path path;
};
