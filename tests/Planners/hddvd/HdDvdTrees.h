// Hand-made HVDVD_TS trees and the placement lists the planner is to make of them: standard
// content with IFO headers written here, advanced content through the shared VTI writer.
#pragma once

#include "Planners/dvdvideo/PlacementEntry.h"
#include "support/HdDvdVtiWriter.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

inline void PrintTo(const PlacementEntry& entry, std::ostream* out)
{
    *out << entry.path << "@" << entry.offset;
}

namespace hddvdplannertest {

using hddvdtest::Bytes;
using hddvdtest::VtiEvob;
using hddvdtest::VtiSpec;

// `sectors` whole sectors of a byte pattern that tells files apart.
inline Bytes Content(uint32_t sectors, uint8_t seed)
{
    Bytes bytes(static_cast<size_t>(sectors) * 2048);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i / 2048 + i * 7);
    return bytes;
}

// An IFO of `sectors` sectors: the identifier, and the two big-endian values at `at`.
inline Bytes Ifo(const std::string& identifier, uint32_t first, uint32_t second, size_t at, uint32_t sectors = 1)
{
    Bytes bytes = Content(sectors, 0x40);
    std::fill(bytes.begin(), bytes.begin() + 200, 0);
    std::copy(identifier.begin(), identifier.end(), bytes.begin());
    hddvdtest::PutBE(bytes, at, first, 4);
    hddvdtest::PutBE(bytes, at + 4, second, 4);
    return bytes;
}

inline Bytes Truncated(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

inline Bytes ManagerIfo(uint32_t first, uint32_t second)
{
    return Ifo("HVDVD-VMG100", first, second, 188);
}

inline Bytes TitleSetIfo(uint32_t first, uint32_t second)
{
    return Ifo("STANDARD-VTS", first, second, 192);
}

using Tree = std::map<std::string, Bytes>; // name in /HVDVD_TS -> content

// Standard content whose offsets the list below gives: the manager's menus at 4 and 10 (a fourth
// menu is missing, so the fifth is not listed), title set 1 with a menu and two titles, title set
// 2 without menus whose header is read where its manager identifier says, and no title set 3.
inline Tree StandardTree()
{
    Tree tree;
    tree["HV000I01.IFO"] = ManagerIfo(4, 10);
    tree["HV000M01.EVO"] = Content(3, 1);
    tree["HV000M02.EVO"] = Content(2, 2);
    tree["HV000M03.EVO"] = Content(1, 3);
    tree["HV000M05.EVO"] = Content(1, 5);
    tree["HV000I01.BUP"] = ManagerIfo(4, 10);
    tree["HV001I01.IFO"] = TitleSetIfo(2, 5);
    tree["HV001M01.EVO"] = Content(1, 11);
    tree["HV001T01.EVO"] = Content(2, 12);
    tree["HV001T02.EVO"] = Content(1, 13);
    tree["HV001I01.BUP"] = TitleSetIfo(2, 5);
    // Read as a title set's header it would name menus at 1 and titles at 0x99.
    Bytes second = Ifo("HVDVD-VMG100", 0, 1, 188);
    hddvdtest::PutBE(second, 196, 0x99, 4);
    tree["HV002I01.IFO"] = second;
    tree["HV002M01.EVO"] = Content(1, 21); // its header names no menus
    tree["HV002T01.EVO"] = Content(1, 22);
    tree["HV002I01.BUP"] = second;
    tree["HV004I01.IFO"] = TitleSetIfo(0, 1); // after the missing third: never read
    return tree;
}

inline const PlacementList kStandardList = {
    {"/HVDVD_TS/HV000I01.IFO", 0},  {"/HVDVD_TS/HV000M01.EVO", 4},  {"/HVDVD_TS/HV000M02.EVO", 10},
    {"/HVDVD_TS/HV000M03.EVO", 12}, {"/HVDVD_TS/HV000I01.BUP", 29}, {"/HVDVD_TS/HV001I01.IFO", 30},
    {"/HVDVD_TS/HV001M01.EVO", 32}, {"/HVDVD_TS/HV001T01.EVO", 35}, {"/HVDVD_TS/HV001T02.EVO", 37},
    {"/HVDVD_TS/HV001I01.BUP", 54}, {"/HVDVD_TS/HV002I01.IFO", 55}, {"/HVDVD_TS/HV002T01.EVO", 56},
    {"/HVDVD_TS/HV002I01.BUP", 73},
};

// Advanced content: EVOB entries out of index order, a second entry with index 2 and one with
// index 0 (neither visited, whatever they hold), an EVO named twice, a name with bytes after its
// NUL, and a time map whose backup is missing. The first EVO's backup name is the VTI's own
// backup, listed once.
inline VtiSpec AdvancedSpec()
{
    VtiSpec spec;
    spec.attributeSets = 1;
    spec.evobs = {
        {.fileName = std::string("HVA00002.EVO\0HVA00003.EVO", 25), .applicationType = 2, .index = 2},
        {.fileName = "", .applicationType = 1, .index = 5},
        {.fileName = "HVA00001.EVO", .applicationType = 3, .index = 1},
        {.fileName = "../ESCAPE.EVO", .applicationType = 9, .index = 2},
        {.fileName = "ZERO", .applicationType = 15, .index = 0},
        {.fileName = "HVA00001.EVO", .applicationType = 2, .index = 7},
    };
    return spec;
}

inline Tree AdvancedTree(const VtiSpec& spec = AdvancedSpec())
{
    Tree tree;
    tree["HVA00001.VTI"] = hddvdtest::WriteVti(spec);
    tree["HVA00001.MAP"] = Content(1, 31);
    tree["HVA00002.MAP"] = Content(1, 32);
    tree["HVS00005.MAP"] = Content(1, 35);
    tree["HVA00001.EVO"] = Content(2, 36);
    tree["HVA00002.EVO"] = Content(3, 37);
    tree["HVA00003.EVO"] = Content(1, 38);
    tree["HVA00001.BUP"] = hddvdtest::WriteVti(spec);
    tree["HVA00002.BUP"] = Content(1, 39);
    return tree;
}

// The advanced list from `start`: the VTI (3 sectors), the time maps in first-seen order, the
// EVOs, then the backups that exist.
inline PlacementList AdvancedList(uint32_t start)
{
    PlacementList list = {{"/HVDVD_TS/HVA00001.VTI", 0}, {"/HVDVD_TS/HVA00001.MAP", 3},
                          {"/HVDVD_TS/HVA00002.MAP", 4}, {"/HVDVD_TS/HVS00005.MAP", 5},
                          {"/HVDVD_TS/HVA00001.EVO", 6}, {"/HVDVD_TS/HVA00002.EVO", 8},
                          {"/HVDVD_TS/HVA00001.BUP", 11}, {"/HVDVD_TS/HVA00002.BUP", 14}};
    for (PlacementEntry& entry : list)
        entry.offset += start;
    return list;
}

} // namespace hddvdplannertest
