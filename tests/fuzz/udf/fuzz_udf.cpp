// Takes a block of arbitrary bytes as every UDF descriptor the volume reader meets, by unpacking from
// the block and by reading from a stream over it, then sizes, packs, validates and dumps whatever was
// accepted. Refusals are exceptions; anything else (a crash, a read outside the block) is a fault.
#include "BitPacker/MemoryStream.h"
#include "formats/UDF/UdfBitPacker.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace UdfBitPacker;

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

template <class R> void Unpacked(std::vector<std::uint8_t> bytes, std::unique_ptr<R> record)
{
    try {
        bitpacker::ConstBitPtr cursor(bytes);
        record->Unpack(cursor);
        Exercise(*record, true);
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
}

template <class R> void Read(const std::vector<std::uint8_t>& bytes, std::unique_ptr<R> record)
{
    try {
        MemoryStream stream(bytes);
        std::uint64_t position = 0;
        record->Read(stream, position);
        Exercise(*record, false);
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
}

// As a disc stream: the block goes on into much more data, which the descriptor must not take.
template <class R, class... A> void OnDisc(std::vector<std::uint8_t> bytes, A... args)
{
    bytes.resize(bytes.size() + (1u << 16), 0xFF);
    Read(bytes, std::make_unique<R>(args...));
}

template <class R, class... A> void Both(const std::vector<std::uint8_t>& bytes, A... args)
{
    Unpacked(bytes, std::make_unique<R>(args...));
    Read(bytes, std::make_unique<R>(args...));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto length = static_cast<std::uint32_t>(size);
    Both<AnchorVolumeDescriptorPointer>(bytes);
    Both<PrimaryVolumeDescriptor>(bytes);
    Both<ImplementationUseVolumeDescriptor>(bytes);
    Both<PartitionDescriptor>(bytes);
    Both<UnallocatedSpaceDescriptor>(bytes);
    Both<LogicalVolumeDescriptor>(bytes);
    Both<LogicalVolumeIntegrityDescriptor>(bytes);
    Both<SparingTable>(bytes);
    Both<FileSetDescriptor>(bytes);
    Both<FileEntry>(bytes);
    Both<ExtendedFileEntry>(bytes);
    Both<FileIdentifierDescriptor>(bytes);
    Both<PathComponent>(bytes);
    Both<SpaceBitmapDescriptor>(bytes);
    Both<AllocationExtentDescriptor>(bytes, 0u);
    Both<AllocationExtentDescriptor>(bytes, 1u);
    Both<Udf1VirtualAllocationTable>(bytes, length);
    Both<Udf2VirtualAllocationTable>(bytes, length);
    OnDisc<UnallocatedSpaceDescriptor>(bytes);
    OnDisc<LogicalVolumeIntegrityDescriptor>(bytes);
    OnDisc<FileEntry>(bytes);
    OnDisc<ExtendedFileEntry>(bytes);
    OnDisc<AllocationExtentDescriptor>(bytes, 0u);
    OnDisc<AllocationExtentDescriptor>(bytes, 1u);
    // The table is 6144 bytes whatever it holds; smaller inputs cannot be one.
    if (size >= 6144)
        Both<SD_RSAT>(bytes);
    Both<ImplementationUseExtendedAttribute>(bytes, std::string());
    try {
        FindImplementationUseAttributes(bytes);
    } catch (const TovinException&) {
    }
    return 0;
}
