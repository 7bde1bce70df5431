// Takes arbitrary bytes as one ISO 9660 or El Torito record, the first byte choosing which: unpacked
// from the bytes and read from a stream over them, then sized, packed, validated and dumped. The
// directory and path table choices walk every record of the bytes. Refusals are exceptions;
// anything else (a crash, a read outside the bytes, a walk that does not end) is a fault.
#include "BitPacker/MemoryStream.h"
#include "formats/ISO9660/IsoBitPacker.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using namespace IsoBitPacker;

void Exercise(bitpacker::BitPacker& record)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(out);
    record.Pack(cursor);
    MemoryStream text;
    record.Validate(text);
    record.Dump(text, 0);
}

template <class F> void Guarded(F&& body)
{
    try {
        body();
    } catch (const TovinException&) {
    } catch (const std::logic_error&) {
    }
}

template <class R> void Both(std::span<const std::uint8_t> bytes)
{
    Guarded([&] {
        auto record = std::make_unique<R>();
        bitpacker::ConstBitPtr cursor(bytes);
        record->Unpack(cursor);
        Exercise(*record);
    });
    Guarded([&] {
        auto record = std::make_unique<R>();
        MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        std::uint64_t position = 0;
        record->Read(stream, position);
        Exercise(*record);
    });
}

template <class R> void FromSector(std::span<const std::uint8_t> bytes)
{
    Guarded([&] {
        R record(bytes);
        Exercise(record);
    });
}

void WalkDirectory(std::span<const std::uint8_t> bytes)
{
    Guarded([&] {
        DirectoryRecordWalk walk(bytes, bytes.size());
        for (auto record = std::make_unique<DirectoryRecord>(); walk.Next(*record);
             record = std::make_unique<DirectoryRecord>()) {
            CheckDirectoryRecordPlace(*record, walk.Offset(), bytes.size());
            Exercise(*record);
        }
    });
}

template <class R> void WalkPathTable(std::span<const std::uint8_t> bytes)
{
    Guarded([&] {
        for (std::uint64_t offset = 0; offset < bytes.size();) {
            R record;
            bitpacker::ConstBitPtr cursor(bytes.subspan(offset));
            record.Unpack(cursor);
            Exercise(record);
            offset += (record.BitSize() + 7) / 8;
        }
    });
}

void Catalog(std::span<const std::uint8_t> bytes)
{
    Guarded([&] {
        MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        std::uint64_t position = 0;
        ValidationEntry validation;
        validation.Read(stream, position);
        DefaultEntry initial;
        initial.Read(stream, position);
        Exercise(validation);
        Exercise(initial);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 12) {
    case 0:
        FromSector<VolumeDescriptor>(bytes);
        Both<VolumeDescriptor>(bytes);
        break;
    case 1:
        FromSector<PrimaryVolumeDescriptor>(bytes);
        break;
    case 2:
        Both<VolumeDescriptorSetTerminator>(bytes);
        break;
    case 3:
        Both<DirectoryRecord>(bytes);
        break;
    case 4:
        WalkDirectory(bytes);
        break;
    case 5:
        WalkPathTable<LPathTableRecord>(bytes);
        Both<LPathTableRecord>(bytes);
        break;
    case 6:
        WalkPathTable<MPathTableRecord>(bytes);
        Both<MPathTableRecord>(bytes);
        break;
    case 7:
        Guarded([&] {
            BootRecordVolumeDescriptor boot{bitpacker::ConstBitPtr(bytes)};
            Exercise(boot);
        });
        Both<BootRecordVolumeDescriptor>(bytes);
        break;
    case 8:
        Catalog(bytes);
        Both<ValidationEntry>(bytes);
        Both<DefaultEntry>(bytes);
        break;
    case 9:
        Both<bothways16>(bytes);
        Both<bothways32>(bytes);
        break;
    case 10:
        Both<ISODate>(bytes);
        Both<PrimaryVolumeDescriptor::VolumeDate>(bytes);
        break;
    default:
        // The primary descriptor read from a stream, as a mount over a damaged volume would.
        Both<PrimaryVolumeDescriptor>(bytes);
        break;
    }
    return 0;
}
