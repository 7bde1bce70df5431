// Directory records taken from untrusted bytes: lengths that cannot be true are refused with
// -69000 before anything is unpacked, whether the bytes are walked or a record was read from a
// stream.
#include "formats/ISO9660/IsoBitPacker.h"
#include "formats/UdfTestSupport.h"
#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <functional>

using namespace IsoBitPacker;
using namespace udftest;

namespace {

// Packs one directory record for the tests to place. Its size follows from the arguments: 33 fixed
// bytes plus the identifier, a zero byte if that sum is odd, then the system use. "A.TXT;1" gives
// 33 + 7 = 40 bytes, and 44 with "SUSP" behind it.
std::vector<std::uint8_t> RecordBytes(const std::string& identifier, const std::string& systemUse = "",
                                      bool directory = false)
{
    DirectoryRecord record;
    record.mFileIdentifier = identifier;
    record.mSystemUse = systemUse;
    record.mIsDirectory.SetValue(directory);
    record.mLocationOfExtent.Set(30);
    record.mDataLength.Set(2048);
    return PackBytes(record);
}

// Overwrites bytes in place and leaves the directory's size alone. The assertion returns from this
// helper alone, so a record that does not fit is not copied, the failure is recorded and the
// calling test goes on.
void Put(std::vector<std::uint8_t>& directory, std::size_t at, const std::vector<std::uint8_t>& record)
{
    ASSERT_LE(at + record.size(), directory.size());
    std::copy(record.begin(), record.end(), directory.begin() + static_cast<std::ptrdiff_t>(at));
}

struct Walked
{
    std::vector<std::string> identifiers;
    std::vector<std::uint64_t> offsets;
    int error = 0;
};

// Collects what the walk yields until Next returns false or throws. Records taken before an
// exception stay in the result, so a test can check both the error number and how far the walk
// came.
Walked WalkAll(const std::vector<std::uint8_t>& bytes, std::uint64_t length)
{
    Walked walked;
    DirectoryRecordWalk walk(bytes, length);
    try {
        // The cap ends the loop even if the walk stops advancing.
        for (int i = 0; i < 1000; ++i) {
            DirectoryRecord record;
            if (!walk.Next(record))
                break;
            walked.identifiers.push_back(record.mFileIdentifier.GetText());
            // Read after Next, the offset is that of the record just taken, so the first one
            // reported is 0.
            walked.offsets.push_back(walk.Offset());
        }
    } catch (const TovinException& e) {
        walked.error = e.GetNumber();
    }
    return walked;
}

} // namespace

TEST(IsoRecordWalk, TakesEveryRecordAndPassesSectorPadding)
{
    std::vector<std::uint8_t> directory(2 * 2048, 0);
    Put(directory, 0, RecordBytes(kSelfIdentifier, "", true));
    Put(directory, 34, RecordBytes(kParentIdentifier, "", true));
    // This record ends at 68 + 44 = 112. The zero bytes from there to 1990 lie in the same sector,
    // and the walk has to pass them and still take the record behind them.
    Put(directory, 68, RecordBytes("A.TXT;1", "SUSP"));
    // Exactly to the sector's end: 2048 - 1990 = 58 bytes.
    Put(directory, 1990, RecordBytes(std::string(25, 'L'), std::string(0, 'x')));
    Put(directory, 2048, RecordBytes("B.TXT;1"));
    const Walked walked = WalkAll(directory, directory.size());
    EXPECT_EQ(walked.error, 0);
    EXPECT_EQ(walked.identifiers,
              (std::vector<std::string>{kSelfIdentifier, kParentIdentifier, "A.TXT;1", std::string(25, 'L'), "B.TXT;1"}));
    EXPECT_EQ(walked.offsets, (std::vector<std::uint64_t>{0, 34, 68, 1990, 2048}));
    ASSERT_EQ(RecordBytes(std::string(25, 'L')).size(), 58u);

    // A record taken by the walk keeps its system use and packs back to its bytes.
    DirectoryRecordWalk walk(directory, directory.size());
    DirectoryRecord self, parent, file;
    ASSERT_TRUE(walk.Next(self) && walk.Next(parent) && walk.Next(file));
    EXPECT_EQ(file.mSystemUse.GetText(), "SUSP");
    EXPECT_EQ(PackBytes(file), RecordBytes("A.TXT;1", "SUSP"));
}

