// The capability probe against the simulated drive: profiles to media mask, speeds, buffer,
// loading mechanism, CD-TEXT, underrun protection, vendor features and refused drives.
#include "SimulatedDriveFixture.h"

#include "engine/devices/MediaTypeMask.h"

namespace enginetest {
namespace {

using namespace MediaType;

// Describes a simulated drive, lets the engine probe it, and checks the fields of the
// OpticalDevice that comes out. The tests start from a CD writer, directly or through WithProfiles
// or PatternADrive, and change its profiles, features or mode pages. That has to be finished
// before Probe or StartEngine, because the capability fields are filled from what the drive
// answers then. Two tables cover the media mask and the underrun protection. Drives that must be
// refused are started by hand and looked up with DeviceFor, which gives null for them.
sim::Feature Writes(bool writes)
{
    sim::Feature f;
    // Bit 0 of the first data byte is the write bit; the other seven bytes stay zero.
    f.data = {uint8_t(writes ? 1 : 0), 0, 0, 0, 0, 0, 0, 0};
    return f;
}

// Only the profile list is replaced. Mode page 2Ah of the CD writer stays, so a test for a plain
// reader has to clear the page's write bits itself.
sim::DriveConfig WithProfiles(std::vector<uint16_t> profiles)
{
    sim::DriveConfig config = CdWriterConfig();
    config.profiles = std::move(profiles);
    return config;
}

struct ProfileCase
{
    const char* name;
    // With an empty list the test expects profileListValid to be 0, and the mask then comes from
    // the two page bytes alone.
    std::vector<uint16_t> profiles;
    std::vector<std::pair<uint16_t, bool>> writeFeatures; // 2Ah, 2Bh, 3Bh
    uint8_t pageReadBits;                                 // byte 2 of page 2Ah
    uint8_t pageWriteBits;                                // byte 3 of page 2Ah
    // Compared for equality, so a medium kind too many fails the case just as a missing one does.
    uint64_t expectedMask;
};

// Keeps the test listing to the case name instead of a byte dump of the whole case.
void PrintTo(const ProfileCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProfileMask : public SimulatedDriveTest, public ::testing::WithParamInterface<ProfileCase>
{
};

TEST_P(ProfileMask, MapsProfilesAndPageToMediaMask)
{
    const ProfileCase& c = GetParam();
    sim::DriveConfig config = WithProfiles(c.profiles);
    for (auto [code, writes] : c.writeFeatures) {
        config.features[code] = Writes(writes);
    }
    // Both bytes are overwritten even when the row gives zero. Otherwise the writer's own CD bits
    // would add CD kinds to rows such as BluRay, which expect none.
    config.modePages[0x2A][2] = c.pageReadBits;
    config.modePages[0x2A][3] = c.pageWriteBits;
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->mediaCapabilities, c.expectedMask);
    EXPECT_EQ(device->profileListValid, c.profiles.empty() ? 0u : 1u);
}

// In PageDvdBits, 0Bh reads CD-R, CD-RW and DVD-ROM (bits 0, 1 and 3), and 33h writes CD-R, CD-RW,
// DVD-R and DVD-RAM (bits 0, 1, 4 and 5). In DvdPlusRWithoutWriteBit, profile 1Bh is listed but
// feature 2Bh has its write bit clear, so DvdPlusR stays out of the mask.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileMask,
    ::testing::Values(
        ProfileCase{"NoConfiguration", {}, {}, 0x03, 0x03, CdRom | CdR | CdRw},
        ProfileCase{"PageDvdBits", {}, {}, 0x0B, 0x33, CdRom | CdR | CdRw | DvdRom | DvdR | DvdRam},
        ProfileCase{"CdRomOnlyProfileList", {0x08}, {}, 0x00, 0x00, CdRom},
        ProfileCase{"DvdPlusRWithoutWriteBit",
                    {0x08, 0x10, 0x11, 0x1B},
                    {{0x2B, false}},
                    0x00,
                    0x00,
                    CdRom | DvdRom | DvdR},
        ProfileCase{"DvdPlusWithWriteBits",
                    {0x1A, 0x1B, 0x2B},
                    {{0x2A, true}, {0x2B, true}, {0x3B, true}},
                    0x00,
                    0x00,
                    DvdPlusRw | DvdPlusR | DvdPlusRDl},
        ProfileCase{
            "DvdMinusFamily", {0x12, 0x13, 0x14, 0x15, 0x17}, {}, 0x00, 0x00, DvdRam | DvdRw | DvdRDl},
        ProfileCase{"DoubleDensityCd", {0x20, 0x21, 0x22}, {}, 0x00, 0x00, DdcdRom | DdcdR | DdcdRw},
        ProfileCase{"BluRay", {0x40, 0x41, 0x42, 0x43}, {}, 0x00, 0x00, BdRom | BdR | BdRe},
        ProfileCase{"HdDvd",
                    {0x50, 0x51, 0x52, 0x53, 0x58, 0x5A},
                    {},
                    0x00,
                    0x00,
                    HdDvdRom | HdDvdR | HdDvdRam | HdDvdRw},
        // The profile list replaces the page's CD-ROM; the page's CD write bits still add CD kinds.
        ProfileCase{"ProfilesPlusPageCdBits", {0x10}, {}, 0x08, 0x03, CdRom | CdR | CdRw | DvdRom}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedDriveTest, DualLayerAndBluRayProfilesSetTheirFlags)
{
    OpticalDevice* device = Probe(WithProfiles({0x16, 0x41}));
    ASSERT_NE(device, nullptr);
    // Both low bits are expected, 1 + 2 = 3. Bit 0 is the reading half, which the next test gets
    // from the DVD read feature.
    EXPECT_EQ(device->dvdDualLayerFlags, 3u);
    EXPECT_NE(device->deviceFlags & DeviceFlag::BdRProfile, 0u);
    EXPECT_NE(device->deviceFlags & DeviceFlag::Writer, 0u);
}

TEST_F(SimulatedDriveTest, DvdReadFeatureReportsDualLayerReading)
{
    sim::DriveConfig config = WithProfiles({0x10});
    sim::Feature dvdRead;
    dvdRead.version = 1;
    // Bit 0 of the third data byte announces dual-layer reading.
    dvdRead.data = {0, 0, 1, 0};
    config.features[0x1F] = dvdRead;
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->dvdDualLayerFlags & 1, 1u);
}

TEST_F(SimulatedDriveTest, SpeedsComeFromTheCapabilitiesPage)
{
    // The profiles decide which speed lists are filled. There is no 1Bh among them, which is why
    // the DVD+R list is expected to start with 0 further down.
    sim::DriveConfig config = WithProfiles({0x09, 0x0A, 0x10, 0x11, 0x12, 0x43});
    config.modePages[0x2A] = sim::CapabilitiesPage(8467, 7056, 2048);
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->maxReadSpeed, 4811u);              // (8467 + 1) * 100 / 176
    // (7056 + 1) * 100 / 176 = 4009.6, cut to 4009.
    EXPECT_EQ(device->Speeds(SpeedList::CdR)[0], 4009u); // 7056 kB/s
    EXPECT_EQ(device->Speeds(SpeedList::CdRw)[0], 4009u);
    EXPECT_EQ(device->dvdRomReadSpeed, 100u);
    EXPECT_EQ(device->Speeds(SpeedList::DvdR)[0], 100u);
    EXPECT_EQ(device->Speeds(SpeedList::DvdRam)[0], 100u);
    EXPECT_EQ(device->Speeds(SpeedList::BdRe)[0], 100u);
    EXPECT_EQ(device->Speeds(SpeedList::DvdPlusR)[0], 0u);
    // The page counts the buffer in units of 1024 bytes, while the device keeps bytes: 2048 * 1024
    // = 2097152.
    EXPECT_EQ(device->bufferSize, 2048u * 1024);
    EXPECT_EQ(device->driveModel, DriveModel::Generic);
}

