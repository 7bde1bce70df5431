// The fields of the information records that the VIDEO_TS placement reads and changes, taken
// from and put back into the records the planner reads from its cached IFO and BUP copies.
#pragma once

#include "Planners/dvdvideo/VideoTsPlacement.h"
#include "formats/DVD/TitleSet.h"
#include "formats/DVD/Vmgi.h"

VideoManagerFields ReadVideoManagerFields(const DvdBitPacker::SD_VMGI_Base::VMGI_MAT& mat,
                                          const DvdBitPacker::SD_VMGI_Base::TT_SRPT& titles);
// Changes only the fields the placement changes; the titles are matched by position.
void WriteVideoManagerFields(const VideoManagerFields& fields, DvdBitPacker::SD_VMGI_Base::VMGI_MAT& mat,
                             DvdBitPacker::SD_VMGI_Base::TT_SRPT& titles);

TitleSetFields ReadTitleSetFields(const DvdBitPacker::SD_VTSI::VTSI_MAT& mat);
void WriteTitleSetFields(const TitleSetFields& fields, DvdBitPacker::SD_VTSI::VTSI_MAT& mat);
