/*
 * Lays out the fixed-width text records of DDP 2.00 and 3.00 description files and fills them from
 * a planner's figures. A record's constructor sets the widths of its nested fields, DeclareFields
 * lists the fields in order and SetDefaults puts in constant text. The Fill functions then set
 * what depends on the disc or stream, and must run before a record is written, because the
 * defaults leave several fields out. The widths of each record type add up to 128 characters, so
 * widening one field means narrowing another.
 */
#include "Planners/premaster/DdpRecords.h"

#include "Planners/premaster/LabelFields.h"
#include "core/TovinException.h"

#include <cstdio>

namespace DDPBitPacker {

namespace {

// The shape of a text with a set width. Texts assigned to such fields are given at full width,
// which is why the blank counts in SetDefaults equal the widths declared here.
bitpacker::ArrayShape Fixed(std::uint64_t characters)
{
    return {.maximum = characters, .fixed = true};
}

std::string Blanks(std::size_t count)
{
    return std::string(count, ' ');
}

constexpr std::uint32_t kSectorBytes = 2048;
// Physical start of the control data zone of a DVD, and of an HD DVD.
constexpr std::uint32_t kDvdControlStart = 0x2F200;
// The same value as DDP3Planner::kHdDvdControlZoneSector, as the DVD start equals
// DDP2Planner::kControlZoneSector; each pair has to stay equal.
constexpr std::uint32_t kHdDvdControlStart = 0x1E400;

// Path 0 is the opposite track path; any other value counts as parallel.
const char* TrackPathLetter(std::uint32_t trackPath)
{
    return trackPath == 0 ? "O" : "I";
}

// Only 12 gives B, so an 8 cm disc and any other size give A.
const char* DiscSizeLetter(std::uint32_t centimetres)
{
    return centimetres == 12 ? "B" : "A";
}

// The 12 blanks fill mOFS completely, matching the length set in the DDPMS_3 constructor.
void FillOffset(DDPMS_3& record, const Set3& set, std::uint64_t bytes)
{
    if (set.cmf)
        premaster::SetDigitsText(record.mOFS, Blanks(12));
    else
        record.mOFS.SetValue(bytes);
}

// A type 1 disc has one layer, passed in as layer 0, but its streams are marked 1. This agrees
// with the layer digit FillIdentifier writes for that type.
void FillStreamLayer(DDPMS_3& record, const Set3& set, std::uint32_t layer)
{
    record.mLAYER.SetValue(set.ddpType == 1 ? 1 : layer);
}

} // namespace

DDPID_2::DDPID_2()
{
    mMSS.SetCharCount(8);
    mMID.SetCharCount(48);
    // These fields have room for one digit, so each value must stay below 10.
    for (ascii_uint* digit : {&mNSIDE, &mSIDE, &mNLAYER, &mLAYER, &mSSCRST})
        digit->SetLength(1);
    mSIZ.SetCharCount(2);
    mTXT.SetCharCount(29);
    DeclareRecord();
}

void DDPID_2::DeclareFields(bitpacker::FieldTable& t)
{
    t.Text(mDDPID, "mDDPID", Fixed(8));
    t.Text(mUPC, "mUPC", Fixed(13));
    t.Record(mMSS, "mMSS");
    t.Text(mMSL, "mMSL", Fixed(8));
    t.Text(mMED, "mMED", Fixed(1));
    t.Record(mMID, "mMID");
    t.Text(mBK, "mBK", Fixed(1));
    t.Text(mTYPE, "mTYPE", Fixed(2));
    t.Record(mNSIDE, "mNSIDE");
    t.Record(mSIDE, "mSIDE");
    t.Record(mNLAYER, "mNLAYER");
    t.Record(mLAYER, "mLAYER");
    t.Text(mDIR, "mDIR", Fixed(1));
    t.Text(mDSIZE, "mDSIZE", Fixed(1));
    t.Record(mSSCRST, "mSSCRST");
    t.Text(mSSCRMD, "mSSCRMD", Fixed(1));
    t.Record(mSIZ, "mSIZ");
    t.Record(mTXT, "mTXT");
}

// The base defaults go in first, so the texts below stand over them. FillIdentifier does not touch
// these fields, so what is set here is what gets written.
void DDPID_2::SetDefaults()
{
    BitPacker::SetDefaults();
    mUPC = Blanks(13);
    mMSL = Blanks(8);
    mMED = " ";
    mBK = " ";
    mTYPE = "DV";
    mSSCRMD = "0";
}

DDPMS_2::DDPMS_2()
{
    mDSP.SetCharCount(8);
    mDSL.SetLength(8);
    mDSS.SetLength(8);
    mSSM.SetLength(1);
    mSCR.SetLength(1);
    mSIZ.SetLength(3);
    // This width is repeated as the number 17 that FillMapStream puts in mSIZ; change both
    // together.
    mDSI.SetCharCount(17);
    mOFS.SetCharCount(9);
    DeclareRecord();
}

void DDPMS_2::DeclareFields(bitpacker::FieldTable& t)
{
    t.Text(mMPV, "mMPV", Fixed(4));
    t.Text(mDST, "mDST", Fixed(2));
    t.Record(mDSP, "mDSP");
    t.Record(mDSL, "mDSL");
    t.Record(mDSS, "mDSS");
    t.Text(mSUB, "mSUB", Fixed(8));
    t.Text(mCDM, "mCDM", Fixed(2));
    t.Record(mSSM, "mSSM");
    t.Record(mSCR, "mSCR");
    t.Text(mPRE1, "mPRE1", Fixed(4));
    t.Text(mPRE2, "mPRE2", Fixed(4));
    t.Text(mPST, "mPST", Fixed(4));
    t.Text(mMED, "mMED", Fixed(1));
    t.Text(mTRK, "mTRK", Fixed(2));
    t.Text(mIDX, "mIDX", Fixed(2));
    t.Text(mISRC, "mISRC", Fixed(12));
    t.Record(mSIZ, "mSIZ");
    t.Record(mDSI, "mDSI");
    t.Text(mNEW, "mNEW", Fixed(1));
    t.Text(mPRE1NXT, "mPRE1NXT", Fixed(4));
    t.Text(mPAUSEADD, "mPAUSEADD", Fixed(8));
    t.Record(mOFS, "mOFS");
    t.Text(mPAD, "mPAD", Fixed(15));
}

// mMPV and mCDM keep these values in the finished record, since FillMapStream sets neither.
void DDPMS_2::SetDefaults()
{
    BitPacker::SetDefaults();
    mMPV = "VVVM";
    mSUB = Blanks(8);
    mCDM = "DV";
    mPRE1 = Blanks(4);
    mPRE2 = Blanks(4);
    mPST = Blanks(4);
    mMED = " ";
    mTRK = Blanks(2);
    mIDX = Blanks(2);
    mISRC = Blanks(12);
    mNEW = " ";
    mPRE1NXT = Blanks(4);
    mPAUSEADD = Blanks(8);
    mPAD = Blanks(15);
}

DDPID_3::DDPID_3()
{
    mMID.SetCharCount(48);
    for (ascii_uint* digit : {&mNSIDE, &mSIDE, &mNLAYER, &mLAYER})
        digit->SetLength(1);
    DeclareRecord();
}

// mRES1 takes the 29 characters that mUPC, mMSS and mMSL use in DDPID_2 (13 + 8 + 8), and mRES3
// the 33 from mSSCRST to mTXT. The fields shared by both records therefore keep their positions.
void DDPID_3::DeclareFields(bitpacker::FieldTable& t)
{
    t.Text(mDDPID, "mDDPID", Fixed(8));
    t.Text(mRES1, "mRES1", Fixed(29));
    t.Text(mMED, "mMED", Fixed(1));
    t.Record(mMID, "mMID");
    t.Text(mRES2, "mRES2", Fixed(1));
    t.Text(mTYPE, "mTYPE", Fixed(2));
    t.Record(mNSIDE, "mNSIDE");
    t.Record(mSIDE, "mSIDE");
    t.Record(mNLAYER, "mNLAYER");
    t.Record(mLAYER, "mLAYER");
    t.Text(mDIR, "mDIR", Fixed(1));
    t.Text(mDSIZE, "mDSIZE", Fixed(1));
    t.Text(mRES3, "mRES3", Fixed(33));
}

void DDPID_3::SetDefaults()
{
    BitPacker::SetDefaults();
    mRES1 = Blanks(29);
    mMED = " ";
    mRES2 = " ";
    // Only a starting value: FillIdentifier replaces it with the letters of the DDP type.
    mTYPE = "HD";
    mRES3 = Blanks(33);
}

DDPMS_3::DDPMS_3()
{
    mDSP.SetCharCount(8);
    mDSL.SetLength(8);
    mDSS.SetLength(8);
    for (ascii_uint* digit : {&mSSM, &mSCR, &mDSPVALUE, &mLAYER})
        digit->SetLength(1);
    mDSI.SetCharCount(17);
    mOFS.SetLength(12);
    mRES2.SetCharCount(54);
    DeclareRecord();
}

// Up to mSCR the positions match DDPMS_2, with mRES1 in the place of mSUB. After that the layouts
// part, and mOFS has 12 characters instead of 9, enough for byte offsets in an image of several
// layers.
void DDPMS_3::DeclareFields(bitpacker::FieldTable& t)
{
    t.Text(mMPV, "mMPV", Fixed(4));
    t.Text(mDST, "mDST", Fixed(2));
    t.Record(mDSP, "mDSP");
    t.Record(mDSL, "mDSL");
    t.Record(mDSS, "mDSS");
    t.Text(mRES1, "mRES1", Fixed(8));
    t.Text(mCDM, "mCDM", Fixed(2));
    t.Record(mSSM, "mSSM");
    t.Record(mSCR, "mSCR");
    t.Record(mDSPVALUE, "mDSPVALUE");
    t.Text(mMED, "mMED", Fixed(1));
    t.Record(mLAYER, "mLAYER");
    t.Record(mDSI, "mDSI");
    t.Record(mOFS, "mOFS");
    t.Record(mRES2, "mRES2");
}

void DDPMS_3::SetDefaults()
{
    BitPacker::SetDefaults();
    mMPV = "VVVM";
    mRES1 = Blanks(8);
    // Kept by control and image streams; FillDiscInfoStream blanks it.
    mCDM = "DV";
    mMED = " ";
}

// Gives at least six hex digits, padded on the left with blanks to eight characters: 0x2F200
// becomes two blanks and 02F200. A full 32-bit value has eight digits, so it still fits.
std::string FormatHex8(std::uint32_t value)
{
    char text[16];
    const int printed = std::snprintf(text, sizeof text, "%8.6X", static_cast<unsigned>(value));
    if (printed != 8)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__);
    return std::string(text, 8);
}

