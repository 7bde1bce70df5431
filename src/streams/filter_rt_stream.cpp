#include "streams/filter_rt_stream.h"

filter_rt_stream::filter_rt_stream(rt_stream* inner) : inner(inner) {}

std::int32_t filter_rt_stream::SetReadPosition(std::uint64_t position)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->SetReadPosition(position);
    return status;
}

std::uint64_t filter_rt_stream::GetReadPosition(std::uint64_t* position)
{
    return HasInner() ? inner->GetReadPosition(position) : rt_stream::GetReadPosition(position);
}

std::int32_t filter_rt_stream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                      std::uint64_t* count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->ReadAt(position, buffer, length, count);
    return status;
}

std::int32_t filter_rt_stream::SkipRead(std::uint64_t count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->SkipRead(count);
    return status;
}

std::int32_t filter_rt_stream::Read(void* buffer, std::uint64_t length, std::uint64_t* count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->Read(buffer, length, count);
    return status;
}

std::int32_t filter_rt_stream::CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->CopyTo(target, length, count);
    return status;
}

std::int32_t filter_rt_stream::SetWritePosition(std::uint64_t position)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->SetWritePosition(position);
    return status;
}

std::uint64_t filter_rt_stream::GetWritePosition(std::uint64_t* position)
{
    return HasInner() ? inner->GetWritePosition(position) : rt_stream::GetWritePosition(position);
}

std::int32_t filter_rt_stream::WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                       std::uint64_t* count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->WriteAt(position, buffer, length, count);
    return status;
}

std::int32_t filter_rt_stream::SkipWrite(std::uint64_t count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->SkipWrite(count);
    return status;
}

std::int32_t filter_rt_stream::Write(const void* buffer, std::uint64_t length, std::uint64_t* count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->Write(buffer, length, count);
    return status;
}

std::int32_t filter_rt_stream::CopyFrom(rt_stream* source, std::uint64_t length, std::uint64_t* count)
{
    if (!HasInner()) {
        return NotSupported();
    }
    status = inner->CopyFrom(source, length, count);
    return status;
}

void filter_rt_stream::Rewind()
{
    if (HasInner()) {
        inner->Rewind();
    }
}

std::uint64_t filter_rt_stream::GetCapacity()
{
    return HasInner() ? inner->GetCapacity() : 0;
}

std::uint64_t filter_rt_stream::GetRemaining()
{
    return HasInner() ? inner->GetRemaining() : 0;
}

std::uint32_t filter_rt_stream::GetKind()
{
    return HasInner() ? inner->GetKind() : rt_stream::GetKind();
}

std::int32_t filter_rt_stream::ClearStatus()
{
    if (!HasInner()) {
        return rt_stream::ClearStatus();
    }
    status = inner->ClearStatus();
    return status;
}

std::int32_t filter_rt_stream::Flush()
{
    if (!HasInner()) {
        return rt_stream::Flush();
    }
    status = inner->Flush();
    return status;
}
