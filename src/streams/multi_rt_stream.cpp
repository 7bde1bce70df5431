#include "streams/multi_rt_stream.h"

#include "core/TovinException.h"
#include "streams/file_rt_stream.h"
#include "streams/universal_file_rt_stream.h"

#include <exception>

namespace {

std::uint64_t Min(std::uint64_t a, std::uint64_t b)
{
    return a < b ? a : b;
}

// Opens a member file; a failure is handed back as its number, as every stream reports failures.
std::int32_t OpenMember(const FileSpec& file, std::uint32_t flags, CountedPtr<rt_stream>& out)
{
    try {
        out.Reset(new universal_file_rt_stream(file, flags));
    } catch (const std::exception& error) {
        return TovinException(error).GetNumber();
    }
    return 0;
}

} // namespace

multi_rt_stream::multi_rt_stream(bool writeMode) : writeMode(writeMode) {}

multi_rt_stream::~multi_rt_stream()
{
    Clear();
}

std::int32_t multi_rt_stream::EnsureStream(Entry& entry)
{
    if (entry.stream != nullptr) {
        return 0;
    }
    if (!writeMode || entry.file.IsNull()) {
        return NotSupported();
    }
    const std::int32_t result = OpenMember(entry.file, universal_file_rt_stream::kWrite, entry.opened);
    if (result != 0) {
        status = result;
        return status;
    }
    entry.stream = entry.opened.Get();
    return 0;
}

std::int32_t multi_rt_stream::PositionMember(Entry& entry)
{
    if (EnsureStream(entry) != 0) {
        return status;
    }
    return writeMode ? entry.stream->SetWritePosition(entry.current)
                     : entry.stream->SetReadPosition(entry.current);
}

std::int32_t multi_rt_stream::AppendFile(const FileSpec& file, std::uint64_t start)
{
    std::uint64_t end = 0;
    return AppendFileRange(file, start, end);
}

std::int32_t multi_rt_stream::AppendFileRange(const FileSpec& file, std::uint64_t start, std::uint64_t& end)
{
    status = 0;
    rt_stream* stream = nullptr;
    if (!writeMode) {
        CountedPtr<rt_stream> opened;
        const std::int32_t result = OpenMember(file, universal_file_rt_stream::kRead, opened);
        if (result != 0) {
            status = result;
            return status;
        }
        referenced.push_back(opened);
        const std::uint64_t size = opened->GetRemaining();
        if (opened->GetStatus() != 0) {
            status = opened->GetStatus();
            return status;
        }
        end = end == 0 ? size : Min(end, size);
        stream = opened.Get();
    }
    return AppendEntry(stream, start, end, &file);
}

std::int32_t multi_rt_stream::AppendEntry(rt_stream* stream, std::uint64_t start, std::uint64_t end,
                                          const FileSpec* file)
{
    status = 0;
    // A read-mode range needs its stream now; a write-mode file range may get one on entry.
    const bool openable = writeMode && file != nullptr && !file->IsNull();
    if (start > end || (stream == nullptr && !openable)) {
        return NotSupported();
    }
    Entry entry;
    entry.stream = stream;
    entry.start = start;
    entry.end = end;
    entry.current = start;
    entry.base = totalLength;
    if (file != nullptr) {
        entry.file = *file;
    }
    entry.closed = stream != nullptr;
    entries.push_back(entry);
    totalLength += end - start;
    current = 0;
    if (entries.size() == 1 && stream != nullptr) {
        Entry& first = entries.front();
        stream->SetReadPosition(first.start);
        first.current = first.start;
    }
    return 0;
}

std::int32_t multi_rt_stream::AppendEntry(rt_stream* stream, std::uint64_t start, std::uint64_t end,
                                          const FileSpec& file)
{
    return AppendEntry(stream, start, end, file.IsNull() ? nullptr : &file);
}

std::int32_t multi_rt_stream::AppendCountedStream(const CountedPtr<rt_stream>& stream, std::uint64_t start,
                                                  std::uint64_t end, const FileSpec* file)
{
    referenced.push_back(stream);
    return AppendEntry(stream.Get(), start, end, file);
}

std::int32_t multi_rt_stream::AppendCountedStream(const CountedPtr<rt_stream>& stream, std::uint64_t start,
                                                  std::uint64_t end)
{
    return AppendCountedStream(stream, start, end, nullptr);
}

std::int32_t multi_rt_stream::AppendStream(rt_stream* stream, std::uint64_t start, std::uint64_t end)
{
    return AppendEntry(stream, start, end, nullptr);
}

