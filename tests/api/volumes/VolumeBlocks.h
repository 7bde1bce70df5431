// Where a volume file lies, files defined at a block and the files an image holds, as the volume
// tests of shared and kept sectors ask them.
#pragma once

#include "VolumeTestSupport.h"

namespace voltest {

// The first block of a volume file (entry property 20).
inline uint32_t FirstBlockOf(QS_Volume& volume, const std::string& path)
{
    QS_String name = Text(path);
    uint32_t id = 20;
    uint32_t block = 0;
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetEntryProperty(&volume, &name, &id, sizeof block, &block, &length, 0, 0, nullptr, nullptr),
              0)
        << path;
    return block;
}

inline int32_t Define(QS_Volume& volume, const std::string& path, uint64_t size, uint32_t block)
{
    QS_String name = Text(path);
    return QS_Volume_DefineFile(&volume, &name, size, block);
}

// A test of one image file at a time, which it opens as its devices do.
class ImageFileTest : public VolumeTest
{
protected:
    virtual QS_Volume& OpenImage() = 0;

    // The files of the image as our read-only mount lists them; folders left out.
    std::map<std::string, std::string> Files()
    {
        QS_Volume& volume = OpenImage();
        EXPECT_EQ(Mount(volume, 0x1), 0);
        std::map<std::string, std::string> files = ListTree(volume, "/");
        std::erase_if(files, [](const auto& entry) { return entry.first.back() == '/'; });
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        return files;
    }

    fs::path image;
};

} // namespace voltest
