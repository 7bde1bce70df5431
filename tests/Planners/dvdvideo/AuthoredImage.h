// Authored VIDEO_TS trees as genisoimage lays them out on a DVD-Video image, and libdvdread's
// view of where the image's files lie.
#pragma once

#include "support/DvdAuthorTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace dvdvideotest {

// The tree's image ("<root>.iso" beside it), made once; a damaged tree goes in as plain UDF,
// which genisoimage's DVD-Video layout would refuse.
inline std::filesystem::path AuthoredImage(const std::filesystem::path& root, bool dvdVideo = true)
{
    const std::filesystem::path image = root.parent_path() / (root.filename().string() + ".iso");
    if (!std::filesystem::exists(image))
        dvdtest::RunCapture(std::string("genisoimage -quiet ") + (dvdVideo ? "-dvd-video" : "-udf") + " -V DVD -o '" +
                            image.string() + "' '" + root.string() + "' 2>&1");
    return image;
}

// libdvdread's UDF sector of a file of the tree's image ("/VIDEO_TS/VTS_01_0.IFO").
inline uint32_t LibdvdreadSector(const std::filesystem::path& root, const std::string& file)
{
    const std::string out = dvdtest::RunCapture("'" + dvdtest::DvdReadDumpProgram() + "' '" +
                                                AuthoredImage(root).string() + "' udf " + file);
    const std::string key = "udf." + file + ".sector=";
    const auto at = out.find(key);
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + key.size())));
}

} // namespace dvdvideotest