TEST_F(SimulatedDriveTest, ShortPageTakesTheObsoleteWriteSpeedField)
{
    sim::DriveConfig config = CdWriterConfig();
    auto& page = config.modePages[0x2A];
    // The length counts from byte 2, so 20 makes byte 21 the last one of the page and leaves the
    // field at 20-21 just inside it.
    page[1] = 20; // no bytes 28-29
    page[20] = 0x0B;
    page[21] = 0x04; // 2820 kB/s
    // A decoy past the end of the page: 1B90h is 7056, and a probe that ignored the page length
    // would report 4009 instead of 1602.
    page[28] = 0x1B;
    page[29] = 0x90;
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Speeds(SpeedList::CdR)[0], 1602u); // (2820 + 1) * 100 / 176
}

TEST_F(SimulatedDriveTest, ShortModeSenseHeaderOfAtapiBridgeIsRepaired)
{
    sim::DriveConfig config = CdWriterConfig();
    // MODE SENSE (10) normally answers with 8 header bytes, so here the page starts four bytes
    // early. The speed and mask below come out right only if the probe allows for that shift.
    config.shortModeSenseHeader = true; // answered with a 4-byte header on bus type 25
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->busType, 25u);
    EXPECT_EQ(device->Speeds(SpeedList::CdR)[0], 4009u);
    EXPECT_EQ(device->mediaCapabilities, CdRom | CdR | CdRw);
}

