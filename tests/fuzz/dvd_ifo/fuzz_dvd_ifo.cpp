// Takes a block of arbitrary bytes as a DVD-Video title set information file, through the title
// set reader over a positioned stream, or as one of its records, by unpacking from the block and by
// reading from a stream over it; whatever was accepted is then sized, packed, validated and dumped.
// The first byte chooses, so each input costs one record's work. Refusals are the library's own
// exceptions; anything else (a crash, a read outside the block, a hang, a standard exception from a
// container) is a finding.
#include "FuzzDvdIfo.h"
#include "fuzz/SelectedTarget.h"

#include "core/TovinException.h"
#include "formats/DVD/DvdBitPacker.h"
#include "support/MemoryStream.h"

#include <memory>
#include <vector>

namespace {

using namespace DvdBitPacker;
using Bytes = std::vector<std::uint8_t>;

void Exercise(bitpacker::BitField& record)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(out);
    record.Pack(cursor);
    MemoryStream text;
    if (auto* packer = dynamic_cast<bitpacker::BitPacker*>(&record))
        packer->Validate(text);
    record.Dump(text, 0);
}

template <class R> bool Unpacked(const Bytes& bytes)
{
    try {
        auto record = std::make_unique<R>();
        bitpacker::ConstBitPtr cursor(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        record->Unpack(cursor);
        Exercise(*record);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

template <class R> bool Read(const Bytes& bytes)
{
    try {
        auto record = std::make_unique<R>();
        MemoryStream stream(bytes);
        std::uint64_t position = 0;
        record->Read(stream, position);
        Exercise(*record);
        // A copy packs as its source does.
        R copy(*record);
        Exercise(copy);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

template <class R> bool Both(const Bytes& bytes)
{
    const bool unpacked = Unpacked<R>(bytes);
    const bool read = Read<R>(bytes);
    return unpacked && read;
}

bool TitleSet(const Bytes& bytes)
{
    try {
        MemoryStream stream(bytes);
        auto vtsi = std::make_unique<SD_VTSI>();
        vtsi->Read(stream);
        Exercise(vtsi->mVTSI_MAT);
        Exercise(vtsi->mVTS_PGCIT);
        Exercise(vtsi->mVTS_C_ADT);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

using fuzzselect::Target;

const Target kTargets[] = {
    {"SD_VTSI", TitleSet},
    {"VTSI_MAT", [](const Bytes& b) { return Both<SD_VTSI::VTSI_MAT>(b); }},
    {"VTS_PGCIT", [](const Bytes& b) { return Both<SD_VTSI::VTS_PGCIT>(b); }},
    {"VTS_C_ADT", [](const Bytes& b) { return Both<SD_VTSI::VTS_C_ADT>(b); }},
    {"VMGM_C_ADT", [](const Bytes& b) { return Both<SD_VMGM_Tables::VMGM_C_ADT>(b); }},
    {"VMGM_VOBU_ADMAP", [](const Bytes& b) { return Both<SD_VMGM_Tables::VMGM_VOBU_ADMAP>(b); }},
    {"SD_PGCI", [](const Bytes& b) { return Both<SD_PGCI>(b); }},
    {"C_PBTM", [](const Bytes& b) { return Both<SD_PGCI::C_PBTM>(b); }},
};

} // namespace

namespace dvdfuzz {

const char* RecordName(std::uint8_t selector)
{
    return fuzzselect::NameOf(kTargets, selector);
}

bool Run(const std::uint8_t* data, std::size_t size)
{
    return fuzzselect::RunSelected(kTargets, data, size);
}

} // namespace dvdfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dvdfuzz::Run(data, size);
    return 0;
}
