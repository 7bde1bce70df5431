#pragma once

// An image file of a host folder, written through a stream volume as a client writes one: the
// parameters and the entry tree may be changed before the write.

#include "VolumeTestSupport.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/StreamVolume.h"
#include "streams/universal_file_rt_stream.h"
#include "support/FolderVolume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace StreamFS::IsoTesting {

inline void WriteHostTreeImage(
    const std::filesystem::path& source, uint32_t flags, const std::filesystem::path& image,
    const std::function<void(VolumeParms&)>& parameters = [](VolumeParms&) {},
    const std::function<void(StreamVolume_Impl&)>& edit = [](StreamVolume_Impl&) {})
{
    VolumeParms parms;
    parms.mediaType = kMediaDvdMinusR;
    parms.identity.udfNoSparing = 1;
    parms.zoneSize = 2000;
    parameters(parms);
    ::StreamVolume volume(4000, flags, parms);
    volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
    edit(dynamic_cast<StreamVolume_Impl&>(*volume.GetStreamImplementation()));
    volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
    std::string detail;
    EXPECT_EQ(Testing::ThrownNumber([&] { volume.Flush(nullptr); }, &detail), 0) << detail;
    volume.SetStream(CountedPtr<rt_stream>());
}

} // namespace StreamFS::IsoTesting