TEST_F(SimulatedDriveTest, LoadingMechanismFromPageByte6)
{
    // The top three bits of the byte hold the mechanism type: 00h is type 0, 20h type 1, 40h type
    // 2 and A0h type 5.
    const std::pair<uint8_t, uint32_t> cases[] = {{0x00, 60}, {0x20, 50}, {0x40, 40}, {0xA0, 1}};
    for (auto [bits, expected] : cases) {
        sim::DriveConfig config = CdWriterConfig();
        config.modePages[0x2A][6] = bits;
        OpticalDevice* device = Probe(config);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->loadingMechanism, expected) << int(bits);
        // The engine is released before its drive is removed, so that the next round can probe a
        // new drive under the same path.
        EngineGuard::Release();
        Bus().RemoveDrive("/dev/sr0");
    }
}

TEST_F(SimulatedDriveTest, CdReadFeatureGivesCdTextAndDigitalAudio)
{
    sim::DriveConfig config = CdWriterConfig();
    sim::Feature cdRead;
    // 81h sets bit 7 for digital audio play and bit 0 for CD-TEXT.
    cdRead.data = {0x81, 0, 0, 0};
    config.features[0x1E] = cdRead;
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->cdTextFlags, 3u); // reads and, being a writer, writes CD-TEXT
    EXPECT_NE(device->deviceFlags & DeviceFlag::DigitalAudioPlay, 0u);
}

TEST_F(SimulatedDriveTest, ReaderGetsReadOnlyCdTextAndNoWriterFlag)
{
    sim::DriveConfig config = WithProfiles({0x08, 0x10});
    config.modePages[0x2A][3] = 0; // writes nothing
    // Bit 5 of this byte tells of CD-TEXT reading. With the write bits cleared above, only the
    // read half of cdTextFlags, the value 1, may appear.
    config.modePages[0x2A][7] = 0x20;
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->cdTextFlags, 1u);
    EXPECT_EQ(device->deviceFlags & DeviceFlag::Writer, 0u);
    EXPECT_EQ(device->underrunProtection, UnderrunProtection::None);
}

struct UnderrunCase
{
    const char* name;
    bool taoBufferUnderrunFree;
    bool pageBuf;
    int vendorPage30Bit; // -1: no page 30h
    uint32_t expected;
};

void PrintTo(const UnderrunCase& c, std::ostream* out)
{
    *out << c.name;
}

class Underrun : public SimulatedDriveTest, public ::testing::WithParamInterface<UnderrunCase>
{
};

TEST_P(Underrun, ProtectionKind)
{
    const UnderrunCase& c = GetParam();
    sim::DriveConfig config = CdWriterConfig();
    if (c.taoBufferUnderrunFree) {
        sim::Feature tao;
        // 40h is bit 6, the feature's buffer underrun bit.
        tao.data = {0x40, 0, 0, 0};
        config.features[0x2D] = tao;
    }
    // Written in both cases, so that a bit already present in the writer's page cannot decide the
    // result.
    config.modePages[0x2A][4] = c.pageBuf ? 0x80 : 0x00;
    if (c.vendorPage30Bit >= 0) {
        config.modePages[0x30] = {0x30, 2, uint8_t(c.vendorPage30Bit), 0};
    }
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->underrunProtection, c.expected);
}

