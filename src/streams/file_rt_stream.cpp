#include "streams/file_rt_stream.h"

#include <memory>

namespace {

constexpr std::uint64_t kCopyBlock = 4096;

} // namespace

std::int32_t file_rt_stream::SetReadPosition(std::uint64_t position)
{
    readPosition = position;
    status = 0;
    return 0;
}

std::uint64_t file_rt_stream::GetReadPosition(std::uint64_t* position)
{
    if (position != nullptr) {
        *position = readPosition;
    }
    return readPosition;
}

std::int32_t file_rt_stream::SkipRead(std::uint64_t count)
{
    // Unsigned wrap-around lets a caller step back with a negative count.
    readPosition += count;
    status = 0;
    return 0;
}

std::int32_t file_rt_stream::Read(void* buffer, std::uint64_t length, std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    done = 0;
    const std::int32_t result = ReadAt(readPosition, buffer, length, &done);
    SkipRead(done);
    status = result;
    return status;
}

std::int32_t file_rt_stream::SetWritePosition(std::uint64_t position)
{
    writePosition = position;
    status = 0;
    return 0;
}

std::uint64_t file_rt_stream::GetWritePosition(std::uint64_t* position)
{
    if (position != nullptr) {
        *position = writePosition;
    }
    return writePosition;
}

std::int32_t file_rt_stream::SkipWrite(std::uint64_t count)
{
    writePosition += count;
    status = 0;
    return 0;
}

std::int32_t file_rt_stream::Write(const void* buffer, std::uint64_t length, std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& done = CountRef(count, scratch);
    if (WriteAt(writePosition, buffer, length, &done) == 0) {
        return SkipWrite(done);
    }
    return status;
}

// Moves up to length bytes from one positioned stream to another through a 4096-byte buffer; ends
// at the first failure (its status is returned), at the first short read, or when the target takes
// less than it was given, since going on would drop the bytes it refused.
std::int32_t file_rt_stream::BlockCopy(rt_stream& from, rt_stream& to, std::uint64_t length,
                                       std::uint64_t& total)
{
    total = 0;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kCopyBlock]);
    while (total < length) {
        const std::uint64_t want = length - total < kCopyBlock ? length - total : kCopyBlock;
        std::uint64_t got = 0;
        const std::int32_t readResult = from.Read(block.get(), want, &got);
        if (readResult != 0) {
            return readResult;
        }
        std::uint64_t put = 0;
        const std::int32_t writeResult = to.Write(block.get(), got, &put);
        total += put;
        if (writeResult != 0) {
            return writeResult;
        }
        if (got < want || put < got) {
            break;
        }
    }
    return 0;
}

std::int32_t file_rt_stream::CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    if (target == nullptr) {
        return NotSupported();
    }
    if (target->GetKind() != kPositioned) {
        // A sequential partner drives every copy that involves it.
        status = target->CopyFrom(this, length, count);
        return status;
    }
    std::uint64_t scratch = 0;
    const std::int32_t result = BlockCopy(*this, *target, length, CountRef(count, scratch));
    status = result;
    return status;
}

std::int32_t file_rt_stream::CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    if (source == nullptr) {
        return NotSupported();
    }
    if (source->GetKind() != kPositioned) {
        status = source->CopyTo(this, length, count);
        return status;
    }
    std::uint64_t scratch = 0;
    const std::int32_t result = BlockCopy(*source, *this, length, CountRef(count, scratch));
    status = result;
    return status;
}

void file_rt_stream::Rewind()
{
    readPosition = 0;
    writePosition = 0;
}

std::uint64_t file_rt_stream::GetCapacity()
{
    return 0x7FFFFFFFFFFFFFFFull;
}

std::uint64_t file_rt_stream::GetRemaining()
{
    std::uint64_t size = 0;
    if (GetSize(&size) != 0) {
        return 0;
    }
    // A read position past the end leaves nothing to read, not a huge unsigned difference.
    return size > readPosition ? size - readPosition : 0;
}

std::uint32_t file_rt_stream::GetKind()
{
    return kPositioned;
}
