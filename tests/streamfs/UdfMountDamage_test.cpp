// Damaged UDF images made from a small genisoimage tree: each damage is refused with its error (or,
// where the damage only touches what the mount may do without, read around), and none crashes,
// reads outside its buffers or hangs.

#include "UdfMountSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace StreamFS {
namespace {

using namespace UdfMountTesting;

// Places to damage are found by content, an identifier by its bytes and a descriptor by its tag,
// so the cases do not depend on where genisoimage puts them.
class UdfMountDamage : public MountFixture
{
protected:
    // The byte offset of the identifier naming `name` in a directory, found by its tag and length.
    static size_t FindFid(const std::vector<uint8_t>& bytes, const std::string& name)
    {
        // A recorded name starts with a byte giving the bits per character, 8 here, and that byte
        // counts in the length: "sub" is searched as four bytes.
        const std::string needle = std::string(1, '\x08') + name;
        for (size_t at = 0; (at = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
                                        .find(needle, at + 1)) != std::string_view::npos;) {
            // An identifier descriptor has 38 fixed bytes, then the implementation use, then the
            // name. The middle part's length is not known yet, so 0 to 64 are tried until the tag,
            // the name length at byte 19 and the 16-bit length at byte 36 agree. With the name at
            // 1000 and no implementation use, the descriptor starts at 962.
            for (size_t use = 0; use <= 64 && use + 38 <= at; use += 1) {
                const size_t fid = at - 38 - use;
                if ((Le32(bytes, fid) & 0xFFFF) == 257 && bytes[fid + 19] == needle.size() &&
                    size_t{bytes[fid + 36]} + size_t{bytes[fid + 37]} * 256 == use)
                    return fid;
            }
        }
        ADD_FAILURE() << "no identifier " << name;
        return 0;
    }

