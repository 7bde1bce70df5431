// Feeds bytes to the file medium as an image file: they are written to a private temporary file
// (beside a small data file that sheets may name), opened with the chosen image format, and every
// track is read at its start, its end and past it, with the CD-TEXT read as well.
#pragma once

#include "engine/devices/QorDevice.h"
#include "imagefiles/QorFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace imagefuzz {

inline const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path f = std::filesystem::temp_directory_path() /
                                  ("qs_image_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        std::ofstream data(f / "data.bin", std::ios::binary);
        std::vector<char> bytes(2352 * 40, 0x5A);
        data.write(bytes.data(), std::streamsize(bytes.size()));
        return f;
    }();
    // Registered once the path is whole, so that it runs before the path's own destructor.
    static const bool removedAtExit = [] {
        return std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }) == 0;
    }();
    (void)removedAtExit;
    return folder;
}

inline void Run(const uint8_t* data, size_t size, uint32_t format, const char* name)
{
    const std::filesystem::path path = Folder() / name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    QorDevice device(QorHandle::Unregistered{});
    device.kindFlags = DeviceKind::Optical | DeviceKind::NotTransported;
    std::string narrow = path.string();
    std::u16string wide(narrow.begin(), narrow.end());
    void* memory = AllocateHandle(sizeof(QorFile));
    if (memory == nullptr)
        return;
    uint32_t handle = 0;
    auto* medium = new (memory) QorFile(&handle, &device, 3, wide.c_str());
    medium->ResetMediaState();
    medium->SetMediaPropertyEx(31, 4, &format, 0, 0);
    // A read fills blocks of the size of the track it starts in, which may be any track.
    uint32_t largest = 0;
    for (const TrackEntry& track : medium->tracks)
        largest = std::max(largest, track.sectorSize);
    std::vector<uint8_t> buffer(size_t(std::min<uint32_t>(largest, 4096)) * 4);
    for (size_t t = 0; t < medium->tracks.size() && t < 8 && largest <= 4096; ++t) {
        const TrackEntry& track = medium->tracks[t];
        const uint32_t start = track.Start();
        const uint32_t end = start + track.extentLength[0];
        for (uint32_t block : {start, start > 2 ? start - 2 : 0u, end > 2 ? end - 2 : 0u, end + 10})
            medium->Read(0, block, 4, buffer.data(), 0, nullptr, 0);
    }
    std::vector<uint8_t> toc(4 + 18 * 64);
    medium->ReadCdText(uint32_t(toc.size()), toc.data());
    delete medium;
}

} // namespace imagefuzz