// Unlike the DDP 3.00 overload, this one writes the number of a single layer, as each layer has
// its own DDP 2.00 set.
void FillIdentifier(DDPID_2& record, const DiscIdentity& disc)
{
    record.mDDPID = "DDP 2.00";
    premaster::SetPadded(record.mMSS, "");
    premaster::SetPadded(record.mMID, disc.masterId);
    record.mNSIDE.SetValue(disc.sides);
    record.mSIDE.SetValue(disc.side);
    record.mNLAYER.SetValue(disc.layers);
    record.mLAYER.SetValue(disc.layer);
    record.mDIR = TrackPathLetter(disc.trackPath);
    record.mDSIZE = DiscSizeLetter(disc.discSizeCm);
    record.mSSCRST.SetValue(0);
    premaster::SetPadded(record.mSIZ, "  ");
    premaster::SetPadded(record.mTXT, "");
}

void FillMapStream(DDPMS_2& record, const MapStream2& stream)
{
    // mDST is declared two characters wide, so a type of another length is refused before any
    // field is set.
    if (stream.type.size() != 2)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__);
    record.mDST = stream.type;
    premaster::SetPadded(record.mDSP, "");
    record.mDSL.SetValue(stream.sectors);
    // The start sector goes in as a number here, while the DDP 3.00 records hold it as hex text.
    record.mDSS.SetValue(stream.startSector);
    record.mSSM.SetValue(0);
    record.mSCR.SetValue(0);
    record.mMED = " ";
    record.mSIZ.SetValue(17);
    premaster::SetPadded(record.mDSI, stream.fileName);
    premaster::SetPadded(record.mOFS, "");
}

