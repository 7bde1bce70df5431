// The 128-byte text records of a DDP description file: one identifier record, then one
// map-stream record per data stream of the layer. Version 2.00 describes DVD sets, version
// 3.00 (also the CMF 2.00 sets) HD DVD sets. Every byte is printable once filled; members the
// sets never fill keep their NUL bytes.
#pragma once

#include "BitPacker/BitPacker.h"
#include "BitPacker/ISO/asciiint.h"

#include <cstdint>
#include <string>

namespace DDPBitPacker {

inline constexpr std::uint32_t kRecordBytes = 128;

class DDPID_2 : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(DDPID_2)
    DDPID_2();
    DDPID_2(const DDPID_2&) = delete;
    DDPID_2& operator=(const DDPID_2&) = delete;

    bitpacker::str mDDPID;
    bitpacker::str mUPC;
    SpacePadString mMSS;
    bitpacker::str mMSL;
    bitpacker::str mMED;
    SpacePadString mMID;
    bitpacker::str mBK;
    bitpacker::str mTYPE;
    ascii_uint mNSIDE;
    ascii_uint mSIDE;
    ascii_uint mNLAYER;
    ascii_uint mLAYER;
    bitpacker::str mDIR;
    bitpacker::str mDSIZE;
    ascii_uint mSSCRST;
    bitpacker::str mSSCRMD;
    SpacePadString mSIZ;
    SpacePadString mTXT;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

class DDPMS_2 : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(DDPMS_2)
    DDPMS_2();
    DDPMS_2(const DDPMS_2&) = delete;
    DDPMS_2& operator=(const DDPMS_2&) = delete;

    bitpacker::str mMPV;
    bitpacker::str mDST;
    SpacePadString mDSP;
    ascii_uint mDSL;
    ascii_uint mDSS;
    bitpacker::str mSUB;
    bitpacker::str mCDM;
    ascii_uint mSSM;
    ascii_uint mSCR;
    bitpacker::str mPRE1;
    bitpacker::str mPRE2;
    bitpacker::str mPST;
    bitpacker::str mMED;
    bitpacker::str mTRK;
    bitpacker::str mIDX;
    bitpacker::str mISRC;
    ascii_uint mSIZ;
    SpacePadString mDSI;
    bitpacker::str mNEW;
    bitpacker::str mPRE1NXT;
    bitpacker::str mPAUSEADD;
    SpacePadString mOFS;
    bitpacker::str mPAD;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

class DDPID_3 : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(DDPID_3)
    DDPID_3();
    DDPID_3(const DDPID_3&) = delete;
    DDPID_3& operator=(const DDPID_3&) = delete;

    bitpacker::str mDDPID;
    bitpacker::str mRES1;
    bitpacker::str mMED;
    SpacePadString mMID;
    bitpacker::str mRES2;
    bitpacker::str mTYPE;
    ascii_uint mNSIDE;
    ascii_uint mSIDE;
    ascii_uint mNLAYER;
    ascii_uint mLAYER;
    bitpacker::str mDIR;
    bitpacker::str mDSIZE;
    bitpacker::str mRES3;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

class DDPMS_3 : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(DDPMS_3)
    DDPMS_3();
    DDPMS_3(const DDPMS_3&) = delete;
    DDPMS_3& operator=(const DDPMS_3&) = delete;

    bitpacker::str mMPV;
    bitpacker::str mDST;
    SpacePadString mDSP;
    ascii_uint mDSL;
    ascii_uint mDSS;
    bitpacker::str mRES1;
    bitpacker::str mCDM;
    ascii_uint mSSM;
    ascii_uint mSCR;
    ascii_uint mDSPVALUE;
    bitpacker::str mMED;
    ascii_uint mLAYER;
    SpacePadString mDSI;
    ascii_uint mOFS;
    SpacePadString mRES2;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

// A sector number as the 3.00 map streams carry it: upper-case hexadecimal of at least six
// digits, right-aligned in eight characters.
std::string FormatHex8(std::uint32_t value);

// The disc as the identifier records describe it. A track path of 0 is the opposite track path.
struct DiscIdentity
{
    std::string masterId;
    std::uint32_t sides = 1;
    std::uint32_t side = 0;
    std::uint32_t layers = 1;
    std::uint32_t layer = 0;
    std::uint32_t trackPath = 1;
    std::uint32_t discSizeCm = 12;
};

// The identifier of a 2.00 set. A master identifier over 48 characters, or a side, side count,
// layer count or layer above 9, throws; the record must then not be written.
void FillIdentifier(DDPID_2& record, const DiscIdentity& disc);

// One 2.00 map stream: its type ("D2" control data, "D0" main data), length and physical start
// in sectors, and its file's name (at most 17 characters).
struct MapStream2
{
    std::string type;
    std::uint32_t sectors = 0;
    std::uint32_t startSector = 0;
    std::string fileName;
};
void FillMapStream(DDPMS_2& record, const MapStream2& stream);

// The 3.00 sets: their identifier string ("DDP 3.00", "CMF 2.00") and DDP type (0 "HD", 1 "TW",
// 2 "3X"); CMF sets leave the image offsets blank.
struct Set3
{
    std::string identifier;
    std::uint32_t ddpType = 0;
    bool cmf = false;
};
void FillIdentifier(DDPID_3& record, const Set3& set, const DiscIdentity& disc);
// The disc information file's entry.
void FillDiscInfoStream(DDPMS_3& record, const Set3& set, std::uint64_t fileBytes);
// A layer's control data entry.
void FillControlStream(DDPMS_3& record, const Set3& set, std::uint32_t layer, const std::string& fileName);
// A layer's image entry: its sectors, its physical start and its first sector within the image
// file (the byte offset is kept in 64 bits).
void FillImageStream(DDPMS_3& record, const Set3& set, std::uint32_t layer, std::uint32_t sectors,
                     std::uint32_t startSector, std::uint32_t firstSectorInFile, const std::string& fileName);

} // namespace DDPBitPacker
