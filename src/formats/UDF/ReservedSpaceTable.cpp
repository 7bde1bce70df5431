#include "formats/UDF/ReservedSpaceTable.h"

namespace UdfBitPacker {

using namespace bitpacker;

void SD_RSAT::RSAT_MAPT::RSAT_ITEM::DeclareFields(FieldTable& t)
{
    t.Field(mMSTAT, "mMSTAT", 1);
    t.Reserved(m_padding3, "m_padding3", 7);
    t.Field(mACTUAL_LOC, "mACTUAL_LOC", 24);
}

void SD_RSAT::RSAT_MAPT::RSAT_ITEM::SetDefaults()
{
    mMSTAT.SetValue(0);
    mACTUAL_LOC.SetValue(0);
}

void SD_RSAT::RSAT_MAPT::DeclareFields(FieldTable& t)
{
    t.Array(mRSAT_ITEM, "mRSAT_ITEM", {.indexBase = 1, .maximum = 992, .fixed = true, .memberId = 2});
}

SD_RSAT::SD_RSAT()
{
    DeclareRecord();
}

void SD_RSAT::DeclareFields(FieldTable& t)
{
    t.Text(mRSAT_ID, "mRSAT_ID", {.maximum = 4, .fixed = true, .memberId = 0});
    t.Reserved(m_padding0, "m_padding0", 16);
    t.Field(mRSAT_COUNT, "mRSAT_COUNT", 16);
    t.Field(mRSAT_FMT_ID, "mRSAT_FMT_ID", 8);
    t.Field(mPREV_RSAT, "mPREV_RSAT", 24);
    t.Reserved(m_padding1, "m_padding1", 8);
    t.Field(mEND_DATA, "mEND_DATA", 24);
    t.Field(mRSAT_MAPT_SA, "mRSAT_MAPT_SA", 16);
    t.Field(mRSAT_MAPT_SZ, "mRSAT_MAPT_SZ", 16);
    t.Reserved(m_padding2, "m_padding2", 8032);
    t.Array(mRSAT_UD, "mRSAT_UD",
            {.indexBase = 1, .maximum = 1024, .fixed = true, .elementWidth = 8, .memberId = 1});
    t.Group(mRSAT_MAPT);
    t.Reserved(m_padding4, "m_padding4", 1024);
}

void SD_RSAT::SetDefaults()
{
    BitPacker::SetDefaults();
    mRSAT_ID = "RSAT";
    mRSAT_COUNT.SetValue(0);
    mRSAT_FMT_ID.SetValue(1);
    mPREV_RSAT.SetValue(0);
    mEND_DATA.SetValue(0);
    mRSAT_MAPT_SA.SetValue(2048);
    mRSAT_MAPT_SZ.SetValue(3968);
    for (auto& byte : mRSAT_UD)
        byte.SetValue(0);
}

void SD_RSAT::Validate(rt_stream& stream)
{
    ReportValidationFailure(stream, mRSAT_FMT_ID.GetValue() == 1, "mRSAT_FMT_ID");
    BitPacker::Validate(stream);
}

} // namespace UdfBitPacker