    // Looks through both descriptor sequences, because damage to the main copy alone would leave
    // the mount the reserve copy to read.
    static std::vector<uint32_t> SectorsWithTag(const Image& image, uint32_t tag)
    {
        std::vector<uint32_t> found;
        for (uint32_t s : {image.mainSequence, image.reserveSequence})
            for (uint32_t n = 0; n < 16; ++n)
                if ((Le32(image.bytes, size_t{s + n} * 2048) & 0xFFFF) == tag)
                    found.push_back(s + n);
        return found;
    }
};

TEST_F(UdfMountDamage, EachDamageGetsItsError)
{
    const Image good = MakeTreeImage();
    ASSERT_NE(good.fileSector, 0u);
    const auto sectorsOf = [&](const Image& i) { return static_cast<uint32_t>(i.bytes.size() / 2048); };
    // Sectors past the end are passed over, since a small image may have no sector 512.
    const auto zero = [](Image& i, uint32_t sector) {
        if (size_t{sector} * 2048 < i.bytes.size())
            std::fill_n(i.bytes.begin() + size_t{sector} * 2048, 2048, 0);
    };
    const size_t fe = size_t{good.fileSector} * 2048;

    struct Case
    {
        const char* name;
        std::function<void(Image&)> damage;
        int32_t number;
        const char* detail; // null: the records' own bound
    };
    const Case cases[] = {
        {"no anchor",
         [&](Image& i) {
             // An anchor may lie at 256, in the last sector or 256 before it, so these are cleared
             // together. For 1000 sectors they are 256, 999 and 743.
             const uint32_t end = sectorsOf(i) - 1;
             for (uint32_t s : {256u, end - 256, end, 512u})
                 zero(i, s);
         },
         -69000, "No AVDP found!"},
        {"no integrity descriptor", [&](Image& i) { zero(i, i.integritySector); }, -69000, "No LVID found."},
        {"integrity extent of length 0",
         [&](Image& i) {
             // Byte 432 of the logical volume descriptor holds the length of the integrity extent;
             // 0 means there is none to follow.
             for (uint32_t s : SectorsWithTag(i, 6))
                 PutLe32(i.bytes, size_t{s} * 2048 + 432, 0);
         },
         -69000, "No LVID found."},
        {"no file set descriptor", [&](Image& i) { zero(i, i.fileSetSector); }, -69000, "No FSD found."},
        {"partition map count past the block",
         [&](Image& i) {
             for (uint32_t s : SectorsWithTag(i, 6)) {
                 // Length and count agree with each other, 1000 maps of 6 bytes, so only the block
                 // contradicts them: the maps start at byte 440 and 6000 bytes run past 2048.
                 PutLe32(i.bytes, size_t{s} * 2048 + 264, 1000 * 6);
                 PutLe32(i.bytes, size_t{s} * 2048 + 268, 1000);
             }
         },
         -2, nullptr},
        {"identifier cycle back to the root",
         [&](Image& i) {
             // Byte 24 holds the block of the named entry, counted within the partition.
             // Subtracting the distance between the two sectors gives the root's block without the
             // partition start: with the folder 5 sectors behind the root, it drops by 5.
             const size_t fid = FindFid(i.bytes, "deeper");
             PutLe32(i.bytes, fid + 24, Le32(i.bytes, fid + 24) - (i.folderSector - i.rootSector));
         },
         -69000, "Directory met twice on the walk"},
        {"one directory named twice",
         [&](Image& i) {
             const size_t fid = FindFid(i.bytes, "a.txt");
             const size_t sub = FindFid(i.bytes, "sub");
             PutLe32(i.bytes, fid + 24, Le32(i.bytes, sub + 24));
         },
         -69000, "Directory met twice on the walk"},
        {"a name holding a separator",
         [&](Image& i) { i.bytes[FindFid(i.bytes, "a.txt") + 38 + 1 + 1] = '/'; }, -69000,
         "Invalid file name in directory"},
        {"a name of \"..\"",
         [&](Image& i) {
             const size_t fid = FindFid(i.bytes, "sub");
             // Length 3 is the character-size byte and two dots; the last letter of "sub" stays
             // behind, outside the name.
             i.bytes[fid + 19] = 3;
             i.bytes[fid + 39] = '.';
             i.bytes[fid + 40] = '.';
         },
         -69000, "Invalid file name in directory"},
        {"extended attributes past the block", [&](Image& i) { PutLe32(i.bytes, fe + 168, 4000); }, -2, nullptr},
        {"allocation descriptors past the block", [&](Image& i) { PutLe32(i.bytes, fe + 172, 4000); }, -2, nullptr},
        {"embedded data longer than the entry holds",
         [&](Image& i) {
             // The low three flag bits say how the data are recorded, and 3 means inside the
             // entry. The entry then holds 3 bytes while the file size at byte 56 claims 100.
             i.bytes[fe + 34] = static_cast<uint8_t>((i.bytes[fe + 34] & ~7) | 3);
             PutLe32(i.bytes, fe + 172, 3);
             PutLe64(i.bytes, fe + 56, 100);
         },
         -69000, "Embedded data longer than the entry holds"},
        {"a file entry block without a file entry", [&](Image& i) { zero(i, i.fileSector); }, -69000,
         "No File Entry found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image damaged = good;
        c.damage(damaged);
        Mounted m(damaged.bytes);
        std::string detail;
        // Thrown gives 0 when nothing is thrown, so an image that mounts in spite of its damage
        // fails here.
        EXPECT_EQ(Thrown([&] { m.Mount(); }, &detail), c.number);
        if (c.detail != nullptr) {
            EXPECT_EQ(detail, c.detail);
        }
        EXPECT_FALSE(m.volume->IsMounted());
    }
}

TEST_F(UdfMountDamage, AttributesAndEmbeddedDataReadWithinTheEntry)
{
    const Image good = MakeTreeImage();
    const size_t fe = size_t{good.fileSector} * 2048;
    ASSERT_EQ(Le32(good.bytes, fe + 168), 0u) << "the fixture's entry has no attributes of its own";

    // An attribute area of a header and one implementation attribute whose length is given.
    const auto withAttribute = [&](uint32_t attributeLength) {
        Image i = good;
        const uint32_t descriptors = Le32(i.bytes, fe + 172);
        // The descriptors move back by 72 bytes to make room for the attributes in front of them.
        // Copying from the end keeps bytes that are still to be moved from being overwritten, as
        // the two ranges can overlap.
        std::copy_backward(i.bytes.begin() + fe + 176, i.bytes.begin() + fe + 176 + descriptors,
                           i.bytes.begin() + fe + 176 + 72 + descriptors);
        std::fill_n(i.bytes.begin() + fe + 176, 72, 0);
        PutLe32(i.bytes, fe + 176, 262);      // ECMA-167 4/14.10.1 header descriptor
        PutLe32(i.bytes, fe + 176 + 16, 24);  // implementation attributes location
        PutLe32(i.bytes, fe + 176 + 20, 72);  // application attributes location
        PutLe32(i.bytes, fe + 176 + 24, 2048);
        i.bytes[fe + 176 + 28] = 1;
        PutLe32(i.bytes, fe + 176 + 32, attributeLength);
        const char id[] = "*UDF DVD CGMS Info";
        // The identifier starts 17 bytes into the attribute, behind its 16-byte head and a flags
        // byte; the closing zero is left out.
        std::copy(id, id + sizeof id - 1, i.bytes.begin() + fe + 176 + 24 + 17);
        // 72 is the header's 24 bytes plus a 48-byte attribute that ends with its identifier.
        PutLe32(i.bytes, fe + 168, 72);
        return i;
    };
    struct Case
    {
        const char* name;
        Image image;
    };
    Image embedded = good;
    embedded.bytes[fe + 34] = static_cast<uint8_t>((embedded.bytes[fe + 34] & ~7) | 3);
    PutLe32(embedded.bytes, fe + 172, 3);
    std::copy_n("hi\n", 3, embedded.bytes.begin() + fe + 176);
    const Case cases[] = {
        {"an attribute of length 0", withAttribute(0)},
        {"an attribute shorter than its head", withAttribute(5)},
        {"an attribute past its area", withAttribute(4000)},
        {"embedded data", embedded},
    };
    // A length of 0 would not move a walk over the attributes forward, 5 would end it inside the
    // head, and 4000 leads out of the 72-byte area; the file's data must still be found behind it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mounted m(c.image.bytes);
        ASSERT_NO_THROW(m.Mount());
        EXPECT_EQ(m.ReadFile("/a.txt"), (std::vector<uint8_t>{'h', 'i', '\n'}));
        EXPECT_EQ(m.ReadFile("/sub/deeper/b.txt"), (std::vector<uint8_t>{'b', 'e', 'e'}));
        EXPECT_EQ(m.Entry("/a.txt")->CgmsInfo2, 0u);
    }
}

} // namespace
} // namespace StreamFS
