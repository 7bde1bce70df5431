/*
 * Builds the 80-byte text labels that frame a tape volume and its files. Each constructor sets the
 * widths of its sub-records and then declares the record; DeclareFields gives the order in which
 * the fields lie on the medium. The Fill functions come afterwards and only set values, leaving
 * the reserved fields as they are. Field widths and declaration order together form the layout, so
 * a change to either shifts the fields behind it.
 */
#include "Planners/premaster/TapeLabels.h"

#include "Planners/premaster/LabelFields.h"
#include "core/TovinException.h"

#include <cstdio>

namespace TapeLabelBitPacker {

namespace {

bitpacker::ArrayShape Fixed(std::uint64_t characters)
{
    return {.maximum = characters, .fixed = true};
}

} // namespace

// The three plain text fields get their widths in DeclareFields instead: 4 + 6 + 1 + 26 + 14 + 28
// + 1 = 80 characters.
VOL1Label::VOL1Label()
{
    mRID.SetCharCount(6);
    mACC.SetCharCount(1);
    mRES01.SetCharCount(26);
    mRES02.SetCharCount(28);
    DeclareRecord();
}

void VOL1Label::DeclareFields(bitpacker::FieldTable& t)
{
    t.Text(mLID, "mLID", Fixed(4));
    t.Record(mRID, "mRID");
    t.Record(mACC, "mACC");
    t.Record(mRES01, "mRES01");
    t.Text(mOID, "mOID", Fixed(14));
    t.Record(mRES02, "mRES02");
    t.Text(mLSV, "mLSV", Fixed(1));
}

void VOL1Label::SetDefaults()
{
    // The base defaults come first, so that they cannot replace the texts set below.
    BitPacker::SetDefaults();
    mLID = "VOL1";
    // Padded by hand to the 14 characters that DeclareFields fixes for this field.
    mOID = "UNKNOWN       ";
    mLSV = "4";
}

HDR1EOF1Label::HDR1EOF1Label()
{
    mLID.SetCharCount(4);
    mFID.SetCharCount(17);
    mFSID.SetCharCount(6);
    mFSN.SetLength(4);
    mFSQN.SetLength(4);
    mGN.SetLength(4);
    mGVN.SetLength(2);
    mCD.SetCharCount(6);
    mED.SetCharCount(6);
    mACC.SetCharCount(1);
    mBC.SetLength(6);
    mSC.SetCharCount(13);
    mRES01.SetCharCount(7);
    DeclareRecord();
}

void HDR1EOF1Label::DeclareFields(bitpacker::FieldTable& t)
{
    t.Record(mLID, "mLID");
    t.Record(mFID, "mFID");
    t.Record(mFSID, "mFSID");
    t.Record(mFSN, "mFSN");
    t.Record(mFSQN, "mFSQN");
    t.Record(mGN, "mGN");
    t.Record(mGVN, "mGVN");
    t.Record(mCD, "mCD");
    t.Record(mED, "mED");
    t.Record(mACC, "mACC");
    t.Record(mBC, "mBC");
    t.Record(mSC, "mSC");
    t.Record(mRES01, "mRES01");
}

HDR2EOF2Label::HDR2EOF2Label()
{
    mLID.SetCharCount(4);
    mRF.SetCharCount(1);
    mBS.SetLength(5);
    mRS.SetLength(5);
    mRES01.SetCharCount(35);
    mBOL.SetLength(2);
    mRES02.SetCharCount(28);
    DeclareRecord();
}

void HDR2EOF2Label::DeclareFields(bitpacker::FieldTable& t)
{
    t.Record(mLID, "mLID");
    t.Record(mRF, "mRF");
    t.Record(mBS, "mBS");
    t.Record(mRS, "mRS");
    t.Record(mRES01, "mRES01");
    t.Record(mBOL, "mBOL");
    t.Record(mRES02, "mRES02");
}

// 5 March 2024 is day 65 and gives "024065"; 31 December 1999 gives " 99365".
std::string FormatTapeDate(const DateTime& date)
{
    const Date& day = date.GetDate();
    const int year = day.GetYear();
    // Years before year 1 have no label date; their last two digits would print a sign.
    const int yearInCentury = year >= 0 ? year % 100 : 0;
    char text[16];
    const int printed = std::snprintf(text, sizeof text, "%c%02d%03d", year < 2000 ? ' ' : '0', yearInCentury,
                                      static_cast<int>(day.DayOfYear()));
    // snprintf returns the length it needed, so a value too wide for its column is caught here
    // instead of shifting the label.
    if (printed != 6)
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__);
    return std::string(text, 6);
}

void FillVolumeLabel(VOL1Label& label)
{
    premaster::SetPadded(label.mRID, "");
}

// Header and trailer differ only in the identifier; even the block count is 0 in both.
void FillFileLabel1(HDR1EOF1Label& label, const std::string& fileName, std::uint32_t sequenceNumber,
                    const DateTime& creationTime, bool trailer)
{
    premaster::SetPadded(label.mLID, trailer ? "EOF1" : "HDR1");
    premaster::SetPadded(label.mFID, fileName);
    premaster::SetPadded(label.mFSID, "DVD");
    label.mFSN.SetValue(1);
    label.mFSQN.SetValue(sequenceNumber);
    label.mGN.SetValue(1);
    label.mGVN.SetValue(1);
    premaster::SetPadded(label.mCD, FormatTapeDate(creationTime));
    // An expiry date in the FormatTapeDate form, with year 00 and day 000.
    premaster::SetPadded(label.mED, " 00000");
    premaster::SetPadded(label.mACC, " ");
    label.mBC.SetValue(0);
    premaster::SetPadded(label.mSC, " ");
}

// Both lengths must fit five digits. The two reserved fields are not touched.
void FillFileLabel2(HDR2EOF2Label& label, std::uint32_t blockLength, std::uint32_t recordLength, bool trailer)
{
    premaster::SetPadded(label.mLID, trailer ? "EOF2" : "HDR2");
    premaster::SetPadded(label.mRF, "F");
    label.mBS.SetValue(blockLength);
    label.mRS.SetValue(recordLength);
    label.mBOL.SetValue(0);
}

} // namespace TapeLabelBitPacker