void FillIdentifier(DDPID_3& record, const Set3& set, const DiscIdentity& disc)
{
    static const char* const kTypes[] = {"HD", "TW", "3X"};
    // Checked before use: the type indexes kTypes, and the identifier must fill the eight
    // characters of mDDPID.
    if (set.ddpType > 2 || set.identifier.size() != 8)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__);
    record.mDDPID = set.identifier;
    premaster::SetPadded(record.mMID, disc.masterId);
    record.mTYPE = kTypes[set.ddpType];
    record.mNSIDE.SetValue(disc.sides);
    record.mSIDE.SetValue(disc.side);
    record.mNLAYER.SetValue(disc.layers);
    // One set describes all layers, so a multi-layer disc gets the letter A, written as text
    // because it is not a number. A single layer gets 1 for type 1 and 0 otherwise.
    if (disc.layers > 1)
        premaster::SetDigitsText(record.mLAYER, "A");
    else
        record.mLAYER.SetValue(set.ddpType == 1 ? 1 : 0);
    record.mDIR = TrackPathLetter(disc.trackPath);
    record.mDSIZE = DiscSizeLetter(disc.discSizeCm);
}

void FillDiscInfoStream(DDPMS_3& record, const Set3& set, std::uint64_t fileBytes)
{
    record.mDST = "D7";
    premaster::SetPadded(record.mDSP, "");
    // This length is in bytes, whereas control and image streams give theirs in sectors.
    record.mDSL.SetValue(fileBytes);
    // The disc information has no physical place on the disc, so the start and layer fields stay
    // blank.
    premaster::SetDigitsText(record.mDSS, Blanks(8));
    record.mCDM = Blanks(2);
    premaster::SetDigitsText(record.mSSM, " ");
    premaster::SetDigitsText(record.mSCR, " ");
    premaster::SetDigitsText(record.mDSPVALUE, " ");
    record.mMED = " ";
    premaster::SetDigitsText(record.mLAYER, " ");
    premaster::SetPadded(record.mDSI, "DISCINFO.XML");
    FillOffset(record, set, 0);
    premaster::SetPadded(record.mRES2, "");
}