TEST(IsoRecordWalk, RefusesLengthsThatCannotBeTrue)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::uint64_t length; // the directory's recorded length
        std::size_t bytes;    // the bytes handed over
        std::size_t taken;    // records before the failure
    };
    // The undamaged records lie at 0, 34 and 68, the last ending at 108. Length 39 is one short of
    // 33 + 7; a record at 2030 would end at 2070, past the sector's 2048; at 2040 there are 8
    // bytes left for a fixed part of 33; 108 + 40 = 148 exceeds the length of 120.
    const Case cases[] = {
        {"length below the fixed part", [](auto& d) { d[68] = 20; }, 2048, 2048, 2},
        {"length below fixed part and identifier", [](auto& d) { d[68] = 39; }, 2048, 2048, 2},
        {"identifier longer than the record", [](auto& d) { d[68 + 32] = 200; }, 2048, 2048, 2},
        {"record across the sector's end",
         [](auto& d) { Put(d, 2030, RecordBytes("C.TXT;1")); }, 4096, 4096, 3},
        {"fixed part across the sector's end", [](auto& d) { d[2040] = 34; }, 4096, 4096, 3},
        {"record past the directory's length", [](auto& d) { Put(d, 108, RecordBytes("D.TXT;1")); }, 120, 2048, 3},
        {"directory cut short of its length", [](auto&) {}, 4096, 2048, 3},
        {"cut inside a record", [](auto&) {}, 2048, 80, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> directory(4096, 0);
        Put(directory, 0, RecordBytes(kSelfIdentifier, "", true));
        Put(directory, 34, RecordBytes(kParentIdentifier, "", true));
        Put(directory, 68, RecordBytes("A.TXT;1"));
        // Damage comes before the cut, since one case puts a record across offset 2048 and needs
        // the full buffer for it.
        c.damage(directory);
        directory.resize(c.bytes);
        const Walked walked = WalkAll(directory, c.length);
        EXPECT_EQ(walked.error, -69000) << c.name;
        EXPECT_EQ(walked.identifiers.size(), c.taken) << c.name;
    }
}

TEST(IsoRecordWalk, ZeroFilledTailEndsTheDirectory)
{
    std::vector<std::uint8_t> directory(2048, 0);
    Put(directory, 0, RecordBytes(kSelfIdentifier, "", true));
    const Walked walked = WalkAll(directory, 2048);
    EXPECT_EQ(walked.error, 0);
    EXPECT_EQ(walked.identifiers.size(), 1u);
    // A zero length byte is padding, so a sector of nothing else yields no record and no error.
    EXPECT_EQ(WalkAll(std::vector<std::uint8_t>(2048, 0), 2048).identifiers.size(), 0u);
    EXPECT_EQ(WalkAll({}, 0).error, 0);
}

TEST(IsoRecordWalk, RecordReadFromAStreamIsCheckedInPlace)
{
    struct Case
    {
        std::uint8_t length;
        std::uint64_t offset;
        std::uint64_t directoryLength;
        bool refused;
    };
    // The record needs at least 33 + 5 = 38 bytes, so 37 is refused and 38 passes. 2008 + 40 ends
    // exactly on the sector's end, 2009 + 40 crosses it, and 100 + 40 passes a directory length of
    // 139.
    const Case cases[] = {
        {40, 0, 2048, false},  {40, 2008, 2048, false}, {40, 2009, 4096, true},
        {40, 100, 139, true},  {37, 0, 2048, true},   {38, 0, 2048, false},     {40, 4096 + 2008, 8192, false},
    };
    for (const Case& c : cases) {
        auto bytes = RecordBytes("F.X;1", "SU");
        ASSERT_EQ(bytes.size(), 40u);
        bytes[0] = c.length;
        MemoryStream stream(bytes);
        DirectoryRecord record;
        std::uint64_t position = 0;
        // Read stands outside the try: it has to accept even the length of 37, which is left for
        // the place check to refuse.
        record.Read(stream, position);
        int error = 0;
        try {
            CheckDirectoryRecordPlace(record, c.offset, c.directoryLength);
        } catch (const TovinException& e) {
            error = e.GetNumber();
            EXPECT_EQ(e.GetMessage(), "Invalid File System");
        }
        EXPECT_EQ(error, c.refused ? -69000 : 0) << int(c.length) << " at " << c.offset;
    }
}
