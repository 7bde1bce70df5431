// Book-type requests on DVD+ discs and the vendor command families that carry them to the drive,
// over a simulated recorder whose vendor answers each test scripts.
#include "RecorderFixture.h"

namespace enginetest {
namespace {

// Opens simulated discs, scripts the drive's vendor opcodes and counts which of them arrive. An
// opcode without a handler is refused by the drive, which is how a test makes a command family
// unknown.
class BookTypeTest : public RecorderTest
{
protected:
    // A blank disc of the profile in a recorder of its own (each target a new drive node).
    uint32_t OpenKind(uint16_t profile, uint8_t target = 0)
    {
        sim::DriveConfig config = sim::RecorderConfig({profile, 0x08}, profile);
        // Only profile 0x2B, the dual-layer DVD+R, gets a non-zero last argument.
        sim::Medium medium = sim::BlankDisc(profile, 200000, profile == 0x2B ? 100000 : 0);
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(config, medium, node, target);
        // The engine is started again after the drive is added, so that the lookup of the new node
        // below can find it.
        EngineGuard::Release();
        StartEngine();
        device = DeviceFor(node);
        // ASSERT macros need a function returning void, so a missing device is recorded here and
        // reported as media 0. Callers have to check for 0 before they use the result.
        EXPECT_NE(device, nullptr);
        if (device == nullptr)
            return 0;
        uint32_t media = 0;
        EXPECT_EQ(Engine::OpenMedia(device->handle, 1, nullptr, &media), 0u);
        return media;
    }

    // Sets property 49, which Read below gets back. The length is a parameter only so that a test
    // can pass a wrong one.
    static EngineStatus Request(uint32_t media, uint32_t value, uint32_t length = 4)
    {
        return Engine::SetMediaProperty(media, 49, length, &value);
    }

    static uint32_t Read(uint32_t media)
    {
        uint32_t value = 0;
        EXPECT_EQ(Engine::GetMediaProperty(media, 49, 4, &value, nullptr), 0u);
        return value;
    }

    // Vendor answers: the first family's query reports `bits`; a refused opcode fails with the sense.
    void AnswerFirstFamily(uint8_t bits)
    {
        // The lambda copies `bits` because the drive calls it long after AnswerFirstFamily has
        // returned.
        drive_->SetHandler(0xE9, [bits](sim::SimulatedDrive&, const sim::CommandRecord& r) {
            // Bit 0x10 of byte 1 marks the set command, which succeeds without data. Without the
            // bit it is the query, answered with `bits` in the third byte.
            if ((r.cdb[1] & 0x10) != 0)
                return sim::Reply{};
            return sim::Reply{{0, 6, bits, 0, 0, 0, 0, 0}, {}};
        });
    }

