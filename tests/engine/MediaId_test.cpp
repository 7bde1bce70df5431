// The manufacturer identifier of each disc family and the DVD book type, read from the simulated
// drive's disc information and disc structures.
#include "OpticalFixture.h"

#include <string>

namespace enginetest {
namespace {

// The buffer is zero outside the text, so zeros follow it as padding. Nothing checks the range:
// `at` plus the text length must not exceed `size`.
std::vector<uint8_t> StructureWith(size_t size, size_t at, const std::string& text)
{
    std::vector<uint8_t> data(size, 0);
    std::copy(text.begin(), text.end(), data.begin() + long(at));
    return data;
}

// One row of the identifier test. mediaType and mediaFlags are written over what the engine
// recognised; text is compared only when status is 0.
struct IdCase
{
    const char* name;
    uint64_t mediaType;
    uint32_t mediaFlags;
    sim::Medium medium;
    EngineStatus status;
    std::u16string text;
};

// Each 16-bit unit is cut to one char, so the result is exact only for the ASCII text used here.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class MediaIdTest : public OpticalReadTest
{
};

TEST_F(MediaIdTest, EachFamilyGivesItsIdentifierAsWideText)
{
    std::vector<IdCase> cases;
    sim::Medium blankCd;
    blankCd.present = true;
    blankCd.blockCount = 10;
    blankCd.discInformation = std::vector<uint8_t>(34, 0);
    // The length field does not count its own two bytes: 34 - 2 = 32.
    blankCd.discInformation[1] = 32;
    blankCd.discInformation[3] = blankCd.discInformation[5] = blankCd.discInformation[6] = 1;
    // The identifier is these three bytes written as hex digits: 0x61, 0x22, 0x17 give "612217",
    // not their decimal values.
    blankCd.discInformation[17] = 0x61;
    blankCd.discInformation[18] = 0x22;
    blankCd.discInformation[19] = 0x17;
    cases.push_back({"BlankCdR", 0x2, MediaFlag::Blank, blankCd, 0, u"612217"});
    // A CD-R with data on it has none.
    cases.push_back({"RecordedCdR", 0x2, 0, blankCd, QorStatus::InvalidProperty, u""});

    sim::Medium dvd;
    dvd.present = true;
    dvd.blockCount = 10;
    std::vector<uint8_t> pre(64, 0);
    std::string a = "RITEKG", b = "05";
    std::copy(a.begin(), a.end(), pre.begin() + 17);
    // Only bytes 25 and 26 are filled. The zeros in 27-30 must add nothing to the text or to its
    // length.
    std::copy(b.begin(), b.end(), pre.begin() + 25);
    sim::Medium minus = dvd;
    minus.structures[{0, 0x0E}] = pre;
    // Bytes 17-22 and 25-30: the two bytes between are not part of it.
    cases.push_back({"DvdMinusR", 0x80, 0, minus, 0, u"RITEKG05"});
    sim::Medium plus = dvd;
    plus.structures[{0, 0x11}] = StructureWith(256, 19, "MCC 004X");
    cases.push_back({"DvdPlusR", 0x200, 0, plus, 0, u"MCC 004X"});
    sim::Medium bd = dvd;
    bd.structures[{1, 0}] = StructureWith(1792, 100, "VERBAT");
    cases.push_back({"BdR", 0x4000, 0, bd, 0, u"VERBAT"});
    sim::Medium ram = dvd;
    // The carriage return ends the identifier, so "rest" must not appear.
    ram.structures[{0, 0}] = StructureWith(2048, 549, "MAKER RAM\rrest");
    cases.push_back({"DvdRam", 0x800, 0, ram, 0, u"MAKER RAM"});
    sim::Medium hd = dvd;
    // The first 128-byte line is full and has no return, so its end comes from the line size. The
    // second starts at byte 128 and stops at its return, dropping the X; a space joins the two.
    std::vector<uint8_t> lines = StructureWith(2048, 0, std::string(128, 'L'));
    std::string second = "SECOND\rX";
    std::copy(second.begin(), second.end(), lines.begin() + 128);
    hd.structures[{0, 4}] = lines;
    cases.push_back({"HdDvdLineWithoutReturn", 0x20000, 0, hd, 0, std::u16string(128, u'L') + u" SECOND"});
    cases.push_back({"DvdPlusRWithoutStructure", 0x200, 0, dvd, QorStatus::CheckCondition, u""});
    // The medium is the same as in the row above, yet the status differs: this type is refused as
    // having no identifier, not because a read failed.
    cases.push_back({"DvdRom", 0x40, 0, dvd, QorStatus::InvalidProperty, u""});

    uint8_t target = 0;
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drives of earlier rows stay on the bus, so each row needs its own node and target, and
        // the device is looked up by node.
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(CdWriterConfig(), c.medium, node, target++);
        EngineGuard::Release();
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t handle = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
        Optical* media = Object(handle);
        ASSERT_NE(media, nullptr);
        media->mediaType = c.mediaType;
        media->mediaFlags = c.mediaFlags;
        // With these marks cleared, information kept from opening the medium does not count as
        // valid for the row's type.
        media->discInformationValid = 0;
        media->physicalFormatValid = 0;
        media->bdDiscInformationValid = 0;
        char16_t buffer[300];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        uint32_t length = 0;
        EXPECT_EQ(media->GetMediaId(sizeof buffer, buffer, &length), c.status);
        if (c.status == 0) {
            EXPECT_EQ(Narrow(std::u16string(buffer)), Narrow(c.text));
            // The length is in bytes and includes the terminator: "612217" gives (6 + 1) * 2 = 14.
            EXPECT_EQ(length, (c.text.size() + 1) * 2);
        } else {
            EXPECT_EQ(buffer[0], u'#'); // a failure leaves the buffer as it was
        }
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

TEST_F(MediaIdTest, ABookTypeRequestedForABlankDvdPlusRIsAnsweredUntilItsSessionCloses)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 10;
    std::vector<uint8_t> pf(2048, 0);
    pf[0] = 0xA1; // book type 10
    medium.structures[{0, 0}] = pf;
    StartWith(medium);
    uint32_t handle = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
    Optical* media = Object(handle);
    ASSERT_NE(media, nullptr);
    media->mediaType = 0x200;
    media->bookTypeRequested = 1;
    // The request (8) differs from the disc's book type (10), so each result below shows which
    // source answered.
    media->bookType = 8;
    media->mediaFlags = MediaFlag::Blank;
    EXPECT_EQ(media->GetBookType(), 8u);
    media->mediaFlags = 0;
    media->tracks.assign(1, TrackEntry{});
    media->tableValid = 1;
    // The disc is no longer blank, but a reserved track still keeps the request in force.
    media->tracks[0].flags = TrackFlag::Reserved;
    EXPECT_EQ(media->GetBookType(), 8u);
    // Closed: the physical format's book type.
    media->tracks[0].flags = 0;
    EXPECT_EQ(media->GetBookType(), 10u);
    // Not a DVD: none.
    media->mediaType = 0x2;
    // The request is still set here, so the media type outranks it.
    EXPECT_EQ(media->GetBookType(), 255u);
    // A failed read falls back to the request.
    media->mediaType = 0x200;
    // The format was read successfully just before, so the change of answer shows that GetBookType
    // does not rely on a copy from that read.
    drive_->medium.structures.clear();
    EXPECT_EQ(media->GetBookType(), 8u);
    media->bookTypeRequested = 0;
    // With neither a readable format nor a request, the answer is 255, the same as for a disc that
    // is not a DVD.
    EXPECT_EQ(media->GetBookType(), 255u);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

} // namespace
} // namespace enginetest
