// Between the information records and the placement's fields.
#include "Planners/dvdvideo/PlacementFields.h"

#include <algorithm>
#include <array>

using DvdBitPacker::SD_VMGI_Base;
using DvdBitPacker::SD_VTSI;

namespace {


// mRMA1 (region 1, bit 0) to mRMA8 (bit 7).
template <typename Category> auto RegionFields(Category& c)
{
    // Holds pointers, so one helper serves reading from a const record and writing to a mutable
    // one; index i is the bit number in the region mask.
    return std::array{&c.mRMA1, &c.mRMA2, &c.mRMA3, &c.mRMA4, &c.mRMA5, &c.mRMA6, &c.mRMA7, &c.mRMA8};
}

// The smaller of the declared count and the entries held, so a damaged count cannot lead past the
// table.
std::size_t TitleCount(const SD_VMGI_Base::TT_SRPT& titles)
{
    return std::min<std::size_t>(titles.mTT_SRPTI.mTT_SRP_Ns.GetValue(), titles.mTT_SRP.size());
}

} // namespace

VideoManagerFields ReadVideoManagerFields(const SD_VMGI_Base::VMGI_MAT& mat, const SD_VMGI_Base::TT_SRPT& titles)
{
    VideoManagerFields fields;
    fields.end = mat.mVMG_EA.GetValue();
    fields.menuVobs = mat.mVMGM_VOBS_SA.GetValue();
    const auto regions = RegionFields(mat.mVMG_CAT);
    for (std::size_t i = 0; i < regions.size(); ++i)
        if (regions[i]->GetValue() != 0)
            fields.regionMask = static_cast<uint8_t>(fields.regionMask | (1u << i));
    for (std::size_t t = 1; t <= TitleCount(titles); ++t)
        fields.titles.push_back({titles.mTT_SRP[t].mVTSN.GetValue(), titles.mTT_SRP[t].mVTS_SA.GetValue()});
    return fields;
}

void WriteVideoManagerFields(const VideoManagerFields& fields, SD_VMGI_Base::VMGI_MAT& mat,
                             SD_VMGI_Base::TT_SRPT& titles)
{
    mat.mVMG_EA.SetValue(fields.end);
    mat.mVMGM_VOBS_SA.SetValue(fields.menuVobs);
    const auto regions = RegionFields(mat.mVMG_CAT);
    // Every region field is written, clear bits included: a mask of 0x05 sets mRMA1 and mRMA3 to 1
    // and the other six to 0.
    for (std::size_t i = 0; i < regions.size(); ++i)
        regions[i]->SetValue((fields.regionMask >> i) & 1u);
    // Records count from 1 and the field list from 0. Titles beyond the shorter of the two keep
    // the start they had.
    const std::size_t count = std::min(TitleCount(titles), fields.titles.size());
    for (std::size_t t = 1; t <= count; ++t)
        titles.mTT_SRP[t].mVTS_SA.SetValue(fields.titles[t - 1].start);
}

TitleSetFields ReadTitleSetFields(const SD_VTSI::VTSI_MAT& mat)
{
    // Filled by position, so this order must match the members of TitleSetFields: menuVobs,
    // titleVobs, end.
    return {mat.mVTSM_VOBS_SA.GetValue(), mat.mVTSTT_VOBS_SA.GetValue(), mat.mVTS_EA.GetValue()};
}

void WriteTitleSetFields(const TitleSetFields& fields, SD_VTSI::VTSI_MAT& mat)
{
    mat.mVTSM_VOBS_SA.SetValue(fields.menuVobs);
    mat.mVTSTT_VOBS_SA.SetValue(fields.titleVobs);
    mat.mVTS_EA.SetValue(fields.end);
}