void FillControlStream(DDPMS_3& record, const Set3& set, std::uint32_t layer, const std::string& fileName)
{
    record.mDST = "D2";
    premaster::SetPadded(record.mDSP, "");
    // Has to match DDP3Planner::GetControlSectorCount, which gives the same 16 or 32.
    record.mDSL.SetValue(set.ddpType == 2 ? 16 : 32);
    premaster::SetDigitsText(record.mDSS,
                             FormatHex8(set.ddpType == 2 ? kDvdControlStart : kHdDvdControlStart));
    record.mSSM.SetValue(0);
    record.mSCR.SetValue(0);
    premaster::SetDigitsText(record.mDSPVALUE, " ");
    record.mMED = " ";
    FillStreamLayer(record, set, layer);
    premaster::SetPadded(record.mDSI, fileName);
    FillOffset(record, set, 0);
    premaster::SetPadded(record.mRES2, "");
}

// Expects startSector as a physical address and firstSectorInFile as a position counted from the
// start of the image file; the two are not interchangeable.
void FillImageStream(DDPMS_3& record, const Set3& set, std::uint32_t layer, std::uint32_t sectors,
                     std::uint32_t startSector, std::uint32_t firstSectorInFile, const std::string& fileName)
{
    record.mDST = "D0";
    premaster::SetPadded(record.mDSP, "");
    record.mDSL.SetValue(sectors);
    premaster::SetDigitsText(record.mDSS, FormatHex8(startSector));
    record.mSSM.SetValue(0);
    record.mSCR.SetValue(0);
    premaster::SetDigitsText(record.mDSPVALUE, " ");
    record.mMED = " ";
    FillStreamLayer(record, set, layer);
    premaster::SetPadded(record.mDSI, fileName);
    // Widened before multiplying, because 32 bits overflow from sector 2,097,152 on. A layer
    // starting at sector 3,000,000 gets offset 6,144,000,000.
    FillOffset(record, set, static_cast<std::uint64_t>(firstSectorInFile) * kSectorBytes);
    premaster::SetPadded(record.mRES2, "");
}

} // namespace DDPBitPacker