// The first two rows also set the vendor bit in page 30h yet expect 0x200000, so the standard
// sources win over the vendor page's 0x4000. VendorPage30Clear shows that the page's presence
// alone is not enough.
INSTANTIATE_TEST_SUITE_P(Kinds, Underrun,
                         ::testing::Values(UnderrunCase{"TrackAtOnceFeature", true, false, 1, 0x200000},
                                           UnderrunCase{"PageBuf", false, true, 1, 0x200000},
                                           UnderrunCase{"VendorPage30", false, false, 1, 0x4000},
                                           UnderrunCase{"VendorPage30Clear", false, false, 0, 0},
                                           UnderrunCase{"Nothing", false, false, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedDriveTest, VendorFeaturesFF00AndFF12)
{
    sim::DriveConfig config = CdWriterConfig();
    sim::Feature ff00;
    ff00.version = 0;
    ff00.persistent = true;
    ff00.current = true; // flags byte 3
    // Four data bytes is the length that gets evaluated. The next test puts the same four at the
    // start of an eight-byte feature and expects vendorFeatures to stay 0.
    ff00.data = {0x01, 0x03, 0x01, 0x02};
    config.features[0xFF00] = ff00;
    sim::Feature ff12;
    ff12.data = {0, 0, 0, 0};
    config.features[0xFF12] = ff12;
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->vendorFeatures, 0x3Fu);
    EXPECT_NE(device->deviceFlags & DeviceFlag::VendorFF00Second, 0u);
    EXPECT_NE(device->deviceFlags & DeviceFlag::VendorFF12, 0u);
}

TEST_F(SimulatedDriveTest, VendorFeatureWithWrongLengthIsIgnored)
{
    sim::DriveConfig config = CdWriterConfig();
    sim::Feature ff00;
    ff00.persistent = true;
    ff00.data = {0x01, 0x03, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
    config.features[0xFF00] = ff00;
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->vendorFeatures, 0u);
}

TEST_F(SimulatedDriveTest, CoreFeatureCurrentClearsTheFlag)
{
    sim::DriveConfig config = CdWriterConfig();
    // Version 2, persistent and current. The device's flag runs the other way round: a current
    // core feature leaves it at 0.
    config.features[0x0001] = sim::Feature{2, true, true, {0, 0, 0, 2, 0, 0, 0, 0}};
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->coreFeatureFlag, 0u);
}

TEST_F(SimulatedDriveTest, DriveWithoutCapabilitiesPageIsRefused)
{
    sim::DriveConfig config = CdWriterConfig();
    // The profiles and the identity stay, so the refusal can only come from the missing mode
    // pages.
    config.modePages.clear();
    drive_ = AddDrive(config);
    StartEngine();
    EXPECT_EQ(DeviceFor(), nullptr);
    EXPECT_EQ(drive_->Commands(0x5A).size(), 2u); // asked twice
}

// A USB stick's virtual CD-ROM: the "U3 System" volume is no recorder.
sim::Medium U3Medium(const char* systemId)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 100;
    // An ISO 9660 primary volume descriptor: type 1, then the standard identifier CD001. It
    // belongs in block 16, the first one after the system area.
    std::vector<uint8_t> pvd(2048, 0);
    pvd[0] = 1;
    std::memcpy(&pvd[1], "CD001", 5);
    // In ISO 9660 the 32 bytes from offset 40 are the volume identifier, whatever the parameter is
    // called.
    std::memcpy(&pvd[40], systemId, std::strlen(systemId));
    medium.blocks[16] = pvd;
    return medium;
}

// The page bytes set here make the probe read the volume descriptor before it accepts the drive.
// The two tests below share them and differ only in the volume's name.
sim::DriveConfig PatternADrive()
{
    sim::DriveConfig config = CdWriterConfig();
    auto& page = config.modePages[0x2A];
    page[2] = 5;
    page[3] = 0x05; // CD-R write and test write
    page[4] = 0xF0;
    return config;
}

TEST_F(SimulatedDriveTest, U3VirtualCdIsRefused)
{
    drive_ = AddDrive(PatternADrive(), U3Medium("U3 System"));
    StartEngine();
    EXPECT_EQ(DeviceFor(), nullptr);
    // One READ (10) shows that the refusal rests on the descriptor from the disc and not on the
    // page alone.
    EXPECT_EQ(drive_->Commands(0x28).size(), 1u);
}

TEST_F(SimulatedDriveTest, SuspectPageWithOrdinaryVolumeIsKept)
{
    OpticalDevice* device = Probe(PatternADrive(), U3Medium("LINUX"));
    ASSERT_NE(device, nullptr);
    // Bit 1 is clear in both 05h bytes, so CD-RW is missing although the drive started as a CD
    // writer.
    EXPECT_EQ(device->mediaCapabilities, CdRom | CdR);
}

TEST_F(SimulatedDriveTest, IdentityIsTrimmedAndKindIsOptical)
{
    sim::DriveConfig config = CdWriterConfig();
    config.vendor = " ACME";
    config.product = "  BURNER 9 ";
    config.revision = "1.0 ";
    OpticalDevice* device = Probe(config);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->vendor, "ACME");
    EXPECT_STREQ(device->product, "BURNER 9");
    // Unlike vendor and product, the revision keeps its trailing blank.
    EXPECT_STREQ(device->revision, "1.0 ");
    EXPECT_EQ(device->kindFlags, DeviceKind::Optical);
    EXPECT_EQ(device->peripheralType, 5);
    EXPECT_EQ(device->present, 1u);
}

} // namespace
} // namespace enginetest
