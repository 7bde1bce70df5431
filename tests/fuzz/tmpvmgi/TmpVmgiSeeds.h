// The seeds of the unfinalised DVD-R fuzz target, made by the test writer: mounts through the
// anchor, the search area and the end of the last recorded track, and one input per record, each
// with the target it must reach.
#pragma once

#include "support/UnfinalisedDvdR.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tmpvmgifuzz {

constexpr std::uint8_t kMount = 0;
constexpr std::uint8_t kOneTrack = 0;
// A shape of three tracks whose recorded one ends in the 16-block of placed sector 6.
constexpr std::uint8_t kRecordedToSix = 128 + 6;

inline std::vector<std::uint8_t> MountSeed(std::uint8_t tracks, const std::vector<unfinalised::Bytes>& sectors)
{
    std::vector<std::uint8_t> input = {kMount, tracks};
    for (unfinalised::Bytes sector : sectors) {
        sector.resize(2048, 0);
        input.insert(input.end(), sector.begin(), sector.end());
    }
    return input;
}

inline std::vector<std::uint8_t> RecordSeed(std::uint8_t selector, unfinalised::Bytes bytes)
{
    bytes.insert(bytes.begin(), selector);
    return bytes;
}

// A title set and an extra file between the first two placed sectors (within every track shape's
// recorded end), the extended information at placed sector 4 and its category block at 5.
inline unfinalised::Layout SeedLayout()
{
    unfinalised::Layout l;
    l.sets = {{.vtsi = 705, .bup = 720, .ifoSectors = 2, .menu = true, .menuStart = 707, .menuSectors = 3,
               .titleStart = 710, .titleSectors = 10}};
    l.sbmStart = 722;
    l.sbmBytes = 300;
    l.extiSector = 704 + 4 * 32;
    l.categories = {{.sector = 704 + 5 * 32, .dir1 = "DCIM0001", .dir2 = "PHOTOS01",
                     .files = {{"IMG_0001.JPG", 723, 5000}}}};
    return l;
}

// File name -> {target name, input}.
inline std::map<std::string, std::pair<std::string, std::vector<std::uint8_t>>> Seeds()
{
    using namespace unfinalised;
    const Layout l = SeedLayout();
    const Bytes tmpVmgi = TmpVmgiBytes(l);
    const Bytes exti = ExtendedInformationBytes(l);
    const Bytes category = CategoryBytes(l.categories[0]);
    std::map<std::string, std::pair<std::string, std::vector<std::uint8_t>>> seeds;
    seeds["mount_anchor.bin"] = {"mount", MountSeed(kOneTrack, {AnchorBytes(704 + 3 * 32, 704 + 3 * 32), {}, {},
                                                                 tmpVmgi, exti, category})};
    seeds["mount_search_area.bin"] = {"mount", MountSeed(kOneTrack, {{}, {}, {}, {}, exti, category, tmpVmgi})};
    seeds["mount_incremental.bin"] = {"mount", MountSeed(kRecordedToSix, {{}, {}, {}, {}, exti, category, tmpVmgi})};
    seeds["anchor.bin"] = {"SD_TMP_VMGI_ANCP", RecordSeed(1, AnchorBytes(800, 900))};
    seeds["tmp_vmgi_mat.bin"] = {"TMP_VMGI_MAT", RecordSeed(2, Bytes(tmpVmgi.begin(), tmpVmgi.begin() + 512))};
    seeds["vts_vobs_inft.bin"] = {"VTS_VOBS_INFT", RecordSeed(3, Bytes(tmpVmgi.begin() + 512, tmpVmgi.end()))};
    seeds["tmp_exti_mat.bin"] = {"TMP_EXTI_MAT", RecordSeed(4, exti)};
    seeds["cat_inf_srp.bin"] = {"CAT_INF_SRP", RecordSeed(5, Bytes(exti.begin() + 20, exti.end()))};
    seeds["cat_inf_mat.bin"] = {"CAT_INF_MAT", RecordSeed(6, category)};
    seeds["exf_inf.bin"] = {"EXF_INF", RecordSeed(7, Bytes(category.begin() + 60, category.end()))};
    return seeds;
}

} // namespace tmpvmgifuzz