std::int32_t multi_rt_stream::AppendRangesOf(const multi_rt_stream& other, std::uint64_t from,
                                             std::uint64_t to)
{
    status = 0;
    // Copies, so that appending the ranges of this very stream does not walk a growing list.
    const std::vector<Entry> sources = other.entries;
    const std::vector<CountedPtr<rt_stream>> references = other.referenced;
    for (const Entry& source : sources) {
        const std::uint64_t a = source.base;
        const std::uint64_t b = a + source.Length();
        if (from > b) {
            continue;
        }
        std::uint64_t start = source.start;
        std::uint64_t end = source.end;
        if (from > a) {
            start += from - a;
        }
        if (to < b) {
            end -= Min(b - to, end - source.start);
        }
        if (AppendEntry(source.stream, start, end, source.file) != 0) {
            return status;
        }
        for (const CountedPtr<rt_stream>& ref : references) {
            if (ref.Get() == source.stream) {
                referenced.push_back(ref);
                break;
            }
        }
        if (!source.opened.IsNull()) {
            referenced.push_back(source.opened);
        }
        if (to <= b) {
            break;
        }
    }
    return status;
}

std::int32_t multi_rt_stream::Clear()
{
    status = 0;
    entries.clear();
    referenced.clear();
    current = 0;
    totalLength = 0;
    position = 0;
    return 0;
}

std::uint64_t multi_rt_stream::GetTotalLength()
{
    return totalLength;
}

std::uint64_t multi_rt_stream::GetEntryPosition()
{
    if (entries.empty() || !HasCurrent()) {
        status = EndOfFileStatus();
        return std::uint64_t(std::int64_t(status));
    }
    const Entry& entry = entries[current];
    return writeMode ? entry.current : entry.end - entry.current;
}

std::int32_t multi_rt_stream::Seek(std::uint64_t target)
{
    status = 0;
    std::size_t low = 0;
    std::size_t high = entries.size();
    // First entry that does not lie wholly before the target.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const Entry& entry = entries[mid];
        const bool before = entry.base < target && entry.base + entry.Length() <= target;
        if (before) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == entries.size()) {
        current = entries.size();
        position = totalLength;
        status = EndOfFileStatus();
        return status;
    }
    current = low;
    Entry& entry = entries[current];
    entry.current = entry.start + (target - entry.base);
    position = target;
    status = PositionMember(entry);
    return status;
}

std::int32_t multi_rt_stream::Skip(std::uint64_t count)
{
    status = 0;
    if (entries.empty()) {
        status = EndOfFileStatus();
        return status;
    }
    // Callers step back with negative counts (the bit-packed readers use -1); moving back may
    // leave the current entry, which only a seek gets right.
    const auto signedCount = static_cast<std::int64_t>(count);
    if (signedCount < 0) {
        const std::uint64_t back = std::uint64_t(-(signedCount + 1)) + 1;
        if (back > position) {
            status = EndOfFileStatus();
            return status;
        }
        return Seek(position - back);
    }
    std::uint64_t amount = Min(count, totalLength);
    std::uint64_t skipped = 0;
    while (amount > 0 && HasCurrent()) {
        Entry& entry = entries[current];
        const std::uint64_t take = Min(amount, entry.end - entry.current);
        entry.current += take;
        position += take;
        skipped += take;
        amount -= take;
        if (entry.current == entry.end && NextEntry() != 0) {
            return status;
        }
    }
    status = skipped == count ? 0 : EndOfFileStatus();
    return status;
}

std::int32_t multi_rt_stream::NextEntry()
{
    status = 0;
    if (!HasCurrent()) {
        return status;
    }
    Entry& left = entries[current];
    if (!left.closed && !left.file.IsNull()) {
        if (left.current < left.end) {
            auto* file = dynamic_cast<file_rt_stream*>(left.stream);
            if (file != nullptr) {
                std::uint64_t size = 0;
                if (file->GetSize(&size) != 0) {
                    status = file->GetStatus();
                    return status;
                }
                if (size < left.end && file->SetEndOfFile() != 0) {
                    status = file->GetStatus();
                    return status;
                }
            }
        }
        left.closed = true;
    }
    rt_stream* leftStream = left.stream;
    ++current;
    if (!HasCurrent()) {
        if (!writeMode && leftStream != nullptr) {
            leftStream->ClearStatus();
        }
        return status;
    }
    Entry& entered = entries[current];
    if (!writeMode && leftStream != nullptr && entered.stream != leftStream) {
        const bool afterUsesOther =
            current + 1 >= entries.size() || entries[current + 1].stream != leftStream;
        if (afterUsesOther) {
            leftStream->ClearStatus();
        }
    }
    entered.current = entered.start;
    PositionMember(entered);
    return status;
}
