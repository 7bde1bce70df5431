// Takes a block of arbitrary bytes as a video manager information file or one of its tables, by
// unpacking from the block and by reading from streams over it, then sizes, packs, validates and
// dumps whatever was accepted, and reads the packed bytes back. The first byte chooses the record,
// so each input costs one record's work. Refusals are the library's own exceptions; anything else (a
// crash, a read outside the block, a hang, a standard exception from a container) is a finding.
#include "FuzzDvdVmgi.h"
#include "fuzz/SelectedTarget.h"

#include "BitPacker/MemoryStream.h"
#include "core/TovinException.h"
#include "formats/DVD/DvdBitPacker.h"

#include <iterator>
#include <vector>

namespace {

using namespace DvdBitPacker;
using Bytes = std::vector<std::uint8_t>;

class UntoldStream : public MemoryStream
{
public:
    using MemoryStream::MemoryStream;
    std::uint64_t GetRemaining() override { return 0; }
};

Bytes Packed(bitpacker::BitField& record)
{
    Bytes out(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(out);
    record.Pack(cursor);
    return out;
}

template <class R> void Exercise(R& record, bool dump)
{
    const Bytes out = Packed(record);
    MemoryStream text;
    record.Validate(text);
    if (dump)
        record.Dump(text, 0);
    // What Pack writes reads back.
    R again;
    bitpacker::ConstBitPtr cursor(std::span<const std::uint8_t>(out.data(), out.size()));
    again.Unpack(cursor);
}

template <class R> bool Unpacked(const Bytes& bytes)
{
    try {
        R record;
        bitpacker::ConstBitPtr cursor(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        record.Unpack(cursor);
        Exercise(record, true);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

template <class Stream, class R> bool Read(const Bytes& bytes)
{
    try {
        Stream stream(bytes);
        R record;
        std::uint64_t position = 0;
        record.Read(stream, position);
        Exercise(record, false);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

template <class R> bool Every(const Bytes& bytes)
{
    const bool unpacked = Unpacked<R>(bytes);
    const bool read = Read<MemoryStream, R>(bytes);
    const bool untold = Read<UntoldStream, R>(bytes);
    return unpacked && read && untold;
}

using fuzzselect::Target;

const Target kTargets[] = {
    {"SD_VMGI_Base", [](const Bytes& b) { return Every<SD_VMGI_Base>(b); }},
    {"SD_VMGI",
     [](const Bytes& b) {
         const bool every = Every<SD_VMGI>(b);
         MemoryStream stream(b);
         try {
             GetVideoTitleSetCount(stream);
         } catch (const TovinException&) {
             return false;
         }
         return every;
     }},
    {"VMGI_MAT", [](const Bytes& b) { return Every<SD_VMGI_Base::VMGI_MAT>(b); }},
    {"TT_SRPT", [](const Bytes& b) { return Every<SD_VMGI_Base::TT_SRPT>(b); }},
    {"VMGM_PGCI_UT", [](const Bytes& b) { return Every<SD_VMGI_Base::VMGM_PGCI_UT>(b); }},
    {"VMGM_LU", [](const Bytes& b) { return Every<SD_VMGI_Base::VMGM_PGCI_UT::VMGM_LU>(b); }},
    {"PTL_MAIT", [](const Bytes& b) { return Every<SD_VMGI_Base::PTL_MAIT>(b); }},
    {"VTS_ATRT", [](const Bytes& b) { return Every<SD_VMGI_Base::VTS_ATRT>(b); }},
    {"TXTDT_MG", [](const Bytes& b) { return Every<SD_VMGI_Base::TXTDT_MG>(b); }},
    {"VMGM_C_ADT", [](const Bytes& b) { return Every<SD_VMGI_Base::VMGM_C_ADT>(b); }},
    {"VMGM_VOBU_ADMAP", [](const Bytes& b) { return Every<SD_VMGI_Base::VMGM_VOBU_ADMAP>(b); }},
};

} // namespace

namespace dvdvmgifuzz {

const char* RecordName(std::uint8_t selector)
{
    return fuzzselect::NameOf(kTargets, selector);
}

bool Run(const std::uint8_t* data, std::size_t size)
{
    try {
        return fuzzselect::RunSelected(kTargets, data, size);
    } catch (const TovinException&) {
        return false;
    }
}

} // namespace dvdvmgifuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dvdvmgifuzz::Run(data, size);
    return 0;
}
