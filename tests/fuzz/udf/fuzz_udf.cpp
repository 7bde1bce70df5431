// Takes a block of arbitrary bytes as one UDF descriptor the volume reader meets, by unpacking from
// the block and by reading from a stream over it, then sizes, packs, validates and dumps whatever was
// accepted. The first byte chooses the descriptor, so each input costs one record's work and a run
// covers ground in every one of them. Refusals are the library's own exceptions; anything else (a
// crash, a read outside the block, a standard exception from a container) is a finding.
#include "FuzzUdf.h"
#include "fuzz/SelectedTarget.h"

#include "BitPacker/MemoryStream.h"
#include "core/TovinException.h"
#include "formats/UDF/UdfBitPacker.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace UdfBitPacker;
using Bytes = std::vector<std::uint8_t>;

void Exercise(bitpacker::BitPacker& record, bool dump)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(out);
    record.Pack(cursor);
    MemoryStream text;
    record.Validate(text);
    if (dump)
        record.Dump(text, 0);
}

template <class R> bool Unpacked(Bytes bytes, std::unique_ptr<R> record)
{
    try {
        bitpacker::ConstBitPtr cursor(bytes);
        record->Unpack(cursor);
        Exercise(*record, true);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

template <class R> bool Read(const Bytes& bytes, std::unique_ptr<R> record)
{
    try {
        MemoryStream stream(bytes);
        std::uint64_t position = 0;
        record->Read(stream, position);
        Exercise(*record, false);
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

// As a disc stream: the block goes on into much more data, which the descriptor must not take.
template <class R, class... A> bool OnDisc(Bytes bytes, A... args)
{
    bytes.resize(bytes.size() + (1u << 16), 0xFF);
    return Read(bytes, std::make_unique<R>(args...));
}

template <class R, class... A> bool Both(const Bytes& bytes, A... args)
{
    const bool unpacked = Unpacked(bytes, std::make_unique<R>(args...));
    const bool read = Read(bytes, std::make_unique<R>(args...));
    return unpacked && read;
}

// Descriptors that a disc holds inside a longer stream are also read from one.
template <class R, class... A> bool BothAndOnDisc(const Bytes& bytes, A... args)
{
    const bool both = Both<R>(bytes, args...);
    const bool onDisc = OnDisc<R>(bytes, args...);
    return both && onDisc;
}

using fuzzselect::Target;

const Target kTargets[] = {
    {"AnchorVolumeDescriptorPointer", [](const Bytes& b) { return Both<AnchorVolumeDescriptorPointer>(b); }},
    {"PrimaryVolumeDescriptor", [](const Bytes& b) { return Both<PrimaryVolumeDescriptor>(b); }},
    {"ImplementationUseVolumeDescriptor",
     [](const Bytes& b) { return Both<ImplementationUseVolumeDescriptor>(b); }},
    {"PartitionDescriptor", [](const Bytes& b) { return Both<PartitionDescriptor>(b); }},
    {"UnallocatedSpaceDescriptor", [](const Bytes& b) { return BothAndOnDisc<UnallocatedSpaceDescriptor>(b); }},
    {"LogicalVolumeDescriptor", [](const Bytes& b) { return Both<LogicalVolumeDescriptor>(b); }},
    {"LogicalVolumeIntegrityDescriptor",
     [](const Bytes& b) { return BothAndOnDisc<LogicalVolumeIntegrityDescriptor>(b); }},
    {"SparingTable", [](const Bytes& b) { return Both<SparingTable>(b); }},
    {"FileSetDescriptor", [](const Bytes& b) { return Both<FileSetDescriptor>(b); }},
    {"FileEntry", [](const Bytes& b) { return BothAndOnDisc<FileEntry>(b); }},
    {"ExtendedFileEntry", [](const Bytes& b) { return BothAndOnDisc<ExtendedFileEntry>(b); }},
    {"FileIdentifierDescriptor", [](const Bytes& b) { return Both<FileIdentifierDescriptor>(b); }},
    {"PathComponent", [](const Bytes& b) { return Both<PathComponent>(b); }},
    {"SpaceBitmapDescriptor", [](const Bytes& b) { return Both<SpaceBitmapDescriptor>(b); }},
    {"AllocationExtentDescriptor/short",
     [](const Bytes& b) { return BothAndOnDisc<AllocationExtentDescriptor>(b, 0u); }},
    {"AllocationExtentDescriptor/long",
     [](const Bytes& b) { return BothAndOnDisc<AllocationExtentDescriptor>(b, 1u); }},
    {"Udf1VirtualAllocationTable",
     [](const Bytes& b) { return Both<Udf1VirtualAllocationTable>(b, static_cast<std::uint32_t>(b.size())); }},
    {"Udf2VirtualAllocationTable",
     [](const Bytes& b) { return Both<Udf2VirtualAllocationTable>(b, static_cast<std::uint32_t>(b.size())); }},
    // The table is 6144 bytes whatever it holds; smaller inputs cannot be one.
    {"SD_RSAT", [](const Bytes& b) { return b.size() >= 6144 && Both<SD_RSAT>(b); }},
    {"ImplementationUseExtendedAttribute",
     [](const Bytes& b) { return Both<ImplementationUseExtendedAttribute>(b, std::string()); }},
    {"ImplementationUseAttributes",
     [](const Bytes& b) {
         try {
             FindImplementationUseAttributes(b);
             return true;
         } catch (const TovinException&) {
             return false;
         }
     }},
};

} // namespace

namespace udffuzz {

const char* RecordName(std::uint8_t selector)
{
    return fuzzselect::NameOf(kTargets, selector);
}

bool Run(const std::uint8_t* data, std::size_t size)
{
    return fuzzselect::RunSelected(kTargets, data, size);
}

} // namespace udffuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    udffuzz::Run(data, size);
    return 0;
}
