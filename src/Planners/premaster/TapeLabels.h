// ANSI X3.27 style labels of a replication set on tape: the volume label at the start of every
// medium and the two header (or trailer) labels around every file. Each is 80 bytes of text.
// Fields that the sets leave unset stay NUL, as the mastering plants' readers expect, where
// X3.27 itself would have blanks.
#pragma once

#include "BitPacker/BitPacker.h"
#include "BitPacker/ISO/asciiint.h"
#include "core/DateTime.h"

#include <cstdint>
#include <string>

namespace TapeLabelBitPacker {

inline constexpr std::uint32_t kLabelBytes = 80;

// VOL1: label identifier, volume identifier, owner and label standard version.
class VOL1Label : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(VOL1Label)
    VOL1Label();
    VOL1Label(const VOL1Label&) = delete;
    VOL1Label& operator=(const VOL1Label&) = delete;

    bitpacker::str mLID;
    SpacePadString mRID;
    SpacePadString mACC;
    SpacePadString mRES01;
    bitpacker::str mOID;
    SpacePadString mRES02;
    bitpacker::str mLSV;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

// HDR1 before a file's data, EOF1 after it.
class HDR1EOF1Label : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(HDR1EOF1Label)
    HDR1EOF1Label();
    HDR1EOF1Label(const HDR1EOF1Label&) = delete;
    HDR1EOF1Label& operator=(const HDR1EOF1Label&) = delete;

    SpacePadString mLID;
    SpacePadString mFID;
    SpacePadString mFSID;
    ascii_uint mFSN;
    ascii_uint mFSQN;
    ascii_uint mGN;
    ascii_uint mGVN;
    SpacePadString mCD;
    SpacePadString mED;
    SpacePadString mACC;
    ascii_uint mBC;
    SpacePadString mSC;
    SpacePadString mRES01;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// HDR2 before a file's data, EOF2 after it: fixed-length records of the given lengths.
class HDR2EOF2Label : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(HDR2EOF2Label)
    HDR2EOF2Label();
    HDR2EOF2Label(const HDR2EOF2Label&) = delete;
    HDR2EOF2Label& operator=(const HDR2EOF2Label&) = delete;

    SpacePadString mLID;
    SpacePadString mRF;
    ascii_uint mBS;
    ascii_uint mRS;
    SpacePadString mRES01;
    ascii_uint mBOL;
    SpacePadString mRES02;

    void DeclareFields(bitpacker::FieldTable& t) override;
};

// The label date: a century mark (blank before 2000, "0" from 2000 on), the year's last two
// digits and the day of the year in three digits.
std::string FormatTapeDate(const DateTime& date);

// The volume label as the sets write it: defaults and a blank volume identifier.
void FillVolumeLabel(VOL1Label& label);

// The first file label of a set file. A name longer than 17 characters, or a sequence number
// above 9999, throws; the caller then writes nothing of the label.
void FillFileLabel1(HDR1EOF1Label& label, const std::string& fileName, std::uint32_t sequenceNumber,
                    const DateTime& creationTime, bool trailer);

// The second file label; lengths above 99999 throw.
void FillFileLabel2(HDR2EOF2Label& label, std::uint32_t blockLength, std::uint32_t recordLength,
                    bool trailer);

} // namespace TapeLabelBitPacker
