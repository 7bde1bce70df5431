// What the replication-set tests share: the C interface's text record, whole host files, patterned
// test files, and a tool's output.
#pragma once

#include "qs_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace settest {

// A UTF-8 text record over `text`, which must outlive it.
inline QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

inline std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of `size` bytes that differ from file to file (by `seed`) and from sector to sector.
inline void WriteBytes(const std::filesystem::path& path, std::size_t size, std::uint32_t seed)
{
    std::filesystem::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tool's output with its errors; `status` its exit status (-1 when it could not start).
inline std::string RunTool(const std::string& command, int& status)
{
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return {};
    }
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

// The decimal digits of a number in a fixed width, as the set's records hold them.
inline std::string Digits(std::uint64_t value, std::size_t width)
{
    const std::string text = std::to_string(value);
    return std::string(width - std::min(width, text.size()), '0') + text;
}

// The devices and formats a test opens through the C interface, closed together.
struct OpenFormats
{
    // A format of `type` on the device at `path` (a folder or an image file), with the entries of
    // `source` at its root and pinned times, so that two formats of one source plan alike.
    QS_Format& Make(const std::filesystem::path& path, std::uint32_t type, std::uint32_t fileSystems,
                    const std::string& labelText, const std::filesystem::path& source,
                    std::initializer_list<const char*> entries)
    {
        paths.push_back(std::make_unique<std::string>(path.string()));
        QS_String name = Text(*paths.back());
        devices.emplace_back();
        EXPECT_EQ(QS_OpenStorageDevice(0, &devices.back(), &name), 0);
        formats.push_back(QS_Format{0});
        std::uint32_t bits = 0;
        EXPECT_EQ(QS_StorageDevice_OpenFormat(&devices.back(), &bits, nullptr, nullptr, &formats.back()), 0);
        std::uint32_t access = QS_VolumeAccess_Mode2;
        QS_String label = Text(labelText);
        EXPECT_EQ(QS_Format_Create(&formats.back(), &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        QS_Volume volume{formats.back().handle};
        for (const char* entry : entries) {
            const std::string volumePath = std::string("/") + entry;
            const std::string host = (source / entry).string();
            QS_String vp = Text(volumePath);
            QS_String hp = Text(host);
            std::uint32_t flags = 0;
            EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &vp, &hp, &flags), 0) << entry;
        }
        const QS_TimeValue when{2024, 3, 4, 5, 6, 7, 0};
        for (std::uint32_t id : {7u, 8u, 20u})
            EXPECT_EQ(QS_Volume_SetProperty(&volume, &id, sizeof when, &when, 0, 0, nullptr), 0) << id;
        return formats.back();
    }

    void CloseAll()
    {
        for (QS_Format& format : formats)
            if (format.handle != 0)
                QS_Format_Close(&format);
        for (QS_StorageDevice& device : devices)
            if (device.handle != 0 && device.handle != 0xFFFFFFFF)
                QS_StorageDevice_Close(&device);
    }

    std::vector<std::unique_ptr<std::string>> paths;
    std::deque<QS_StorageDevice> devices;
    std::deque<QS_Format> formats;
};

} // namespace settest