    size_t Count(uint8_t opcode) const { return drive_->Commands(opcode).size(); }
};

TEST_F(BookTypeTest, RequestsAreTakenOnlyForTheBookTypesOfTheMedium)
{
    struct Case
    {
        const char* name;
        uint16_t profile;
        uint32_t value;
        EngineStatus status;
    };
    // Value 0, the DVD-ROM type, is taken on the three DVD+ profiles, and so is the disc's own
    // type: 10 on 0x1B, 9 on 0x1A, 14 on 0x2B. Another disc's type is an invalid parameter, while
    // on DVD-R the property itself is invalid.
    const Case cases[] = {
        {"DvdPlusRRom", 0x1B, 0, 0},
        {"DvdPlusROwn", 0x1B, 10, 0},
        {"DvdPlusRDualLayersType", 0x1B, 14, QorStatus::InvalidParameter},
        {"DvdPlusRwOwn", 0x1A, 9, 0},
        {"DvdPlusRwPlusR", 0x1A, 10, QorStatus::InvalidParameter},
        {"DvdPlusRDlOwn", 0x2B, 14, 0},
        {"DvdPlusRDlPlusR", 0x2B, 10, QorStatus::InvalidParameter},
        {"DvdMinusR", 0x11, 0, QorStatus::InvalidProperty},
    };
    // Goes up with each row, giving nodes /dev/sr0 to /dev/sr7, so no row meets the drive of an
    // earlier one.
    uint8_t target = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t media = OpenKind(c.profile, target++);
        ASSERT_NE(media, 0u);
        Optical* optical = Object(media);
        ASSERT_NE(optical, nullptr);
        // An earlier request is replaced, or cleared by a refused one.
        optical->bookTypeRequested = 1;
        // Together with the flag above this plants an old request for value 0. A refusal must wipe
        // it, leaving 255 as the mark for no type, and not just keep the old one.
        optical->bookType = 0;
        EXPECT_EQ(Request(media, c.value), c.status);
        EXPECT_EQ(optical->bookTypeRequested, c.status == 0 ? 1u : 0u);
        EXPECT_EQ(optical->bookTypeToApply, c.status == 0 ? 1u : 0u);
        EXPECT_EQ(optical->bookTypeMode, c.status == 0 ? 2u : 0u);
        EXPECT_EQ(optical->bookType, c.status == 0 ? c.value : 255u);
        if (c.status == 0) {
            EXPECT_EQ(Read(media), c.value); // blank: the request is the answer
        }
        // The length is judged before the medium: two bytes give InvalidParameter even on the
        // DVD-R row, where four bytes give InvalidProperty.
        EXPECT_EQ(Request(media, c.value, 2), QorStatus::InvalidParameter);
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

TEST_F(BookTypeTest, AClosedDiscRefusesEveryBookType)
{
    uint32_t media = OpenKind(0x1B);
    ASSERT_NE(media, 0u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    // Builds the closed state by hand: not blank, a valid table, and a last track without the
    // Reserved flag. Giving that flag back below is enough to make value 0 settable again, so the
    // last track decides.
    optical->mediaFlags &= ~MediaFlag::Blank;
    optical->tableValid = 1;
    // back() on an empty vector is undefined, so the test stops here if the disc has no track.
    ASSERT_FALSE(optical->tracks.empty());
    optical->tracks.back().flags &= ~TrackFlag::Reserved;
    for (uint32_t value : {0u, 10u})
        EXPECT_FALSE(optical->CanSetBookType(value)) << value;
    optical->tracks.back().flags |= TrackFlag::Reserved;
    EXPECT_TRUE(optical->CanSetBookType(0));
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(BookTypeTest, TheFirstFamilySendsOnlyWhatTheDriveDoesNotAlreadyRecord)
{
    // commands counts the 0xE9 blocks: 0 means nothing was sent, 1 the query alone, 2 the query
    // and the set command. setB3 and setB5 matter only for 2.
    struct Case
    {
        const char* name;
        uint16_t profile;
        uint8_t bits;
        uint32_t value;
        size_t commands;
        uint8_t setB3;
        uint8_t setB5;
    };
    // Byte 3 of the set command names the disc's own type in both directions, and byte 5 is 1 for
    // DVD-ROM and 0 for the way back. On dual-layer discs bit 0x2 doesn't count as already set, so
    // RomSetOnDualLayer still sends.
    const Case cases[] = {
        // The DVD-ROM type already recorded on DVD+R (bit 0x2): the query alone.
        {"RomAlreadySet", 0x1B, 0x2, 0, 1, 0, 0},
        {"RomSet", 0x1B, 0x0, 0, 2, 10, 1},
        {"RomSetOnDualLayer", 0x2B, 0x2, 0, 2, 14, 1},
        // Back to the disc's own type while the drive records DVD-ROM on it.
        {"OwnTypeBack", 0x1B, 0x2, 10, 2, 10, 0},
        {"OwnTypeAlready", 0x1B, 0x0, 10, 1, 0, 0},
        // A dual-layer type on DVD+R: nothing to send.
        {"OtherKind", 0x1B, 0x2, 14, 0, 0, 0},
    };
    uint8_t target = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t media = OpenKind(c.profile, target++);
        ASSERT_NE(media, 0u);
        AnswerFirstFamily(c.bits);
        // Opening the disc sends commands too; they are dropped so that the counts cover
        // SetBookType alone.
        drive_->ClearHistory();
        Optical* optical = Object(media);
        ASSERT_NE(optical, nullptr);
        EXPECT_EQ(optical->SetBookType(2, c.value), 0u);
        auto e9 = drive_->Commands(0xE9);
        ASSERT_EQ(e9.size(), c.commands);
        if (c.commands == 2) {
            EXPECT_EQ(e9[1].cdb[1], 0x10);
            EXPECT_EQ(e9[1].cdb[3], c.setB3);
            EXPECT_EQ(e9[1].cdb[5], c.setB5);
        }
        // Once the first family has answered, neither of the others may be tried, even when there
        // was nothing to set.
        EXPECT_EQ(Count(0xC9) + Count(0xFF) + Count(0xFE), 0u);
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

TEST_F(BookTypeTest, TheSecondFamilySetsWithoutAReadableSettingAndFinishesWithTheFlag)
{
    uint32_t media = OpenKind(0x1B);
    ASSERT_NE(media, 0u);
    // Byte 1 selects the operation: 2 reads the setting and is refused here, while 3 and 4
    // succeed. A failed read must not stop the set.
    drive_->SetHandler(0xC9, [](sim::SimulatedDrive&, const sim::CommandRecord& r) {
        if (r.cdb[1] == 2)
            return sim::Reply::Fail(5, 0x24, 0);
        return sim::Reply{};
    });
    drive_->ClearHistory();
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    EXPECT_EQ(optical->SetBookType(2, 0), 0u);
    auto c9 = drive_->Commands(0xC9);
    // The failed read, the set and the finishing command, in that order.
    ASSERT_EQ(c9.size(), 3u);
    EXPECT_EQ(c9[1].cdb[1], 3);
    EXPECT_EQ(c9[1].cdb[2], 0);
    EXPECT_EQ(c9[1].cdb[3], 0x01);
    EXPECT_EQ(c9[2].cdb[1], 4);
    EXPECT_EQ(c9[2].cdb[9], 1);
    // Bytes 4 to 8 of the set command carry this text as plain ASCII.
    EXPECT_EQ(std::string(c9[1].cdb.begin() + 4, c9[1].cdb.begin() + 9), "BTYPE");
    // The first family was tried first; the third never.
    EXPECT_EQ(Count(0xE9), 1u);
    EXPECT_EQ(Count(0xFE), 0u);
    // The second family reads the current type and leaves a DVD-ROM disc alone.
    drive_->SetHandler(0xC9, [](sim::SimulatedDrive&, const sim::CommandRecord&) {
        // The second byte now reports DVD-ROM as current, so the read is the only command
        // expected.
        return sim::Reply{{2, 0x01, 0, 0, 0, 0}, {}};
    });
    drive_->ClearHistory();
    EXPECT_EQ(optical->SetBookType(2, 0), 0u);
    EXPECT_EQ(Count(0xC9), 1u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(BookTypeTest, DvdPlusRwUsesOnlyTheThirdFamily)
{
    uint32_t media = OpenKind(0x1A);
    ASSERT_NE(media, 0u);
    drive_->SetHandler(0xFF, [](sim::SimulatedDrive&, const sim::CommandRecord&) {
        return sim::Reply{{1, 0}, {}};
    });
    drive_->SetHandler(0xFE, [](sim::SimulatedDrive&, const sim::CommandRecord&) { return sim::Reply{}; });
    drive_->SetHandler(0xFD, [](sim::SimulatedDrive&, const sim::CommandRecord&) { return sim::Reply{}; });
    drive_->ClearHistory();
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    EXPECT_EQ(optical->SetBookType(2, 9), 0u);
    // On DVD+RW the first two families aren't even queried, unlike on DVD+R, where they come
    // first.
    EXPECT_EQ(Count(0xE9) + Count(0xC9), 0u);
    auto query = drive_->Commands(0xFF);
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0].cdb[1], 0x01); // no B1 flag for the disc's own type
    auto fe = drive_->Commands(0xFE);
    // The set is followed by a second command with 2 in byte 1; both carry 0x92 for the disc's own
    // type.
    ASSERT_EQ(fe.size(), 2u);
    EXPECT_EQ(fe[0].cdb[1], 0);
    EXPECT_EQ(fe[0].cdb[2], 0x92);
    EXPECT_EQ(fe[1].cdb[1], 2);
    EXPECT_EQ(fe[1].cdb[2], 0x92);
    // Requests that are not the disc's own: the third family refuses them.
    EXPECT_EQ(optical->SetBookType(2, 10), QorStatus::InvalidOperation);
    EXPECT_EQ(optical->SetBookType(1, 0), QorStatus::InvalidOperation);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(BookTypeTest, ADriveThatKnowsNoFamilyEndsWithTheThirdFamilysFailure)
{
    uint32_t media = OpenKind(0x1B);
    ASSERT_NE(media, 0u);
    drive_->ClearHistory();
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    // No handler is installed, so each family's query fails in turn and the last failure reaches
    // the caller.
    EXPECT_GE(optical->SetBookType(2, 0), 0x10000u);
    EXPECT_EQ(Count(0xE9), 1u);
    EXPECT_EQ(Count(0xC9), 1u);
    EXPECT_EQ(Count(0xFF), 1u);
    // A family that refuses its query must not be sent its set command.
    EXPECT_EQ(Count(0xFE), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(BookTypeTest, ClosingTheFirstSessionSendsTheRequestedBookType)
{
    uint32_t media = OpenKind(0x1B);
    ASSERT_NE(media, 0u);
    AnswerFirstFamily(0x0);
    ASSERT_EQ(Request(media, 0), 0u);
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    std::vector<uint8_t> data(32 * 2048, 7);
    ASSERT_EQ(Put(media, 0, 32, data.data()), 0u);
    ASSERT_EQ(Close(media), 0u);
    drive_->ClearHistory();
    // SetMediaProperty only stored the request. Closing the session is what sends it, so the
    // history was cleared just before.
    EXPECT_EQ(CloseSection(media, 2, 1), 0u);
    // The query and the set command go before the session is closed.
    std::vector<uint8_t> order;
    // Keeps only book-type and close commands, because other commands may lie between them.
    for (const sim::CommandRecord& c : drive_->History())
        if (c.cdb[0] == 0xE9 || c.cdb[0] == 0x5B)
            order.push_back(c.cdb[0]);
    // At least three, since more close commands may follow the first.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], 0xE9);
    EXPECT_EQ(order[1], 0xE9);
    EXPECT_EQ(order[2], 0x5B);
    EXPECT_EQ(drive_->Commands(0xE9)[1].cdb[1], 0x10);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(BookTypeTest, ADriveRefusingEveryFamilyStillClosesTheSession)
{
    uint32_t media = OpenKind(0x1B);
    ASSERT_NE(media, 0u);
    ASSERT_EQ(Request(media, 0), 0u);
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    std::vector<uint8_t> data(32 * 2048, 7);
    ASSERT_EQ(Put(media, 0, 32, data.data()), 0u);
    ASSERT_EQ(Close(media), 0u);
    drive_->ClearHistory();
    // The same refusal makes a direct SetBookType fail, but here it is swallowed: an unsettable
    // book type must not leave the session open.
    EXPECT_EQ(CloseSection(media, 2, 1), 0u);
    EXPECT_EQ(Count(0xE9), 1u);
    EXPECT_FALSE(drive_->Commands(0x5B).empty());
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(BookTypeTest, OtherMediaTakeNoBookType)
{
    uint32_t media = OpenKind(0x11);
    ASSERT_NE(media, 0u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    // The direct call refuses DVD-R with InvalidOperation, where the property request gives
    // InvalidProperty.
    EXPECT_EQ(optical->SetBookType(2, 0), QorStatus::InvalidOperation);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

} // namespace
} // namespace enginetest
